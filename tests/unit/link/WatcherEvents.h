#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link/HidBackend.h"

// Events and notices as a device watcher's thread delivers them.
class WatcherEvents {
public:
    void Event(DeviceEvent event, const std::string& path) {
        Add((event == DeviceEvent::Arrival ? "+" : "-") + path);
    }
    void Notice(const std::string& text) { Add("notice " + text); }

    // Waits up to timeout until count entries came; returns them all.
    std::vector<std::string> Wait(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
        return entries_;
    }

private:
    void Add(const std::string& entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};
