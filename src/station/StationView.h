#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/Colour.h"
#include "base/Prompter.h"

// What the station asks of whatever shows it: the Qt window, the command line, a test's
// fake. It says what changed, never which control or timer: the window decides how it looks.
// Every call is made on the UI thread unless it says otherwise.
class StationView : public Prompter {
public:
    // Start (and the space bar and scans with it) follows the station's one rule: it may be
    // pressed when blockedReason is empty, otherwise it is greyed with the reason on its
    // face. The only way the core enables or greys Start.
    virtual void ShowStartState(std::string_view blockedReason) = 0;
    // The controller's bring-up finished and the board is there (and no test holds it), so
    // programming it and reading its information make sense.
    virtual void ShowControllerReady(bool ready) = 0;

    // The status label's text and background.
    virtual void SetStatus(std::string_view text, Colour background) = 0;

    // The grid's columns follow the live configuration again.
    virtual void RebuildGrid() = 0;
    // The grid's cell texts follow the station's node values again.
    virtual void ShowNodeValues() = 0;
    // Every cell of the grid empty, so no value of an earlier panel stays in view.
    virtual void ClearNodeValues() = 0;
    // A test has started (true) or ended (false): the window refuses, and greys, what would
    // change the station's state meanwhile (configuration, samples, programming, "统计清零").
    virtual void ShowTestRunning(bool running) = 0;
    // What judges (criterion, configuration, sample in use, ready or not) changed: whatever
    // names it follows again.
    virtual void ShowJudging() {}
    // The three counters follow the station's counts again.
    virtual void RefreshCounters() = 0;

    // Runs call on the UI thread later. Callable from any thread; never blocks.
    virtual void PostToUi(std::function<void()> call) = 0;
    // Runs call on the UI thread once delay has passed. UI thread only.
    virtual void PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) = 0;
};
