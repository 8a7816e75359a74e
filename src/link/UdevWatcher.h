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

// Arrival and removal of hidraw devices. Events carry the device node ("/dev/hidraw3"), the
// path hidapi reports for the same interface, and reach the listener one at a time.
//
// While udev runs they come from its monitor, on the watcher's thread, after udev has applied
// its rules, so an arrived node can be opened at once. Without udev (no udev daemon, as in
// many containers, or a monitor that failed) the watcher says so once through notice and
// lists the hidraw nodes every second instead, reporting the ones that came and went.
//
// A node that DeviceGone names is taken as removed at once, before udev has worked through
// the removal; its removal is told once, whichever comes first. Without udev the next listing
// that finds it again reports its arrival, so a quick re-plug under the same node is seen.
class UdevWatcher {
public:
    using Notice = std::function<void(const std::string& text)>;

    // Starts watching; listener and notice must not block. hidrawFolder: where the kernel
    // lists hidraw devices; runFolder: where a running udev daemon keeps its control socket.
    // Both are for tests.
    UdevWatcher(HidBackend::DeviceListener listener, Notice notice,
                std::string hidrawFolder = "/sys/class/hidraw",
                std::string runFolder = "/run/udev");
    // Stops the thread within about 100 ms.
    ~UdevWatcher();
    UdevWatcher(const UdevWatcher&) = delete;
    UdevWatcher& operator=(const UdevWatcher&) = delete;

    // True while events come from udev's monitor.
    bool FromUdev() const { return fromUdev_; }

    // Calls and reads on path fail as they do once the device has gone: its removal is told
    // now, on the calling thread, unless it was told already. Any thread.
    void DeviceGone(const std::string& path);

    // The hidraw nodes the kernel lists now, from folder.
    static std::set<std::string> ListNodes(const std::string& folder);

    // What notice is told when hot-plug events are not watched.
    static const char* const kPollingNotice;

private:
    void Run();
    void WatchMonitor();
    void PollNodes();
    // Under eventMutex_.
    void TellArrival(const std::string& path);
    void TellRemoval(const std::string& path);

    HidBackend::DeviceListener listener_;
    Notice notice_;
    const std::string hidrawFolder_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> fromUdev_{false};
    // Held around every call of the listener, so events never overtake each other.
    std::mutex eventMutex_;
    // The nodes present as far as the listener was told: from the first listing on without
    // udev; with udev only those it was told of.
    std::set<std::string> present_;
    // With udev: nodes told removed until udev adds them again.
    std::set<std::string> removed_;
    std::thread thread_;
};
