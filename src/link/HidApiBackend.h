#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "link/HidBackend.h"

class UdevWatcher;

// The real board through hidapi's hidraw backend, with arrival and removal from a udev
// monitor of the hidraw subsystem (or, without udev, from listing the nodes every second).
// Paths are hidraw device nodes ("/dev/hidraw3"), the same in Enumerate, Open and the device
// events.
//
// A node that cannot be opened is told to the notice sink once, with hidapi's reason, and
// left out of Enumerate until it arrives again (or is removed), so a search that keeps
// finding it does not keep failing on it. A handle that finds its device gone (its reads
// keep failing, or a write finds no device) has its node reported as removed at once, on the
// failing call's thread, before udev (if any) gets to it.
//
// Writes go straight to the kernel and complete before StartWrite returns (Completed or
// Failed, never Pending); a failure carries the errno that hidapi reported, 1 for a device
// without output reports. Handles must be destroyed before the backend.
class HidApiBackend : public HidBackend {
public:
    HidApiBackend();
    ~HidApiBackend() override;
    HidApiBackend(const HidApiBackend&) = delete;
    HidApiBackend& operator=(const HidApiBackend&) = delete;

    // False when hidapi could not be initialised; Enumerate then finds nothing.
    bool Ready() const { return ready_; }

    std::vector<HidDeviceInfo> Enumerate() override;
    // Drops every input report the kernel queued before the open.
    std::unique_ptr<HidHandle> Open(const std::string& path) override;
    // Events come from the watcher's own thread.
    void WatchDevices(DeviceListener listener) override;
    void SetNoticeSink(NoticeSink sink) override;

    // A handle on path failed as it does once the device has gone (its reads keep failing,
    // or a write found no device): the watcher tells its removal now. Any thread.
    void DeviceGone(const std::string& path);

    // The errno whose text is message, as hidapi reports a failed call; EIO when none fits.
    static int ErrorCodeFromMessage(const std::string& message);

private:
    void Notify(const std::string& text);

    bool ready_ = false;
    // hidapi keeps its last enumeration or open error in one global: calls that set it are
    // made one at a time.
    std::mutex hidapiMutex_;
    std::mutex refusedMutex_;
    std::set<std::string> refused_;
    std::mutex noticeMutex_;
    NoticeSink notice_;
    std::unique_ptr<UdevWatcher> watcher_;
};
