#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// The station's own thread in the service: the calls posted to it, and those due after a
// delay, run one at a time in the order they were posted (delayed ones when due). The
// station's core runs only here, as the window's core runs on its UI thread.
class StationLoop {
public:
    using Clock = std::chrono::steady_clock;

    // Any thread; never blocks.
    void Post(std::function<void()> call);
    // The loop's thread only.
    void PostAfter(std::chrono::milliseconds delay, std::function<void()> call);
    // Runs calls until Stop; the calling thread becomes the loop's. Calls still queued at Stop
    // are dropped.
    void Run();
    // Any thread: Run returns once the call under way (if any) has ended.
    void Stop();

private:
    struct Delayed {
        Clock::time_point due;
        std::function<void()> call;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
    bool stopping_ = false;
    // The loop's thread only.
    std::vector<Delayed> delayed_;
};
