#pragma once

#include <optional>

// What a test may leave behind, counted for the whole process.

// Its open descriptors (files, sockets, pipes). None on Windows: there the system and the
// thread library make handles at a first use and free some late, so the count of one test's
// runs was seen to differ by 1 to 4 under wine and says nothing about the test.
std::optional<long> OpenHandles();

// Its threads; -1 when the system does not say.
long RunningThreads();
