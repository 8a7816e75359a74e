/*
 * Turns messages into length-prefixed frames and reads frame headers back. A message is framed
 * only if its JSON fits the bound and ParseMessage on the other end would accept it. Reading a
 * header checks the announced length before any body is read.
 */
#include "service/protocol/Frame.h"

// Serializes the message, then bounds its size, then parses it again as the receiver would. frame
// is assigned only at the very end, so it stays untouched on either refusal.
bool EncodeFrame(const Message& message, std::string& frame, std::string& error) {
    const std::string body = MessageJson(message);
    if (body.size() > kMaxFrameBytes) {
        error = std::string(MessageType(message)) + " message of " + std::to_string(body.size()) +
                " bytes is over the frame bound of " + std::to_string(kMaxFrameBytes) + " bytes";
        return false;
    }
    // What the other end would refuse is not sent: it would end the connection there.
    Message read;
    std::string fault;
    if (!ParseMessage(body, read, fault)) {
        error = "a message that would be refused: " + fault;
        return false;
    }
    // The cast keeps every bit because body.size() is at most kMaxFrameBytes here.
    const auto length = static_cast<uint32_t>(body.size());
    std::string framed;
    framed.reserve(kFrameHeaderBytes + body.size());
    // Writes the length most significant byte first. For example, a 300-byte body gives the header
    // bytes 0x00 0x00 0x01 0x2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
        framed.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    framed += body;
    frame = std::move(framed);
    return true;
}

// Folds the four header bytes big-endian, so {0x00, 0x00, 0x01, 0x2C} announces 300. Zero and
// anything over kMaxFrameBytes are refused, and length is written only on success.
bool ReadFrameLength(const FrameHeader& header, uint32_t& length, std::string& error) {
    uint32_t announced = 0;
    for (const uint8_t byte : header) {
        announced = (announced << 8) | byte;
    }
    if (announced == 0) {
        error = "a frame announced an empty message";
        return false;
    }
    if (announced > kMaxFrameBytes) {
        error = "a frame announced " + std::to_string(announced) + " bytes, over the bound of " +
                std::to_string(kMaxFrameBytes);
        return false;
    }
    length = announced;
    return true;
}
