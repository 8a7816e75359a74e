/*
 * Serves the simulated board on a USB gadget's HID device: starts the gadget, waits for a stop
 * request, then stops it and reports.
 */
#include "sim/GadgetServing.h"

#include "sim/SimGadget.h"
#include "sim/StopRequest.h"

const char* const kGadgetHelp =
    "--gadget serves it behind a USB gadget's HID function (64-byte reports); the host\n"
    "reaches it with --board usb.";

int ServeGadget(const SimOptions& options, const std::string& device, StopRequest& stop,
                std::ostream& out, std::ostream& err) {
    SimGadget gadget(options, out);
    std::string error;
    // A device that cannot be opened gives status 1 and one line on err, with nothing served.
    if (!gadget.Start(device, error)) {
        err << "panelix-sim: " << error << "\n";
        return 1;
    }
    stop.Wait();
    gadget.Stop();
    out << "stopped" << std::endl;
    // Signalled only after the gadget is stopped and "stopped" is written, so the requester sees a
    // finished shutdown.
    stop.Stopped();
    return 0;
}
