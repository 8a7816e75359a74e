#pragma once

// The processor time all threads of this process have used so far, in seconds. std::clock
// gives that on Linux, but the time since the process started on Windows.
double ProcessCpuSeconds();
// The process's peak resident memory so far, in MB (its peak working set on Windows).
double PeakMemoryMegabytes();
