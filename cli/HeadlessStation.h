#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.h"
#include "HeadlessView.h"
#include "base/Sleeper.h"
#include "station/Station.h"

// The board context.board names, shaped by the "--sim-..." words, which are taken out of
// words (the others stay, in order). Null after "error: <why>" on context.err; the command
// then exits kUsage.
// Null after the refusal on context.err, with the command's exit code in refusal.
std::unique_ptr<HidBackend> ChooseBoard(CliContext& context, std::vector<std::string>& words,
                                        int& refusal);

// The station as panelix-cli runs it: a Station over backend in a HeadlessView whose message
// boxes go to context.err, with real sleeps and the current directory as working folder.
// Everything runs on the calling thread, which is the station's UI thread. The board is not
// touched before one of the operations below, which drive the station's board operations
// directly, a look every kRetry.
class HeadlessStation {
public:
    static constexpr std::chrono::milliseconds kRetry{100};
    // The board opens at the first or second look; this leaves room for a slow enumeration.
    static constexpr std::chrono::seconds kOpenTimeout{2};
    // One bring-up at its slowest: 15 header reads and every later step ending in the link's
    // time-out are well inside this.
    static constexpr std::chrono::seconds kBringUpTimeout{15};

    // context and backend must outlive the object.
    HeadlessStation(CliContext& context, HidBackend& backend);

    // Starts the station's watching (link threads, device events) and looks for the board
    // until it is open; false after kOpenTimeout.
    bool OpenBoard();
    // OpenBoard, then one bring-up: NoBoard when the board did not open, NoLink when its
    // link check failed. A failed bring-up is not tried again.
    BoardState BringUp();
    // Looks for the board and brings it up until controllerReady; false after timeout. A
    // failed bring-up closes the board and it is opened and brought up again, as the
    // window's search does, within the same bound. A bring-up is never cut short, so against
    // a silent board this may return one bring-up (seconds) after timeout.
    bool WaitUntilReady(std::chrono::milliseconds timeout);
    // Device events and other posted calls, without waiting: what the window handles between
    // two presses of Start.
    void RunPending();

    // The station's log with LF line ends.
    void PrintLog(std::ostream& out) const;
    // The log, then "error: <reason>", on context.err; returns kNoBoard.
    int Fail(std::string_view reason) const;

    HeadlessView view;
    RealSleeper sleeper;
    Station station;

private:
    CliContext& context_;
};
