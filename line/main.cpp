// panelix-line: the line dashboard over the line's records server.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "line/LineServer.h"
#include "records/PostgresRecordStore.h"

namespace {

// Printed on every refusal of the arguments; each such refusal exits with code 2.
constexpr const char* kUsage =
    "usage: panelix-line serve --records URL [--listen ADDRESS:PORT] [--settings FILE]\n"
    "                          [--limits CONFIG]\n"
    "       panelix-line alarms --once --records URL [--settings FILE]\n"
    "  --listen   default 127.0.0.1:8080 (this computer only); port 0 takes a free one\n"
    "  --settings the thresholds (INI: [Line], [Alarms]); defaults without it\n"
    "  --limits   a panel configuration: the Cpk of its areas over the newest 200 tests\n";

// "HOST:PORT" or "[IPv6]:PORT".
bool ParseListen(const std::string& text, std::string& host, int& port) {
    // The last colon splits host from port, so a bracketed IPv6 address keeps its own colons:
    // "[::1]:8080" gives host "[::1]" and port 8080. A colon at position 0 would leave no host and
    // is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    host = text.substr(0, colon);
    // Since colon is above 0, host has at least one character here; brackets are stripped only as
    // a pair.
    if (host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string digits = text.substr(colon + 1);
    // The whole port text must be digits: "80x" stops at 'x' and fails the end-pointer check, "-1"
    // parses but fails the range, and 0 stands for a free port.
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return !host.empty() && !digits.empty() && parsed.ec == std::errc() &&
           parsed.ptr == digits.data() + digits.size() && port >= 0 && port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    // words[0] is the command; options are read from index 1 on.
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || (words[0] != "serve" && words[0] != "alarms")) {
        std::cerr << kUsage;
        return 2;
    }
    LineServeOptions options;
    std::string settingsFile;
    std::string limitsFile;
    bool once = false;
    for (size_t i = 1; i < words.size(); ++i) {
        // An option that takes a value matches only when a word follows it; a trailing "--records"
        // falls through to the unexpected-word refusal.
        const bool hasValue = i + 1 < words.size();
        if (words[i] == "--records" && hasValue) {
            options.url = words[++i];
        } else if (words[i] == "--settings" && hasValue) {
            settingsFile = words[++i];
        } else if (words[i] == "--listen" && hasValue && words[0] == "serve") {
            if (!ParseListen(words[++i], options.host, options.port)) {
                std::cerr << "error: --listen takes ADDRESS:PORT, not " << words[i] << "\n";
                return 2;
            }
        } else if (words[i] == "--limits" && hasValue && words[0] == "serve") {
            limitsFile = words[++i];
        } else if (words[i] == "--once" && words[0] == "alarms") {
            once = true;
        } else {
            std::cerr << "error: unexpected " << words[i] << "\n" << kUsage;
            return 2;
        }
    }
    // Text containing an '=' is let through even when IsServerUrl rejects it.
    if (!IsServerUrl(options.url) && options.url.find('=') == std::string::npos) {
        std::cerr << "error: --records takes the line server's postgresql:// URL\n" << kUsage;
        return 2;
    }
    if (words[0] == "alarms" && !once) {
        std::cerr << "error: alarms needs --once\n" << kUsage;
        return 2;
    }
    if (!settingsFile.empty()) {
        // ReadLineSettings returns an empty string on success and the problem otherwise.
        if (const std::string problem = ReadLineSettings(settingsFile, options.settings);
            !problem.empty()) {
            std::cerr << "error: " << problem << "\n";
            return 2;
        }
    }
    if (!limitsFile.empty()) {
        TestConfig config;
        if (const std::string problem = ReadTestConfigFile(limitsFile, config); !problem.empty()) {
            std::cerr << "error: " << problem << "\n";
            return 2;
        }
        options.limits = config;
        // Only the file name is kept, not its folder.
        options.limitsName = std::filesystem::path(limitsFile).filename().string();
    }
    // Only a warning: the command still runs.
    if (UrlHasPassword(options.url)) {
        std::cerr << "warning: a password in --records shows in the process list; keep it in "
                     "~/.pgpass or PGPASSFILE\n";
    }
    // alarms makes one check and returns its exit code; serve is the only other command left here.
    if (words[0] == "alarms") {
        return CheckLineAlarms(options.url, options.settings, std::cout, std::cerr);
    }
    return ServeLine(options, std::cout, std::cerr);
}
