/*
 * Runs calls one at a time on whichever thread calls Run. Post and Stop change the queue and the
 * stop flag under the mutex and wake the loop, while delayed calls live in a vector that only the
 * loop's thread touches. Each pass takes at most one call: a delayed call that is due comes before
 * any posted call.
 */
#include "service/daemon/StationLoop.h"

#include <algorithm>
#include <utility>

void StationLoop::Post(std::function<void()> call) {
    {
        const std::lock_guard lock(mutex_);
        posted_.push_back(std::move(call));
    }
    changed_.notify_one();
}

void StationLoop::PostAfter(std::chrono::milliseconds delay, std::function<void()> call) {
    delayed_.push_back({Clock::now() + delay, std::move(call)});
}

void StationLoop::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
}

void StationLoop::Run() {
    // Nothing waits longer than this for a delayed call that comes due.
    constexpr auto kLongestNap = std::chrono::seconds(1);
    for (;;) {
        std::function<void()> call;
        const auto earliest =
            std::min_element(delayed_.begin(), delayed_.end(),
                             [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
        // min_element returns the first of equal times, so delayed calls due at the same moment
        // run in the order they were added.
        if (earliest != delayed_.end() && earliest->due <= Clock::now()) {
            call = std::move(earliest->call);
            delayed_.erase(earliest);
        }
        {
            std::unique_lock lock(mutex_);
            if (!call) {
                // Sleeps until the earliest delayed call is due, or for 1 s, whichever comes
                // first. A Post or Stop wakes it sooner.
                const auto wake = earliest != delayed_.end()
                                      ? std::min(earliest->due, Clock::now() + kLongestNap)
                                      : Clock::now() + kLongestNap;
                changed_.wait_until(lock, wake, [this] { return stopping_ || !posted_.empty(); });
                if (!posted_.empty()) {
                    call = std::move(posted_.front());
                    posted_.pop_front();
                }
            }
            // Checked after a posted call was taken, so that call is dropped together with the
            // rest of the queue.
            if (stopping_) {
                return;
            }
        }
        if (call) {
            call();
        }
    }
}
