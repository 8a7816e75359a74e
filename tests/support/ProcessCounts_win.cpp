/*
 * Gives no descriptor count on Windows, and counts threads from a snapshot of the whole system,
 * keeping only those owned by this process.
 */
#include "support/ProcessCounts.h"

#include <windows.h>

#include <tlhelp32.h>

std::optional<long> OpenHandles() {
    return std::nullopt;
}

long RunningThreads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const DWORD process = GetCurrentProcessId();
    long count = 0;
    THREADENTRY32 entry{};
    // dwSize must be set before Thread32First, or the walk does not start.
    entry.dwSize = sizeof entry;
    for (BOOL found = Thread32First(snapshot, &entry); found;
         found = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == process ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}
