#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "station/StationView.h"

// The station's view for panelix-cli: no display. Message boxes are written to a stream and
// answered OK; file choosers answer "cancelled"; calls posted for the UI thread wait for
// RunPending on the calling (UI) thread. Only PostToUi may be called from another thread.
class HeadlessView : public StationView {
public:
    // messages receives the text of every message box; it must outlive the view.
    explicit HeadlessView(std::ostream& messages) : messages_(messages) {}

    // Runs the posted calls, and the delayed ones that are due, including those they post.
    void RunPending();
    // Waits until a call is posted or timeout has passed; runs nothing.
    void WaitForPosted(std::chrono::milliseconds timeout);

    bool StartEnabled() const { return startReason_.empty(); }

    MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                              MessageButtons buttons, MessageIcon icon) override;
    std::string ChooseFileToOpen(std::string_view filter, std::string_view initialName) override;
    std::string ChooseFileToSave(std::string_view filter, std::string_view initialName) override;
    void ShowStartState(std::string_view blockedReason) override {
        startReason_ = std::string(blockedReason);
    }
    void ShowControllerReady(bool) override {}
    void SetStatus(std::string_view, Colour) override {}
    void RebuildGrid() override {}
    void ShowNodeValues() override {}
    void ClearNodeValues() override {}
    void ShowTestRunning(bool) override {}
    void RefreshCounters() override {}
    void PostToUi(std::function<void()> call) override;
    void PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Delayed {
        Clock::time_point due;
        std::function<void()> call;
    };

    std::ostream& messages_;
    std::string startReason_;
    std::vector<Delayed> delayed_;

    std::mutex postedMutex_;
    std::condition_variable postedChanged_;
    std::deque<std::function<void()>> posted_;
};
