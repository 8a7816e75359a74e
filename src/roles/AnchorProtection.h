#pragma once

#include <filesystem>
#include <string>

// Who may change the trust anchor's folders and records, as the platform keeps it: mode bits
// on Linux, the owner and the access list on Windows.

// Empty when path belongs to the administrator (root; on Windows the administrators or the
// system; in the tests' build also the account running them, AnchorOwnerMayBeSelf) and nobody
// else may change it; otherwise the operator's words for why it cannot be trusted, naming it.
std::string OthersMayChange(const std::filesystem::path& path);

// Leaves path changeable by its owner (and the administrators) alone and readable by everyone.
// Empty on success, otherwise why not.
std::string ProtectAnchorEntry(const std::filesystem::path& path, bool folder);
