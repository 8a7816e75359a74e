#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "config/TestConfig.h"

#include "line/LineSettings.h"

// What panelix-line serve was asked for.
struct LineServeOptions {
    std::string url;  // the line's server, read with a SELECT-only role
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port (printed)
    LineSettings settings;
    // --limits: the Cpk of its visible area and keys over the line's newest measured tests.
    std::optional<TestConfig> limits;
    std::string limitsName;
};

// Serves the page, /api/line, /api/alarms and /api/events (Server-Sent Events, one per
// change, within a poll period of a record reaching the server) until SIGINT or SIGTERM.
// Prints where it listens on out, and what goes wrong with the line's server on err (once
// per change of state). Returns the process's exit code.
int ServeLine(const LineServeOptions& options, std::ostream& out, std::ostream& err);

// Loads the line once, verifies every station's period and prints each raised alarm on out:
// 0 none, 1 raised, 2 the server could not be read (the reason on err).
int CheckLineAlarms(const std::string& url, const LineSettings& settings, std::ostream& out,
                    std::ostream& err);

// The page, built into the program.
extern const char* const kLinePage;
