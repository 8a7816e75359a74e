#include "link/HidApiBackend.h"

#include <hidapi.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "link/UdevWatcher.h"

namespace {

// The kernel keeps far fewer queued reports than this; the bound only guards the loop.
constexpr int kMaxStaleReports = 1024;
// The station's code for "the device takes no output reports".
constexpr int kErrorNoOutputReports = 1;
// Failed reads in a row after which the device counts as gone; the link retries a failed
// read every 10 ms. hidraw fails a read only once the device has gone, so a few suffice.
constexpr int kFailedReadsForRemoval = 3;

// The errors a write or read on hidraw can end in, as hidapi words them.
constexpr int kKnownErrors[] = {EACCES, EPERM,  ENODEV,    ENXIO,  ENOENT, EPIPE,
                                EIO,    EINVAL, ETIMEDOUT, EAGAIN, ENOSYS, EOPNOTSUPP,
                                ENOMEM, EBUSY,  ESHUTDOWN, EPROTO, EFAULT, EBADF};

// hidapi's wide error text as bytes; its texts are ASCII.
std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; text != nullptr && *text != L'\0'; ++text) {
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}

// The code the link reports for a failed write. Only a device without output reports may
// read as 1, so EPERM (also 1) is reported as EACCES.
int WriteErrorCode(int error) {
    if (error == ENOSYS || error == EOPNOTSUPP) {
        return kErrorNoOutputReports;
    }
    return error == EPERM ? EACCES : error;
}

class HidApiHandle : public HidHandle {
public:
    HidApiHandle(hid_device* device, HidApiBackend& backend, std::string path)
        : device_(device), backend_(backend), path_(std::move(path)) {}
    ~HidApiHandle() override { hid_close(device_); }
    HidApiHandle(const HidApiHandle&) = delete;
    HidApiHandle& operator=(const HidApiHandle&) = delete;

    WriteStart StartWrite(const uint8_t* report, size_t length) override {
        if (hid_write(device_, report, length) >= 0) {
            return {WriteStart::Kind::Completed, 0};
        }
        const int error = HidApiBackend::ErrorCodeFromMessage(Narrow(hid_error(device_)));
        if (error == ENODEV || error == ENXIO || error == ESHUTDOWN) {
            backend_.DeviceGone(path_);
        }
        return {WriteStart::Kind::Failed, WriteErrorCode(error)};
    }

    bool WaitWriteDone(int) override { return true; }

    int Read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        const int length = hid_read_timeout(device_, buffer, capacity, timeoutMs);
        if (length >= 0) {
            failedReads_ = 0;
        } else if (++failedReads_ == kFailedReadsForRemoval) {
            backend_.DeviceGone(path_);
        }
        return length;
    }

private:
    hid_device* device_;
    HidApiBackend& backend_;
    const std::string path_;
    // Only the thread that reads touches it.
    int failedReads_ = 0;
};

}  // namespace

HidApiBackend::HidApiBackend() : ready_(hid_init() == 0) {}

HidApiBackend::~HidApiBackend() {
    watcher_.reset();
    if (ready_) {
        hid_exit();
    }
}

int HidApiBackend::ErrorCodeFromMessage(const std::string& message) {
    for (const int error : kKnownErrors) {
        const std::string text = std::strerror(error);
        // hidapi gives the bare text or ends its own words with it.
        if (message == text || message.ends_with(": " + text)) {
            return error;
        }
    }
    return EIO;
}

std::vector<HidDeviceInfo> HidApiBackend::Enumerate() {
    std::vector<HidDeviceInfo> devices;
    if (!ready_) {
        return devices;
    }
    std::lock_guard hidapi(hidapiMutex_);
    std::lock_guard refusals(refusedMutex_);
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* info = list; info != nullptr; info = info->next) {
        HidDeviceInfo device;
        device.vendorId = info->vendor_id;
        device.productId = info->product_id;
        device.version = info->release_number;
        device.interfaceNumber = info->interface_number;
        device.path = info->path != nullptr ? info->path : "";
        if (!refused_.contains(device.path)) {
            devices.push_back(std::move(device));
        }
    }
    hid_free_enumeration(list);
    return devices;
}

std::unique_ptr<HidHandle> HidApiBackend::Open(const std::string& path) {
    if (!ready_) {
        return nullptr;
    }
    hid_device* device = nullptr;
    std::string reason;
    {
        std::lock_guard hidapi(hidapiMutex_);
        device = hid_open_path(path.c_str());
        if (device == nullptr) {
            reason = Narrow(hid_error(nullptr));
        }
    }
    if (device == nullptr) {
        bool first = false;
        {
            std::lock_guard lock(refusedMutex_);
            first = refused_.insert(path).second;
        }
        if (first) {
            Notify("无法打开设备" + path + "：" + (reason.empty() ? "hidapi未说明原因" : reason));
        }
        return nullptr;
    }
    unsigned char stale[65];
    int dropped = 0;
    while (dropped < kMaxStaleReports && hid_read_timeout(device, stale, sizeof stale, 0) > 0) {
        ++dropped;
    }
    return std::make_unique<HidApiHandle>(device, *this, path);
}

void HidApiBackend::WatchDevices(DeviceListener listener) {
    if (watcher_) {
        return;
    }
    // Whether a node can be opened may change with each arrival (another device, new rules).
    auto forward = [this, listener = std::move(listener)](DeviceEvent event,
                                                          const std::string& path) {
        {
            std::lock_guard lock(refusedMutex_);
            refused_.erase(path);
        }
        if (listener) {
            listener(event, path);
        }
    };
    watcher_ = std::make_unique<UdevWatcher>(std::move(forward),
                                             [this](const std::string& text) { Notify(text); });
}

void HidApiBackend::SetNoticeSink(NoticeSink sink) {
    std::lock_guard lock(noticeMutex_);
    notice_ = std::move(sink);
}

void HidApiBackend::DeviceGone(const std::string& path) {
    if (watcher_) {
        watcher_->DeviceGone(path);
    }
}

void HidApiBackend::Notify(const std::string& text) {
    std::lock_guard lock(noticeMutex_);
    if (notice_) {
        notice_(text);
    }
}
