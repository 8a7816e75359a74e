#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/TestRecord.h"

// The outcome of a store operation: ok, or one line that says what went wrong and where.
struct StoreStatus {
    bool ok = true;
    std::string message;

    static StoreStatus Ok() { return {}; }
    static StoreStatus Error(std::string message) { return {false, std::move(message)}; }
};

// Which records a query or a summary takes: test records unless kind says otherwise. Shift
// records are never listed.
struct RecordFilter {
    std::string since;  // ISO 8601 UTC; records at or after it ("2026-12-01" is a whole day)
    std::string serial;
    std::optional<Verdict> verdict;
    std::string station;  // empty: every station
    RecordKind kind = RecordKind::Test;
};

// The counts over a set of test records.
struct RecordSummary {
    std::map<std::string, int64_t> byVerdict;  // VerdictName -> count
    std::map<std::string, int64_t> byReason;   // reasonCode of the records that did not pass
    double yieldPercent = 0.0;                 // PASS / (PASS + NG) x 100; 0 when none
    double medianCycleSeconds = 0.0;           // over PASS and NG; 0 when none
};

// The counters of a station's current shift: its PASS and NG tests since its latest shift
// record (or since its first record).
struct ShiftCounters {
    int64_t okCount = 0;
    int64_t ngCount = 0;
    double yieldPercent = 0.0;
    std::string shiftStartedUtc;  // empty when the station never started a shift
};

// Where result records are kept. One object is used by one thread at a time; open another
// for another thread. Every call is bounded by the store's own time-outs and reports a
// failure as a StoreStatus, never by throwing.
class RecordStore {
public:
    virtual ~RecordStore() = default;

    // Adds record. A record whose id is already stored is taken as delivered and left as it
    // is, so appending the same record twice keeps one.
    virtual StoreStatus Append(const TestRecord& record) = 0;
    // The test records filter takes, oldest first.
    virtual StoreStatus Query(const RecordFilter& filter, std::vector<TestRecord>& records) = 0;
    virtual StoreStatus Summarize(const RecordFilter& filter, RecordSummary& summary) = 0;
    virtual StoreStatus CurrentShift(const std::string& station, ShiftCounters& counters) = 0;

    // Records a new shift on station; the counters of CurrentShift start again from 0.
    StoreStatus StartNewShift(const std::string& station, const std::string& operatorName) {
        return Append(BuildShiftRecord(station, operatorName));
    }
};

// PASS / (PASS + NG) x 100, 0 without either.
double YieldPercent(int64_t pass, int64_t ng);
