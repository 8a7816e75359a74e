#pragma once

#include <optional>
#include <string>

// Argon2id password hashing (libsodium's crypto_pwhash_str, interactive limits: about 64 MiB
// and well under a second). Any thread.

// The hash of password, or nullopt when the library cannot start or runs out of memory.
std::optional<std::string> HashPassword(const std::string& password);

// True when password matches hash; false for a wrong password and for a hash that is not one.
bool VerifyPassword(const std::string& hash, const std::string& password);
