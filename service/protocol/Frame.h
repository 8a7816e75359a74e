#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/protocol/Messages.h"

// One message on the socket: a 4-byte big-endian length, then that many bytes of UTF-8 JSON.
// The length is read first and a frame over the bound is refused before its body is read, so
// a client can neither make the service hold more than kMaxFrameBytes for it nor wait for
// bytes that never come past the reader's bound.

inline constexpr std::size_t kFrameHeaderBytes = 4;
// A panel's node values (32 x 52) take about 10 KiB; the bound leaves room for larger panels.
inline constexpr uint32_t kMaxFrameBytes = 256 * 1024;

using FrameHeader = std::array<uint8_t, kFrameHeaderBytes>;

// The whole frame of message, header and body. False with the reason, and frame untouched,
// when its JSON is longer than kMaxFrameBytes or ParseMessage would refuse it (a field over
// its bound, a serial with a line break): such a message is never sent.
bool EncodeFrame(const Message& message, std::string& frame, std::string& error);

// The body's length a header announces. False with the reason for an empty body or one over
// kMaxFrameBytes.
bool ReadFrameLength(const FrameHeader& header, uint32_t& length, std::string& error);
