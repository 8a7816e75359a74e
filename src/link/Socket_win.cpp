/*
 * Wraps Winsock for the link layer: it resolves and prints socket addresses, provides a
 * non-blocking TCP socket type, provides a UDP socket that sends datagrams to itself as a wake-up,
 * and provides a select-based wait over both. Calls that resolve names or create sockets go
 * through StartWinsock first, so no separate start-up call is needed. Socket methods report
 * WouldBlock instead of waiting, and a caller uses WaitSockets to learn when to try again. The
 * caller passes its SocketWaker so another thread can cut that wait short. Handles are kept as
 * intptr_t inside the shared types and cast back to SOCKET at each call.
 */
#include "link/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/SystemError.h"

namespace {

// Where the system lets the probe count be set (Windows 10 1703 and later); not yet named
// by every SDK's headers.
constexpr int kTcpKeepCount = 16;

// Converts the integer kept in Socket and SocketWaker back to the Winsock handle; Stored below is
// its inverse, so INVALID_SOCKET round-trips as the invalid marker.
SOCKET Native(intptr_t native) {
    return static_cast<SOCKET>(native);
}

intptr_t Stored(SOCKET socket) {
    return static_cast<intptr_t>(socket);
}

// Views the raw bytes of a SocketAddress as a sockaddr; the family field at its start picks IPv4
// or IPv6 for the calls that read it.
const sockaddr* Address(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.bytes.data());
}

// Winsock once per process; its code, 0 when started. Never cleaned up: threads of other
// objects may use sockets until the process ends, which releases it.
int StartWinsock() {
    // The lambda runs once even with concurrent first callers, since function-local static
    // initialisation is thread-safe, so every later call returns the same result, a failure code
    // included, without retrying.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return started;
}

// Converts UTF-8 to UTF-16 in two passes: the first call, with no buffer, returns the needed
// length, and the second fills a string of exactly that size. Because an explicit byte count is
// passed, no terminating null is counted or written; a length of 0 or less gives an empty result.
std::wstring Wide(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// Same two-pass conversion back to UTF-8; callers pass the count without the terminator, so the
// result holds no trailing null.
std::string Utf8(const wchar_t* text, size_t count) {
    const int wideLength = static_cast<int>(count);
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wideLength, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// Clears the inherit flag so a child process started later does not receive the socket; accepted
// sockets are not created with WSA_FLAG_NO_HANDLE_INHERIT as Open's are.
void KeepFromChildren(SOCKET socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// FIONBIO with a nonzero value switches the socket to non-blocking, which the WouldBlock results
// of the methods below rely on.
bool MakeNonBlocking(SOCKET socket) {
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

// A fresh socket's failure code, the socket closed.
int FailNew(SOCKET& socket) {
    const int error = WSAGetLastError();
    closesocket(socket);
    socket = INVALID_SOCKET;
    return error;
}

}  // namespace

bool ResolveSocketAddress(const std::string& host, uint16_t port, bool passive,
                          SocketAddress& address, std::string& error) {
    if (const int started = StartWinsock(); started != 0) {
        error = SystemErrorText(started);
        return false;
    }
    ADDRINFOW hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV fits the service string, which is always the port's decimal digits, and keeps
    // service names from being looked up; AI_PASSIVE is added for addresses meant for bind.
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    ADDRINFOW* found = nullptr;
    const int resolved =
        GetAddrInfoW(Wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
    // Only the first result is used. A result larger than SocketAddress's buffer is refused rather
    // than truncated, and when resolution succeeded but gave nothing usable, the error text is
    // just no address.
    if (resolved != 0 || found == nullptr || found->ai_addrlen > address.bytes.size()) {
        error = resolved != 0 ? SystemErrorText(resolved) : "no address";
        if (found != nullptr) {
            FreeAddrInfoW(found);
        }
        return false;
    }
    // Copies the sockaddr bytes and their length, which later calls pass back to connect, bind or
    // getnameinfo.
    std::memcpy(address.bytes.data(), found->ai_addr, found->ai_addrlen);
    address.length = static_cast<uint32_t>(found->ai_addrlen);
    FreeAddrInfoW(found);
    return true;
}

std::string SocketAddressText(const SocketAddress& address) {
    // Buffers are sized to the maximum host and service lengths; the C strings taken from them
    // below stop at the first null, leaving the unused tail out.
    std::wstring host(NI_MAXHOST, L'\0');
    std::wstring service(NI_MAXSERV, L'\0');
    // The numeric flags keep the text free of DNS lookups; an empty address, a failed Winsock
    // start or a failed conversion all give ?.
    if (address.length == 0 || StartWinsock() != 0 ||
        GetNameInfoW(Address(address), static_cast<socklen_t>(address.length), host.data(),
                     static_cast<DWORD>(host.size()), service.data(),
                     static_cast<DWORD>(service.size()), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const std::string hostText = Utf8(host.c_str(), wcslen(host.c_str()));
    const std::string serviceText = Utf8(service.c_str(), wcslen(service.c_str()));
    const bool v6 = hostText.find(':') != std::string::npos;
    return (v6 ? "[" + hostText + "]" : hostText) + ":" + serviceText;
}

// Only the family of the address is read. The socket is created for TCP, overlapped-capable and
// not inheritable, then made non-blocking.
Socket Socket::Open(const SocketAddress& family, int& error) {
    error = StartWinsock();
    if (error != 0) {
        return Socket();
    }
    SOCKET socket = WSASocketW(Address(family)->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        error = WSAGetLastError();
        return Socket();
    }
    // On failure FailNew leaves socket as INVALID_SOCKET, so the Socket returned is invalid and
    // error holds the code.
    if (!MakeNonBlocking(socket)) {
        error = FailNew(socket);
    }
    return Socket(Stored(socket));
}

bool Socket::Valid() const {
    return Native(native_) != INVALID_SOCKET;
}

void Socket::Close() {
    if (Valid()) {
        closesocket(Native(native_));
        native_ = Stored(INVALID_SOCKET);
    }
}

SocketStatus Socket::Connect(const SocketAddress& address, int& error) {
    // On a non-blocking socket, a connect still in progress reports WSAEWOULDBLOCK; the caller
    // then waits for writability and calls FinishConnect.
    if (connect(Native(native_), Address(address), static_cast<int>(address.length)) == 0) {
        return SocketStatus::Done;
    }
    error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? SocketStatus::WouldBlock : SocketStatus::Failed;
}

SocketStatus Socket::FinishConnect(int& error) {
    // SO_ERROR holds the pending connect's outcome, 0 once it succeeded; if the option itself
    // cannot be read, the getsockopt error is used instead.
    error = 0;
    int length = sizeof error;
    if (getsockopt(Native(native_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0) {
        error = WSAGetLastError();
    }
    // These three codes mean the connect is still running, so the caller keeps waiting.
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEALREADY) {
        return SocketStatus::WouldBlock;
    }
    return error == 0 ? SocketStatus::Done : SocketStatus::Failed;
}

bool Socket::Listen(const SocketAddress& address, int backlog, int& error) {
    // Windows lets another program take over a port with SO_REUSEADDR; this forbids it, and a
    // connection lingering in its close does not stand in the way there anyway.
    const BOOL on = TRUE;
    // The calls run in order and stop at the first failure, whose code WSAGetLastError then gives.
    if (setsockopt(Native(native_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
        bind(Native(native_), Address(address), static_cast<int>(address.length)) == 0 &&
        listen(Native(native_), backlog) == 0) {
        return true;
    }
    error = WSAGetLastError();
    return false;
}

SocketStatus Socket::Accept(Socket& accepted, SocketAddress& peer, int& error) {
    for (;;) {
        // Reset for every attempt, because accept overwrites it with the peer's actual address
        // length.
        int length = static_cast<int>(peer.bytes.size());
        SOCKET socket =
            accept(Native(native_), reinterpret_cast<sockaddr*>(peer.bytes.data()), &length);
        if (socket != INVALID_SOCKET) {
            peer.length = static_cast<uint32_t>(length);
            KeepFromChildren(socket);
            if (!MakeNonBlocking(socket)) {
                error = FailNew(socket);
                return SocketStatus::Failed;
            }
            accepted = Socket(Stored(socket));
            return SocketStatus::Done;
        }
        error = WSAGetLastError();
        // A connection that went before it was taken is nobody waiting.
        if (error == WSAECONNRESET) {
            continue;
        }
        // WSAEWOULDBLOCK means no connection is queued; any other code ends the accept with
        // Failed.
        return error == WSAEWOULDBLOCK ? SocketStatus::WouldBlock : SocketStatus::Failed;
    }
}

SocketAddress Socket::LocalAddress() const {
    // If getsockname fails, length keeps the SocketAddress default.
    SocketAddress bound;
    int length = static_cast<int>(bound.bytes.size());
    if (getsockname(Native(native_), reinterpret_cast<sockaddr*>(bound.bytes.data()), &length) ==
        0) {
        bound.length = static_cast<uint32_t>(length);
    }
    return bound;
}

SocketStatus Socket::Send(const uint8_t* data, size_t length, size_t& sent, int& error) {
    sent = 0;
    // The request is capped at INT_MAX because send takes an int; sent tells the caller how much
    // was taken so the rest can be sent later.
    const int result = send(Native(native_), reinterpret_cast<const char*>(data),
                            static_cast<int>(std::min<size_t>(length, INT_MAX)), 0);
    if (result != SOCKET_ERROR) {
        sent = static_cast<size_t>(result);
        // A zero-byte send of nonempty data counts as WouldBlock, so callers do not spin on it; an
        // empty buffer counts as Done.
        return sent > 0 || length == 0 ? SocketStatus::Done : SocketStatus::WouldBlock;
    }
    error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? SocketStatus::WouldBlock : SocketStatus::Failed;
}

SocketStatus Socket::Receive(uint8_t* buffer, size_t capacity, size_t& received, int& error) {
    received = 0;
    const int result = recv(Native(native_), reinterpret_cast<char*>(buffer),
                            static_cast<int>(std::min<size_t>(capacity, INT_MAX)), 0);
    // A positive count is data, 0 is the peer's orderly close, and SOCKET_ERROR is split into
    // WouldBlock and Failed.
    if (result > 0) {
        received = static_cast<size_t>(result);
        return SocketStatus::Done;
    }
    if (result == 0) {
        return SocketStatus::Closed;
    }
    error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? SocketStatus::WouldBlock : SocketStatus::Failed;
}

void Socket::Shutdown(bool bothWays) {
    // SD_SEND only ends this side's sending, so data can still arrive; SD_BOTH ends both
    // directions. The result is not checked.
    shutdown(Native(native_), bothWays ? SD_BOTH : SD_SEND);
}

void Socket::SetNoDelay() {
    const BOOL on = TRUE;
    setsockopt(Native(native_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

void Socket::SetKeepAlive(int idleS, int intervalS, int count) {
    // SIO_KEEPALIVE_VALS takes on/off, idle time and interval, the last two in milliseconds, so an
    // idle of 2 s becomes 2000.
    tcp_keepalive values{1, static_cast<ULONG>(idleS) * 1000, static_cast<ULONG>(intervalS) * 1000};
    DWORD returned = 0;
    WSAIoctl(Native(native_), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
             nullptr, nullptr);
    // The probe count is set separately; if the system rejects the option, the result is ignored
    // and nothing else changes.
    setsockopt(Native(native_), IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&count),
               sizeof count);
}

std::unique_ptr<SocketWaker> SocketWaker::Create(std::string& error) {
    if (const int started = StartWinsock(); started != 0) {
        error = SystemErrorText(started);
        return nullptr;
    }
    // Winsock waits on sockets only, so the wake-up is a datagram the socket sends itself.
    SOCKET socket = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        error = SystemErrorText(WSAGetLastError());
        return nullptr;
    }
    // Binding to loopback with port 0 lets the system pick a free port. getsockname reads that
    // port back, and connect then fixes the socket's peer as itself, so a plain send reaches its
    // own receive queue.
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof loopback;
    if (bind(socket, reinterpret_cast<sockaddr*>(&loopback), length) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&loopback), &length) != 0 ||
        connect(socket, reinterpret_cast<sockaddr*>(&loopback), length) != 0 ||
        !MakeNonBlocking(socket)) {
        error = SystemErrorText(FailNew(socket));
        return nullptr;
    }
    // Both fields hold the same socket, so the destructor closes it once through receiving_.
    std::unique_ptr<SocketWaker> waker(new SocketWaker);
    waker->receiving_ = Stored(socket);
    waker->sending_ = Stored(socket);
    return waker;
}

SocketWaker::~SocketWaker() {
    closesocket(Native(receiving_));
}

void SocketWaker::Wake() {
    // The byte's value carries no meaning; only its arrival makes the socket readable.
    const char byte = 0;
    // A full queue already holds a wake-up.
    send(Native(sending_), &byte, 1, 0);
}

// Reads until recv stops returning data on the non-blocking socket, so all wake-ups sent so far
// collapse into one.
void SocketWaker::Clear() {
    std::array<char, 64> bytes{};
    while (recv(Native(receiving_), bytes.data(), static_cast<int>(bytes.size()), 0) > 0) {
    }
}

void WaitSockets(std::span<SocketWait> waits, SocketWaker* waker, int timeoutMs) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    // Each SocketWait asks for reading, writing or both; a socket asking for neither is left out
    // of every set.
    for (const SocketWait& wait : waits) {
        const SOCKET socket = Native(wait.socket->native_);
        if (wait.read) {
            FD_SET(socket, &readable);
        }
        if (wait.write) {
            FD_SET(socket, &writable);
        }
        // A connect that failed shows only here.
        if (wait.read || wait.write) {
            FD_SET(socket, &failed);
        }
    }
    // The waker's socket joins the read set, so a Wake from another thread ends select early.
    if (waker != nullptr) {
        FD_SET(Native(waker->receiving_), &readable);
    }
    // Negative timeouts are treated as 0, a poll.
    const int ms = std::max(timeoutMs, 0);
    if (readable.fd_count + writable.fd_count == 0) {
        // select refuses empty sets at once.
        Sleep(static_cast<DWORD>(ms));
    } else {
        // Splits ms into seconds and microseconds: 1500 ms gives 1 s and 500000 us.
        timeval timeout{ms / 1000, (ms % 1000) * 1000};
        // On timeout or error all sets are cleared, so every wait reports neither readable nor
        // writable.
        if (select(0, &readable, &writable, &failed, &timeout) <= 0) {
            FD_ZERO(&readable);
            FD_ZERO(&writable);
            FD_ZERO(&failed);
        }
    }
    for (SocketWait& wait : waits) {
        const SOCKET socket = Native(wait.socket->native_);
        // A socket in the failure set is reported as ready for whatever it asked for, so the
        // caller's next call meets the error itself.
        const bool broke = FD_ISSET(socket, &failed) != 0;
        wait.readable = wait.read && (FD_ISSET(socket, &readable) || broke);
        wait.writable = wait.write && (FD_ISSET(socket, &writable) || broke);
    }
    // The wake-ups are drained after every wait so the next wait does not return at once.
    if (waker != nullptr) {
        waker->Clear();
    }
}
