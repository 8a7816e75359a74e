#include "sim/SimGadget.h"

#include <fcntl.h>
#include <poll.h>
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

}  // namespace

struct SimGadgetState {
    SimGadgetState(const SimOptions& options, std::ostream& out)
        : backend(MakeSimBackend(options)), out(out) {}

    ~SimGadgetState() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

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

    std::unique_ptr<SimBackend> backend;
    std::ostream& out;
    std::mutex printMutex;
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::mutex handleMutex;
    // Shared, so a report being handed to the board keeps its handle while the other thread
    // lets go of it.
    std::shared_ptr<HidHandle> handle;
};

SimGadget::SimGadget(const SimOptions& options, std::ostream& out)
    : state_(std::make_unique<SimGadgetState>(options, out)) {}

SimGadget::~SimGadget() {
    Stop();
}

bool SimGadget::Start(std::string_view devicePath, std::string& error) {
    const std::string path(devicePath);
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    StartOnDescriptor(fd, path);
    return true;
}

void SimGadget::StartOnDescriptor(int fd, std::string_view name) {
    SimGadgetState& s = *state_;
    s.fd = fd;
    // Writes must never block: a host that stops reading would hold the board for good.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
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
}

SimBackend& SimGadget::Backend() {
    return *state_->backend;
}

void SimGadget::TakeReports() {
    SimGadgetState& s = *state_;
    // One byte more than a report, so an over-long one reaches the board as such.
    std::array<uint8_t, kReportSize + 1> report{};
    bool failureReported = false;
    while (!s.stopping) {
        pollfd readable{s.fd, POLLIN, 0};
        if (::poll(&readable, 1, kSliceMs) <= 0 || (readable.revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t length = ::read(s.fd, report.data(), report.size());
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
            if (::write(s.fd, answer.data(), static_cast<size_t>(length)) >= 0) {
                break;
            }
            const int error = errno;
            const bool retry = error == EAGAIN || error == EINTR;
            if (!retry || s.stopping || Clock::now() >= deadline) {
                if (!dropReported) {
                    s.Print(std::string("answer dropped: ") +
                            (retry ? "the host does not read" : std::strerror(error)));
                    dropReported = true;
                }
                break;
            }
            pollfd writable{s.fd, POLLOUT, 0};
            ::poll(&writable, 1, kSliceMs);
        }
    }
}
