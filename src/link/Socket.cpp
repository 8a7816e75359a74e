/*
 * Socket code shared by both platforms: reading the port, moving sockets and sending a whole
 * buffer.
 */
#include "link/Socket.h"

#include <chrono>
#include <utility>

// IPv4 and IPv6 addresses keep their port in the same two bytes, in network order, on every
// platform.
uint16_t SocketAddressPort(const SocketAddress& address) {
    // The port is read big-endian from bytes 2 and 3: 0x1F, 0x90 gives 8080; shorter addresses
    // give 0.
    if (address.length < 4) {
        return 0;
    }
    return static_cast<uint16_t>(address.bytes[2] << 8 | address.bytes[3]);
}

Socket::~Socket() {
    Close();
}

// The moved-from socket is left at -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

// A WouldBlock pass has sent 0 and waits for room; the wait's bound is the remaining time rounded
// up, so 0.3 ms left waits 1 ms. Zero length returns true after one Send.
bool Socket::SendAll(const uint8_t* data, size_t length, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t sent = 0;
        int error = 0;
        if (Send(data, length, sent, error) == SocketStatus::Failed) {
            return false;
        }
        data += sent;
        length -= sent;
        if (length == 0) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        SocketWait wait{this, false, true};
        WaitSockets(
            {&wait, 1}, nullptr,
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
    }
}
