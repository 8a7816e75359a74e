#pragma once

#include <string_view>

// The board sources by the names --board, the settings and the records give them: "usb",
// "sim" or "tcp:HOST:PORT". Whether a source is the simulated board is asked here alone:
// its tests train operators, need no approval and never reach the line's records.
inline constexpr std::string_view kSimulatedBoard = "sim";

inline bool IsSimulatedBoard(std::string_view source) {
    return source == kSimulatedBoard;
}
