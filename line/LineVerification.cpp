#include "line/LineVerification.h"

#include <algorithm>
#include <tuple>

#include "records/RecordChain.h"

StoreStatus VerifyStationRecords(RecordStore& store, const std::string& station,
                                 const std::string& since, StationVerification& state) {
    ChainVerifier verifier(true);
    // Without the right to read the keys the chains are still walked; the page says the
    // signatures were not checked.
    KeyRing keys;
    state.keysChecked = store.Keys(keys).ok && !keys.empty();
    if (state.keysChecked) {
        verifier.SetKeys(&keys);
    }
    const auto frontier = std::tie(state.verifiedUntilUtc, state.lastRecordId);
    std::string newestTime = state.verifiedUntilUtc;
    std::string newestId = state.lastRecordId;
    int64_t chained = 0;
    int64_t unchained = 0;
    int64_t signedRecords = 0;
    for (const RecordKind kind : {RecordKind::Test, RecordKind::ShiftStart, RecordKind::Audit}) {
        RecordFilter filter;
        filter.since = since;
        filter.station = station;
        filter.kind = kind;
        const StoreStatus status = store.QueryEach(filter, [&](const TestRecord& record) {
            verifier.Add(record);
            // Counted once: only what lies past the newest record walked before. A walk may
            // cover records walked already (a late record took it back in time).
            const auto at = std::tie(record.timeUtc, record.recordId);
            if (at > frontier) {
                ++(record.recordSha256.empty() ? unchained : chained);
                signedRecords += record.stationSeq > 0 ? 1 : 0;
            }
            if (at > std::tie(newestTime, newestId)) {
                newestTime = record.timeUtc;
                newestId = record.recordId;
            }
            return true;
        });
        if (!status.ok) {
            return status;
        }
    }
    for (const ChainFinding& finding : verifier.Finish().findings) {
        const std::string text =
            std::string(ChainFindingName(finding.kind)) + " " + finding.recordId;
        if (std::find(state.findings.begin(), state.findings.end(), text) == state.findings.end()) {
            state.findings.push_back(text);
        }
    }
    state.chained += chained;
    state.unchained += unchained;
    state.signedRecords += signedRecords;
    state.checked = true;
    state.verifiedUntilUtc = newestTime;
    state.lastRecordId = newestId;
    return StoreStatus::Ok();
}
