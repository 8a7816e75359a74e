/*
 * Counts this process's open descriptors and threads as the entries listed in its own /proc
 * folders.
 */
#include "support/ProcessCounts.h"

#include <filesystem>
#include <iterator>

namespace {

// Throws filesystem_error when the folder cannot be listed, as no error code is passed.
long CountEntries(const char* folder) {
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
}

}  // namespace

std::optional<long> OpenHandles() {
    return CountEntries("/proc/self/fd");
}

long RunningThreads() {
    return CountEntries("/proc/self/task");
}
