#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "provenance/Signing.h"

// The station's own key, made at its first start: it signs every record the station keeps,
// and approvals name it. A training station (the simulated board, a user's private service)
// has a key of its own, marked as such wherever it signs.
struct StationKey {
    SigningKeyPair pair;
    std::string fingerprint;  // KeyFingerprint of the public half
    bool training = false;

    // How a record names its signer: the fingerprint, or "training:" and the fingerprint.
    std::string Signer() const;
};

inline constexpr std::string_view kTrainingSignerPrefix = "training:";

// "<folder>/station.key", or "<folder>/training.key" for a training station.
std::filesystem::path StationKeyPath(const std::filesystem::path& folder, bool training);

struct StationKeyResult {
    std::optional<StationKey> key;
    bool created = false;
    std::string problem;  // why there is no key, in the operator's words
};

// The key in file, or a new one written there (readable by its owner only) when there is no
// file. A file that is not a whole key of this kind is refused, never replaced: records
// signed before must stay verifiable by its public half.
StationKeyResult LoadOrCreateStationKey(const std::filesystem::path& file, bool training);
