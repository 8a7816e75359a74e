#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/TestSequence.h"
#include "station/StationView.h"

// A scripted StationView: records what the core asks of the window and answers prompts
// from queues. PostToUi and RunPosted are thread-safe; everything else is for the test's
// own (UI) thread.
class FakeStationView : public StationView, public TestDisplay {
public:
    struct Message {
        std::string text;
        std::string caption;
        MessageButtons buttons = MessageButtons::Ok;
        MessageIcon icon = MessageIcon::None;
    };
    struct Chooser {
        std::string filter;
        std::string initialName;
    };

    // Answers, taken front first. An empty queue answers Ok, resp. "" (cancelled).
    std::deque<MessageAnswer> messageAnswers;
    std::deque<std::string> openAnswers;
    std::deque<std::string> saveAnswers;

    // What was asked, in order.
    std::vector<Message> messages;
    std::vector<Chooser> openRequests;
    std::vector<Chooser> saveRequests;
    std::vector<std::pair<std::string, Colour>> statusCalls;
    // Every ShowControllerReady, in order.
    std::vector<bool> controllerReadyCalls;
    int rebuildGridCalls = 0;
    int showNodeValuesCalls = 0;
    int clearNodeValuesCalls = 0;
    std::vector<bool> testRunningCalls;
    int refreshCountersCalls = 0;

    // Why Start is greyed, as the station last said (empty while it may be pressed); unset
    // before the station first said it.
    std::optional<std::string> startReason;
    // The controller as the station last showed it; unset before the first.
    std::optional<bool> controllerReady;

    // Start may be pressed, as the station last said; unset before it first said.
    std::optional<bool> StartEnabled() const {
        return startReason ? std::optional<bool>(startReason->empty()) : std::nullopt;
    }

    // Calls the station asked to run after a delay, with that delay, in order.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    // As if the longest delay asked for had passed: runs the delayed calls queued now, in
    // order (those they queue wait for the next call). Returns how many ran.
    int RunDelayed() {
        auto due = std::exchange(delayed, {});
        for (auto& [delay, call] : due) {
            call();
        }
        return static_cast<int>(due.size());
    }
    // Whether a call is waiting for delay.
    bool Queued(std::chrono::milliseconds delay) const {
        return std::any_of(delayed.begin(), delayed.end(),
                           [delay](const auto& entry) { return entry.first == delay; });
    }
    // The delays asked for and not yet run.
    std::vector<std::chrono::milliseconds> DelaysQueued() const {
        std::vector<std::chrono::milliseconds> delays;
        for (const auto& entry : delayed) {
            delays.push_back(entry.first);
        }
        return delays;
    }

    // Runs posted calls, including those they post, until none is left. Returns how many ran.
    int RunPosted() {
        int ran = 0;
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(postedMutex_);
                if (posted_.empty()) {
                    return ran;
                }
                call = std::move(posted_.front());
                posted_.pop_front();
            }
            call();
            ++ran;
        }
    }

    size_t PostedCount() const {
        std::lock_guard lock(postedMutex_);
        return posted_.size();
    }

    MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                              MessageButtons buttons, MessageIcon icon) override {
        messages.push_back({std::string(text), std::string(caption), buttons, icon});
        return Take(messageAnswers, MessageAnswer::Ok);
    }
    std::string ChooseFileToOpen(std::string_view filter, std::string_view initialName) override {
        openRequests.push_back({std::string(filter), std::string(initialName)});
        return Take(openAnswers, std::string());
    }
    std::string ChooseFileToSave(std::string_view filter, std::string_view initialName) override {
        saveRequests.push_back({std::string(filter), std::string(initialName)});
        return Take(saveAnswers, std::string());
    }

    void ShowStartState(std::string_view blockedReason) override {
        startReason = std::string(blockedReason);
    }
    void ShowControllerReady(bool ready) override {
        controllerReadyCalls.push_back(ready);
        controllerReady = ready;
    }
    void SetStatus(std::string_view text, Colour background) override {
        statusCalls.emplace_back(std::string(text), background);
    }
    void RebuildGrid() override { ++rebuildGridCalls; }
    void ShowNodeValues() override { ++showNodeValuesCalls; }
    void ClearNodeValues() override { ++clearNodeValuesCalls; }
    void ShowTestRunning(bool running) override { testRunningCalls.push_back(running); }
    void RefreshCounters() override { ++refreshCountersCalls; }

    void PostToUi(std::function<void()> call) override {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(call));
    }
    void PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) override {
        delayed.emplace_back(delay, std::move(call));
    }

private:
    template <typename T>
    static T Take(std::deque<T>& queue, T fallback) {
        if (queue.empty()) {
            return fallback;
        }
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }

    mutable std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};
