// panelix-sim: the simulated board and controller served over TCP, so that a station on
// another machine, or an instructor's simulator next to an operator's station, can be used
// like a board on the bus; or behind a USB gadget's HID function, so that a station reaches it
// through the kernel's USB stack as it reaches the real board.
#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimGadget.h"
#include "sim/SimOptions.h"
#include "sim/SimServer.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotListen = 1;  // or cannot open the gadget
constexpr int kExitUsage = 2;

void PrintUsage(std::ostream& out) {
    out << "usage: panelix-sim --listen HOST:PORT [--sim-...]\n"
           "       panelix-sim --gadget /dev/hidgN [--sim-...]\n"
           "--listen serves the simulated board to one station at a time; a station reaches it\n"
           "with --board tcp:HOST:PORT. Port 0 takes a free port (printed at start). Each new\n"
           "station switches the board on again. --gadget serves it behind a USB gadget's HID\n"
           "function (64-byte reports); the host reaches it with --board usb. Ends on Ctrl-C\n"
           "or SIGTERM.\n"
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

void WaitForStopSignal(const sigset_t& stopSignals) {
    const timespec slice{1, 0};
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &slice);
        if (signal == SIGINT || signal == SIGTERM) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so every thread inherits the mask and the signals
    // reach only the wait below, which then stops the server in order.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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

    if (!serving.gadget.empty()) {
        SimGadget gadget(options, std::cout);
        if (!gadget.Start(serving.gadget, error)) {
            std::cerr << "panelix-sim: " << error << "\n";
            return kExitCannotListen;
        }
        WaitForStopSignal(stopSignals);
        gadget.Stop();
        std::cout << "stopped" << std::endl;
        return kExitOk;
    }
    SimServer server(options, std::cout);
    if (!server.Start(serving.address, error)) {
        std::cerr << "panelix-sim: " << error << "\n";
        return kExitCannotListen;
    }
    WaitForStopSignal(stopSignals);
    server.Stop();
    std::cout << "stopped" << std::endl;
    return kExitOk;
}
