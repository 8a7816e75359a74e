#include "sim/StopRequest.h"

#include <windows.h>

#include "base/SystemError.h"

namespace {

// The system ends a process whose console closes 5 s after telling it; the server stops in 2 s.
constexpr DWORD kCloseGraceMs = 4000;
constexpr DWORD kWaitSliceMs = 1000;

// Manual-reset events, made before the handler can run and kept to the process's end: the
// handler runs on a thread of the system's own.
HANDLE asked = nullptr;
HANDLE stopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    SetEvent(asked);
    // After the handler returns from these the system ends the process at once: the server
    // first closes its station's connection and the program says "stopped".
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(stopped, kCloseGraceMs);
    }
    return TRUE;
}

}  // namespace

const char* const StopRequest::kHelp = "Ends on Ctrl+C or when its console window closes.";

StopRequest::StopRequest() {
    asked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (asked == nullptr || stopped == nullptr || !SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        failure_ = "cannot watch for Ctrl+C: " + SystemErrorText(static_cast<int>(GetLastError()));
    }
}

StopRequest::~StopRequest() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

void StopRequest::Wait() {
    while (WaitForSingleObject(asked, kWaitSliceMs) == WAIT_TIMEOUT) {
    }
}

void StopRequest::Stopped() {
    SetEvent(stopped);
}
