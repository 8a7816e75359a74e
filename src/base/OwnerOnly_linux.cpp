/*
 * Sets the file's mode to owner read and write only, returning the system's error message when
 * that fails.
 */
#include "base/OwnerOnly.h"

#include <system_error>

namespace fs = std::filesystem;

std::string KeepOwnerOnly(const fs::path& file) {
    std::error_code error;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, error);
    return error ? error.message() : std::string();
}
