#include "sim/SimGadget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReportSize = 64;
// The serving threads look at their state at least this often.
constexpr int kSliceMs = 20;
// An answer nobody takes for this long is dropped, so one absent host cannot stall the board.
constexpr auto kSendTimeout = std::chrono::seconds(2);
// How often the device's path is looked at for an unbound or re-bound gadget.
constexpr auto kRebindCheck = std::chrono::milliseconds(100);

// One open descriptor, closed when the last thread using it lets go.
struct Device {
    explicit Device(int fd) : fd(fd) {}
    ~Device() { ::close(fd); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const int fd;
};

int OpenDevice(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

struct SimGadgetState {
    SimGadgetState(const SimOptions& options, std::ostream& out)
        : backend(MakeSimBackend(options)), out(out) {}

    void Print(const std::string& line) {
        std::lock_guard lock(printMutex);
        out << line << std::endl;
    }

    std::shared_ptr<HidHandle> Handle() {
        std::lock_guard lock(handleMutex);
        return handle;
    }

    void SetHandle(std::shared_ptr<HidHandle> next) {
        std::lock_guard lock(handleMutex);
        handle = std::move(next);
    }

    std::shared_ptr<Device> Current() {
        std::lock_guard lock(deviceMutex);
        return device;
    }

    void SetDevice(std::shared_ptr<Device> next) {
        std::lock_guard lock(deviceMutex);
        device = std::move(next);
    }

    // The gadget's functions live only while it is bound to a UDC: unbinding removes the node
    // and a later binding makes a new one under the same path, which must be opened again.
    void FollowRebinding() {
        const std::shared_ptr<Device> open = Current();
        struct stat now {};
        const bool present = ::stat(path.c_str(), &now) == 0;
        struct stat held {};
        if (open && present && ::fstat(open->fd, &held) == 0 && held.st_ino == now.st_ino) {
            return;
        }
        if (open) {
            SetDevice(nullptr);
            Print("gadget unbound");
        }
        if (!present) {
            return;
        }
        const int fd = OpenDevice(path);
        if (fd >= 0) {
            SetDevice(std::make_shared<Device>(fd));
            Print("gadget bound");
        }
    }

    std::unique_ptr<SimBackend> backend;
    std::ostream& out;
    std::mutex printMutex;
    // Empty when serving a descriptor handed over, which is never re-opened.
    std::string path;
    std::atomic<bool> stopping{false};
    std::mutex deviceMutex;
    std::shared_ptr<Device> device;
    std::mutex handleMutex;
    // Shared, so a report being handed to the board keeps its handle (and a write its device)
    // while the other thread lets go of it.
    std::shared_ptr<HidHandle> handle;
};

SimGadget::SimGadget(const SimOptions& options, std::ostream& out)
    : state_(std::make_unique<SimGadgetState>(options, out)) {}

SimGadget::~SimGadget() {
    Stop();
}

bool SimGadget::Start(std::string_view devicePath, std::string& error) {
    const std::string path(devicePath);
    const int fd = OpenDevice(path);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    state_->path = path;
    StartOnDescriptor(fd, path);
    return true;
}

void SimGadget::StartOnDescriptor(int fd, std::string_view name) {
    SimGadgetState& s = *state_;
    // Writes must never block: a host that stops reading would hold the board for good.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    s.SetDevice(std::make_shared<Device>(fd));
    s.SetHandle(s.backend->Open(s.backend->Path()));
    s.Print("serving " + std::string(name));
    taking_ = std::thread([this] { TakeReports(); });
    sending_ = std::thread([this] { SendAnswers(); });
}

void SimGadget::Stop() {
    state_->stopping = true;
    if (taking_.joinable()) {
        taking_.join();
    }
    if (sending_.joinable()) {
        sending_.join();
    }
    state_->SetHandle(nullptr);
    state_->SetDevice(nullptr);
}

SimBackend& SimGadget::Backend() {
    return *state_->backend;
}

void SimGadget::TakeReports() {
    SimGadgetState& s = *state_;
    // One byte more than a report, so an over-long one reaches the board as such.
    std::array<uint8_t, kReportSize + 1> report{};
    bool failureReported = false;
    auto nextCheck = Clock::now();
    while (!s.stopping) {
        if (!s.path.empty() && Clock::now() >= nextCheck) {
            s.FollowRebinding();
            nextCheck = Clock::now() + kRebindCheck;
        }
        const std::shared_ptr<Device> device = s.Current();
        if (!device) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
            continue;
        }
        pollfd readable{device->fd, POLLIN, 0};
        if (::poll(&readable, 1, kSliceMs) <= 0 || (readable.revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t length = ::read(device->fd, report.data(), report.size());
        if (length < 0) {
            if (errno != EAGAIN && errno != EINTR && !failureReported) {
                s.Print(std::string("cannot read the device: ") + std::strerror(errno));
                failureReported = true;
            }
            continue;
        }
        const std::shared_ptr<HidHandle> handle = s.Handle();
        // Without a board the report goes unanswered, as on the bus.
        if (handle && length > 0) {
            handle->StartWrite(report.data(), static_cast<size_t>(length));
        }
    }
}

void SimGadget::SendAnswers() {
    SimGadgetState& s = *state_;
    std::array<uint8_t, kReportSize> answer{};
    bool dropReported = false;
    while (!s.stopping) {
        std::shared_ptr<HidHandle> handle = s.Handle();
        if (!handle) {
            handle = s.backend->Open(s.backend->Path());
            if (!handle) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
                continue;
            }
            s.SetHandle(handle);
            s.Print("board back");
        }
        const int length = handle->Read(answer.data(), answer.size(), kSliceMs);
        if (length < 0) {
            s.SetHandle(nullptr);
            s.Print("board unplugged");
            continue;
        }
        if (length == 0) {
            continue;
        }
        const auto deadline = Clock::now() + kSendTimeout;
        for (;;) {
            const std::shared_ptr<Device> device = s.Current();
            // An unbound gadget's host is gone: the answer was its own, never the next one's.
            int error = ESHUTDOWN;
            if (device) {
                if (::write(device->fd, answer.data(), static_cast<size_t>(length)) >= 0) {
                    break;
                }
                error = errno;
            }
            const bool retry = error == EAGAIN || error == EINTR;
            if (!retry || s.stopping || Clock::now() >= deadline) {
                if (!dropReported) {
                    s.Print(std::string("answer dropped: ") +
                            (retry ? "the host does not read" : std::strerror(error)));
                    dropReported = true;
                }
                break;
            }
            pollfd writable{device->fd, POLLOUT, 0};
            ::poll(&writable, 1, kSliceMs);
        }
    }
}
