// Any text as a board address: the parser never fails on content, accepts only a host and a
// port in range, and an address it accepts reads back the same once rebuilt from its parts.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "link/TcpBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool listening : {false, true}) {
        std::string host;
        uint16_t port = 0;
        if (!ParseTcpAddress(text, host, port, listening)) {
            continue;
        }
        Require(!host.empty(), "an empty host was accepted");
        Require(listening || port != 0, "port 0 was accepted for a connection");
        const bool bracketed = text.starts_with('[');
        Require(bracketed || host.find(':') == std::string::npos,
                "a host with a colon was accepted without brackets");
        const std::string rebuilt =
            (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
        std::string again;
        uint16_t againPort = 0;
        Require(ParseTcpAddress(rebuilt, again, againPort, listening) && again == host &&
                    againPort == port,
                "an accepted address does not read back the same");
    }
    return 0;
}
