#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/RecordStore.h"

// What verifying one station's chain of records has found so far.
struct StationVerification {
    bool checked = false;          // walked at least once
    std::string verifiedUntilUtc;  // the time of the newest record walked
    std::string lastRecordId;      // and its id
    int64_t chained = 0;           // records walked that carry a digest
    int64_t unchained = 0;         // older records without one
    // Whether the enrolled keys could be read (the dashboard's role may read them), and the
    // records walked that carry their station's signature.
    bool keysChecked = false;
    int64_t signedRecords = 0;
    std::vector<std::string> findings;  // "altered ID", "gap before ID", ...
};

// Walks station's chain from since (ISO 8601 UTC) on and adds what it finds to state; the
// first record at since is taken as vouched for, so a later call starts at
// state.verifiedUntilUtc and checks only what came after (and its link to what was walked).
// The one place the dashboard decides whether a station's records verify.
StoreStatus VerifyStationRecords(RecordStore& store, const std::string& station,
                                 const std::string& since, StationVerification& state);
