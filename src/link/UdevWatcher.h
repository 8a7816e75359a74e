#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "link/HidBackend.h"

struct udev;
struct udev_monitor;

// Arrival and removal of hidraw devices, on a thread of its own. Events carry the device node
// ("/dev/hidraw3"), the path hidapi reports for the same interface.
//
// While udev runs they come from its monitor, after udev has applied its rules, so an arrived
// node can be opened at once. Without udev (no udev daemon, as in many containers, or a
// monitor that failed) the watcher says so once through notice and lists the hidraw nodes
// every second instead, reporting the ones that came and went; a node whose reads keep
// failing (ReadsFailing) is then taken as removed at once and as arrived when a listing finds
// it again, so a quick re-plug under the same node is still seen.
class UdevWatcher {
public:
    using Notice = std::function<void(const std::string& text)>;

    // Starts watching; listener and notice run on the watcher's thread and must not block.
    // hidrawFolder: where the kernel lists hidraw devices; runFolder: where a running udev
    // daemon keeps its control socket. Both are for tests.
    UdevWatcher(HidBackend::DeviceListener listener, Notice notice,
                std::string hidrawFolder = "/sys/class/hidraw",
                std::string runFolder = "/run/udev");
    // Stops the thread within about 100 ms.
    ~UdevWatcher();
    UdevWatcher(const UdevWatcher&) = delete;
    UdevWatcher& operator=(const UdevWatcher&) = delete;

    // True while events come from udev's monitor.
    bool FromUdev() const { return fromUdev_; }

    // Reads on path keep failing. Without udev its removal is reported within about 100 ms;
    // with udev nothing happens (udev reports the removal). Any thread.
    void ReadsFailing(const std::string& path);

    // The hidraw nodes the kernel lists now, from folder.
    static std::set<std::string> ListNodes(const std::string& folder);

    // What notice is told when hot-plug events are not watched.
    static const char* const kPollingNotice;

private:
    void Run();
    void WatchMonitor();
    // known: the nodes present when polling began.
    void PollNodes(std::set<std::string> known);

    HidBackend::DeviceListener listener_;
    Notice notice_;
    const std::string hidrawFolder_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> fromUdev_{false};
    std::mutex failingMutex_;
    std::set<std::string> failing_;
    std::thread thread_;
};
