/*
 * Reads the process's CPU time and peak working set from the Windows process APIs, giving 0 when a
 * call fails.
 */
#include "bench/ProcessCpu.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace {

double Seconds(const FILETIME& time) {
    // Joins the two 32-bit halves: high 1 and low 0 make 2^32 ticks, about 429.5 s.
    const ULONGLONG ticks =
        (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7;  // 100 ns ticks
}

}  // namespace

double ProcessCpuSeconds() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0.0;
    }
    // Kernel plus user time only.
    return Seconds(kernel) + Seconds(user);
}

double PeakMemoryMegabytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0.0;
    }
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}
