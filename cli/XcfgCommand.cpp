// panelix-cli xcfg: check controller configuration files, save a controller's configuration
// and program a file into it, as the programming window does.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cli.h"
#include "HeadlessStation.h"
#include "programming/ProgrammingSession.h"
#include "programming/Xcfg.h"

namespace {

// Lists the verbs and returns the usage exit code; --accept-version is honoured only with program,
// and the check in RunXcfgCommand sends any other use of it back here.
int Usage(std::ostream& err) {
    err << "usage: panelix-cli " << kBoardOptionUsage
        << " xcfg check FILE | save FILE | program FILE [--accept-version] [--sim-...]\n";
    return cli_exit::kUsage;
}

// Maps a load verdict to an exit: Accepted is kOk and NotOpenable is kUsage. Rejected and
// HeaderMissing leave the switch, as would any verdict it does not list, and end as kRejected.
int ExitCode(const XcfgLoadResult& result) {
    switch (result.verdict) {
        case XcfgVerdict::Accepted:
            return cli_exit::kOk;
        case XcfgVerdict::NotOpenable:
            return cli_exit::kUsage;
        case XcfgVerdict::Rejected:
        case XcfgVerdict::HeaderMissing:
            break;
    }
    return cli_exit::kRejected;
}

// Needs no board: the file is loaded and judged on its own, the answer is printed to out either
// way, and the exit follows ExitCode.
int Check(CliContext& context, const std::string& path) {
    ConfigRecordSets sets;
    const XcfgLoadResult result = LoadXcfg(path, sets);
    if (result.verdict == XcfgVerdict::Accepted) {
        // The braced int{} makes the stream print a number even if fileRecordCount is a
        // character-sized integer, which would otherwise be written as a character.
        context.out << "accepted " << int{sets.fileRecordCount} << "\n";
    } else {
        context.out << XcfgRefusalText(result) << "\n";
    }
    return ExitCode(result);
}

// Opens the board, brings the controller up once and runs work on the ready
// station; exit 3 when there is no board or the controller did not come up.
int WithReadyController(CliContext& context, HidBackend& backend,
                        const std::function<int(HeadlessStation&)>& work) {
    HeadlessStation headless(context, backend);
    // Only Ready runs work, and work's return value is the command's exit; NoLink and NotReady
    // leave the switch and end in headless.Fail.
    switch (headless.BringUp()) {
        case BoardState::Ready:
            return work(headless);
        case BoardState::NoBoard:
            context.err << "error: no board\n";
            return cli_exit::kNoBoard;
        case BoardState::NoLink:
        case BoardState::NotReady:
            break;
    }
    return headless.Fail("controller not ready");
}

int Save(CliContext& context, HidBackend& backend, const std::string& path) {
    return WithReadyController(context, backend, [&](HeadlessStation& headless) {
        Station& station = headless.station;
        ConfigRecordSets sets;
        // The count printed afterwards is the number of sections SectionsToWrite finds in the
        // station's object table, not a count taken from sets.
        const XcfgOutcome outcome = SaveXcfg(path, station.controller, sets);
        if (outcome.ok) {
            context.out << "saved " << SectionsToWrite(ViewOfTable(station.objectTable)).size()
                        << "\n";
            return cli_exit::kOk;
        }
        context.err << outcome.message << "\n";
        // A failed chip read is handled as a board fault: the station log goes to err and the exit
        // is kNoBoard. kObjectTooLarge gives kRejected, and any other message gives kUsage.
        if (outcome.message == xcfg::kChipReadFailed) {
            headless.PrintLog(context.err);
            return cli_exit::kNoBoard;
        }
        return outcome.message == xcfg::kObjectTooLarge ? cli_exit::kRejected : cli_exit::kUsage;
    });
}

// The file is checked before the board is touched: a rejected file never gets near it. Nor
// does one saved from another family or variant; one of another version or build only with
// acceptVersion, since no one is there to be asked.
int Program(CliContext& context, HidBackend& backend, const std::string& path, bool acceptVersion) {
    ConfigRecordSets sets;
    const XcfgLoadResult loaded = LoadXcfg(path, sets);
    // A file refused here gets the same text and exit code as check would give it, before
    // WithReadyController opens the board.
    if (loaded.verdict != XcfgVerdict::Accepted) {
        context.out << XcfgRefusalText(loaded) << "\n";
        return ExitCode(loaded);
    }
    return WithReadyController(context, backend, [&](HeadlessStation& headless) {
        const XcfgMatch match = MatchXcfgController(
            sets.fileIdentity, ViewOfTable(headless.station.objectTable).version);
        // OtherController is always refused, and OtherVersion is refused unless acceptVersion is
        // set; every other fit goes on to programming.
        if (match.fit == XcfgFit::OtherController ||
            (match.fit == XcfgFit::OtherVersion && !acceptVersion)) {
            context.out << match.message << "\n";
            if (match.fit == XcfgFit::OtherVersion) {
                context.err << "error: --accept-version programs a file of another version\n";
            }
            return cli_exit::kRejected;
        }
        // Progress is reported as "progress N" lines on out, one for each percent value the write
        // passes to the callback.
        const XcfgOutcome outcome = WriteChipConfiguration(
            headless.station.controller, sets,
            [&](int percent) { context.out << "progress " << percent << "\n"; });
        if (outcome.ok) {
            context.out << "done\n";
            return cli_exit::kOk;
        }
        context.out << outcome.message << "\n";
        // Only kProgramFailed counts as a board fault, with the log and kNoBoard; any other failed
        // write is kRejected.
        if (outcome.message == xcfg::kProgramFailed) {
            headless.PrintLog(context.err);
            return cli_exit::kNoBoard;
        }
        return cli_exit::kRejected;
    });
}

}  // namespace

int RunXcfgCommand(CliContext& context) {
    std::vector<std::string> words = context.args;
    // check skips ChooseBoard, so it never opens a board and leaves --accept-version in words,
    // where it makes the size test fail.
    const bool check = !words.empty() && words[0] == "check";
    std::unique_ptr<HidBackend> backend;
    if (!check) {
        int refusal = cli_exit::kOk;
        backend = ChooseBoard(context, words, refusal);
        if (!backend) {
            return refusal;
        }
    }
    bool acceptVersion = false;
    if (!check) {
        // Only the first --accept-version is removed, so a repeated flag leaves three words and
        // ends in usage.
        const auto flag = std::find(words.begin(), words.end(), "--accept-version");
        acceptVersion = flag != words.end();
        if (acceptVersion) {
            words.erase(flag);
        }
    }
    // After ChooseBoard, exactly a verb and a path must remain; for example "save out.xcfg
    // --accept-version" sets acceptVersion with verb save and is refused here.
    if (words.size() != 2 || (acceptVersion && words[0] != "program")) {
        return Usage(context.err);
    }
    const std::string& verb = words[0];
    const std::string& path = words[1];
    if (check) {
        return Check(context, path);
    }
    if (verb == "save") {
        return Save(context, *backend, path);
    }
    if (verb == "program") {
        // Programming needs an engineer; a refusal exits kRejected without loading the file or
        // touching the board.
        if (!RequireEngineer(context, "xcfg program")) {
            return cli_exit::kRejected;
        }
        return Program(context, *backend, path, acceptVersion);
    }
    return Usage(context.err);
}
