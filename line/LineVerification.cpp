#include "line/LineVerification.h"

#include <algorithm>

#include "records/RecordChain.h"

StoreStatus VerifyStationRecords(RecordStore& store, const std::string& station,
                                 const std::string& since, StationVerification& state) {
    ChainVerifier verifier(true);
    std::string newestTime;
    std::string newestId;
    bool walkedLast = false;
    for (const RecordKind kind : {RecordKind::Test, RecordKind::ShiftStart, RecordKind::Audit}) {
        RecordFilter filter;
        filter.since = since;
        filter.station = station;
        filter.kind = kind;
        const StoreStatus status = store.QueryEach(filter, [&](const TestRecord& record) {
            verifier.Add(record);
            walkedLast = walkedLast || record.recordId == state.lastRecordId;
            if (std::tie(record.timeUtc, record.recordId) > std::tie(newestTime, newestId)) {
                newestTime = record.timeUtc;
                newestId = record.recordId;
            }
            return true;
        });
        if (!status.ok) {
            return status;
        }
    }
    const ChainReport report = verifier.Finish();
    for (const ChainFinding& finding : report.findings) {
        const std::string text =
            std::string(ChainFindingName(finding.kind)) + " " + finding.recordId;
        if (std::find(state.findings.begin(), state.findings.end(), text) == state.findings.end()) {
            state.findings.push_back(text);
        }
    }
    state.chained += report.chained - (walkedLast && state.checked ? 1 : 0);
    state.unchained += report.unchained;
    state.checked = true;
    if (!newestTime.empty() && newestTime >= state.verifiedUntilUtc) {
        state.verifiedUntilUtc = newestTime;
        state.lastRecordId = newestId;
    }
    return StoreStatus::Ok();
}
