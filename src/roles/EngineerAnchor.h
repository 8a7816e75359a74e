#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "roles/AnchorLocation.h"
#include "roles/EngineerRecord.h"

// The trust anchor: the station's engineers, one record each, in a folder that only the
// administrator may change (the operator's account runs the station and can only read it).
// An engineer signs in with name and password; the password unseals the engineer's signing
// key, whose public half lets anyone check what that engineer approved.

// 1 to 32 characters of ASCII letters, digits, '.', '_' and '-', not starting with '.'.
bool IsEngineerName(std::string_view name);

// The record's file text, and its strict reading (nullopt with why for anything else).
std::string FormatEngineerRecord(const EngineerRecord& record);
bool ParseEngineerRecord(std::string_view text, EngineerRecord& record, std::string& problem);

enum class AnchorState {
    Absent,  // no anchor folder: no engineer was ever set up, roles are off
    Ready,   // at least one engineer, every file sound: roles required
    Broken,  // there, but empty, unreadable, writable by others or malformed: roles required
             // and every engineer action refused
};

struct AnchorRead {
    AnchorState state = AnchorState::Absent;
    std::string problem;  // the operator's words, when Broken
    std::vector<EngineerRecord> engineers;
};

// Reads <folder>/engineers/*. The folder, its engineers folder and each record must be plain
// (no links), and writable by their owner alone.
AnchorRead ReadAnchor(const std::filesystem::path& folder);

// One engineer as the anchor holds it now, cheaply: the anchor's folders checked as ReadAnchor
// checks them and that engineer's one file read. state Ready without a record: the anchor is
// sound and holds no engineer of that name; Absent or Broken (with problem) as ReadAnchor.
struct EngineerLookup {
    AnchorState state = AnchorState::Absent;
    std::string problem;
    std::optional<EngineerRecord> record;
};
EngineerLookup ReadEngineer(const std::filesystem::path& folder, std::string_view name);

// The engineer called name, or nullptr.
const EngineerRecord* FindEngineer(const AnchorRead& anchor, std::string_view name);

// Writes the record (readable by all, writable by the owner), creating the folders owner-
// writable only; removes one. Empty on success, otherwise why.
std::string WriteEngineerRecord(const std::filesystem::path& folder, const EngineerRecord& record);
std::string RemoveEngineerRecord(const std::filesystem::path& folder, std::string_view name);
