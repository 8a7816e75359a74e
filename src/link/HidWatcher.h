#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/HidBackend.h"

// Arrival and removal of Windows HID device interfaces, by path, reaching the listener one at
// a time from the watcher's thread.
//
// The thread owns a message-only window registered for device notifications of the HID
// interface class, and also lists the interfaces every second and reports the ones that came
// and went, so an event that no notification carried (a system, or wine, that sends none) is
// still seen within a second. Each arrival and removal is told once, whichever way it is seen
// first; paths are compared ignoring case, as the system writes them both ways. When the
// window or its registration fails, notice is told once and the listing alone goes on.
//
// A path that DeviceGone names is taken as removed at once; the next listing that still finds
// it reports its arrival, so a board whose reads failed for another reason is opened again.
class HidWatcher {
public:
    using Notice = std::function<void(const std::string& text)>;
    using Lister = std::function<std::vector<std::string>()>;

    // Starts watching; listener and notice must not block. list gives the interfaces present
    // (for tests; the system's listing by default).
    HidWatcher(HidBackend::DeviceListener listener, Notice notice, Lister list = {});
    // Stops the thread within about 100 ms.
    ~HidWatcher();
    HidWatcher(const HidWatcher&) = delete;
    HidWatcher& operator=(const HidWatcher&) = delete;

    // True once the thread has registered its window for device notifications.
    bool FromNotifications() const { return fromNotifications_; }

    // Calls on path fail as they do once the device has gone: its removal is told now, on the
    // calling thread, unless it was told already. Any thread.
    void DeviceGone(const std::string& path);

    // path in lower case: the key by which two spellings of one path are the same.
    static std::string PathKey(std::string path);

    // Called on the watcher's thread for a notification. Public for the window procedure.
    void Notified(DeviceEvent event, const std::string& path);

private:
    void Run();
    void CompareListing();
    // Under eventMutex_.
    void Tell(DeviceEvent event, const std::string& path);

    HidBackend::DeviceListener listener_;
    Notice notice_;
    Lister list_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> fromNotifications_{false};
    // Held around every call of the listener, so events never overtake each other.
    std::mutex eventMutex_;
    // The interfaces present as far as the listener was told, by path in lower case.
    std::map<std::string, std::string> present_;
    std::thread thread_;
};
