/*
 * Maps a board name to its backend; for "sim" the sim options are first taken out of words, and a
 * malformed option or an unknown name returns null with a message.
 */
#include "link/BoardSource.h"

#include "link/BoardName.h"
#include "sim/SimOptions.h"

std::unique_ptr<HidBackend> MakeBoardBackend(std::string_view name, std::vector<std::string>& words,
                                             std::string& error) {
    if (name == "usb") {
        return MakeUsbBackend(error);
    }
    if (IsSimulatedBoard(name)) {
        SimOptions options;
        if (!ConsumeSimOptions(words, options, error)) {
            return nullptr;
        }
        return MakeSimBackend(options);
    }
    if (name.starts_with("tcp:")) {
        // Passes only the address after the "tcp:" prefix, so "tcp:host:9000" gives "host:9000".
        return MakeTcpBackend(name.substr(4), error);
    }
    error = "unknown board \"" + std::string(name) + "\" (use sim, usb or tcp:HOST:PORT)";
    return nullptr;
}
