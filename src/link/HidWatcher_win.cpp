/*
 * Reports HID interface arrivals and removals on Windows from one thread, which makes a
 * message-only window registered for HID-class notifications, pumps its messages in 100 ms slices,
 * and once a second compares a fresh listing with present_. Notifications go from
 * WatcherWindowProc to Notified through the watcher pointer stored in the window's user data.
 * Notified, CompareListing and DeviceGone all update present_ under eventMutex_, so a change seen
 * both ways reaches the listener once. The constructor fills present_ before the thread starts,
 * and the destructor sets stopping_ and joins.
 */
#include "link/HidWatcher.h"

#include <windows.h>

#include <dbt.h>
// MinGW's header declares the HID functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <chrono>

#include "link/WinHidBackend.h"

namespace {

// How often the thread looks at stopping_.
constexpr DWORD kWaitSliceMs = 100;
// How often the interfaces are listed: slow, as a person plugs.
constexpr auto kListingPeriod = std::chrono::seconds(1);
constexpr wchar_t kWindowClass[] = L"PanelixHidWatcher";

// The first call passes length -1, so the size it returns counts the terminating null; 1 or less
// means an empty text or a failed conversion, both giving "". For L"ab", size is 3, the buffer
// gets "ab\0" and pop_back drops the null.
std::string ToUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

// Only arrivals and completed removals of device interfaces reach Notified; every other message
// gets default processing.
LRESULT CALLBACK WatcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DEVICECHANGE ||
        (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE)) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // The pointer is zero until the constructor's SetWindowLongPtrW has run, and a message that
    // comes before that is dropped.
    auto* watcher = reinterpret_cast<HidWatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (watcher != nullptr && header != nullptr &&
        header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
        watcher->Notified(wParam == DBT_DEVICEARRIVAL ? DeviceEvent::Arrival : DeviceEvent::Removal,
                          ToUtf8(device->dbcc_name));
    }
    return TRUE;
}

// The message-only window that receives the notifications, registered for the HID interface
// class; destroyed on the thread that made it.
class NotificationWindow {
public:
    explicit NotificationWindow(HidWatcher* watcher) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = WatcherWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        // A second watcher finds the class registered already.
        if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            error_ = GetLastError();
            return;
        }
        window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
        if (window_ == nullptr) {
            error_ = GetLastError();
            return;
        }
        // Set before the registration, so the first notification already finds its watcher.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(watcher));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        // The filter's class GUID limits notifications to HID interfaces.
        HidD_GetHidGuid(&filter.dbcc_classguid);
        registration_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (registration_ == nullptr) {
            error_ = GetLastError();
        }
    }

    // Undoes the construction in reverse order: registration first, then window.
    ~NotificationWindow() {
        if (registration_ != nullptr) {
            UnregisterDeviceNotification(registration_);
        }
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }
    NotificationWindow(const NotificationWindow&) = delete;
    NotificationWindow& operator=(const NotificationWindow&) = delete;

    bool Registered() const { return registration_ != nullptr; }
    DWORD Error() const { return error_; }

private:
    HWND window_ = nullptr;
    HDEVNOTIFY registration_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

// Interfaces present at construction go into present_ untold, so only later changes reach the
// listener; without a list, WinHidBackend::ListInterfaces is used.
HidWatcher::HidWatcher(HidBackend::DeviceListener listener, Notice notice, Lister list)
    : listener_(std::move(listener)),
      notice_(std::move(notice)),
      list_(list ? std::move(list) : &WinHidBackend::ListInterfaces) {
    for (const std::string& path : list_()) {
        present_.emplace(PathKey(path), path);
    }
    // Started last, once every member that Run reads is set.
    thread_ = std::thread([this] { Run(); });
}

HidWatcher::~HidWatcher() {
    stopping_ = true;
    thread_.join();
}

// Lowers only ASCII A–Z and leaves every other byte, UTF-8 included, as it is: "\\?\HID#X&MI_01"
// becomes "\\?\hid#x&mi_01".
std::string HidWatcher::PathKey(std::string path) {
    std::transform(path.begin(), path.end(), path.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return path;
}

void HidWatcher::DeviceGone(const std::string& path) {
    std::lock_guard lock(eventMutex_);
    // Only a path still in present_ is told, so a second DeviceGone or a later removal notice for
    // it tells nothing.
    if (present_.erase(PathKey(path)) > 0) {
        Tell(DeviceEvent::Removal, path);
    }
}

// An empty path, as ToUtf8 returns when conversion fails, is dropped.
void HidWatcher::Notified(DeviceEvent event, const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::lock_guard lock(eventMutex_);
    const std::string key = PathKey(path);
    // An arrival is told only when the key is new and a removal only when it was present, which
    // suppresses whichever of notification and listing comes second.
    if (event == DeviceEvent::Arrival ? present_.emplace(key, path).second
                                      : present_.erase(key) > 0) {
        Tell(event, path);
    }
}

// Runs with eventMutex_ held, so a listener that calls DeviceGone would lock that mutex again on
// the same thread.
void HidWatcher::Tell(DeviceEvent event, const std::string& path) {
    if (listener_) {
        listener_(event, path);
    }
}

void HidWatcher::Run() {
    // The period runs from the start: when making the window takes longer (a cold wine, a busy
    // desktop), what changed meanwhile is listed as soon as it is made.
    auto nextListing = std::chrono::steady_clock::now() + kListingPeriod;
    // Made on this thread because a window's messages go to the queue of the thread that made it,
    // which this loop pumps.
    const NotificationWindow window(this);
    fromNotifications_ = window.Registered();
    if (!window.Registered() && notice_) {
        notice_("无法接收设备插拔通知（" + WinHidBackend::ErrorText(window.Error()) +
                "），改为每秒查找一次");
    }
    while (!stopping_) {
        // Ends on any queued input or after one slice, so stopping_ is seen within about 100 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitSliceMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        if (std::chrono::steady_clock::now() >= nextListing) {
            CompareListing();
            // Counted from the end of the listing, so a slow listing never runs back to back.
            nextListing = std::chrono::steady_clock::now() + kListingPeriod;
        }
    }
}

// The listing runs before the lock, so a slow list_ does not hold up DeviceGone or notifications.
// Removals are told before arrivals: with present_ {a} and a listing of {b}, the listener hears
// Removal a, then Arrival b.
void HidWatcher::CompareListing() {
    std::map<std::string, std::string> listed;
    for (const std::string& path : list_()) {
        listed.emplace(PathKey(path), path);
    }
    std::lock_guard lock(eventMutex_);
    for (auto entry = present_.begin(); entry != present_.end();) {
        if (listed.contains(entry->first)) {
            ++entry;
            continue;
        }
        Tell(DeviceEvent::Removal, entry->second);
        entry = present_.erase(entry);
    }
    for (const auto& [key, path] : listed) {
        if (present_.emplace(key, path).second) {
            Tell(DeviceEvent::Arrival, path);
        }
    }
}
