/*
 * Finds the test board and brings it up on the UI thread, and reports its state. Search sets
 * searching_ and queues a Step through the view every kSearchPeriod. A step opens the board, a
 * later step brings up the controller, and steps keep being queued until bring-up is ready,
 * reports a missing object, or searching stops. stepPending_ keeps at most one step queued, and
 * alive_ stops queued steps after destruction. Reconnect is a separate blocking retry loop with
 * its own deadline.
 */
#include "station/BoardSession.h"

#include <thread>
#include <utility>

#include "base/StatusLog.h"
#include "station/StationView.h"

namespace {

// How often a board that dropped off is looked for while a test waits for it.
constexpr auto kReconnectPoll = std::chrono::milliseconds(50);

}  // namespace

BoardSession::BoardSession(Parts parts, StationView& view, std::function<bool()> testRunning,
                           std::function<void()> changed)
    : parts_(parts),
      view_(view),
      testRunning_(std::move(testRunning)),
      changed_(std::move(changed)) {}

BoardSession::~BoardSession() {
    *alive_ = false;
}

void BoardSession::Search() {
    searching_ = true;
    Schedule();
}

void BoardSession::Schedule() {
    // Only one step is queued at a time; the flag is cleared before Step runs so that Step can
    // queue the next one.
    if (stepPending_) {
        return;
    }
    stepPending_ = true;
    view_.PostToUiAfter(kSearchPeriod, [this, alive = alive_] {
        if (*alive) {
            stepPending_ = false;
            Step();
        }
    });
}

void BoardSession::Step() {
    // The test owns the board; its end searches again when it needs to.
    if (!searching_ || testRunning_()) {
        return;
    }
    if (!parts_.link.connected) {
        // The bring-up follows one period after the board opened, as it always did.
        Open();
        Schedule();
        return;
    }
    if (!parts_.controllerReady) {
        const BringUpResult result = BringUp();
        changed_();
        if (result == BringUpResult::MissingObject) {
            // Open but not fit to test: searching again would not change it.
            searching_ = false;
        } else if (result != BringUpResult::Ready) {
            // Any other non-Ready result retries one period later; Ready queues nothing more.
            Schedule();
        }
        return;
    }
    searching_ = false;
}

bool BoardSession::Open() {
    if (!parts_.link.connected) {
        parts_.link.OpenBoard();
        // The missing-board message is logged once per absence, because the flag resets only when
        // the board connects.
        if (!parts_.link.connected && !missingBoardLogged_) {
            parts_.log.AppendLog("未找到测试板，请连接测试板", 0, 1);
        }
        missingBoardLogged_ = !parts_.link.connected;
    }
    return parts_.link.connected;
}

BringUpResult BoardSession::BringUp() {
    BringUpStation station{parts_.linkOk, parts_.controllerReady,
                           [this] { parts_.link.CloseBoard(); }, LinkLinesOf(parts_.boardSource)};
    return BringUpController(parts_.objectTable, parts_.controller, parts_.selfTest, station);
}

BoardState BoardSession::State() const {
    if (!parts_.link.connected) {
        return BoardState::NoBoard;
    }
    if (!parts_.linkOk) {
        return BoardState::NoLink;
    }
    return parts_.controllerReady ? BoardState::Ready : BoardState::NotReady;
}

void BoardSession::Forget() {
    parts_.referenceModeActive = false;
    parts_.controllerReady = false;
    if (parts_.link.connected) {
        parts_.link.CloseBoard();
    }
    parts_.linkOk = false;
}

bool BoardSession::Reconnect(std::chrono::milliseconds budget, const std::atomic<bool>& stopping) {
    // The flags are cleared up front, so nothing reads as linked until bring-up succeeds. The
    // deadline check before each sleep returns false rather than sleeping past the budget; a zero
    // budget gives one attempt.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    parts_.referenceModeActive = false;
    parts_.controllerReady = false;
    parts_.linkOk = false;
    while (!stopping) {
        parts_.link.OpenBoard();
        if (parts_.link.connected && parts_.link.HasWriteHandle() &&
            BringUp() == BringUpResult::Ready) {
            return true;
        }
        if (std::chrono::steady_clock::now() + kReconnectPoll >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kReconnectPoll);
    }
    return false;
}
