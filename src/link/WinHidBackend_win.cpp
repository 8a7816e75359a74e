/*
 * Carries WinHidBackend: Enumerate lists HID interfaces through SetupDi and reads each one's
 * vendor, product and version through a handle that asks for no access; Open opens one for
 * overlapped reading and writing, sizes a read and a write Transfer from its report lengths and
 * wraps them in a WinHidHandle. Handles call back into the backend: DeviceGone goes to the
 * HidWatcher made by WatchDevices, Notify to the notice sink under noticeMutex_. refused_ keeps
 * the PathKey of each interface that failed to open; Enumerate skips it until a watcher event for
 * the same key erases it.
 */
#include "link/WinHidBackend.h"

#include <windows.h>

// MinGW's header declares the HID functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>

#include "link/HidWatcher.h"

namespace {

// Failed reads in a row after which the device counts as gone even without a code that says
// so; the link retries a failed read every 10 ms.
constexpr int kFailedReadsForRemoval = 3;
// How long a handle being closed waits for its cancelled transfers to end.
constexpr DWORD kCancelBoundMs = 1000;

// With length -1 the text is nul-terminated and the count includes the terminator, which is popped
// below: "ab" gives size 3, then "ab". With an explicit length no terminator is written.
std::string ToUtf8(const wchar_t* text, int length = -1) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    if (length < 0) {
        utf8.pop_back();
    }
    return utf8;
}

// The explicit length means no terminator is counted; a failed conversion (size 0) gives an empty
// string.
std::wstring ToWide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// One overlapped transfer. Its buffer and OVERLAPPED belong to the driver while pending.
struct Transfer {
    OVERLAPPED overlapped{};
    std::vector<uint8_t> buffer;
    bool pending = false;
};

// The event is manual-reset and starts unsignalled. On null, GetLastError still holds the cause,
// which Open reads.
std::unique_ptr<Transfer> MakeTransfer(size_t length) {
    auto transfer = std::make_unique<Transfer>();
    transfer->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (transfer->overlapped.hEvent == nullptr) {
        return nullptr;
    }
    transfer->buffer.resize(length);
    return transfer;
}

class WinHidHandle : public HidHandle {
public:
    WinHidHandle(HANDLE device, WinHidBackend& backend, std::string path,
                 std::unique_ptr<Transfer> read, std::unique_ptr<Transfer> write,
                 size_t outputLength)
        : device_(device),
          backend_(backend),
          path_(std::move(path)),
          read_(std::move(read)),
          write_(std::move(write)),
          outputLength_(outputLength) {}

    ~WinHidHandle() override {
        // Cancels every transfer under way on the handle, from whichever thread started it, before
        // Finish waits for each to end.
        CancelIoEx(device_, nullptr);
        Finish(read_);
        Finish(write_);
        CloseHandle(device_);
    }
    WinHidHandle(const WinHidHandle&) = delete;
    WinHidHandle& operator=(const WinHidHandle&) = delete;

    WriteStart StartWrite(const uint8_t* report, size_t length) override {
        // Zero output length means the device has no output reports.
        if (outputLength_ == 0) {
            return {WriteStart::Kind::Failed, ERROR_INVALID_FUNCTION};
        }
        // One write at a time: the buffer stays the driver's until WaitWriteDone sees it end.
        if (write_->pending) {
            return {WriteStart::Kind::Failed, ERROR_BUSY};
        }
        std::vector<uint8_t>& buffer = write_->buffer;
        // With outputLength_ 65 and a 10-byte report the buffer holds 65 bytes, the last 55 zero;
        // a report longer than outputLength_ is sent whole.
        buffer.assign(std::max(length, outputLength_), 0);
        std::copy_n(report, length, buffer.begin());
        // Reset so WaitWriteDone waits for this write's completion, not a signal left by the
        // previous one.
        ResetEvent(write_->overlapped.hEvent);
        if (WriteFile(device_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                      &write_->overlapped)) {
            return {WriteStart::Kind::Completed, 0};
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            write_->pending = true;
            return {WriteStart::Kind::Pending, 0};
        }
        if (WinHidBackend::IsDeviceGone(error)) {
            backend_.DeviceGone(path_);
        }
        return {WriteStart::Kind::Failed, static_cast<int>(error)};
    }

    bool WaitWriteDone(int timeoutMs) override {
        if (!write_->pending) {
            return true;
        }
        if (WaitForSingleObject(write_->overlapped.hEvent, static_cast<DWORD>(timeoutMs)) !=
            WAIT_OBJECT_0) {
            return false;
        }
        // The write counts as ended whatever its result; only a code that says the device has gone
        // is acted on.
        write_->pending = false;
        DWORD written = 0;
        if (!GetOverlappedResult(device_, &write_->overlapped, &written, FALSE) &&
            WinHidBackend::IsDeviceGone(GetLastError())) {
            backend_.DeviceGone(path_);
        }
        return true;
    }

    int Read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        // A read left under way by a time-out is waited on again rather than replaced, so its
        // report still arrives.
        if (!read_->pending) {
            ResetEvent(read_->overlapped.hEvent);
            if (!ReadFile(device_, read_->buffer.data(), static_cast<DWORD>(read_->buffer.size()),
                          nullptr, &read_->overlapped) &&
                GetLastError() != ERROR_IO_PENDING) {
                return ReadFailed(GetLastError());
            }
            read_->pending = true;
        }
        const DWORD waited =
            WaitForSingleObject(read_->overlapped.hEvent, static_cast<DWORD>(timeoutMs));
        // The read stays pending for the next call.
        if (waited == WAIT_TIMEOUT) {
            return 0;
        }
        if (waited != WAIT_OBJECT_0) {
            return ReadFailed(GetLastError());
        }
        read_->pending = false;
        DWORD length = 0;
        if (!GetOverlappedResult(device_, &read_->overlapped, &length, FALSE)) {
            return ReadFailed(GetLastError());
        }
        // A success ends the run, so the next failure is told to the notice sink again.
        failedReads_ = 0;
        // A report longer than capacity is cut to capacity.
        const size_t copied = std::min<size_t>(length, capacity);
        std::copy_n(read_->buffer.begin(), copied, buffer);
        return static_cast<int>(copied);
    }

private:
    int ReadFailed(DWORD error) {
        if (failedReads_ == 0) {
            backend_.Notify("读取设备失败，" + WinHidBackend::ErrorText(error));
        }
        // A code that says the device has gone reports the removal when it is the run's first
        // failure; any run reports it on reaching kFailedReadsForRemoval failures, e.g. the third
        // ERROR_BUSY in a row.
        if (++failedReads_ == (WinHidBackend::IsDeviceGone(error) ? 1 : kFailedReadsForRemoval)) {
            backend_.DeviceGone(path_);
        }
        return -1;
    }

    // A transfer cancelled by the destructor that has not ended in time still belongs to the
    // driver: it is left allocated rather than freed under a write that may yet come.
    static void Finish(std::unique_ptr<Transfer>& transfer) {
        if (transfer->pending &&
            WaitForSingleObject(transfer->overlapped.hEvent, kCancelBoundMs) != WAIT_OBJECT_0) {
            static_cast<void>(transfer.release());
            return;
        }
        // The event is closed only once the transfer is known to have ended.
        CloseHandle(transfer->overlapped.hEvent);
    }

    const HANDLE device_;
    WinHidBackend& backend_;
    const std::string path_;
    // The reader's, only the thread that reads touches it.
    std::unique_ptr<Transfer> read_;
    // Failures in a row since the last successful read; only the reading thread touches it.
    int failedReads_ = 0;
    // The writer's, only the thread that writes touches it.
    std::unique_ptr<Transfer> write_;
    // Zero when the device has no output reports; every write then fails.
    const size_t outputLength_;
};

// The report lengths of an open interface (report ID included); false when it has none to
// tell.
bool ReportLengths(HANDLE device, size_t& input, size_t& output) {
    // The preparsed data is freed before the lengths are taken, whether GetCaps succeeded or not;
    // on failure the zeroed caps give lengths of 0 and false.
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device, &preparsed)) {
        return false;
    }
    HIDP_CAPS caps{};
    const bool read = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(preparsed);
    input = caps.InputReportByteLength;
    output = caps.OutputReportByteLength;
    return read;
}

}  // namespace

WinHidBackend::WinHidBackend() = default;

WinHidBackend::~WinHidBackend() {
    // The watcher goes first, so its thread, which calls into refused_ and the notice sink, stops
    // while they still exist.
    watcher_.reset();
}

std::vector<std::string> WinHidBackend::ListInterfaces() {
    std::vector<std::string> paths;
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    // DIGCF_PRESENT keeps out interfaces of devices not plugged in now.
    const HDEVINFO set =
        SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return paths;
    }
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    // The loop ends when no interface is left at index.
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &entry);
         ++index) {
        DWORD size = 0;
        // This call only asks for the size the detail needs; its failure is expected.
        SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        // The detail is a header followed by the path; its alignment is the header's.
        std::vector<SP_DEVICE_INTERFACE_DETAIL_DATA_W> storage(
            size / sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 1);
        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = storage.data();
        // cbSize must be the header's own size, not the buffer's.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, size, nullptr, nullptr)) {
            paths.push_back(ToUtf8(detail->DevicePath));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

bool WinHidBackend::IsDeviceGone(uint32_t error) {
    switch (error) {
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_GEN_FAILURE:
        // What a transfer under way ends in when the device goes; the link never cancels one
        // itself while it still reads.
        case ERROR_OPERATION_ABORTED:
            return true;
        default:
            return false;
    }
}

std::string WinHidBackend::ErrorText(uint32_t error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // length counts the characters without a terminator, so ToUtf8 takes it as given and pops
    // nothing.
    std::string said = length > 0 ? ToUtf8(text, static_cast<int>(length)) : "";
    LocalFree(text);
    // The system's text ends in a line break, sometimes after a space; both are cut.
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) {
        said.pop_back();
    }
    return "错误代码" + std::to_string(error) + "：" + (said.empty() ? "系统未说明原因" : said);
}

std::vector<HidDeviceInfo> WinHidBackend::Enumerate() {
    std::vector<HidDeviceInfo> devices;
    const std::vector<std::string> paths = ListInterfaces();
    // Held over the whole listing, so a refusal added by Open or erased by a watcher event is not
    // seen halfway.
    std::lock_guard refusals(refusedMutex_);
    for (const std::string& path : paths) {
        // Refusals are kept by HidWatcher::PathKey, the same key the watcher's events erase.
        if (refused_.contains(HidWatcher::PathKey(path))) {
            continue;
        }
        // A query handle: no access asked, so devices the system keeps for itself answer too.
        const HANDLE query =
            CreateFileW(ToWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        // An interface that cannot even be queried is skipped without a notice or a refusal.
        if (query == INVALID_HANDLE_VALUE) {
            continue;
        }
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        const bool known = HidD_GetAttributes(query, &attributes);
        CloseHandle(query);
        if (!known) {
            continue;
        }
        HidDeviceInfo device;
        device.vendorId = attributes.VendorID;
        device.productId = attributes.ProductID;
        device.version = attributes.VersionNumber;
        device.path = path;
        devices.push_back(std::move(device));
    }
    return devices;
}

std::unique_ptr<HidHandle> WinHidBackend::Open(const std::string& path) {
    // FILE_FLAG_OVERLAPPED is what lets the handle's ReadFile and WriteFile run in the background.
    const HANDLE device = CreateFileW(ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    // Each later step runs only while error is still ERROR_SUCCESS.
    DWORD error = device == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    size_t inputLength = 0;
    size_t outputLength = 0;
    if (error == ERROR_SUCCESS && !ReportLengths(device, inputLength, outputLength)) {
        // The HID calls need not set a last error, so ERROR_INVALID_DATA keeps a failure from
        // reading as success.
        error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_DATA;
    }
    std::unique_ptr<Transfer> read;
    std::unique_ptr<Transfer> write;
    if (error == ERROR_SUCCESS) {
        // The read buffer is the device's whole input report length, as the driver returns whole
        // reports only.
        read = MakeTransfer(inputLength);
        write = MakeTransfer(outputLength);
        if (!read || !write) {
            error = GetLastError();
        }
    }
    if (error != ERROR_SUCCESS) {
        for (const std::unique_ptr<Transfer>* made : {&read, &write}) {
            if (*made) {
                CloseHandle((*made)->overlapped.hEvent);
            }
        }
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
        bool first = false;
        {
            std::lock_guard lock(refusedMutex_);
            // Only the first refusal of a key is told; later ones stay quiet until a device event
            // erases it.
            first = refused_.insert(HidWatcher::PathKey(path)).second;
        }
        if (first) {
            Notify("无法打开设备" + path + "：" + ErrorText(error));
        }
        return nullptr;
    }
    // Reports the driver queued before this open would otherwise be read as new ones.
    HidD_FlushQueue(device);
    return std::make_unique<WinHidHandle>(device, *this, path, std::move(read), std::move(write),
                                          outputLength);
}

void WinHidBackend::WatchDevices(DeviceListener listener) {
    // A second call is ignored and the first listener stays.
    if (watcher_) {
        return;
    }
    // Whether an interface can be opened may change with each arrival.
    auto forward = [this, listener = std::move(listener)](DeviceEvent event,
                                                          const std::string& path) {
        {
            std::lock_guard lock(refusedMutex_);
            // Any event for the key, arrival or removal, lets Enumerate try the interface again.
            refused_.erase(HidWatcher::PathKey(path));
        }
        if (listener) {
            listener(event, path);
        }
    };
    watcher_ = std::make_unique<HidWatcher>(std::move(forward),
                                            [this](const std::string& text) { Notify(text); });
}

void WinHidBackend::SetNoticeSink(NoticeSink sink) {
    std::lock_guard lock(noticeMutex_);
    notice_ = std::move(sink);
}

void WinHidBackend::DeviceGone(const std::string& path) {
    // Before WatchDevices there is no watcher and the call does nothing.
    if (watcher_) {
        watcher_->DeviceGone(path);
    }
}

void WinHidBackend::Notify(const std::string& text) {
    // The sink is called under the lock, so SetNoticeSink cannot replace it during a call.
    std::lock_guard lock(noticeMutex_);
    if (notice_) {
        notice_(text);
    }
}
