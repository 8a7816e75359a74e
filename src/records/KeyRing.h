#pragma once

#include <string>
#include <string_view>
#include <vector>

// A public key enrolled for a station or an engineer, and when it was valid (ISO 8601 UTC,
// as records' times): from validFrom (empty: from the start) until validUntil (empty: still).
// A key replaced or removed stays, closed, so what it signed before still verifies.
struct EnrolledKey {
    std::string owner;        // the station's or the engineer's name
    std::string publicKey;    // Ed25519, 64 hex digits
    std::string fingerprint;  // KeyFingerprint of publicKey
    bool training = false;    // a training station's key
    std::string validFrom;
    std::string validUntil;

    bool ValidAt(std::string_view timeUtc) const;
};

// The keys a verify checks records against.
struct KeyRing {
    std::vector<EnrolledKey> stations;
    std::vector<EnrolledKey> engineers;

    bool empty() const { return stations.empty() && engineers.empty(); }
    // The station key whose fingerprint is fingerprint; null when none is enrolled.
    const EnrolledKey* StationKeyOf(std::string_view fingerprint) const;
};

// An approval's time ("YYYY-MM-DD HH:MM:SS") as records give theirs, to compare with a key's
// period.
std::string ApprovalTimeAsUtc(std::string_view approvalTime);
