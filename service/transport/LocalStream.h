#pragma once

// The platform's part of the local API under asio: a Unix domain socket on Linux, a named
// pipe on Windows. ServiceServer and ServiceClient are the same code over either.

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "service/transport/ServiceServer.h"

#ifdef _WIN32
using LocalStream = asio::windows::stream_handle;
#else
using LocalStream = asio::local::stream_protocol::socket;
#endif

// The service's listening end: the socket file, or the pipe's instances. Its calls are made
// on the thread of the io_context it was made with, Open and Remove excepted.
class LocalListener {
public:
    explicit LocalListener(asio::io_context& io);
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Makes the socket file (a stale one nobody listens on is replaced) or the pipe's first
    // instance (refused when any process holds the name) with the access options give.
    // False with the reason, naming the path or pipe.
    bool Open(const ServerOptions& options, std::string& error);

    using Accepted = std::function<void(const asio::error_code&, LocalStream)>;
    // The next client; call again for the one after. operation_aborted once closed.
    void AsyncAccept(Accepted accepted);

    bool IsOpen() const;
    // Takes no more clients.
    void Close();
    // Once the io_context has stopped: removes the socket file when it is still this one's.
    void Remove();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Connects stream to the service at address (a socket's path, a pipe's name) by deadline,
// running io; operation_aborted when the deadline passed.
asio::error_code ConnectLocal(asio::io_context& io, LocalStream& stream,
                              const std::filesystem::path& address,
                              std::chrono::steady_clock::time_point deadline);

// Writes a small frame now or not at all (a client refused as it connects).
void WriteAtOnce(LocalStream& stream, const std::string& bytes);

// Ends the connection: the peer reads what was written, then the end.
void CloseLocal(LocalStream& stream);

// The peer ended the connection (a socket's end of file, a pipe's broken pipe).
bool IsEndOfStream(const asio::error_code& error);
