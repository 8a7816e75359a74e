#pragma once

#include <ostream>
#include <string>

#include "sim/SimOptions.h"

class StopRequest;

// panelix-sim's --gadget mode: the simulated board behind a USB gadget's HID function, which
// is a Linux device; elsewhere the mode says so and serves nothing.

// How --gadget is used on this platform, for the usage text.
extern const char* const kGadgetHelp;

// Serves the board on the gadget's device until stop is asked for, then stops it and says
// "stopped" on out. The exit status: 0 after that; 1 when the device cannot be opened, 2
// where there are no USB gadgets (each with one line on err).
int ServeGadget(const SimOptions& options, const std::string& device, StopRequest& stop,
                std::ostream& out, std::ostream& err);
