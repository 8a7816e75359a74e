#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The few stream-socket calls the TCP board and panelix-sim's server make, over the platform's
// sockets: POSIX on Linux, Winsock on Windows (started once per process by the first call that
// needs it, and left to the process's end). Every socket is non-blocking and not inherited by
// child processes: only WaitSockets and SendAll wait, each for at most its bound. Error codes
// are the platform's own (errno, WSAGetLastError()), and SystemErrorText says what they mean.

struct SocketWait;
class SocketWaker;

// An IPv4 or IPv6 address with its port, as the system resolved it.
struct SocketAddress {
    std::array<uint8_t, 128> bytes{};  // the system's socket address, any family
    uint32_t length = 0;               // 0: no address
};

// The outcome of one call on a non-blocking socket.
enum class SocketStatus {
    Done,        // bytes moved, connected, or a connection accepted
    WouldBlock,  // nothing now (a connect: still under way); wait and call again
    Closed,      // Receive: the peer closed its side; nothing more comes
    Failed,      // the call or the connection failed; the error code says why
};

// Resolves a host (a name or a numeric address) and port to the first address the system
// gives; passive: an address to listen on. False with a one-line reason in error.
bool ResolveSocketAddress(const std::string& host, uint16_t port, bool passive,
                          SocketAddress& address, std::string& error);

// "HOST:PORT" with a numeric host, an IPv6 host in brackets; "?" when the system cannot say.
std::string SocketAddressText(const SocketAddress& address);
// The port of an IPv4 or IPv6 address; 0 for no address.
uint16_t SocketAddressPort(const SocketAddress& address);

// A TCP socket, closed when its owner goes. Moves, never copies. A call on one socket must not
// run while another thread closes or moves it.
class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A new socket for the address's family; invalid, with the code in error, on failure.
    static Socket Open(const SocketAddress& family, int& error);

    bool Valid() const;
    void Close();

    // Done: connected at once. WouldBlock: under way; once a wait finds the socket writable,
    // FinishConnect tells the outcome. Failed: refused at once.
    SocketStatus Connect(const SocketAddress& address, int& error);
    SocketStatus FinishConnect(int& error);

    // Binds (a port in its lingering close state does not stand in the way; a port another
    // socket listens on does) and listens. False with the code in error.
    bool Listen(const SocketAddress& address, int backlog, int& error);
    // Done: accepted holds the new connection (non-blocking too) and peer its address.
    // WouldBlock: nobody is waiting to be accepted.
    SocketStatus Accept(Socket& accepted, SocketAddress& peer, int& error);
    // The address bound, with the port the system picked for port 0.
    SocketAddress LocalAddress() const;

    // Done with sent > 0, WouldBlock with sent 0, or Failed. Never raises a signal.
    SocketStatus Send(const uint8_t* data, size_t length, size_t& sent, int& error);
    // Sends every byte, waiting for room at most timeoutMs in all. False when the time ran out
    // or the connection failed (how much went is then unknown).
    bool SendAll(const uint8_t* data, size_t length, int timeoutMs);
    // Done with received > 0, WouldBlock, Closed or Failed.
    SocketStatus Receive(uint8_t* buffer, size_t capacity, size_t& received, int& error);

    // Ends the sending direction (the peer reads the end of the stream), or both.
    void Shutdown(bool bothWays);

    // Sends small writes at once instead of gathering them.
    void SetNoDelay();
    // Probes an idle connection, so that a peer that vanished without closing shows as a
    // failure after about idleS + intervalS * count seconds (where the system lets the count
    // be set; otherwise its own count).
    void SetKeepAlive(int idleS, int intervalS, int count);

private:
    friend void WaitSockets(std::span<SocketWait> waits, SocketWaker* waker, int timeoutMs);
    explicit Socket(intptr_t native) : native_(native) {}

    intptr_t native_ = -1;
};

// Ends a WaitSockets early from any thread. A wake-up that comes while nobody waits ends the
// next wait at once; several count as one.
class SocketWaker {
public:
    // Null with a one-line reason in error when the system cannot provide one.
    static std::unique_ptr<SocketWaker> Create(std::string& error);
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    void Wake();

private:
    friend void WaitSockets(std::span<SocketWait> waits, SocketWaker* waker, int timeoutMs);
    SocketWaker() = default;
    // Drains the wake-ups that ended a wait.
    void Clear();

    // Linux: a pipe's two ends. Windows: one loopback datagram socket that sends to itself.
    intptr_t receiving_ = -1;
    intptr_t sending_ = -1;
};

// What one socket is waited for, and what the wait found.
struct SocketWait {
    const Socket* socket = nullptr;
    bool read = false;
    bool write = false;
    // Data, the peer's close or a failure to Receive; on a listener, a connection to Accept.
    bool readable = false;
    // Room to Send; on a connecting socket, the connect's end, whichever way it went.
    bool writable = false;
};

// Waits at most timeoutMs (0: only looks) until one of the sockets is ready as asked or the
// waker (null: none) is woken, and sets what it found; takes the wake-ups it was woken by. May
// end early with nothing found (a signal, for instance): callers look at their state again.
void WaitSockets(std::span<SocketWait> waits, SocketWaker* waker, int timeoutMs);
