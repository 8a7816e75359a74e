/*
 * Without TCP support, every tcp board name fails with this message.
 */
#include "link/BoardSource.h"

std::unique_ptr<HidBackend> MakeTcpBackend(std::string_view, std::string& error) {
    error = "this build has no TCP board support";
    return nullptr;
}
