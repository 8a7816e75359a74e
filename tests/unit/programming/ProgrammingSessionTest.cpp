// The programming window's decisions over a scripted controller, view and prompter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/Sleeper.h"
#include "base/StatusLog.h"
#include "controller/ControllerCommands.h"
#include "programming/ProgrammingSession.h"
#include "support/FakeProgrammingView.h"
#include "support/FakeStationView.h"
#include "support/TempFolder.h"
#include "unit/controller/FakeController.h"

namespace {

namespace fs = std::filesystem;

// The folder holding the xcfg files the tests import, given by the build.
const std::string kData = PANELIX_TEST_DATA_DIR;

// Gives the " (09:05:07)" time stamp the success line is checked against.
std::tm FixedTime() {
    std::tm t{};
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    return t;
}

// Each test gets a folder named after it, emptied and made again with a Config subfolder, so files
// left by an earlier run cannot change a result; the choosers' initial names point into that
// Config folder.
std::string TestFolder() {
    const fs::path folder =
        fs::path(::testing::TempDir()) /
        ("programming-" +
         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder / "Config");
    return folder.string();
}

// The standard controller with two configuration objects, its memory filled with a pattern.
class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        // Fills 0x0100 to 0x04FF, which holds both added objects, with the low byte of a*7+3:
        // 0x0100 gives 1795, that is 0x703, stored as 0x03.
        for (size_t a = 0x0100; a < 0x0500; ++a) {
            fake.memory[a] = static_cast<uint8_t>(a * 7 + 3);
        }
    }
    // Removes the test's folder with all files exported or edited in it.
    ~SessionTest() override { fs::remove_all(folder); }

    // The open chooser answers path; then "导入文件".
    void Import(const std::string& path) {
        // The answer is queued before OnImport, which takes it from the open chooser.
        prompter.openAnswers.push_back(path);
        session.OnImport();
    }

    bool AnyWrite() const {
        // Counts write transactions in the fake's trace; reads do not count.
        return fake.Count([](const Transaction& t) { return t.write; }) > 0;
    }

    // Built in a lambda so entries is ready before fake and table, which are declared after it and
    // initialised from it.
    const std::vector<FakeEntry> entries = [] {
        std::vector<FakeEntry> e = StandardEntries();
        e.push_back({38, 0x0400, 20, 1, 0});
        e.push_back({7, 0x0420, 70, 1, 0});
        return e;
    }();
    FakeController fake{entries};
    // Parsed from the same entries the fake serves, so commands and controller agree on every
    // object.
    ObjectTable table = ParsedTable(entries);
    DiagnosticData data;
    StatusLog log{FixedTime};
    CountingSleeper sleeper{false};
    ControllerCommands commands{fake, table, data, log, sleeper};
    ConfigRecordSets records;
    // The session sees later changes to this flag, as ControllerNotReadyIsNeitherReadNorWritten
    // shows by clearing it after construction.
    bool ready = true;
    const std::string folder = TestFolder();
    FakeProgrammingView view;
    FakeStationView prompter;
    // Declared last, since it takes the folder, commands, records, log, flag, view and prompter
    // above it.
    ProgrammingSession session{{folder, commands, records, log, ready}, view, prompter};
};

TEST(ExportPathFor, FixesTheExtensionByTheNamePart) {
    const struct {
        const char* chosen;
        std::optional<std::string> saved;
    } cases[] = {
        {"cfg", "cfg.xcfg"},
        {"cfg.txt", "cfg.xcfg"},
        {"cfg.XCFG", "cfg.xcfg"},
        {"cfg.xcfg", "cfg.xcfg"},
        {"a.b.txt", "a.b.xcfg"},
        {"cfg.", "cfg.xcfg"},
        {".xcfg", std::nullopt},
        {".txt", std::nullopt},
        // Only the name after the last separator counts: a dot in a folder is no extension.
        {"/home/user/v1.2/cfg", "/home/user/v1.2/cfg.xcfg"},
        {"C:\\v1.2\\cfg.txt", "C:\\v1.2\\cfg.xcfg"},
        {"/home/user/v1.2/.xcfg", std::nullopt},
        {"/home/user/Config/", std::nullopt},
    };
    // The extension is replaced or added and its case fixed, "cfg." included; a name part that is
    // empty or only ".xcfg" gives no path.
    for (const auto& c : cases) {
        EXPECT_EQ(ExportPathFor(c.chosen), c.saved) << c.chosen;
    }
}

TEST_F(SessionTest, OpensWithEveryActionButtonDisabledInManualMode) {
    session.OnInitDialog();
    EXPECT_EQ(view.ActionButtons(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(view.enabled[ids::kFlashContinuousRadio], false);
    EXPECT_EQ(view.enabled[ids::kFlashOfflineRadio], false);
    EXPECT_EQ(view.checkedRadio, ids::kFlashManualRadio);
    EXPECT_EQ(view.progress, std::vector<int>{0});
    EXPECT_EQ(view.texts[ids::kFlashImportPath], "");
    EXPECT_EQ(view.texts[ids::kFlashExportPath], "");
    EXPECT_EQ(session.mode(), 0);
    EXPECT_TRUE(session.importPath().empty());
}

// Steps: 0..2 select that mode; kImport imports a readable file.
constexpr int kImport = -1;

// Each case restarts with OnInitDialog and manual mode on the same session; a case that selects a
// mode without importing, run after one that imported, shows that OnInitDialog forgets the earlier
// file.
TEST_F(SessionTest, ActionButtonFollowsTheModeOnceAFileIsImported) {
    const struct {
        const char* name;
        std::vector<int> steps;
        std::vector<bool> buttons;  // 1158, 1159, 1160
    } cases[] = {
        {"ImportInManual", {kImport}, {true, false, false}},
        {"ModeBeforeImportChangesNothing", {1}, {false, false, false}},
        {"ImportAfterContinuous", {1, kImport}, {false, true, false}},
        {"ContinuousAfterImport", {kImport, 1}, {false, true, false}},
        {"OfflineAfterImport", {kImport, 2}, {false, false, true}},
        {"BackToManual", {kImport, 2, 0}, {true, false, false}},
        {"ModeOutOfRangeIgnored", {kImport, 3}, {true, false, false}},
    };
    const std::string file = kData + "/xcfg/saved.xcfg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.OnInitDialog();
        session.OnModeSelected(0);
        for (const int step : c.steps) {
            // kImport imports the readable file; any other step selects that mode, with 3 outside
            // the range and ignored.
            if (step == kImport) {
                Import(file);
            } else {
                session.OnModeSelected(step);
            }
        }
        EXPECT_EQ(view.ActionButtons(), c.buttons);
    }
}

TEST_F(SessionTest, ImportOffersXcfgFilesInConfigAndIgnoresWhatCannotBeRead) {
    session.OnInitDialog();
    const std::string file = kData + "/xcfg/saved.xcfg";
    Import(file);
    ASSERT_EQ(prompter.openRequests.size(), 1u);
    // Both the filter and the initial name under Config are what the open chooser is asked with.
    EXPECT_EQ(prompter.openRequests[0].filter, "烧录文件(*.xcfg)|*.xcfg||");
    EXPECT_EQ(prompter.openRequests[0].initialName,
              (fs::path(folder) / "Config" / ".xcfg").string());
    EXPECT_EQ(session.importPath(), file);
    EXPECT_EQ(view.texts[ids::kFlashImportPath], file);

    session.OnModeSelected(1);
    // A cancelled chooser (empty answer), a missing file and a folder are each ignored: the
    // earlier file, its shown path and the continuous mode's button all stay.
    for (const std::string& ignored : {std::string(), folder + "/missing.xcfg", folder}) {
        SCOPED_TRACE(ignored);
        Import(ignored);
        EXPECT_EQ(session.importPath(), file);
        EXPECT_EQ(view.texts[ids::kFlashImportPath], file);
        EXPECT_EQ(view.ActionButtons(), (std::vector<bool>{false, true, false}));
    }
    // Importing reads no controller memory and writes none.
    EXPECT_TRUE(fake.trace.empty());
}

TEST_F(SessionTest, FileThatIsNotAcceptedNeverReachesTheController) {
    const struct {
        const char* file;  // null: a file imported and removed before programming
        const char* message;
    } cases[] = {
        {nullptr, "打开烧录文件失败！"},
        {"programming/no-comments.xcfg", "烧录文件不正确！（第 1 行）"},
        {"programming/empty-comments.xcfg", "烧录文件头错误！"},
        {"programming/short-object.xcfg", "烧录文件不正确！（第 7 行）"},
        {"xcfg/too-large.xcfg", "烧录文件对象超过253字节！（第 5 行）"},
        {"xcfg/too-many.xcfg", "烧录文件对象超过64个！（第 259 行）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        session.OnInitDialog();
        if (c.file == nullptr) {
            // The file exists when imported and is removed before programming, so it is loaded at
            // programming time, not at import.
            const std::string gone = folder + "/gone.xcfg";
            std::ofstream(gone) << "[COMMENTS]\n";
            Import(gone);
            fs::remove(gone);
        } else {
            Import(kData + "/" + c.file);
        }
        ASSERT_EQ(view.enabled[ids::kFlashProgramOnce], true);
        prompter.messages.clear();
        view.progress.clear();
        // Set to 70 so the check below shows a refused file resets the progress to 0.
        records.programProgress = 70;

        session.OnProgramOnce();

        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, c.message);
        EXPECT_EQ(prompter.messages[0].buttons, MessageButtons::Ok);
        EXPECT_TRUE(fake.trace.empty());
        EXPECT_EQ(records.fileRecordCount, 0);
        EXPECT_EQ(records.programProgress, 0);
        EXPECT_EQ(view.progress, std::vector<int>{0});
        EXPECT_EQ(log.Text(), "");
        // The button is enabled again after each refusal.
        EXPECT_EQ(view.enabled[ids::kFlashProgramOnce], true);
    }
}

TEST_F(SessionTest, ProgramOnceWritesTheFileRecordByRecordAndLogsTheSuccess) {
    session.OnInitDialog();
    Import(kData + "/xcfg/saved.xcfg");
    view.progress.clear();
    std::vector<bool> buttonWhileWriting;
    // Records the button's state at each write, to show it stays disabled while the file is
    // written.
    fake.onWrite = [&](uint16_t, std::span<const uint8_t>) {
        buttonWhileWriting.push_back(view.enabled[ids::kFlashProgramOnce]);
    };

    session.OnProgramOnce();

    EXPECT_TRUE(prompter.messages.empty());
    // The first two writes follow the file's records in order, each at its own address with its
    // own bytes.
    EXPECT_EQ(fake.trace.front().address, 300);
    EXPECT_EQ(fake.trace.front().bytes, (std::vector<uint8_t>{0, 255}));
    EXPECT_EQ(fake.trace[1].address, 430);
    EXPECT_EQ(fake.trace[1].bytes, (std::vector<uint8_t>{1, 20, 128}));
    // The bar is told before each record's percentage is reached, not only at the end.
    EXPECT_EQ(view.progress, (std::vector<int>{0, 33, 66, 100}));
    EXPECT_EQ(records.programProgress, 100);
    EXPECT_EQ(log.Text(), "更新烧录文件成功 (09:05:07)\r\n");
    ASSERT_FALSE(buttonWhileWriting.empty());
    EXPECT_EQ(buttonWhileWriting, std::vector<bool>(buttonWhileWriting.size(), false));
    EXPECT_EQ(view.enabled[ids::kFlashProgramOnce], true);
}

// The controller's header is A4 1C 10 AA. A file of another family or variant is another
// controller's configuration and never reaches this one; another version or build is asked,
// and Cancel programs nothing.
TEST_F(SessionTest, FileOfAnotherControllerIsRefusedAndAnotherVersionAsked) {
    const std::string saved = ReadBytes(kData + "/xcfg/saved.xcfg");
    const auto edited = [&](std::string_view from, std::string_view to) {
        std::string text = saved;
        // Replaces the first match of from in the saved file; each case's text occurs in it.
        text.replace(text.find(from), from.size(), to);
        const std::string path = folder + "/edited.xcfg";
        WriteBytes(path, text);
        return path;
    };
    const std::string otherController =
        "烧录文件与控制器不符：文件 FAMILY_ID=0xA4 VARIANT=0x02，控制器 FAMILY_ID=0xA4 "
        "VARIANT=0x1C";
    const std::string otherVersion =
        "烧录文件版本与控制器不同：文件 VERSION=0x11 BUILD=0xAA，控制器 VERSION=0x10 "
        "BUILD=0xAA\n仍要烧录吗？";
    const struct {
        const char* name;
        std::string from;
        std::string to;
        MessageAnswer answer;
        std::string message;
        MessageButtons buttons;
        bool programmed;
    } cases[] = {
        {"otherVariant", "VARIANT=28", "VARIANT=2", MessageAnswer::Ok, otherController,
         MessageButtons::Ok, false},
        {"noFamily", "FAMILY_ID=164\r\n", "", MessageAnswer::Ok,
         "烧录文件与控制器不符：文件 FAMILY_ID=无 VARIANT=0x1C，控制器 FAMILY_ID=0xA4 VARIANT=0x1C",
         MessageButtons::Ok, false},
        {"otherVersionCancelled", "VERSION=16", "VERSION=17", MessageAnswer::Cancel, otherVersion,
         MessageButtons::OkCancel, false},
        {"otherVersionAccepted", "VERSION=16", "VERSION=17", MessageAnswer::Ok, otherVersion,
         MessageButtons::OkCancel, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.OnInitDialog();
        Import(edited(c.from, c.to));
        prompter.messages.clear();
        // One answer is queued for the single message each case expects.
        prompter.messageAnswers = {c.answer};
        // Trace and log are cleared so each case sees only its own writes and lines.
        fake.trace.clear();
        log.Clear();

        session.OnProgramOnce();

        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, c.message);
        EXPECT_EQ(prompter.messages[0].buttons, c.buttons);
        EXPECT_EQ(AnyWrite(), c.programmed);
        EXPECT_EQ(log.Text().find("更新烧录文件成功") != std::string::npos, c.programmed);
        // The file's three records are counted only when programming went ahead.
        EXPECT_EQ(records.fileRecordCount, c.programmed ? 3 : 0);
        EXPECT_EQ(view.enabled[ids::kFlashProgramOnce], true);
    }
}

TEST_F(SessionTest, ProgrammingThatFailsIsShownAndNotLoggedAsSuccess) {
    session.OnInitDialog();
    Import(kData + "/xcfg/saved.xcfg");
    fake.failFrom = 1;  // the second record's chunk

    session.OnProgramOnce();

    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "烧录失败！");
    // A failed write logs no success line.
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(view.enabled[ids::kFlashProgramOnce], true);
}

// "cfg" was confirmed in the chooser; "cfg.xcfg" is what would be replaced.
TEST_F(SessionTest, ExportAsksAboutTheFinalName) {
    const struct {
        const char* typed;
        MessageAnswer answer;
        bool asked;
        bool written;
    } cases[] = {
        {"cfg", MessageAnswer::Cancel, true, false},
        {"cfg", MessageAnswer::Ok, true, true},
        {"cfg.txt", MessageAnswer::Cancel, true, false},
        {"cfg.xcfg", MessageAnswer::Cancel, false, true},
    };
    const std::string target = folder + "/cfg.xcfg";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.answer == MessageAnswer::Ok ? " ok" : " cancel"));
        // The target holds "kept" before each case, so a changed content shows the export wrote
        // over it.
        WriteBytes(target, "kept");
        prompter.messages.clear();
        prompter.messageAnswers = {c.answer};
        prompter.saveAnswers.push_back(folder + "/" + c.typed);
        // Typing "cfg" or "cfg.txt" leads to a different final name than the one confirmed, so
        // replacing it is asked; "cfg.xcfg" was itself confirmed and is not asked again.
        session.OnExport();
        ASSERT_EQ(prompter.messages.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(prompter.messages[0].text, target + " 已存在。\n要替换它吗？");
        }
        EXPECT_EQ(ReadBytes(target) == "kept", !c.written);
    }
    // Exporting only reads the controller.
    EXPECT_FALSE(AnyWrite());
}

TEST_F(SessionTest, ExportSavesUnderTheFixedNameOrSaysWhy) {
    const std::string missingFolder = folder + "/no-such-folder/cfg.xcfg";
    const struct {
        std::string chosen;
        std::string saved;  // empty: nothing saved
        std::string message;
        std::string caption;
        MessageIcon icon = MessageIcon::None;
    } cases[] = {
        {folder + "/cfg", folder + "/cfg.xcfg", "", ""},
        {folder + "/cfg.txt", folder + "/cfg.xcfg", "", ""},
        {folder + "/.xcfg", "", "文件名不能为空！", "提示", MessageIcon::Exclamation},
        {missingFolder, "", missingFolder + "保存失败！", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Removed before each case, so a saved file comes from that case alone.
        fs::remove(folder + "/cfg.xcfg");
        prompter.messages.clear();
        prompter.saveAnswers.push_back(c.chosen);
        session.OnExport();

        EXPECT_EQ(prompter.saveRequests.back().filter, "烧录文件(*.xcfg)|*.xcfg||");
        EXPECT_EQ(prompter.saveRequests.back().initialName,
                  (fs::path(folder) / "Config" / ".xcfg").string());
        if (c.saved.empty()) {
            ASSERT_EQ(prompter.messages.size(), 1u);
            EXPECT_EQ(prompter.messages[0].text, c.message);
            EXPECT_EQ(prompter.messages[0].caption, c.caption);
            EXPECT_EQ(prompter.messages[0].icon, c.icon);
            EXPECT_FALSE(fs::exists(folder + "/cfg.xcfg"));
        } else {
            EXPECT_TRUE(prompter.messages.empty());
            EXPECT_EQ(session.exportPath(), c.saved);
            EXPECT_EQ(view.texts[ids::kFlashExportPath], c.saved);
            ConfigRecordSets loaded;
            // The exported file loads back as accepted with the three records.
            EXPECT_EQ(LoadXcfg(c.saved, loaded).verdict, XcfgVerdict::Accepted);
            EXPECT_EQ(loaded.fileRecordCount, 3);
        }
    }
    EXPECT_FALSE(AnyWrite());

    prompter.messages.clear();
    const std::string lastSaved = session.exportPath();
    // No save answer is queued, so the chooser returns nothing and the last export path stays.
    session.OnExport();  // cancelled
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(session.exportPath(), lastSaved);
}

TEST_F(SessionTest, ControllerNotReadyIsNeitherReadNorWritten) {
    session.OnInitDialog();
    Import(kData + "/xcfg/saved.xcfg");
    // Cleared after the import, so both refusals below come from the flag alone.
    ready = false;
    session.OnExport();
    session.OnProgramOnce();

    ASSERT_EQ(prompter.messages.size(), 2u);
    for (const auto& message : prompter.messages) {
        EXPECT_EQ(message.text, "控制器未就绪！");
        EXPECT_EQ(message.caption, "提示");
        EXPECT_EQ(message.icon, MessageIcon::Exclamation);
    }
    // Not even the save chooser is opened when the controller is not ready.
    EXPECT_TRUE(prompter.saveRequests.empty());
    EXPECT_TRUE(fake.trace.empty());
    EXPECT_EQ(log.Text(), "");
}

}  // namespace
