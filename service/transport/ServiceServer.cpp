/*
 * Runs the service's end of the local connection on one asio thread. Server accepts streams,
 * admits each one as a Connection under a fresh id, and forgets it when it closes, telling the
 * handler only when it was welcomed. A Connection reads chunks into a buffer, cuts them into
 * frames, answers a hello with a welcome and passes later requests to the handler. Its replies go
 * through a per-connection queue that is written one frame at a time. Read and write timers guard
 * the hello, partial frames and each write, and generation counters make a stale timer wait do
 * nothing. Broadcast, SendTo and Stop only post work onto the io_context, so the connection map
 * and the driver id are touched on the server's thread alone.
 */
#include "service/transport/ServiceServer.h"

#include <asio.hpp>
#include <deque>
#include <map>
#include <thread>

#include "service/protocol/Frame.h"
#include "service/transport/LocalStream.h"
#include "service/transport/PeerAccount.h"

namespace {

using Frame = std::shared_ptr<const std::string>;

// Encodes once into a shared, immutable buffer, so one frame can sit in many clients' queues at
// the same time. Returns null when EncodeFrame refuses the message; callers then send nothing, and
// the encoder's reason is dropped.
Frame Framed(const Message& message) {
    std::string frame;
    std::string ignored;
    if (!EncodeFrame(message, frame, ignored)) {
        return nullptr;
    }
    return std::make_shared<const std::string>(std::move(frame));
}

// Formats a bound for the drop reasons; a bound of 5000 gives "5000 ms".
std::string Milliseconds(std::chrono::milliseconds bound) {
    return std::to_string(bound.count()) + " ms";
}

class Connection;

// The server's state; ServiceServer::Impl is this under the name the header gives.
struct Server {
    explicit Server(ServiceHandler& handler) : handler(handler) {}

    void Accept();
    void Admit(LocalStream stream);
    // A connection ended; the handler hears of it when it was welcomed.
    void Forget(Connection& connection, const std::string& why);

    ServiceHandler& handler;
    ServerOptions options;
    asio::io_context io;
    LocalListener listener{io};
    asio::steady_timer acceptPause{io};
    std::thread thread;
    bool started = false;
    // Touched on the server's thread only.
    std::map<uint64_t, std::shared_ptr<Connection>> connections;
    // Pre-incremented before use, so ids start at 1 and 0 stays free to mean that nobody drives.
    uint64_t lastId = 0;
    uint64_t driver = 0;  // the driving client's id; 0: nobody drives
};

// One client's connection. Lives on the server's thread; every callback holds it alive and
// does nothing once it is closed.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server& server, LocalStream stream, uint64_t id)
        : server_(server),
          stream_(std::move(stream)),
          readTimer_(server.io),
          writeTimer_(server.io) {
        identity_.id = id;
    }

    const ClientIdentity& Identity() const { return identity_; }
    bool Welcomed() const { return welcomed_; }

    // The hello bound starts at accept time. A client that connects and sends nothing, or only
    // part of a hello, is dropped when the bound expires.
    void Begin() {
        ArmReadTimer(server_.options.helloBound,
                     "said no hello within " + Milliseconds(server_.options.helloBound));
        Read();
    }

    // Queues a frame; a client whose queue would pass its bound is dropped.
    void Enqueue(const Frame& frame) {
        if (closed_ || closing_) {
            return;
        }
        // The frame is measured before it is queued. With the default bound of 4 MiB and 4,000,000
        // bytes already waiting, a 200,000-byte frame drops the client instead of being queued.
        if (queuedBytes_ + frame->size() > server_.options.maxQueuedBytes) {
            Close("dropped: " + std::to_string(queuedBytes_) +
                  " bytes were waiting for it to read, over the bound of " +
                  std::to_string(server_.options.maxQueuedBytes));
            return;
        }
        queue_.push_back(frame);
        queuedBytes_ += frame->size();
        // Only the frame that makes the queue non-empty starts a write; Written picks up the rest.
        // At most one async_write is in flight, so frames leave in queue order.
        if (queue_.size() == 1) {
            WriteNext();
        }
    }

    void Send(const Message& message) {
        // A message the encoder refuses is skipped for this client without notice.
        if (const Frame frame = Framed(message)) {
            Enqueue(frame);
        }
    }

    // Tells the client why, then ends the connection once that is written (within the write
    // bound); nothing more is read from it.
    void Refuse(ErrorCode code, const std::string& text) {
        Send(Error{code, text});
        closing_ = true;
        closeReason_ = text;
        // If the error frame was not queued, no Written call will come to close the connection, so
        // it is closed here.
        if (queue_.empty()) {
            Close(closeReason_);
        }
    }

    // Repeated calls do nothing. Bumping both generations and cancelling the timers turns any
    // timer wait still pending into a no-op. Pending read and write callbacks keep the object
    // alive and return on closed_. Forget runs last, so the handler hears of a connection that is
    // already shut.
    void Close(const std::string& why) {
        if (closed_) {
            return;
        }
        closed_ = true;
        ++readGeneration_;
        ++writeGeneration_;
        readTimer_.cancel();
        writeTimer_.cancel();
        CloseLocal(stream_);
        server_.Forget(*this, why);
    }

private:
    // Each arm takes a new generation. A wait from an earlier arm that still fires after cancel
    // sees a mismatch and returns; only the expiry of the latest arm drops the client.
    void ArmReadTimer(std::chrono::milliseconds bound, std::string why) {
        const uint64_t generation = ++readGeneration_;
        readTimer_.expires_after(bound);
        readTimer_.async_wait([self = shared_from_this(), generation,
                               why = std::move(why)](const asio::error_code& error) {
            if (!error && generation == self->readGeneration_) {
                self->Close("dropped: " + why);
            }
        });
    }

    // The generation bump covers an expiry handler that was already queued when cancel ran.
    void DisarmReadTimer() {
        ++readGeneration_;
        readTimer_.cancel();
    }

    // One read is in flight at a time. The next read is issued only after the bytes are taken and
    // the connection is neither closed nor refusing, so closing or refusing simply ends the chain.
    void Read() {
        stream_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const asio::error_code& error, std::size_t bytes) {
                if (self->closed_ || self->closing_) {
                    return;
                }
                if (error) {
                    self->Close(IsEndOfStream(error) ? "closed by the client"
                                                     : "read failed: " + error.message());
                    return;
                }
                self->input_.append(self->chunk_.data(), bytes);
                self->TakeFrames();
                if (!self->closed_ && !self->closing_) {
                    self->Read();
                }
            });
    }

    // Handles every whole frame received; a frame begun and not ended must end within the
    // frame bound (before the hello, the hello's bound covers it).
    void TakeFrames() {
        // used counts the bytes of whole frames already handled. input_ is trimmed once, after the
        // loop, so the string_view bodies into it stay valid while they are parsed.
        std::size_t used = 0;
        while (!closed_ && !closing_ && input_.size() - used >= kFrameHeaderBytes) {
            FrameHeader header;
            std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(used), kFrameHeaderBytes,
                        reinterpret_cast<char*>(header.data()));
            uint32_t length = 0;
            std::string error;
            if (!ReadFrameLength(header, length, error)) {
                // A header of all zero bytes is answered as malformed, and any other header that
                // ReadFrameLength rejects as too large; the connection is refused either way.
                Refuse(header == FrameHeader{} ? ErrorCode::Malformed : ErrorCode::TooLarge, error);
                return;
            }
            // A body that has not fully arrived leaves its header in input_, to be read again
            // after the next chunk.
            if (input_.size() - used - kFrameHeaderBytes < length) {
                break;
            }
            const std::string_view body(input_.data() + used + kFrameHeaderBytes, length);
            used += kFrameHeaderBytes + length;
            Message message;
            if (!ParseMessage(body, message, error)) {
                Refuse(ErrorCode::Malformed, error);
                return;
            }
            Handle(message);
        }
        input_.erase(0, used);
        // Before the welcome, the hello timer armed in Begin stays in charge and no frame timer
        // replaces it.
        if (!welcomed_ || closed_ || closing_) {
            return;
        }
        if (input_.empty()) {
            DisarmReadTimer();
        } else if (!frameTimed_ || used > 0) {
            ArmReadTimer(server_.options.frameBound, "a frame was not whole within " +
                                                         Milliseconds(server_.options.frameBound));
        }
        frameTimed_ = !input_.empty();
    }

    // None of these errors ends the connection. Service-only messages are rejected, a hello goes
    // to Greet at any time, anything else before the welcome is refused, and a StartTest from a
    // watcher is refused. Only what passes all checks reaches the handler, and its replies go back
    // to this client in order.
    void Handle(const Message& message) {
        if (!IsClientMessage(message)) {
            Send(Error{ErrorCode::OutOfOrder,
                       "a " + std::string(MessageType(message)) + " comes from the service"});
        } else if (const auto* hello = std::get_if<Hello>(&message)) {
            Greet(*hello);
        } else if (!welcomed_) {
            Send(Error{ErrorCode::OutOfOrder, "hello comes first"});
        } else if (std::holds_alternative<StartTest>(message) &&
                   identity_.role != ClientRole::Drive) {
            Send(Error{ErrorCode::NotDriver, "only the driving client may start a test"});
        } else {
            for (const Message& reply : server_.handler.RequestReceived(identity_, message)) {
                Send(reply);
            }
        }
    }

    // A repeated hello and a taken drive get an error but keep the connection, so the client may
    // say hello again, for example to watch; the hello bound keeps running meanwhile. A wrong
    // version refuses the client and closes the connection.
    void Greet(const Hello& hello) {
        if (welcomed_) {
            Send(Error{ErrorCode::OutOfOrder, "hello was said already"});
            return;
        }
        if (hello.version != kProtocolVersion) {
            Refuse(ErrorCode::Version,
                   "this service speaks version " + std::to_string(kProtocolVersion) +
                       " of the protocol, not " + std::to_string(hello.version));
            return;
        }
        // One driver at a time: the seat is the server's driver id, set here and cleared by
        // Forget. The error names the current driver's account.
        if (hello.wants == ClientRole::Drive && server_.driver != 0) {
            const auto driver = server_.connections.find(server_.driver);
            Send(Error{ErrorCode::DriveTaken, DescribeAccount(driver->second->Identity().account) +
                                                  " drives the station"});
            return;
        }
        // Read now that the client has written: a pipe's client can be identified only then.
        std::string error;
        // An account that cannot be read closes the connection without sending an error frame.
        if (!ReadPeerAccount(stream_, identity_.account, error)) {
            Close(error);
            return;
        }
        // The identity is complete before the welcome and before ClientWelcomed. The Welcome is
        // queued ahead of the handler's first messages, so the client reads it first.
        welcomed_ = true;
        identity_.role = hello.wants;
        identity_.client = hello.client;
        if (hello.wants == ClientRole::Drive) {
            server_.driver = identity_.id;
        }
        DisarmReadTimer();
        Send(Welcome{kProtocolVersion, server_.options.service, identity_.account, identity_.role});
        for (const Message& first : server_.handler.ClientWelcomed(identity_)) {
            Send(first);
        }
    }

    // The front frame stays in the queue, and in queuedBytes_, until Written runs, which keeps its
    // buffer alive for async_write. A client that takes no frame within writeBound is dropped by
    // the timer.
    void WriteNext() {
        const uint64_t generation = ++writeGeneration_;
        writeTimer_.expires_after(server_.options.writeBound);
        writeTimer_.async_wait(
            [self = shared_from_this(), generation](const asio::error_code& error) {
                if (!error && generation == self->writeGeneration_) {
                    self->Close("dropped: a frame was not taken within " +
                                Milliseconds(self->server_.options.writeBound));
                }
            });
        asio::async_write(stream_, asio::buffer(*queue_.front()),
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              self->Written(error);
                          });
    }

    // On success the front frame's size is released and the next frame is written. A refused
    // connection closes once its queue is empty, which is how Refuse's error reaches the client
    // before the close.
    void Written(const asio::error_code& error) {
        if (closed_) {
            return;
        }
        ++writeGeneration_;
        writeTimer_.cancel();
        if (error) {
            Close("write failed: " + error.message());
            return;
        }
        queuedBytes_ -= queue_.front()->size();
        queue_.pop_front();
        if (!queue_.empty()) {
            WriteNext();
        } else if (closing_) {
            Close(closeReason_);
        }
    }

    Server& server_;
    LocalStream stream_;
    asio::steady_timer readTimer_;
    asio::steady_timer writeTimer_;
    ClientIdentity identity_;
    bool welcomed_ = false;
    bool closing_ = false;  // refused: nothing more is read, the queue is written out
    bool closed_ = false;
    std::string closeReason_;
    // A timer's wait whose generation is no longer current was cancelled or replaced.
    uint64_t readGeneration_ = 0;
    uint64_t writeGeneration_ = 0;
    // Whether the read timer currently runs for a partial frame received after the welcome.
    bool frameTimed_ = false;
    std::array<char, 16 * 1024> chunk_{};
    // Received bytes not yet consumed as whole frames.
    std::string input_;
    std::deque<Frame> queue_;
    // Sum of the sizes in queue_, including the frame being written; this is what maxQueuedBytes
    // bounds.
    std::size_t queuedBytes_ = 0;
};

}  // namespace

struct ServiceServer::Impl : Server {
    using Server::Server;
};

// One accept is pending at a time, re-armed after each client. An aborted accept or a closed
// listener ends the loop, which is how Stop stops accepting. Any other error retries after a 100
// ms pause, which Stop can cancel.
void Server::Accept() {
    listener.AsyncAccept([this](const asio::error_code& error, LocalStream stream) {
        if (error == asio::error::operation_aborted || !listener.IsOpen()) {
            return;
        }
        if (error) {
            // Out of descriptors, most likely: give the clients a moment to leave.
            acceptPause.expires_after(std::chrono::milliseconds(100));
            acceptPause.async_wait([this](const asio::error_code& paused) {
                if (!paused) {
                    Accept();
                }
            });
            return;
        }
        Admit(std::move(stream));
        Accept();
    });
}

// Above the limit, a client gets a Refused error written at once and is closed. It never becomes a
// Connection and takes no id; with the default of 32, the 33rd simultaneous client is turned away.
void Server::Admit(LocalStream stream) {
    if (connections.size() >= options.maxClients) {
        if (const Frame frame = Framed(Error{
                ErrorCode::Refused,
                "the service has " + std::to_string(options.maxClients) + " clients already"})) {
            WriteAtOnce(stream, *frame);
        }
        CloseLocal(stream);
        return;
    }
    const uint64_t id = ++lastId;
    auto connection = std::make_shared<Connection>(*this, std::move(stream), id);
    connections.emplace(id, connection);
    connection->Begin();
}

// An id that is no longer in the map is ignored. The driver seat is freed when its holder leaves,
// and ClientLeft runs only for welcomed clients, after they are out of the map.
void Server::Forget(Connection& connection, const std::string& why) {
    const auto found = connections.find(connection.Identity().id);
    if (found == connections.end()) {
        return;
    }
    // Keeps the connection alive until this call returns.
    const std::shared_ptr<Connection> leaving = found->second;
    connections.erase(found);
    if (driver == leaving->Identity().id) {
        driver = 0;
    }
    if (leaving->Welcomed()) {
        handler.ClientLeft(leaving->Identity(), why);
    }
}

ServiceServer::ServiceServer(ServiceHandler& handler) : impl_(std::make_unique<Impl>(handler)) {}

ServiceServer::~ServiceServer() {
    Stop();
}

// A second Start fails without touching the running server. Options are stored only once the
// listener is open. Accept is queued before the thread starts, so io.run has work from the first
// moment.
bool ServiceServer::Start(const ServerOptions& options, std::string& error) {
    Impl& impl = *impl_;
    if (impl.started) {
        error = "the service's socket is open already";
        return false;
    }
    if (!impl.listener.Open(options, error)) {
        return false;
    }
    impl.options = options;
    impl.started = true;
    impl.Accept();
    // The thread holds impl by reference; Impl lives as long as the ServiceServer, whose
    // destructor joins the thread through Stop.
    impl.thread = std::thread([&impl] { impl.io.run(); });
    return true;
}

// The shutdown is posted so that connections are closed on their own thread. Once the aborted
// operations' handlers have run, io.run runs out of work and the join returns. The socket file is
// removed only after the join; a second Stop returns at once because the thread is no longer
// joinable.
void ServiceServer::Stop() {
    Impl& impl = *impl_;
    if (!impl.started || !impl.thread.joinable()) {
        return;
    }
    asio::post(impl.io, [&impl] {
        impl.listener.Close();
        impl.acceptPause.cancel();
        // Close erases the entry through Forget, so the loop keeps taking the first one; the local
        // pointer keeps it alive across the erase.
        while (!impl.connections.empty()) {
            const std::shared_ptr<Connection> connection = impl.connections.begin()->second;
            connection->Close("the service stops");
        }
    });
    impl.thread.join();
    impl.listener.Remove();
}

// Encoding happens on the caller's thread, so an oversized message is refused before anything is
// posted. alongside runs in the same posted step as the enqueueing, so no welcome can fall between
// the two.
bool ServiceServer::Broadcast(const Message& message, std::function<void()> alongside) {
    const Frame frame = Framed(message);
    if (!frame) {
        return false;
    }
    asio::post(impl_->io, [&impl = *impl_, frame, alongside = std::move(alongside)] {
        if (alongside) {
            alongside();
        }
        // A client dropped for its queue leaves the map meanwhile.
        std::vector<std::shared_ptr<Connection>> welcomed;
        for (const auto& [id, connection] : impl.connections) {
            if (connection->Welcomed()) {
                welcomed.push_back(connection);
            }
        }
        for (const std::shared_ptr<Connection>& connection : welcomed) {
            connection->Enqueue(frame);
        }
    });
    return true;
}

// An id that is unknown, already gone or not yet welcomed is ignored; false comes only from
// encoding.
bool ServiceServer::SendTo(uint64_t client, const Message& message) {
    const Frame frame = Framed(message);
    if (!frame) {
        return false;
    }
    asio::post(impl_->io, [&impl = *impl_, client, frame] {
        const auto found = impl.connections.find(client);
        if (found != impl.connections.end() && found->second->Welcomed()) {
            // Held here: a client dropped for its queue leaves the map meanwhile.
            const std::shared_ptr<Connection> connection = found->second;
            connection->Enqueue(frame);
        }
    });
    return true;
}
