#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "link/HidBackend.h"

class HidWatcher;

// The real board through Windows HID: SetupDi lists the HID device interfaces, HidD tells
// their identity, overlapped ReadFile and WriteFile carry the reports; arrival and removal come
// from device notifications with a listing every second behind them (see HidWatcher). Paths
// are device interface paths ("\\?\hid#vid_03eb&pid_212c&mi_01#..."), the same in Enumerate,
// Open and the device events; interface 1 is told by "mi_01" in them.
//
// Failures carry GetLastError()'s code. An interface that cannot be opened is told to the
// notice sink once, with the code and the system's text, and left out of Enumerate until it
// arrives again (or is removed). A handle whose reads fail as on a device that has gone (or
// fail three times in a row), or whose write finds no device, has its path reported as removed
// at once, on the failing call's thread, before any notification gets to it; the first read of
// a run of failed reads is told to the notice sink with its code.
//
// A read that times out stays under way and the next Read waits on for it, so no report is
// lost between two reads. A write is Completed, Pending (WaitWriteDone tells when it has
// ended) or Failed with the code (1, ERROR_INVALID_FUNCTION, for a device without output
// reports). Reports shorter than the device's report length are padded with zeros, as the
// system's HID driver takes whole reports only. Handles must be destroyed before the backend.
class WinHidBackend : public HidBackend {
public:
    WinHidBackend();
    ~WinHidBackend() override;
    WinHidBackend(const WinHidBackend&) = delete;
    WinHidBackend& operator=(const WinHidBackend&) = delete;

    InterfaceRule BoardInterfaceRule() const override { return InterfaceRule::PathMarker; }
    std::vector<HidDeviceInfo> Enumerate() override;
    // Drops every input report the driver queued before the open.
    std::unique_ptr<HidHandle> Open(const std::string& path) override;
    // Events come from the watcher's own thread.
    void WatchDevices(DeviceListener listener) override;
    void SetNoticeSink(NoticeSink sink) override;

    // A handle on path failed as it does once the device has gone: the watcher tells its
    // removal now. Any thread.
    void DeviceGone(const std::string& path);
    // Tells the notice sink text. Any thread.
    void Notify(const std::string& text);

    // The paths of the HID device interfaces present now, in UTF-8.
    static std::vector<std::string> ListInterfaces();
    // True for the GetLastError() codes a call on a handle ends in once its device has gone.
    static bool IsDeviceGone(uint32_t error);
    // "错误代码N：" and the system's text for error, without its line end.
    static std::string ErrorText(uint32_t error);

private:
    std::mutex refusedMutex_;
    std::set<std::string> refused_;
    std::mutex noticeMutex_;
    NoticeSink notice_;
    std::unique_ptr<HidWatcher> watcher_;
};
