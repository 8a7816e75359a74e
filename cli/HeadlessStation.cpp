/*
 * Chooses the board backend for a command, refusing production boards held by an installed station
 * service, and runs the Station on the calling thread. OpenBoard and WaitUntilReady look at the
 * board every kRetry, running posted UI calls between looks, until the board opens or is ready, or
 * another wait would pass the deadline.
 */
#include "HeadlessStation.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/Utf8Path.h"
#include "link/BoardName.h"
#include "link/BoardSource.h"
#ifdef PANELIX_STATION_SERVICE
#include "service/setup/ServiceFiles.h"
#endif

namespace {

std::string CurrentFolder() {
    // On failure current_path returns an empty path, which becomes the station's working folder.
    std::error_code ignored;
    return Utf8FromPath(std::filesystem::current_path(ignored));
}

// Why a board of production may not be opened here: a station service installed on this
// machine holds it. A second process at the board would put its reports between a test's,
// and what it judged would not be the station's. Empty when it may.
std::string HeldByTheService(const std::string& board) {
#ifdef PANELIX_STATION_SERVICE
    // Simulated boards are never held, so they stay open to this process even beside the service.
    if (IsSimulatedBoard(board)) {
        return {};
    }
    const std::filesystem::path settings = StationSettingsOfThisProgram();
    if (!StationServiceSetUp(settings)) {
        return {};
    }
    return "the station service set up by " + Utf8FromPath(settings) +
           " holds this machine's boards; use it: panelix-cli station status | test | ...";
#else
    static_cast<void>(board);
    return {};
#endif
}

}  // namespace

std::unique_ptr<HidBackend> ChooseBoard(CliContext& context, std::vector<std::string>& words,
                                        int& refusal) {
    if (const std::string held = HeldByTheService(context.board); !held.empty()) {
        context.err << "error: " << held << "\n";
        refusal = cli_exit::kNoBoard;
        return nullptr;
    }
    // Set before trying, so any null backend from here on exits kUsage; only the service's hold
    // gives kNoBoard.
    refusal = cli_exit::kUsage;
    std::string error;
    std::unique_ptr<HidBackend> backend = MakeBoardBackend(context.board, words, error);
    if (!backend) {
        context.err << "error: " << error << "\n";
    }
    return backend;
}

HeadlessStation::HeadlessStation(CliContext& context, HidBackend& backend)
    : view(context.err), station(view, backend, sleeper, CurrentFolder()), context_(context) {
    station.boardSource = context.board;
}

bool HeadlessStation::OpenBoard() {
    station.StartWatching();
    const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
    for (;;) {
        view.RunPending();
        if (station.boardSession.Open()) {
            return true;
        }
        // Ends as soon as one more wait would pass the deadline: with 2 s and 100 ms, the first
        // look after 1.9 s that fails gives up.
        if (std::chrono::steady_clock::now() + kRetry > deadline) {
            return false;
        }
        view.WaitForPosted(kRetry);
    }
}

BoardState HeadlessStation::BringUp() {
    if (!OpenBoard()) {
        return BoardState::NoBoard;
    }
    station.ConnectBoard();
    // The link is checked first: a failed link is NoLink even if controllerReady was set.
    if (!station.linkOk) {
        return BoardState::NoLink;
    }
    return station.controllerReady ? BoardState::Ready : BoardState::NotReady;
}

bool HeadlessStation::WaitUntilReady(std::chrono::milliseconds timeout) {
    station.StartWatching();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        view.RunPending();
        // ConnectBoard's own result decides, so each look is a full bring-up attempt rather than a
        // read of stored flags.
        if (station.ConnectBoard() == BoardState::Ready) {
            return true;
        }
        if (std::chrono::steady_clock::now() + kRetry > deadline) {
            return false;
        }
        view.WaitForPosted(kRetry);
    }
}

void HeadlessStation::RunPending() {
    view.RunPending();
}

void HeadlessStation::PrintLog(std::ostream& out) const {
    // The log's lines end in CR LF; a terminal wants LF. One write: standard error is
    // unbuffered.
    std::string text = station.log.Text();
    // Removing every CR turns each CR LF into LF.
    std::erase(text, '\r');
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}

int HeadlessStation::Fail(std::string_view reason) const {
    PrintLog(context_.err);
    context_.err << "error: " << reason << "\n";
    return cli_exit::kNoBoard;
}
