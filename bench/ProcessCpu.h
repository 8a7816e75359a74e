#pragma once

// The processor time all threads of this process have used so far, in seconds. std::clock
// gives that on Linux, but the time since the process started on Windows.
double ProcessCpuSeconds();
