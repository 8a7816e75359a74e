/*
 * Reads the process's CPU time through std::clock and its peak resident memory through getrusage.
 */
#include "bench/ProcessCpu.h"

#include <sys/resource.h>

#include <ctime>

double ProcessCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double PeakMemoryMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}
