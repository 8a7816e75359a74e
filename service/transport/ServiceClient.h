#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "service/protocol/Messages.h"

// A client's end of the service's local socket: connect, send and receive whole messages,
// each call waiting at most its bound on the calling thread. One thread uses a client at a
// time, but for Wake. After a failure (a bound passed mid-frame, a broken frame, the service gone)
// the connection is closed and every later call fails until Connect.
class ServiceClient {
public:
    ServiceClient();
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // False with the reason, naming the socket, when nothing accepts there within bound.
    bool Connect(const std::filesystem::path& socket, std::chrono::milliseconds bound,
                 std::string& error);

    // Connects, says hello and waits for the welcome, all within bound. False with the
    // reason: the service's error (drive taken, version) in its own words, or the failure.
    bool Greet(const std::filesystem::path& socket, const Hello& hello, Welcome& welcome,
               std::chrono::milliseconds bound, std::string& error);

    // Writes one message whole within bound. False with the reason: over the frame bound
    // (nothing sent, the connection stays), or the connection failed or stalled (closed).
    bool Send(const Message& message, std::chrono::milliseconds bound, std::string& error);

    enum class Received {
        Message,   // message holds the next message
        TimedOut,  // nothing whole came within the bound; call again
        Closed,    // the service ended the connection between messages
        Failed,    // the connection broke, mid-frame or with a frame that is not a message
    };
    // Waits at most bound for the next message. error says why on Closed and Failed.
    Received Receive(Message& message, std::chrono::milliseconds bound, std::string& error);

    void Close();

    // Any thread: a Receive under way returns TimedOut at once, or, when none is, the next
    // one does; so a thread that waits for the service's messages can be given something to
    // send without waiting for its bound.
    void Wake();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
