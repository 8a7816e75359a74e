/*
 * Presents one board reached over TCP as a HID backend. A background I/O thread owns the socket
 * and does the connecting, reading, writing and reconnecting, while caller threads enumerate, open
 * handles, write and read through state guarded by one mutex. Bytes from the socket are cut into
 * fixed-size frames. The first frame of each connection may be an identity frame describing the
 * device, and every other frame is copied into the queue of each open handle. Writes go to a
 * per-connection buffer that is flushed at once where the socket allows, and by the I/O thread
 * otherwise; waiting callers are signalled through one condition variable, the I/O thread through
 * the waker.
 */
#include "link/TcpBackend.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>

#include "link/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::array<uint8_t, TcpBackend::kFrameSize>;

// The I/O thread looks at the state at least this often, whatever the wait says.
constexpr int kIdlePollMs = 100;
// A peer that vanishes without closing (its cable pulled) shows as a removal after about
// idle + interval * count seconds instead of never.
constexpr int kKeepAliveIdleS = 2;
// With kKeepAliveIdleS and kKeepAliveCount, a silent peer is detected after about 2 + 1 * 3 = 5
// seconds.
constexpr int kKeepAliveIntervalS = 1;
constexpr int kKeepAliveCount = 3;
// Bytes read per receive; a chunk may hold several frames or part of one.
constexpr size_t kReceiveChunk = 4096;

// The frames waiting for one handle, shared between the handle and its connection so the I/O
// thread can fill it.
struct HandleQueue {
    std::deque<Frame> frames;
};

// Marks an identity frame; it is placed at byte kIdentityAt.
constexpr std::string_view kIdentityMagic = "panelix-identity";
constexpr size_t kIdentityAt = 2;
// Written at byte 1 of an identity frame and required there by the parser.
constexpr uint8_t kIgnoredStatus = 0x88;

// Held by shared_ptr so open handles and the I/O thread can still use it after the state drops it
// on loss.
struct Connection {
    explicit Connection(Socket socket) : socket(std::move(socket)) {}
    // Closed only by the I/O thread, so its own receive never meets a closed socket.
    Socket socket;
    // Set once the connection failed or was closed; handles then fail, and the I/O thread closes
    // the socket on its next pass.
    bool gone = false;
    // The first frame arrived; identity holds what it said, vendor 0 when it said nothing.
    bool firstFrame = false;
    HidDeviceInfo identity;
    // Makes the notice about a missing identity appear at most once per connection.
    bool unknownNoticed = false;
    // The start of a frame still arriving; the I/O thread's.
    std::vector<uint8_t> partial;
    // Bytes of written frames the socket has not taken yet.
    std::vector<uint8_t> outgoing;
    // One queue per open handle; each handle's destructor removes its own.
    std::vector<std::shared_ptr<HandleQueue>> handles;
};

void ConfigureSocket(Socket& socket) {
    // A transaction is one small frame each way; Nagle's delay would add up to 40 ms to it.
    socket.SetNoDelay();
    socket.SetKeepAlive(kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveCount);
}

// Milliseconds until due, rounded up so that a wake-up never comes just before it.
int MsUntil(Clock::time_point due, Clock::time_point now) {
    // A past due time gives 0, so the wait becomes a poll.
    if (due <= now) {
        return 0;
    }
    // Rounding up means 1.2 ms left gives 2, so the I/O thread wakes after the deadline rather
    // than just before it and then waits again.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

}  // namespace

// All mutable state, shared by the backend, its handles and the I/O thread; methods ending in
// Locked require mutex to be held.
struct TcpBackendState {
    enum class Link { Idle, Connecting, Connected };

    std::mutex mutex;
    // Woken on every change a caller may wait for: frames, written bytes, connects, losses.
    std::condition_variable changed;

    std::string path;
    SocketAddress address;
    // Wakes the I/O thread out of its wait.
    std::unique_ptr<SocketWaker> waker;
    bool stopping = false;

    // Idle means no socket; Connecting means connecting holds a socket awaiting its result;
    // Connected means connection is set.
    Link link = Link::Idle;
    Socket connecting;
    Clock::time_point connectDeadline{};
    std::shared_ptr<Connection> connection;  // while Connected
    // An Enumerate waits for the connect under way and reports it itself.
    bool enumerateWaiting = false;
    // The connection was lost: the I/O thread connects again on its own.
    bool retrying = false;
    // The earliest time the I/O thread may try to reconnect; only read while retrying.
    Clock::time_point nextRetry{};
    HidBackend::DeviceListener listener;
    HidBackend::NoticeSink notices;
    // Told to the listener by the I/O thread, in order, without the lock.
    std::vector<DeviceEvent> pendingEvents;

    // Interrupts the I/O thread's WaitSockets so it rebuilds its wait list under the current
    // state.
    void WakeLocked() const { waker->Wake(); }

    // A connect that fails is no board: the next Enumerate or retry tries again.
    void StartConnectLocked(bool byEnumerate) {
        // error is not kept; a failed open or connect just leaves link Idle.
        int error = 0;
        Socket socket = Socket::Open(address, error);
        if (!socket.Valid()) {
            return;
        }
        ConfigureSocket(socket);
        // Socket options are set before connect so they apply from the first byte.
        switch (socket.Connect(address, error)) {
            case SocketStatus::Done:
                ConnectedLocked(std::move(socket), byEnumerate);
                return;
            case SocketStatus::WouldBlock:
                // The socket is handed to the I/O thread, which waits for writability until
                // connectDeadline; the wake makes it add the socket to its wait at once.
                link = Link::Connecting;
                connecting = std::move(socket);
                connectDeadline =
                    Clock::now() + std::chrono::milliseconds(TcpBackend::kConnectTimeoutMs);
                WakeLocked();
                return;
            case SocketStatus::Closed:
            case SocketStatus::Failed:
                return;
        }
    }

    // Called by the I/O thread after the connecting socket became writable or showed an error;
    // WouldBlock keeps it waiting until the deadline.
    void FinishConnectLocked() {
        int error = 0;
        switch (connecting.FinishConnect(error)) {
            case SocketStatus::WouldBlock:
                return;
            case SocketStatus::Done:
                ConnectedLocked(std::move(connecting), false);
                return;
            case SocketStatus::Closed:
            case SocketStatus::Failed:
                AbandonConnectLocked();
                return;
        }
    }

    // Returns to Idle and wakes an Enumerate waiting on the connect; retrying is left unchanged,
    // so an earlier loss still reconnects later.
    void AbandonConnectLocked() {
        connecting.Close();
        link = Link::Idle;
        changed.notify_all();
    }

    // Arrival is queued only for connects the I/O thread made on its own; a connect started or
    // awaited by Enumerate is reported through Enumerate's return value instead.
    void ConnectedLocked(Socket socket, bool byEnumerate) {
        link = Link::Connected;
        connection = std::make_shared<Connection>(std::move(socket));
        retrying = false;
        if (!byEnumerate && !enumerateWaiting && listener) {
            pendingEvents.push_back(DeviceEvent::Arrival);
        }
        changed.notify_all();
        // The wake makes the I/O thread start reading the new connection.
        WakeLocked();
    }

    // I/O thread only: it alone closes a connection's socket.
    void LoseLocked() {
        // Closes the socket, drops the connection and schedules a reconnect after kRetryPeriodMs;
        // a removal is queued unless the backend is shutting down.
        if (!connection) {
            return;
        }
        MarkGoneLocked(*connection);
        connection->socket.Close();
        connection.reset();
        link = Link::Idle;
        retrying = true;
        nextRetry = Clock::now() + std::chrono::milliseconds(TcpBackend::kRetryPeriodMs);
        if (listener && !stopping) {
            pendingEvents.push_back(DeviceEvent::Removal);
        }
    }

    // Marks a connection dead without closing its socket, because caller threads reach this
    // through FlushLocked while the I/O thread may be using the socket. Queued reads and writes
    // are dropped, and both waiters and the I/O thread are woken.
    void MarkGoneLocked(Connection& gone) {
        gone.gone = true;
        for (const auto& handle : gone.handles) {
            handle->frames.clear();
        }
        gone.outgoing.clear();
        changed.notify_all();
        WakeLocked();
    }

    // Appends the new bytes to partial and cuts out every whole frame: with frames of F bytes, 3
    // leftover bytes plus 2F received give two frames and keep 3 bytes for the next call.
    void DeliverLocked(Connection& from, const uint8_t* data, size_t length) {
        from.partial.insert(from.partial.end(), data, data + length);
        size_t used = 0;
        for (; from.partial.size() - used >= TcpBackend::kFrameSize;
             used += TcpBackend::kFrameSize) {
            Frame frame;
            std::copy_n(from.partial.begin() + static_cast<std::ptrdiff_t>(used), frame.size(),
                        frame.begin());
            // Only the connection's first frame is tested as an identity; if it parses it is
            // consumed, otherwise it is handed out like any other frame.
            if (!from.firstFrame) {
                from.firstFrame = true;
                if (ParseTcpIdentityFrame(frame.data(), frame.size(), from.identity)) {
                    continue;
                }
            }
            for (const auto& handle : from.handles) {
                handle->frames.push_back(frame);
                // Each queue holds at most kQueueLimit frames, dropping the oldest, so a handle
                // nobody reads cannot grow without bound.
                if (handle->frames.size() > TcpBackend::kQueueLimit) {
                    handle->frames.pop_front();
                }
            }
        }
        // The used bytes are erased once, after the loop, and readers are woken only when a frame
        // was taken.
        if (used > 0) {
            from.partial.erase(from.partial.begin(),
                               from.partial.begin() + static_cast<std::ptrdiff_t>(used));
            changed.notify_all();
        }
    }

    // Sends as much as the socket takes. Send may accept part of the buffer, so the loop repeats
    // until the buffer is empty. WouldBlock leaves the rest for the I/O thread, and any other
    // result marks the connection gone.
    void FlushLocked(Connection& to) {
        while (!to.outgoing.empty()) {
            size_t sent = 0;
            int error = 0;
            const SocketStatus status =
                to.socket.Send(to.outgoing.data(), to.outgoing.size(), sent, error);
            if (status == SocketStatus::Done) {
                to.outgoing.erase(to.outgoing.begin(),
                                  to.outgoing.begin() + static_cast<std::ptrdiff_t>(sent));
                continue;
            }
            if (status == SocketStatus::WouldBlock) {
                return;
            }
            MarkGoneLocked(to);
            return;
        }
        // Reached only when everything was sent; this wakes WaitWriteDone.
        changed.notify_all();
    }

    // Requires connection to be set; the path comes from the backend, not from the identity.
    HidDeviceInfo Device() const {
        HidDeviceInfo device = connection->identity;
        device.path = path;
        return device;
    }

    // The && keeps connection from being read while it is null outside Connected.
    bool ConnectedNowLocked() const { return link == Link::Connected && !connection->gone; }
};

namespace {

// A handle stays bound to the connection it was opened on; once that connection is gone, the
// handle fails even after a reconnect, and a new Open is needed.
class TcpHandle : public HidHandle {
public:
    TcpHandle(std::shared_ptr<TcpBackendState> state, std::shared_ptr<Connection> connection,
              std::shared_ptr<HandleQueue> queue)
        : state_(std::move(state)), connection_(std::move(connection)), queue_(std::move(queue)) {}

    // Takes the mutex because the I/O thread walks the handles list while delivering frames.
    ~TcpHandle() override {
        std::lock_guard lock(state_->mutex);
        std::erase(connection_->handles, queue_);
    }

    TcpHandle(const TcpHandle&) = delete;
    TcpHandle& operator=(const TcpHandle&) = delete;

    WriteStart StartWrite(const uint8_t* report, size_t length) override {
        TcpBackendState& s = *state_;
        std::lock_guard lock(s.mutex);
        if (s.stopping || connection_->gone) {
            return {WriteStart::Kind::Failed, TcpBackend::kDeviceGoneError};
        }
        // Anything but one whole frame would put the peer out of step for good.
        if (report == nullptr || length != TcpBackend::kFrameSize) {
            return {WriteStart::Kind::Failed, TcpBackend::kInvalidReportError};
        }
        // At most kMaxPendingFrames unsent frames are buffered; beyond that the write is refused
        // as busy.
        if (connection_->outgoing.size() >=
            TcpBackend::kMaxPendingFrames * TcpBackend::kFrameSize) {
            return {WriteStart::Kind::Failed, TcpBackend::kBusyError};
        }
        connection_->outgoing.insert(connection_->outgoing.end(), report, report + length);
        // Flushed at once, so a socket with room completes the write without involving the I/O
        // thread.
        s.FlushLocked(*connection_);
        if (connection_->gone) {
            return {WriteStart::Kind::Failed, TcpBackend::kDeviceGoneError};
        }
        if (connection_->outgoing.empty()) {
            return {WriteStart::Kind::Completed, 0};
        }
        // The wake lets the I/O thread add write interest for the rest.
        s.WakeLocked();
        return {WriteStart::Kind::Pending, 0};
    }

    // Returns false on timeout; true does not mean the bytes were sent, since the wait also ends
    // when the connection is gone or the backend stops.
    bool WaitWriteDone(int timeoutMs) override {
        TcpBackendState& s = *state_;
        std::unique_lock lock(s.mutex);
        return s.changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] {
            return s.stopping || connection_->gone || connection_->outgoing.empty();
        });
    }

    // Returns -1 for bad arguments, a stop or a lost connection, and 0 when the timeout passes
    // with nothing queued. Otherwise it returns the bytes copied from the oldest frame; a capacity
    // below the frame size truncates it, and the rest is dropped.
    int Read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        if (buffer == nullptr || capacity == 0) {
            return -1;
        }
        TcpBackendState& s = *state_;
        std::unique_lock lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] {
            return s.stopping || connection_->gone || !queue_->frames.empty();
        });
        // Checked before the queue; MarkGoneLocked has emptied the queues anyway, so no frame is
        // read after a loss.
        if (s.stopping || connection_->gone) {
            return -1;
        }
        if (queue_->frames.empty()) {
            return 0;
        }
        const Frame& frame = queue_->frames.front();
        const size_t length = std::min(capacity, frame.size());
        std::copy_n(frame.begin(), length, buffer);
        queue_->frames.pop_front();
        return static_cast<int>(length);
    }

private:
    std::shared_ptr<TcpBackendState> state_;
    // Held by shared_ptr so the handles list still exists for the destructor after the state
    // dropped the connection.
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<HandleQueue> queue_;
};

}  // namespace

// Splits HOST:PORT or [IPV6]:PORT. For [::1]:80, host becomes ::1 and rest becomes :80; for
// board.local:8080 the last colon splits. An unbracketed host containing colons, an empty host or
// a missing port is refused.
bool ParseTcpAddress(std::string_view address, std::string& host, uint16_t& port,
                     bool allowPortZero) {
    std::string_view rest;
    if (address.starts_with('[')) {
        const size_t close = address.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = std::string(address.substr(1, close - 1));
        rest = address.substr(close + 1);
    } else {
        const size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        host = std::string(address.substr(0, colon));
        rest = address.substr(colon);
        // An IPv6 address without brackets cannot be told apart from its port.
        if (host.find(':') != std::string::npos) {
            return false;
        }
    }
    if (host.empty() || !rest.starts_with(':')) {
        return false;
    }
    const std::string_view digits = rest.substr(1);
    unsigned value = 0;
    // from_chars takes only digits, so signs, spaces and trailing text fail, and oversized values
    // set an error. The range test then allows 1 to 65535, or 0 to 65535 with allowPortZero; 080
    // parses as 80.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        value < (allowPortZero ? 0u : 1u) || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

std::unique_ptr<TcpBackend> TcpBackend::Create(std::string_view address, std::string& error) {
    std::string host;
    uint16_t port = 0;
    if (!ParseTcpAddress(address, host, port)) {
        error = "malformed board address \"tcp:" + std::string(address) +
                "\" (use tcp:HOST:PORT, a port from 1 to 65535)";
        return nullptr;
    }
    auto state = std::make_shared<TcpBackendState>();
    std::string reason;
    // The host is resolved once here; every connect and reconnect uses this address.
    if (!ResolveSocketAddress(host, port, false, state->address, reason)) {
        error = "cannot resolve board host " + host + ": " + reason;
        return nullptr;
    }
    // The same text is the device path that Enumerate reports and Open must be given.
    state->path = "tcp:" + std::string(address);
    state->waker = SocketWaker::Create(reason);
    if (!state->waker) {
        error = "cannot set up the board connection: " + reason;
        return nullptr;
    }
    return std::unique_ptr<TcpBackend>(new TcpBackend(std::move(state)));
}

TcpBackend::TcpBackend(std::shared_ptr<TcpBackendState> state) : state_(std::move(state)) {
    // The thread starts after state is complete and runs until the destructor sets stopping.
    io_ = std::thread([this] { RunIo(); });
}

TcpBackend::~TcpBackend() {
    {
        // Setting stopping under the lock, notifying waiters and waking the I/O thread ends every
        // wait; join then waits for RunIo's cleanup, which closes the sockets.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
        state_->WakeLocked();
    }
    io_.join();
}

std::vector<HidDeviceInfo> TcpBackend::Enumerate() {
    TcpBackendState& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.stopping) {
        return {};
    }
    // A connect is started only from Idle; if one is already Connecting, this call waits for that
    // one.
    if (!s.ConnectedNowLocked() && s.link == TcpBackendState::Link::Idle) {
        s.StartConnectLocked(true);
    }
    if (s.link == TcpBackendState::Link::Connecting) {
        // enumerateWaiting stops ConnectedLocked from also queuing an Arrival for the connect this
        // call reports.
        s.enumerateWaiting = true;
        s.changed.wait_for(lock, std::chrono::milliseconds(kConnectWaitMs), [&] {
            return s.stopping || s.link != TcpBackendState::Link::Connecting;
        });
        s.enumerateWaiting = false;
    }
    if (s.stopping || !s.ConnectedNowLocked()) {
        return {};
    }
    // A copy, so the wait below still sees this connection if the I/O thread drops it meanwhile.
    const std::shared_ptr<Connection> connection = s.connection;
    // Waits for the first frame, which may carry the identity; on timeout the identity stays
    // empty.
    s.changed.wait_for(lock, std::chrono::milliseconds(kIdentityWaitMs),
                       [&] { return s.stopping || connection->gone || connection->firstFrame; });
    if (s.stopping || connection->gone) {
        return {};
    }
    // A vendor of 0 means no identity was given or none came in time. The notice, which names the
    // path, is sent at most once per connection, and the device is still returned.
    if (connection->identity.vendorId == 0 && !connection->unknownNoticed && s.notices) {
        connection->unknownNoticed = true;
        s.notices("板卡 " + s.path + " 未报告其身份，不作为测试板使用");
    }
    return {s.Device()};
}

std::unique_ptr<HidHandle> TcpBackend::Open(const std::string& path) {
    TcpBackendState& s = *state_;
    std::lock_guard lock(s.mutex);
    // Only the backend's own path on a live connection opens; the handle shares that connection
    // and gets its own queue, so only frames arriving from now on reach it.
    if (s.stopping || path != s.path || !s.ConnectedNowLocked()) {
        return nullptr;
    }
    auto queue = std::make_shared<HandleQueue>();
    s.connection->handles.push_back(queue);
    return std::make_unique<TcpHandle>(state_, s.connection, std::move(queue));
}

void TcpBackend::WatchDevices(DeviceListener listener) {
    std::lock_guard lock(state_->mutex);
    // Setting a listener also enables automatic reconnects, since the I/O thread retries only
    // while one is set.
    state_->listener = std::move(listener);
}

void TcpBackend::SetNoticeSink(NoticeSink sink) {
    std::lock_guard lock(state_->mutex);
    state_->notices = std::move(sink);
}

// Byte 0 is zero and byte 1 is kIgnoredStatus. The magic text starts at kIdentityAt, followed by
// vendor, product, version and interface number as 16-bit little-endian values, and the rest is
// zero; a vendor of 0x1234 is written as 0x34 then 0x12.
std::array<uint8_t, 64> TcpIdentityFrame(const HidDeviceInfo& identity) {
    std::array<uint8_t, 64> frame{};
    frame[1] = kIgnoredStatus;
    std::copy(kIdentityMagic.begin(), kIdentityMagic.end(), frame.begin() + kIdentityAt);
    size_t at = kIdentityAt + kIdentityMagic.size();
    for (const uint16_t value : {identity.vendorId, identity.productId, identity.version,
                                 static_cast<uint16_t>(identity.interfaceNumber)}) {
        frame[at++] = static_cast<uint8_t>(value & 0xFF);
        frame[at++] = static_cast<uint8_t>(value >> 8);
    }
    return frame;
}

bool ParseTcpIdentityFrame(const uint8_t* frame, size_t length, HidDeviceInfo& identity) {
    // end is where the four 16-bit values stop; every byte from there on must be zero, as must
    // byte 0.
    const size_t end = kIdentityAt + kIdentityMagic.size() + 8;
    if (frame == nullptr || length != TcpBackend::kFrameSize || frame[0] != 0 ||
        frame[1] != kIgnoredStatus ||
        !std::equal(kIdentityMagic.begin(), kIdentityMagic.end(), frame + kIdentityAt) ||
        std::any_of(frame + end, frame + length, [](uint8_t byte) { return byte != 0; })) {
        return false;
    }
    // Reads value 0 to 3, low byte first, mirroring TcpIdentityFrame.
    const auto word = [&](size_t index) {
        const size_t at = kIdentityAt + kIdentityMagic.size() + 2 * index;
        return static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8));
    };
    // The fields after the four values are left default-initialised.
    identity = {word(0), word(1), word(2), word(3), {}};
    return true;
}

const std::string& TcpBackend::Path() const {
    return state_->path;
}

void TcpBackend::RunIo() {
    TcpBackendState& s = *state_;
    using Link = TcpBackendState::Link;
    // A receive buffer reused across passes; only the I/O thread touches it, so it lives outside
    // the locked state.
    std::array<uint8_t, kReceiveChunk> received{};
    std::unique_lock lock(s.mutex);
    while (!s.stopping) {
        const auto now = Clock::now();
        // A connection marked gone by any thread is closed here, on the thread that owns its
        // socket, and a retry is scheduled.
        if (s.connection && s.connection->gone) {
            s.LoseLocked();
        }
        // A connect still running at its deadline is dropped, which also ends Enumerate's wait.
        if (s.link == Link::Connecting && now >= s.connectDeadline) {
            s.AbandonConnectLocked();
        }
        // Reconnects only after a loss and only with a listener; nextRetry is pushed forward
        // first, so a failed attempt waits a full period.
        if (s.link == Link::Idle && s.retrying && s.listener && now >= s.nextRetry) {
            s.nextRetry = now + std::chrono::milliseconds(kRetryPeriodMs);
            s.StartConnectLocked(false);
        }

        // One slot suffices: link is either Connecting or Connected, so at most one of connecting
        // and connection is waited on.
        std::array<SocketWait, 1> waits{};
        size_t count = 0;
        int timeoutMs = kIdlePollMs;
        if (s.link == Link::Connecting) {
            waits[count++] = {&s.connecting, false, true};
            timeoutMs = std::min(timeoutMs, MsUntil(s.connectDeadline, now));
        } else if (s.link == Link::Idle && s.retrying && s.listener) {
            timeoutMs = std::min(timeoutMs, MsUntil(s.nextRetry, now));
        }
        // The shared_ptr keeps the connection alive while the lock is released.
        std::shared_ptr<Connection> connection = s.link == Link::Connected ? s.connection : nullptr;
        if (connection) {
            // Write interest is added only while bytes are queued, since an always-writable socket
            // would otherwise end every wait at once.
            waits[count++] = {&connection->socket, true, !connection->outgoing.empty()};
        }
        std::vector<DeviceEvent> events;
        // Events and the listener are taken under the lock and called without it, so a listener
        // may call back into the backend without blocking on the mutex.
        events.swap(s.pendingEvents);
        const HidBackend::DeviceListener listener = events.empty() ? nullptr : s.listener;
        lock.unlock();

        for (const DeviceEvent event : events) {
            listener(event, s.path);
        }
        // Only this thread closes or replaces the sockets waited for, so they outlive the wait.
        WaitSockets(std::span(waits.data(), count), s.waker.get(), timeoutMs);
        size_t length = 0;
        SocketStatus receiving = SocketStatus::WouldBlock;
        // Receiving happens outside the lock so callers are not held up by the system call; the
        // socket cannot close meanwhile, since only this thread closes it.
        const bool readable = connection && waits[0].readable;
        if (readable) {
            int error = 0;
            receiving = connection->socket.Receive(received.data(), received.size(), length, error);
        }

        lock.lock();
        // With no connection, the only wait slot was the connecting socket; the link is checked
        // again after relocking.
        if (!connection && count == 1 && waits[0].writable && s.link == Link::Connecting) {
            s.FinishConnectLocked();
        }
        // If the connection was lost while unlocked, the received bytes are dropped, and the next
        // pass runs LoseLocked.
        if (!connection || connection->gone) {
            continue;
        }
        if (receiving == SocketStatus::Done) {
            s.DeliverLocked(*connection, received.data(), length);
        } else if (receiving == SocketStatus::Closed || receiving == SocketStatus::Failed) {
            // An orderly close or a receive error ends the connection; the next pass closes it and
            // schedules a retry.
            s.MarkGoneLocked(*connection);
            continue;
        }
        // Writable is set only when write interest was asked for, that is, when bytes were queued.
        // A failure flag also counts, and Send then reports the error.
        if (waits[0].writable) {
            s.FlushLocked(*connection);
        }
    }
    // On shutdown the live connection is closed without a removal event, and any connect in
    // progress is closed too.
    if (s.connection) {
        s.MarkGoneLocked(*s.connection);
        s.connection->socket.Close();
        s.connection.reset();
    }
    s.connecting.Close();
    s.link = Link::Idle;
}
