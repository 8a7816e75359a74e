// panelix-sim: the simulated board and controller served over TCP, so that a station on
// another machine, or an instructor's simulator next to an operator's station, can be used
// like a board on the bus; or behind a USB gadget's HID function, so that a station reaches it
// through the kernel's USB stack as it reaches the real board (on Linux).
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/GadgetServing.h"
#include "sim/SimOptions.h"
#include "sim/SimServer.h"
#include "sim/StopRequest.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotListen = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::ostream& out) {
    out << "usage: panelix-sim --listen HOST:PORT [--sim-...]\n"
           "       panelix-sim --gadget /dev/hidgN [--sim-...]\n"
           "--listen serves the simulated board to one station at a time; a station reaches it\n"
           "with --board tcp:HOST:PORT. Port 0 takes a free port (printed at start). Each new\n"
           "station switches the board on again.\n"
        << kGadgetHelp << "\n"
        << StopRequest::kHelp << "\n"
        << kSimOptionsHelp;
}

struct Serving {
    std::string address;  // --listen
    std::string gadget;   // --gadget
};

// "--listen VALUE", "--gadget VALUE" or the "=VALUE" forms, exactly one of the two; false
// for any other word.
bool ParseServing(const std::vector<std::string>& words, Serving& serving) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "--listen" && i + 1 < words.size()) {
            serving.address = words[++i];
        } else if (word.starts_with("--listen=")) {
            serving.address = std::string(word.substr(9));
        } else if (word == "--gadget" && i + 1 < words.size()) {
            serving.gadget = words[++i];
        } else if (word.starts_with("--gadget=")) {
            serving.gadget = std::string(word.substr(9));
        } else {
            return false;
        }
    }
    return serving.address.empty() != serving.gadget.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so the stop reaches only its wait, which then stops the
    // server in order.
    StopRequest stop;

    std::vector<std::string> words(argv + 1, argv + argc);
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h") {
            PrintUsage(std::cout);
            return kExitOk;
        }
    }
    SimOptions options;
    std::string error;
    if (!ConsumeSimOptions(words, options, error)) {
        std::cerr << "panelix-sim: " << error << "\n";
        return kExitUsage;
    }
    Serving serving;
    if (!ParseServing(words, serving)) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }

    if (!stop.Failure().empty()) {
        std::cerr << "panelix-sim: " << stop.Failure() << "\n";
        return kExitCannotListen;
    }

    if (!serving.gadget.empty()) {
        return ServeGadget(options, serving.gadget, stop, std::cout, std::cerr);
    }
    SimServer server(options, std::cout);
    if (!server.Start(serving.address, error)) {
        std::cerr << "panelix-sim: " << error << "\n";
        return kExitCannotListen;
    }
    stop.Wait();
    server.Stop();
    std::cout << "stopped" << std::endl;
    stop.Stopped();
    return kExitOk;
}
