#pragma once

#include <filesystem>
#include <string>

// A file that holds a secret, kept to the account that owns it as the platform keeps access:
// mode 0600 on Linux; on Windows an access list of its own, nothing inherited, that lets only
// the owner and the system in (the read-only flag, all std::filesystem::permissions sets
// there, keeps nobody from reading).

// Empty on success, otherwise why not, in the operator's words.
std::string KeepOwnerOnly(const std::filesystem::path& file);
