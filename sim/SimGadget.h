#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "sim/SimBackend.h"
#include "sim/SimOptions.h"

struct SimGadgetState;

// The simulated board and controller behind a USB gadget's HID function: the kernel's
// character device (/dev/hidgN) hands over each output report the host sent as one read of
// 64 bytes and sends each 64-byte write as one input report, report ID first: the gadget's
// report descriptor gives it the real board's reports (ID 1 in and out, ID 2 in, 63 bytes
// each after the ID), which Windows HID needs to hand the link whole 64-byte reports. Answers and
// pushed reports go out in the order the board makes them.
//
// An answer the host does not take within 2 s (nothing on the host has the device open) is
// dropped, and so is one made while the gadget is not bound. When the simulated board drops
// off (an unplug fault) reports from the host go unanswered until it is back. Unplugging the
// gadget itself is done on its UDC file, not here: the node goes with the binding and comes
// back with the next one, and is then opened again (looked for every 100 ms).
//
// out gets "serving PATH" from Start, "board unplugged" when the board drops off and "board
// back" when it returns, "gadget unbound" and "gadget bound" as the node goes and comes, and
// one line the first time an answer is dropped. Once Start has returned only the serving
// threads write to it, until Stop returns.
class SimGadget {
public:
    // The board is made from options as MakeSimBackend makes it. out must outlive the object.
    SimGadget(const SimOptions& options, std::ostream& out);
    // Stop.
    ~SimGadget();
    SimGadget(const SimGadget&) = delete;
    SimGadget& operator=(const SimGadget&) = delete;

    // Opens devicePath for reading and writing and serves it on threads of its own. False
    // with a one-line message in error when it cannot be opened. Call at most once.
    bool Start(std::string_view devicePath, std::string& error);

    // As Start, on a descriptor already open (one read = one report, as a sequenced-packet
    // socket behaves); takes ownership. name stands for the device in the "serving" line.
    void StartOnDescriptor(int fd, std::string_view name);

    // Ends the serving threads and closes the device within about 2 s (an answer being handed
    // over holds that long). Later calls do nothing. Not from a serving thread.
    void Stop();

    // The simulated board, to change faults or node values while serving.
    SimBackend& Backend();

private:
    void TakeReports();
    void SendAnswers();

    std::unique_ptr<SimGadgetState> state_;
    std::thread taking_;
    std::thread sending_;
};
