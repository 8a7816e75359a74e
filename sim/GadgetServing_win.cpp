/*
 * On Windows, gadget serving only tells err that --gadget needs Linux, points to --listen, and
 * returns exit status 2.
 */
#include "sim/GadgetServing.h"

const char* const kGadgetHelp =
    "--gadget (a Linux USB gadget's HID function) is not in the Windows build.";

int ServeGadget(const SimOptions&, const std::string& device, StopRequest&, std::ostream&,
                std::ostream& err) {
    err << "panelix-sim: --gadget " << device
        << ": USB gadgets are Linux devices; on Windows panelix-sim serves only --listen\n";
    return 2;
}
