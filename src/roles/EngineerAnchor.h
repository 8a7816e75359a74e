#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The trust anchor: the station's engineers, one record each, in a folder that only the
// administrator may change (the operator's account runs the station and can only read it).
// An engineer signs in with name and password; the password unseals the engineer's signing
// key, whose public half lets anyone check what that engineer approved.

// Fixed when the station is built: nothing an operator controls (working folder, environment,
// command line) moves it. The tests' executables link a build of their own whose folder lies
// in the build tree (absent unless a test makes it); a test that needs engineers passes its
// own folder to the station.
std::filesystem::path DefaultAnchorFolder();

// False for the programs: the anchor's folders and records must belong to the administrator.
// True in the tests' build, whose anchors are temporary folders of the account running them.
bool AnchorOwnerMayBeSelf();

// Argon2id parameters the station writes and accepts, nothing else: a record that asks for
// other costs is refused rather than run.
struct EngineerKdf {
    static constexpr std::string_view kText = "argon2id13:3:268435456";
};

struct EngineerRecord {
    std::string name;          // IsEngineerName
    std::string kdf;           // EngineerKdf::kText
    std::string salt;          // 32 lower-case hex digits
    std::string publicKey;     // Ed25519, 64 hex digits
    std::string nonce;         // 48 hex digits
    std::string sealedSecret;  // the Ed25519 secret key sealed under the password, 160 hex digits

    friend bool operator==(const EngineerRecord&, const EngineerRecord&) = default;
};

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

// The engineer called name, or nullptr.
const EngineerRecord* FindEngineer(const AnchorRead& anchor, std::string_view name);

// Writes the record (readable by all, writable by the owner), creating the folders owner-
// writable only; removes one. Empty on success, otherwise why.
std::string WriteEngineerRecord(const std::filesystem::path& folder, const EngineerRecord& record);
std::string RemoveEngineerRecord(const std::filesystem::path& folder, std::string_view name);
