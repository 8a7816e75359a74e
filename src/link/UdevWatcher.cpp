#include "link/UdevWatcher.h"

#include <libudev.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// How often the thread looks at stopping_ and at nodes whose reads fail.
constexpr int kPollSliceMs = 100;
// How often the nodes are listed without udev: slow, as a person plugs.
constexpr auto kListingPeriod = std::chrono::seconds(1);

}  // namespace

const char* const UdevWatcher::kPollingNotice = "无法监视设备插拔（无udev），改为每秒查找一次";

UdevWatcher::UdevWatcher(HidBackend::DeviceListener listener, Notice notice,
                         std::string hidrawFolder, std::string runFolder)
    : listener_(std::move(listener)),
      notice_(std::move(notice)),
      hidrawFolder_(std::move(hidrawFolder)) {
    // A monitor opens without the daemon too, but then never hears a thing.
    std::error_code ignored;
    if (std::filesystem::exists(runFolder + "/control", ignored)) {
        udev_ = udev_new();
    }
    if (udev_ != nullptr) {
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    }
    if (monitor_ != nullptr &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
    fromUdev_ = monitor_ != nullptr;
    thread_ = std::thread([this] { Run(); });
}

UdevWatcher::~UdevWatcher() {
    stopping_ = true;
    thread_.join();
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
}

void UdevWatcher::ReadsFailing(const std::string& path) {
    if (fromUdev_) {
        return;
    }
    std::lock_guard lock(failingMutex_);
    failing_.insert(path);
}

std::set<std::string> UdevWatcher::ListNodes(const std::string& folder) {
    std::set<std::string> nodes;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with("hidraw")) {
            nodes.insert("/dev/" + name);
        }
    }
    return nodes;
}

void UdevWatcher::Run() {
    if (monitor_ != nullptr) {
        WatchMonitor();
    }
    if (stopping_) {
        return;
    }
    fromUdev_ = false;
    // Taken before the notice, so whatever comes after the notice is reported.
    std::set<std::string> known = ListNodes(hidrawFolder_);
    if (notice_) {
        notice_(kPollingNotice);
    }
    PollNodes(std::move(known));
}

void UdevWatcher::WatchMonitor() {
    pollfd watched{};
    watched.fd = udev_monitor_get_fd(monitor_);
    watched.events = POLLIN;
    while (!stopping_) {
        if (poll(&watched, 1, kPollSliceMs) <= 0) {
            continue;
        }
        // A broken monitor socket would report the same error at once forever.
        if ((watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return;
        }
        if ((watched.revents & POLLIN) == 0) {
            continue;
        }
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) {
            continue;
        }
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action != nullptr && node != nullptr && listener_) {
            if (std::strcmp(action, "add") == 0) {
                listener_(DeviceEvent::Arrival, node);
            } else if (std::strcmp(action, "remove") == 0) {
                listener_(DeviceEvent::Removal, node);
            }
        }
        udev_device_unref(device);
    }
}

void UdevWatcher::PollNodes(std::set<std::string> known) {
    auto nextListing = std::chrono::steady_clock::now() + kListingPeriod;
    while (!stopping_) {
        std::set<std::string> failing;
        {
            std::lock_guard lock(failingMutex_);
            failing.swap(failing_);
        }
        for (const std::string& path : failing) {
            if (known.erase(path) > 0 && listener_) {
                listener_(DeviceEvent::Removal, path);
            }
        }
        if (std::chrono::steady_clock::now() >= nextListing) {
            const std::set<std::string> present = ListNodes(hidrawFolder_);
            for (const std::string& path : known) {
                if (!present.contains(path) && listener_) {
                    listener_(DeviceEvent::Removal, path);
                }
            }
            for (const std::string& path : present) {
                if (!known.contains(path) && listener_) {
                    listener_(DeviceEvent::Arrival, path);
                }
            }
            known = present;
            nextListing = std::chrono::steady_clock::now() + kListingPeriod;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
    }
}
