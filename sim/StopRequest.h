#pragma once

#include <string>

// The operator's request to end panelix-sim: Ctrl-C or SIGTERM on Linux; Ctrl+C, Ctrl+Break,
// the console window's close, logoff or shutdown on Windows. One per process.
class StopRequest {
public:
    // How the program is ended, for its usage text.
    static const char* const kHelp;

    // First thing in main, before any other thread starts: on Linux the stop signals are
    // blocked here, so every thread inherits the mask and only Wait takes them.
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Empty, or why the stop cannot be watched for: the program must then not start serving.
    const std::string& Failure() const { return failure_; }

    // Returns once the stop has been asked for (looking every second).
    void Wait();

    // The program has stopped in order and said so. A closing console window waits for this,
    // at most 4 s, before the system ends the process.
    void Stopped();

private:
    std::string failure_;
};
