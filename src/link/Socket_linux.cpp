/*
 * The POSIX socket layer: native_ holds the file descriptor, -1 when closed. Sockets are made
 * non-blocking and close-on-exec, calls retry on EINTR, and errno is turned into a SocketStatus.
 * WaitSockets rests on poll, with a pipe as the waker.
 */
#include "link/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/SystemError.h"

namespace {

int Fd(intptr_t native) {
    return static_cast<int>(native);
}

const sockaddr* Address(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.bytes.data());
}

// Both codes are checked, as POSIX lets them differ.
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

// AI_NUMERICSERV because the port is passed as decimal text. Only the first result is kept; one
// longer than bytes fails with "no address", and EAI_SYSTEM takes its text from errno.
bool ResolveSocketAddress(const std::string& host, uint16_t port, bool passive,
                          SocketAddress& address, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0 || found == nullptr || found->ai_addrlen > address.bytes.size()) {
        error = resolved == EAI_SYSTEM ? SystemErrorText(errno)
                : resolved != 0        ? std::string(::gai_strerror(resolved))
                                       : "no address";
        if (found != nullptr) {
            ::freeaddrinfo(found);
        }
        return false;
    }
    std::memcpy(address.bytes.data(), found->ai_addr, found->ai_addrlen);
    address.length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

std::string SocketAddressText(const SocketAddress& address) {
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (address.length == 0 ||
        ::getnameinfo(Address(address), address.length, host.data(), host.size(), service.data(),
                      service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const std::string hostText = host.data();
    // A colon in the numeric host means IPv6: "::1" with port 80 gives "[::1]:80".
    const bool v6 = hostText.find(':') != std::string::npos;
    return (v6 ? "[" + hostText + "]" : hostText) + ":" + service.data();
}

Socket Socket::Open(const SocketAddress& family, int& error) {
    const int fd =
        ::socket(Address(family)->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A failed socket() keeps fd -1, so the returned Socket is invalid.
    error = fd < 0 ? errno : 0;
    return Socket(fd);
}

bool Socket::Valid() const {
    return native_ >= 0;
}

void Socket::Close() {
    if (native_ >= 0) {
        ::close(Fd(native_));
        native_ = -1;
    }
}

SocketStatus Socket::Connect(const SocketAddress& address, int& error) {
    if (::connect(Fd(native_), Address(address), address.length) == 0) {
        return SocketStatus::Done;
    }
    error = errno;
    // Interrupted, a non-blocking connect goes on in the background like one in progress.
    return error == EINPROGRESS || error == EINTR ? SocketStatus::WouldBlock : SocketStatus::Failed;
}

SocketStatus Socket::FinishConnect(int& error) {
    error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the connect's outcome, 0 once connected; when getsockopt itself fails, its
    // errno stands.
    if (::getsockopt(Fd(native_), SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
        error = errno;
    }
    if (error == EINPROGRESS || error == EALREADY) {
        return SocketStatus::WouldBlock;
    }
    return error == 0 ? SocketStatus::Done : SocketStatus::Failed;
}

bool Socket::Listen(const SocketAddress& address, int backlog, int& error) {
    const int on = 1;
    // SO_REUSEADDR lets bind take a port still in TIME_WAIT. The steps stop at the first failure,
    // whose errno is returned.
    if (::setsockopt(Fd(native_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(Fd(native_), Address(address), address.length) == 0 &&
        ::listen(Fd(native_), backlog) == 0) {
        return true;
    }
    error = errno;
    return false;
}

SocketStatus Socket::Accept(Socket& accepted, SocketAddress& peer, int& error) {
    for (;;) {
        // Reset on every retry, as accept4 overwrites it with the peer's length.
        socklen_t length = peer.bytes.size();
        const int fd = ::accept4(Fd(native_), reinterpret_cast<sockaddr*>(peer.bytes.data()),
                                 &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            peer.length = length;
            accepted = Socket(fd);
            return SocketStatus::Done;
        }
        error = errno;
        // A connection that went before it was taken is nobody waiting.
        if (error == EINTR || error == ECONNABORTED) {
            continue;
        }
        return WouldBlock(error) ? SocketStatus::WouldBlock : SocketStatus::Failed;
    }
}

SocketAddress Socket::LocalAddress() const {
    SocketAddress bound;
    socklen_t length = bound.bytes.size();
    if (::getsockname(Fd(native_), reinterpret_cast<sockaddr*>(bound.bytes.data()), &length) == 0) {
        bound.length = length;
    }
    return bound;
}

SocketStatus Socket::Send(const uint8_t* data, size_t length, size_t& sent, int& error) {
    sent = 0;
    for (;;) {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
        const ssize_t result = ::send(Fd(native_), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result >= 0) {
            sent = static_cast<size_t>(result);
            // With nothing sent, a non-empty buffer counts as WouldBlock, while an empty one
            // counts as Done.
            return sent > 0 || length == 0 ? SocketStatus::Done : SocketStatus::WouldBlock;
        }
        error = errno;
        if (error != EINTR) {
            return WouldBlock(error) ? SocketStatus::WouldBlock : SocketStatus::Failed;
        }
    }
}

SocketStatus Socket::Receive(uint8_t* buffer, size_t capacity, size_t& received, int& error) {
    received = 0;
    for (;;) {
        const ssize_t result = ::recv(Fd(native_), buffer, capacity, MSG_DONTWAIT);
        if (result > 0) {
            received = static_cast<size_t>(result);
            return SocketStatus::Done;
        }
        // recv returns 0 only for the peer's orderly close.
        if (result == 0) {
            return SocketStatus::Closed;
        }
        error = errno;
        if (error != EINTR) {
            return WouldBlock(error) ? SocketStatus::WouldBlock : SocketStatus::Failed;
        }
    }
}

void Socket::Shutdown(bool bothWays) {
    ::shutdown(Fd(native_), bothWays ? SHUT_RDWR : SHUT_WR);
}

void Socket::SetNoDelay() {
    const int on = 1;
    ::setsockopt(Fd(native_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The setsockopt results are ignored; where an option is refused, the system's value stays.
void Socket::SetKeepAlive(int idleS, int intervalS, int count) {
    const int on = 1;
    ::setsockopt(Fd(native_), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(Fd(native_), IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS);
    ::setsockopt(Fd(native_), IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS);
    ::setsockopt(Fd(native_), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

std::unique_ptr<SocketWaker> SocketWaker::Create(std::string& error) {
    int fds[2];
    // Both ends are non-blocking: Wake never blocks on a full pipe, and Clear's loop ends with
    // EAGAIN once the pipe is empty.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = SystemErrorText(errno);
        return nullptr;
    }
    std::unique_ptr<SocketWaker> waker(new SocketWaker);
    waker->receiving_ = fds[0];
    waker->sending_ = fds[1];
    return waker;
}

SocketWaker::~SocketWaker() {
    ::close(Fd(receiving_));
    ::close(Fd(sending_));
}

void SocketWaker::Wake() {
    const uint8_t byte = 0;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(Fd(sending_), &byte, 1);
}

void SocketWaker::Clear() {
    std::array<uint8_t, 64> bytes{};
    while (::read(Fd(receiving_), bytes.data(), bytes.size()) > 0) {
    }
}

void WaitSockets(std::span<SocketWait> waits, SocketWaker* waker, int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(waits.size() + 1);
    for (const SocketWait& wait : waits) {
        const short events =
            static_cast<short>((wait.read ? POLLIN : 0) | (wait.write ? POLLOUT : 0));
        // poll ignores a negative descriptor, so a closed socket is never reported ready.
        fds.push_back({Fd(wait.socket->native_), events, 0});
    }
    if (waker != nullptr) {
        // Appended after the sockets, so indices 0 to n-1 still match waits.
        fds.push_back({Fd(waker->receiving_), POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), std::max(timeoutMs, 0));
    for (size_t i = 0; i < waits.size(); ++i) {
        const short found = fds[i].revents;
        // Hang-up and error count as ready, so the caller's next Receive or Send sees the failure.
        waits[i].readable = waits[i].read && (found & (POLLIN | POLLHUP | POLLERR)) != 0;
        waits[i].writable = waits[i].write && (found & (POLLOUT | POLLHUP | POLLERR)) != 0;
    }
    if (waker != nullptr) {
        // Drained whether or not the waker fired, which removes any wake-up pending from before.
        waker->Clear();
    }
}
