#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "controller/ControllerCommands.h"
#include "controller/ObjectTable.h"
#include "controller/SelfTest.h"
#include "link/HidLink.h"

class StationView;
class StatusLog;

// How far the board and its controller have come up.
enum class BoardState {
    NoBoard,   // not open
    NoLink,    // open, but its link check failed or has not run
    NotReady,  // the link check passed but the bring-up did not finish
    Ready,     // controllerReady
};

// The test board's session: finds the board, brings its controller up, and forgets both when
// the board goes. Once Search has been called it keeps looking, on the UI thread every
// kSearchPeriod, until the board is there and ready; the command line and the tests call
// Open and BringUp themselves instead. UI thread, except Reconnect.
class BoardSession {
public:
    static constexpr std::chrono::milliseconds kSearchPeriod{100};

    // The station's parts the session works on; they and view must outlive it.
    struct Parts {
        HidLink& link;
        StatusLog& log;
        ObjectTable& objectTable;
        ControllerCommands& controller;
        SelfTest& selfTest;
        bool& linkOk;
        bool& controllerReady;
        bool& referenceModeActive;
        // How the board is reached ("usb", "sim", "tcp:HOST:PORT"), named in the link's lines.
        const std::string& boardSource;
    };

    // testRunning: a test holds the board, so the search waits for its end. changed: the
    // board's state moved (Start and what follows the controller follow it again).
    BoardSession(Parts parts, StationView& view, std::function<bool()> testRunning,
                 std::function<void()> changed);
    ~BoardSession();
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    // From now on, look for the board and bring it up until it is ready, the next step
    // kSearchPeriod from now. A search already under way goes on as it is.
    void Search();
    // One look for the board when it is not open; true when it is. "未找到测试板" is logged
    // once per absence.
    bool Open();
    // The controller's bring-up on the open board, once. A failed link check or a failed
    // bring-up closes the board.
    BringUpResult BringUp();
    BoardState State() const;
    // The board went: reference mode and readiness cleared, the board closed.
    void Forget();
    // The board dropped off during a test: look for it and bring it up again within budget,
    // on the test's thread, giving up at once when stopping is set.
    bool Reconnect(std::chrono::milliseconds budget, const std::atomic<bool>& stopping);

private:
    void Step();
    void Schedule();

    Parts parts_;
    StationView& view_;
    std::function<bool()> testRunning_;
    std::function<void()> changed_;
    bool searching_ = false;
    bool stepPending_ = false;
    bool missingBoardLogged_ = false;
    // Cleared by the destructor, so a step still queued finds nobody.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
