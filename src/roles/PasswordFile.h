#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The engineer's password hash, one line in a file of its own that only its owner may read.
// Only the hash is ever stored: an Argon2id string ("$argon2id$...") of at most 255 bytes.

// <workingFolder>/Config/EngineerPassword
std::filesystem::path EngineerPasswordPath(const std::filesystem::path& workingFolder);

struct PasswordFileRead {
    bool exists = false;              // false: no file at all, roles are off
    std::optional<std::string> hash;  // the hash, when the file holds a well-formed one
    std::string message;              // why not, when the file exists but gives no hash
};

// Reads the hash. A missing file is not an error; anything else that yields no well-formed
// hash (not a regular file, unreadable, too long, not Argon2id) is, with its reason.
PasswordFileRead ReadPasswordFile(const std::filesystem::path& file);

// Writes hash as the file's one line, readable and writable by its owner only, through a
// temporary sibling renamed over the old file, so a failed write leaves the old one whole.
// Empty on success, otherwise the reason.
std::string WritePasswordFile(const std::filesystem::path& file, const std::string& hash);

// True for a string that can be an Argon2id hash as stored: "$argon2id$", printable ASCII,
// at most 255 bytes.
bool LooksLikePasswordHash(const std::string& text);
