/*
 * Hands the tcp address to TcpBackend, which reports malformed ones in error.
 */
#include "link/BoardSource.h"
#include "link/TcpBackend.h"

std::unique_ptr<HidBackend> MakeTcpBackend(std::string_view address, std::string& error) {
    return TcpBackend::Create(address, error);
}
