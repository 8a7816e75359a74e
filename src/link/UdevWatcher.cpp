/*
 * Reports hidraw arrivals and removals to the listener from one thread started by the constructor.
 * Run first follows the udev monitor when one could be set up; if there is none, or its socket
 * breaks, it switches for good to listing the hidraw folder every second and comparing each
 * listing with present_. eventMutex_ serializes every listener call, including those made by
 * DeviceGone on other threads. removed_ (with udev) and present_ (without) make each removal told
 * once. The destructor sets stopping_ and joins, so both loops check stopping_ at least every
 * kPollSliceMs.
 */
#include "link/UdevWatcher.h"

#include <libudev.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// How often the thread looks at stopping_.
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
    // Without the control socket no daemon runs, so udev_ stays null and Run goes straight to
    // listing.
    if (std::filesystem::exists(runFolder + "/control", ignored)) {
        udev_ = udev_new();
    }
    if (udev_ != nullptr) {
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    }
    // A monitor that cannot be filtered or started is dropped, so Run takes the listing path
    // instead.
    if (monitor_ != nullptr &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
    // Set before the thread starts, so FromUdev and DeviceGone see the mode from construction on.
    fromUdev_ = monitor_ != nullptr;
    thread_ = std::thread([this] { Run(); });
}

UdevWatcher::~UdevWatcher() {
    stopping_ = true;
    thread_.join();
    // Freed only after the join, as the thread reads monitor_ until it ends.
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
}

void UdevWatcher::DeviceGone(const std::string& path) {
    std::lock_guard lock(eventMutex_);
    // With udev the node goes into removed_, so udev's later "remove" is not told a second time; a
    // second DeviceGone for "/dev/hidraw3" finds it there and tells nothing. Without udev it
    // leaves present_, so the next listing that still finds it reports an Arrival.
    if (fromUdev_ ? removed_.insert(path).second : present_.erase(path) > 0) {
        TellRemoval(path);
    }
}

std::set<std::string> UdevWatcher::ListNodes(const std::string& folder) {
    std::set<std::string> nodes;
    std::error_code error;
    // A missing or unreadable folder ends the loop with an empty set, which the listing loop takes
    // as every node gone.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with("hidraw")) {
            // The sysfs entry "hidraw3" becomes "/dev/hidraw3", the form hidapi and udev use.
            nodes.insert("/dev/" + name);
        }
    }
    return nodes;
}

void UdevWatcher::TellArrival(const std::string& path) {
    if (listener_) {
        listener_(DeviceEvent::Arrival, path);
    }
}

void UdevWatcher::TellRemoval(const std::string& path) {
    if (listener_) {
        listener_(DeviceEvent::Removal, path);
    }
}

void UdevWatcher::Run() {
    if (monitor_ != nullptr) {
        WatchMonitor();
    }
    // WatchMonitor returns only on stop or on a broken monitor socket.
    if (stopping_) {
        return;
    }
    {
        // Taken before the notice, so whatever comes after the notice is reported.
        std::lock_guard lock(eventMutex_);
        fromUdev_ = false;
        // This first listing seeds present_ without telling arrivals, so only nodes that change
        // after it are reported.
        present_ = ListNodes(hidrawFolder_);
    }
    if (notice_) {
        notice_(kPollingNotice);
    }
    PollNodes();
}

void UdevWatcher::WatchMonitor() {
    pollfd watched{};
    watched.fd = udev_monitor_get_fd(monitor_);
    watched.events = POLLIN;
    while (!stopping_) {
        // A timeout or a failed poll just goes round again, so stopping_ is seen every slice.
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
        if (action != nullptr && node != nullptr) {
            std::lock_guard lock(eventMutex_);
            // An "add" clears a removal told earlier, so the node's next removal is told again.
            if (std::strcmp(action, "add") == 0) {
                removed_.erase(node);
                TellArrival(node);
            } else if (std::strcmp(action, "remove") == 0 && removed_.insert(node).second) {
                TellRemoval(node);
            }
        }
        udev_device_unref(device);
    }
}

void UdevWatcher::PollNodes() {
    auto nextListing = std::chrono::steady_clock::now() + kListingPeriod;
    while (!stopping_) {
        // Lists at most once per kListingPeriod while the short sleeps keep the stop check prompt.
        if (std::chrono::steady_clock::now() >= nextListing) {
            const std::set<std::string> listed = ListNodes(hidrawFolder_);
            std::lock_guard lock(eventMutex_);
            // Removals of one listing are told before its arrivals.
            for (auto path = present_.begin(); path != present_.end();) {
                if (listed.contains(*path)) {
                    ++path;
                    continue;
                }
                TellRemoval(*path);
                path = present_.erase(path);
            }
            for (const std::string& path : listed) {
                if (present_.insert(path).second) {
                    TellArrival(path);
                }
            }
            nextListing = std::chrono::steady_clock::now() + kListingPeriod;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
    }
}
