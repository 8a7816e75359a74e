/*
 * The usb board is always a WinHidBackend here; error is left untouched.
 */
#include "link/BoardSource.h"
#include "link/WinHidBackend.h"

std::unique_ptr<HidBackend> MakeUsbBackend(std::string&) {
    return std::make_unique<WinHidBackend>();
}
