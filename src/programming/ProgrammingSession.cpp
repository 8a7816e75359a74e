/*
 * Holds the programming window's decisions and the helpers that pick the export name, the
 * choosers' initial name and the refusal text. The session owns importPath_, exportPath_ and mode_
 * and only tells the view what to enable, show or check. OnInitDialog must run first: it leaves
 * the action buttons disabled until an import enables the current mode's button. Export and
 * programming both require bench_.controllerReady before they touch the controller. Programming
 * loads importPath_ afresh, checks the file's identity against the controller, then writes.
 */
#include "programming/ProgrammingSession.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/Format.h"
#include "base/Prompter.h"
#include "base/StatusLog.h"
#include "base/Utf8Path.h"
#include "config/ReplaceQuestion.h"
#include "controller/ControllerCommands.h"

namespace {

constexpr std::string_view kExtension = ".xcfg";

// Opened as LoadXcfg opens it, so an import that passes here is one LoadXcfg can read.
bool CanOpenForReading(const std::string& path) {
    // The error_code form makes a failing status query return false instead of throwing. An empty
    // path, which is what a cancelled chooser returns, is refused first.
    std::error_code error;
    if (path.empty() || std::filesystem::is_directory(PathFromUtf8(path), error)) {
        return false;
    }
    std::ifstream probe(PathFromUtf8(path), std::ios::binary);
    return probe.is_open();
}

}  // namespace

// Examples: "/x/chip" gives "/x/chip.xcfg"; "/x/chip.bin" (nameAt 3, dot 4) gives "/x/chip" +
// ".xcfg"; "chip.XCFG" fails the case-sensitive test and becomes "chip.xcfg"; "/x/" and "/x/.xcfg"
// give nullopt. A dot in a directory name is never seen, because only the name is searched.
std::optional<std::string> ExportPathFor(std::string_view chosen) {
    const size_t separator = chosen.find_last_of("/\\");
    const size_t nameAt = separator == std::string_view::npos ? 0 : separator + 1;
    const std::string_view name = chosen.substr(nameAt);
    const size_t dot = name.rfind('.');
    // A path ending in a separator names no file; ".xcfg" appended would make the bare name
    // that is refused when typed.
    if (name.empty() || dot == 0) {
        return std::nullopt;
    }
    if (name.ends_with(kExtension)) {
        return std::string(chosen);
    }
    if (dot == std::string_view::npos) {
        return std::string(chosen) + std::string(kExtension);
    }
    return std::string(chosen.substr(0, nameAt + dot)) + std::string(kExtension);
}

std::string InitialXcfgName(const std::string& workingFolder) {
    // For example, working folder "/w" gives "/w/Config/.xcfg".
    return Utf8FromPath(PathFromUtf8(workingFolder) / "Config" / kExtension);
}

std::string XcfgRefusalText(const XcfgLoadResult& result) {
    if (result.verdict != XcfgVerdict::Rejected || result.line <= 0) {
        return result.message;
    }
    return result.message + "（第 " + FormatDecimal(result.line) + " 行）";
}

ProgrammingSession::ProgrammingSession(ProgrammingBench bench, ProgrammingView& view,
                                       Prompter& prompter)
    : bench_(bench), view_(view), prompter_(prompter) {}

void ProgrammingSession::OnInitDialog() {
    // With importPath_ empty, OnModeSelected enables nothing until a file has been imported.
    importPath_.clear();
    for (const int button : programming::kActionButtons) {
        view_.EnableControl(button, false);
    }
    // Neither has an action: greyed, so no one takes a silent click for programming.
    view_.EnableControl(ids::kFlashContinuousRadio, false);
    view_.EnableControl(ids::kFlashOfflineRadio, false);
    view_.SetControlText(ids::kFlashImportPath, "");
    view_.SetControlText(ids::kFlashExportPath, "");
    view_.ShowProgress(0);
    // mode_ is set directly because CheckRadio does not emit the click that would call
    // OnModeSelected.
    mode_ = 0;
    view_.CheckRadio(programming::kModeRadios[0]);
}

void ProgrammingSession::OnModeSelected(int mode) {
    if (mode < 0 || mode >= programming::kModeCount) {
        return;
    }
    mode_ = mode;
    // Before any import, every action button stays disabled as OnInitDialog left it.
    if (!importPath_.empty()) {
        EnableActionButtonOf(mode_);
    }
}

void ProgrammingSession::OnImport() {
    const std::string path =
        prompter_.ChooseFileToOpen(programming::kFileFilter, InitialXcfgName(bench_.workingFolder));
    // A cancelled or unreadable choice returns here and keeps any earlier importPath_ and its edit
    // text.
    if (!CanOpenForReading(path)) {
        return;
    }
    view_.SetControlText(ids::kFlashImportPath, path);
    importPath_ = path;
    EnableActionButtonOf(mode_);
}

void ProgrammingSession::OnExport() {
    // The check comes before the chooser, so no file dialog opens without a controller.
    if (!bench_.controllerReady) {
        ShowNotice(programming::kControllerNotReady);
        return;
    }
    const std::string chosen =
        prompter_.ChooseFileToSave(programming::kFileFilter, InitialXcfgName(bench_.workingFolder));
    // An empty result means the chooser was cancelled, and nothing is shown. That differs from a
    // nullopt name, which shows the empty-name notice.
    if (chosen.empty()) {
        return;
    }
    const std::optional<std::string> path = ExportPathFor(chosen);
    if (!path) {
        ShowNotice(programming::kEmptyFileName);
        return;
    }
    // A false answer returns before exportPath_ or its edit changes.
    if (!MayReplaceFinalName(prompter_, chosen, *path)) {
        return;
    }
    // The path is recorded and shown before saving, so it stays visible even when SaveXcfg fails.
    exportPath_ = *path;
    view_.SetControlText(ids::kFlashExportPath, exportPath_);
    const XcfgOutcome saved = SaveXcfg(exportPath_, bench_.controller, bench_.records);
    if (!saved.ok) {
        prompter_.ShowMessage(saved.message, "", MessageButtons::Ok, MessageIcon::None);
    }
}

void ProgrammingSession::OnProgramOnce() {
    // This early return leaves the action button as it was. Every later path re-enables it at the
    // end.
    if (!bench_.controllerReady) {
        ShowNotice(programming::kControllerNotReady);
        return;
    }
    view_.EnableControl(ids::kFlashProgramOnce, false);
    // The counts are zeroed before loading, so any refusal below leaves no file records counted.
    bench_.records.fileRecordCount = 0;
    bench_.records.programProgress = 0;
    view_.ShowProgress(0);

    const XcfgLoadResult loaded = LoadXcfg(importPath_, bench_.records);
    if (loaded.verdict != XcfgVerdict::Accepted) {
        prompter_.ShowMessage(XcfgRefusalText(loaded), "", MessageButtons::Ok, MessageIcon::None);
    } else if (!FitsTheController()) {
        // The file was read but is not to be programmed: its records stay in fileRecords but are
        // no longer counted.
        bench_.records.fileRecordCount = 0;
    } else {
        const XcfgOutcome programmed =
            WriteChipConfiguration(bench_.controller, bench_.records,
                                   [this](int percent) { view_.ShowProgress(percent); });
        if (programmed.ok) {
            bench_.log.AppendLog(programming::kProgrammed, 1, 1);
            // noteChange defaults to an empty std::function, and calling an empty one would throw
            // bad_function_call.
            if (bench_.noteChange) {
                bench_.noteChange("烧录配置：" + importPath_);
            }
        } else {
            prompter_.ShowMessage(programmed.message, "", MessageButtons::Ok, MessageIcon::None);
        }
    }
    view_.EnableControl(ids::kFlashProgramOnce, true);
}

bool ProgrammingSession::FitsTheController() {
    // The controller's identity is the first four bytes of its object table image, as ViewOfTable
    // copies them.
    const XcfgMatch match = MatchXcfgController(bench_.records.fileIdentity,
                                                ViewOfTable(bench_.controller.Table()).version);
    switch (match.fit) {
        case XcfgFit::Same:
            return true;
        case XcfgFit::OtherVersion:
            return prompter_.ShowMessage(
                       match.message + "\n" + std::string(programming::kProgramAnyway), "",
                       MessageButtons::OkCancel, MessageIcon::Exclamation) == MessageAnswer::Ok;
        case XcfgFit::OtherController:
            // OtherController leaves the switch and gets the Stop box below, and the file is
            // refused.
            break;
    }
    prompter_.ShowMessage(match.message, "", MessageButtons::Ok, MessageIcon::Stop);
    return false;
}

void ProgrammingSession::EnableActionButtonOf(int mode) {
    // Exactly one action button ends up enabled, the mode's own. For mode 0 that is
    // kFlashProgramOnce, while kFlashStartProgramming and kFlashUpdateBoardFile are disabled.
    for (int m = 0; m < programming::kModeCount; ++m) {
        view_.EnableControl(programming::kActionButtons[m], m == mode);
    }
}

void ProgrammingSession::ShowNotice(std::string_view text) {
    // Notices carry kNoticeCaption and a warning icon. The other failure boxes in this file use an
    // empty caption and no icon.
    prompter_.ShowMessage(text, programming::kNoticeCaption, MessageButtons::Ok,
                          MessageIcon::Exclamation);
}
