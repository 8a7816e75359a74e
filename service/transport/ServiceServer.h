#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/protocol/Messages.h"

// The service's end of the local socket or pipe: it accepts clients, learns each one's account
// from the system, greets them, keeps one driver at a time, and hands what they ask for to a
// ServiceHandler. A client that breaks the format, stops reading or stalls loses its
// connection; the service and the other clients go on.

struct ServerOptions {
    // Linux: the socket file, in a folder of the service's own. Windows: the pipe's name,
    // \\.\pipe\..., which nobody may hold before the service.
    std::filesystem::path socketPath;
    unsigned socketMode = 0660;  // Linux: who may connect, the file's owner and group
    // Windows: the local group whose accounts may connect (read and write); empty: the
    // built-in Users. The system, the administrators and the service's account have full
    // access, nobody else any.
    std::string operators;
    std::string service;          // the program and its version, sent in the welcome
    std::size_t maxClients = 32;  // more connections are told so and closed at once
    // A client's frames not yet written (the one being written included). A client that
    // lets more wait is dropped.
    std::size_t maxQueuedBytes = 4 * 1024 * 1024;
    std::chrono::milliseconds helloBound{5000};  // from connecting to a hello the service took
    std::chrono::milliseconds frameBound{5000};  // from a frame's first byte to its last
    std::chrono::milliseconds writeBound{2000};  // for one frame to be written to the client
};

// A welcomed client as the service knows it.
struct ClientIdentity {
    uint64_t id = 0;      // this connection's number, never reused while the server runs
    PeerAccount account;  // from the kernel
    ClientRole role = ClientRole::Watch;
    std::string client;  // what the client calls itself (its hello); for the log only
};

// What the service does with its clients. Every call is made on the server's thread, one at a
// time, and should return promptly: while it runs no client is served. The messages returned
// go to that client only, in order; events for everyone go through ServiceServer::Broadcast.
// A message that EncodeFrame refuses goes to nobody.
class ServiceHandler {
public:
    virtual ~ServiceHandler() = default;

    // A client was welcomed; what it should see first (the station's state).
    virtual std::vector<Message> ClientWelcomed(const ClientIdentity& client) = 0;
    // A start-test (from the driver only) or a sign-in (from any welcomed client).
    virtual std::vector<Message> RequestReceived(const ClientIdentity& client,
                                                 const Message& request) = 0;
    // A welcomed client's connection ended: it closed, broke the format, stopped reading or
    // stalled, or the server stops; why says which. A driver's leaving frees the drive.
    virtual void ClientLeft(const ClientIdentity& client, const std::string& why) = 0;
};

class ServiceServer {
public:
    // handler outlives the server.
    explicit ServiceServer(ServiceHandler& handler);
    ~ServiceServer();
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Makes the socket file (a stale one nobody listens on is replaced), gives it its mode,
    // listens and starts the server's thread. False with the reason, naming the path; nothing
    // is left running then. Once per server.
    bool Start(const ServerOptions& options, std::string& error);

    // Ends every connection (ClientLeft for each welcomed client), removes the socket file
    // when it is still this server's, and joins the thread. Never from a handler's call.
    void Stop();

    // Sends message to every welcomed client, in the order of the calls. Any thread; never
    // blocks. False when the message is over the frame bound (sent to nobody). alongside, when
    // given, runs on the server's thread as the message goes out: what it keeps for the next
    // welcome is then exactly what the clients welcomed before did not get from it.
    bool Broadcast(const Message& message, std::function<void()> alongside = {});
    // Sends message to one welcomed client, if it is still connected. Any thread; never
    // blocks. False when the message is over the frame bound.
    bool SendTo(uint64_t client, const Message& message);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
