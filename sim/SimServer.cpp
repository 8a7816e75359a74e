/*
 * Serves the simulated board to TCP stations, one at a time. Start binds the listener, prints its
 * address and starts Serve on one thread. Serve waits on the listener, the current session's
 * socket, every queued station and a waker; Stop sets stopping, wakes Serve and joins it. Each
 * Session re-plugs the backend, sends an identity frame and runs a forwarder thread that copies
 * board answers back to the socket, while Serve feeds received bytes to Session::Receive. A
 * session ends when its station leaves, the board or sending fails, or it idles past idleBound
 * while others wait; the next queued station is then served.
 */
#include "sim/SimServer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <span>
#include <vector>

#include "base/SystemError.h"
#include "link/Socket.h"
#include "link/TcpBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames have the TCP backend's frame size, so a station speaking that backend's protocol
// exchanges whole reports.
constexpr size_t kFrameSize = TcpBackend::kFrameSize;
// The serving thread looks at its state at least this often.
constexpr int kIdlePollMs = 100;
// Each read of the board's answers ends after this long, so a session ends promptly.
constexpr int kAnswerSliceMs = 20;
// A station that takes no answer for this long has stopped reading: it is dropped.
constexpr auto kSendTimeout = std::chrono::seconds(2);
constexpr int kSendPollMs = 20;
constexpr int kListenBacklog = 4;
constexpr size_t kReceiveChunk = 4096;

// While a session runs, None means it has not ended. After it ends, None marks a station that
// closed on its own, which EndText prints as " left".
enum class SessionEnd { None, BoardGone, StationNotReading, IdleWhileOthersWait, ServerStopping };

}  // namespace

struct SimServerState {
    SimServerState(const SimOptions& options, std::ostream& out)
        : backend(MakeSimBackend(options)), out(out) {}

    // Wakes Serve's WaitSockets, so an ended session or a stop is handled at once rather than
    // after up to kIdlePollMs.
    void Wake() const { waker->Wake(); }

    // There is no lock: in this file only Start, before the serving thread exists, and the serving
    // thread itself print.
    void Print(const std::string& line) { out << line << std::endl; }

    std::unique_ptr<SimBackend> backend;
    std::ostream& out;
    Socket listener;
    std::unique_ptr<SocketWaker> waker;
    std::string listening;
    uint16_t port = 0;
    std::chrono::milliseconds idleBound = SimServer::kDefaultIdleBound;
    std::atomic<bool> stopping{false};
};

namespace {

// One station being served: frames from the socket go to the board on the serving thread;
// the board's answers go back on the session's own thread.
class Session {
public:
    Session(SimServerState& server, Socket socket, std::string peer)
        : server_(server), socket_(std::move(socket)), peer_(std::move(peer)) {
        // A new connection is a re-plug.
        server_.backend->Unplug();
        server_.backend->Plug();
        // The handle may be null if Open fails. ForwardAnswers then ends the session as BoardGone,
        // and Receive drops frames meanwhile.
        handle_ = server_.backend->Open(server_.backend->Path());
        // The station takes the board's identity from this, never from the connection alone.
        const std::array<uint8_t, kFrameSize> identity =
            TcpIdentityFrame({SimBackend::kVendorId,
                              SimBackend::kProductId,
                              SimBackend::kVersion,
                              SimBackend::kInterfaceNumber,
                              {}});
        // If the identity cannot go out within kSendTimeout, the session is marked as ended. The
        // forwarder still starts, and Serve drops the session on its next pass.
        if (!SendAll(identity.data(), identity.size())) {
            End(SessionEnd::StationNotReading);
        }
        forwarder_ = std::thread([this] { ForwardAnswers(); });
    }

    ~Session() {
        // The order matters: stop_ ends the forwarder, whose Read returns within kAnswerSliceMs
        // and whose SendAll checks stop_. Only after the join are the handle released and the
        // socket shut down.
        stop_ = true;
        forwarder_.join();
        handle_.reset();
        socket_.Shutdown(true);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Socket& Connection() { return socket_; }
    const std::string& Peer() const { return peer_; }
    SessionEnd Ended() const { return ended_; }
    // When the station last sent a whole frame, or connected; the serving thread's.
    Clock::time_point LastFrame() const { return lastFrame_; }

    // Hands every whole frame among the bytes to the board; keeps the start of the next one.
    void Receive(const uint8_t* data, size_t length) {
        partial_.insert(partial_.end(), data, data + length);
        size_t used = 0;
        // lastFrame_ moves whenever a whole frame is buffered, even with no board behind it, so a
        // sending station never counts as idle.
        if (partial_.size() >= kFrameSize) {
            lastFrame_ = Clock::now();
        }
        // With 2.5 frames buffered, two frames go to the board, used ends at 2 × kFrameSize, and
        // the half frame waits for the next Receive.
        for (; partial_.size() - used >= kFrameSize; used += kFrameSize) {
            if (!handle_) {
                // Without a handle, frames are still consumed and dropped, which keeps the byte
                // stream aligned on frame boundaries.
                continue;
            }
            const WriteStart start = handle_->StartWrite(partial_.data() + used, kFrameSize);
            // A report the board does not take goes unanswered, as on the bus.
            if (start.kind == WriteStart::Kind::Failed &&
                start.errorCode == SimBackend::kDeviceGoneError) {
                End(SessionEnd::BoardGone);
            }
        }
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(used));
    }

private:
    void End(SessionEnd reason) {
        SessionEnd none = SessionEnd::None;
        // The first reason wins: ended_ is set only from None, and only then is Serve woken, so
        // later calls from either thread change nothing.
        if (ended_.compare_exchange_strong(none, reason)) {
            server_.Wake();
        }
    }

    void ForwardAnswers() {
        if (!handle_) {
            End(SessionEnd::BoardGone);
            return;
        }
        std::array<uint8_t, kFrameSize> answer{};
        while (!stop_) {
            // Read waits at most kAnswerSliceMs, so the loop sees stop_ soon after the destructor
            // sets it.
            const int length = handle_->Read(answer.data(), answer.size(), kAnswerSliceMs);
            if (length < 0) {
                End(SessionEnd::BoardGone);
                return;
            }
            if (length > 0 && !SendAll(answer.data(), static_cast<size_t>(length))) {
                End(SessionEnd::StationNotReading);
                return;
            }
        }
    }

    bool SendAll(const uint8_t* data, size_t length) {
        const auto deadline = Clock::now() + kSendTimeout;
        while (length > 0) {
            size_t sent = 0;
            int error = 0;
            const SocketStatus status = socket_.Send(data, length, sent, error);
            if (status == SocketStatus::Done) {
                data += sent;
                length -= sent;
                continue;
            }
            // A closed or failed socket counts as sent, so the forwarder does not blame the
            // station. Serve's own Receive sees Closed or Failed and ends the session.
            if (status != SocketStatus::WouldBlock) {
                // The station is gone; the serving thread sees it on its own side.
                return true;
            }
            // Only WouldBlock retries, bounded by the 2 s deadline and by stop_.
            if (stop_ || Clock::now() >= deadline) {
                return false;
            }
            SocketWait writable{&socket_, false, true};
            // Waits up to kSendPollMs for room to write, then tries the rest of the data again.
            WaitSockets({&writable, 1}, nullptr, kSendPollMs);
        }
        return true;
    }

    SimServerState& server_;
    Socket socket_;
    const std::string peer_;
    std::unique_ptr<HidHandle> handle_;
    std::vector<uint8_t> partial_;
    Clock::time_point lastFrame_ = Clock::now();
    std::atomic<bool> stop_{false};
    std::atomic<SessionEnd> ended_{SessionEnd::None};
    std::thread forwarder_;
};

// A station that connected while another was served.
struct Waiting {
    Socket socket;
    std::string peer;
};

const char* EndText(SessionEnd reason) {
    switch (reason) {
        case SessionEnd::BoardGone:
            return " dropped: the board was unplugged";
        case SessionEnd::StationNotReading:
            return " dropped: it stopped taking answers";
        case SessionEnd::IdleWhileOthersWait:
            return " dropped: it sent nothing while another station waited";
        case SessionEnd::ServerStopping:
            return " dropped: the simulator stops";
        case SessionEnd::None:
            break;
    }
    // None ends up here as " left", for a station that closed its connection itself.
    return " left";
}

}  // namespace

SimServer::SimServer(const SimOptions& options, std::ostream& out)
    : state_(std::make_unique<SimServerState>(options, out)) {}

SimServer::~SimServer() {
    Stop();
}

void SimServer::SetIdleBound(std::chrono::milliseconds bound) {
    state_->idleBound = bound;
}

bool SimServer::Start(std::string_view address, std::string& error) {
    SimServerState& s = *state_;
    std::string host;
    uint16_t port = 0;
    if (!ParseTcpAddress(address, host, port, true)) {
        error = "malformed address \"" + std::string(address) + "\" (use HOST:PORT)";
        return false;
    }
    SocketAddress at;
    std::string reason;
    if (!ResolveSocketAddress(host, port, true, at, reason)) {
        error = "cannot resolve " + host + ": " + reason;
        return false;
    }
    int code = 0;
    s.listener = Socket::Open(at, code);
    // The listener is closed on a failed Listen as well, so a later Start can open it anew.
    if (!s.listener.Valid() || !s.listener.Listen(at, kListenBacklog, code)) {
        s.listener.Close();
        error = "cannot listen on " + std::string(address) + ": " + SystemErrorText(code);
        return false;
    }
    // The address and port are read back from the bound socket, so they show what was actually
    // bound rather than what was asked for.
    const SocketAddress bound = s.listener.LocalAddress();
    s.listening = SocketAddressText(bound);
    s.port = SocketAddressPort(bound);
    s.waker = SocketWaker::Create(reason);
    if (!s.waker) {
        error = "cannot set up the server: " + reason;
        s.listener.Close();
        return false;
    }
    // Before the thread starts, so no station's line can come first.
    s.Print("listening on " + s.listening);
    serving_ = std::thread([this] { Serve(); });
    return true;
}

const std::string& SimServer::ListeningAddress() const {
    return state_->listening;
}

uint16_t SimServer::Port() const {
    return state_->port;
}

void SimServer::Stop() {
    // Stop does nothing unless Start started the thread; after the join the thread is not
    // joinable, so later calls return at once.
    if (!serving_.joinable()) {
        return;
    }
    state_->stopping = true;
    state_->Wake();
    serving_.join();
    // The listener closes only after Serve has returned, so Serve never waits on a closed socket.
    state_->listener.Close();
}

SimBackend& SimServer::Backend() {
    return *state_->backend;
}

void SimServer::Serve() {
    SimServerState& s = *state_;
    std::unique_ptr<Session> session;
    std::deque<Waiting> waiting;
    bool refusalReported = false;
    std::array<uint8_t, kReceiveChunk> received{};
    const auto endSession = [&](SessionEnd reason) {
        // The line is built before the reset because the peer lives in the session. The reset
        // joins the forwarder, so the printed line follows the session's end.
        const std::string line = "station " + session->Peer() + EndText(reason);
        session.reset();
        s.Print(line);
    };
    const auto serve = [&](Socket socket, const std::string& peer) {
        session = std::make_unique<Session>(s, std::move(socket), peer);
        // Clearing the flag lets the first station turned away during each new session be reported
        // again.
        refusalReported = false;
        s.Print("station " + peer + " connected");
    };
    std::vector<SocketWait> waits;
    while (!s.stopping) {
        // waits is rebuilt on every pass. Index 0 is the listener, index 1 is the session's socket
        // when there is one, and the queued stations follow from firstWaiting in queue order.
        waits.assign(1, {&s.listener, true, false});
        // waitedOn records which session waits[1] belongs to, because the session may end later in
        // this pass.
        Session* const waitedOn = session.get();
        if (waitedOn) {
            waits.push_back({&waitedOn->Connection(), true, false});
        }
        const size_t firstWaiting = waits.size();
        for (Waiting& w : waiting) {
            waits.push_back({&w.socket, true, false});
        }
        WaitSockets(std::span(waits), s.waker.get(), kIdlePollMs);
        if (s.stopping) {
            break;
        }
        // What a waiting station sends is not for the board it has not been given; a station
        // that closed leaves the queue.
        for (size_t i = waiting.size(); i-- > 0;) {
            if (!waits[firstWaiting + i].readable) {
                continue;
            }
            size_t length = 0;
            int error = 0;
            const SocketStatus status =
                waiting[i].socket.Receive(received.data(), received.size(), length, error);
            if (status == SocketStatus::Closed || status == SocketStatus::Failed) {
                s.Print("station " + waiting[i].peer + " left while waiting");
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // An ended session is dropped before its socket is read, so nothing goes to a board that
        // the session has already let go of.
        if (session && session->Ended() != SessionEnd::None) {
            endSession(session->Ended());
        }
        // The check makes sure waits[1] really is this session's socket; if endSession just reset
        // it, nothing is read.
        if (session && session.get() == waitedOn && waits[1].readable) {
            size_t length = 0;
            int error = 0;
            switch (
                session->Connection().Receive(received.data(), received.size(), length, error)) {
                case SocketStatus::Done:
                    session->Receive(received.data(), length);
                    break;
                case SocketStatus::WouldBlock:
                    break;
                case SocketStatus::Closed:
                case SocketStatus::Failed:
                    endSession(SessionEnd::None);
                    break;
            }
        }
        // idleBound applies only while someone waits, so a station alone with the board may stay
        // idle indefinitely.
        if (session && !waiting.empty() && Clock::now() - session->LastFrame() >= s.idleBound) {
            endSession(SessionEnd::IdleWhileOthersWait);
        }
        // The next queued station is served in the same pass, in the order the stations connected.
        if (!session && !waiting.empty()) {
            Waiting next = std::move(waiting.front());
            waiting.pop_front();
            serve(std::move(next.socket), next.peer);
        }
        if (waits[0].readable) {
            Socket accepted;
            SocketAddress peer;
            int error = 0;
            // A failed Accept skips only the rest of this pass; the loop goes on waiting.
            if (s.listener.Accept(accepted, peer, error) != SocketStatus::Done) {
                continue;
            }
            const std::string peerText = SocketAddressText(peer);
            accepted.SetNoDelay();
            if (!session) {
                serve(std::move(accepted), peerText);
            } else if (waiting.size() < kMaxWaiting) {
                s.Print("station " + peerText + " waits: serving " + session->Peer());
                waiting.push_back({std::move(accepted), peerText});
            } else {
                accepted.Close();
                // Only the first refusal per served session is printed, so a station that keeps
                // reconnecting cannot flood the output.
                if (!refusalReported) {
                    s.Print("station " + peerText + " turned away: serving " + session->Peer() +
                            ", " + std::to_string(waiting.size()) + " waiting");
                    refusalReported = true;
                }
            }
        }
    }
    if (session) {
        // On stop, a running session is ended and reported; queued stations are closed when the
        // deque goes out of scope.
        endSession(SessionEnd::ServerStopping);
    }
}
