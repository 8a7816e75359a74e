#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/FailureMap.h"
#include "records/KeyRing.h"
#include "records/TestRecord.h"

// The outcome of a store operation: ok, or one line that says what went wrong and where.
struct StoreStatus {
    bool ok = true;
    std::string message;
    // The store refuses this record for what it holds and always will; false for a failure
    // that may pass (a lost connection, a time-out, a lock, a refused login).
    bool permanent = false;
    // The store's file is damaged (it fails its own check, or is not a store at all).
    bool damaged = false;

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
    std::string until;       // ISO 8601 UTC; records before it; empty: no end
    std::string configName;  // empty: every configuration
    int newest = 0;          // Query: only the newest this many (still oldest first); 0: all
    bool allKinds = false;   // records of every kind, kind aside
    // Only the records after this one in (time, id) order; empty: from the first.
    std::string afterTimeUtc;
    std::string afterRecordId;
};

// Where a station's chain was last verified whole: its newest record then (its time, id and
// digest, empty for a record older than the chain) and how many records it vouches for up to
// there.
struct ChainCheckpoint {
    std::string station;
    std::string timeUtc;
    std::string recordId;
    std::string recordSha256;
    int64_t records = 0;
    std::string verifiedUtc;  // when
    // The head's number and signer, read with it when a verify goes on from it (not kept).
    int64_t stationSeq = 0;
    std::string signer;
};

// The counts over a set of test records.
struct RecordSummary {
    std::map<std::string, int64_t> byVerdict;  // VerdictName -> count
    std::map<std::string, int64_t> byReason;   // reasonCode of the records that did not pass
    // The board each test was measured on ("usb", "sim", "tcp:HOST:PORT"; empty for records
    // kept before they said).
    std::map<std::string, int64_t> byBoardSource;
    // Records whose verdict is none of the four names (case counts): damaged, in no count.
    int64_t damaged = 0;
    double yieldPercent = 0.0;        // PASS / (PASS + NG) x 100; 0 when none
    double medianCycleSeconds = 0.0;  // over PASS and NG; 0 when none
};

// PASS and NG of one hour, "YYYY-MM-DDTHH" UTC.
struct HourYield {
    std::string hour;
    int64_t pass = 0;
    int64_t ng = 0;
    double yieldPercent = 0.0;
};

// The figures of a report over a set of test records, aggregated by the database.
struct RecordStatistics {
    RecordSummary summary;
    int64_t total = 0;
    // Records with at least one node of the kind: "visible area low", "visible area high",
    // "key low", "key high".
    std::map<std::string, int64_t> byNodeCause;
    std::vector<HourYield> hourly;  // oldest first, hours without tests left out
    // Cycle times of PASS and NG: bin i holds [cycleMin + i x binSeconds, + binSeconds); the
    // longest falls in the last bin.
    double cycleMin = 0.0;
    double cycleMax = 0.0;
    double cycleMean = 0.0;
    double cycleBinSeconds = 0.0;
    std::vector<int64_t> cycleHistogram;
    FailureMap failureMap;
};

// What an NG is counted under: each kind of pin fault ("通道对GND短路"), then "visible area
// low", "visible area high", "key low", "key high", "not measured" and "NG" (failed with
// none of these). A test with nodes of two kinds counts under both.
std::vector<std::pair<std::string, int64_t>> NgCauses(const RecordStatistics& statistics);
// A cause of NgCauses in the operator's words ("可视区低于下限"); a pin fault's kind as it is.
std::string CauseText(const std::string& cause);
// The cause a pin fault's reason code counts under: its kind, without the channel.
std::string PinFaultCause(const std::string& reasonCode);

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
    // As Query (but for filter.newest, which it ignores), handing each record to each as it is
    // read, a page at a time, so memory stays bounded whatever the store holds; each returns
    // false to stop.
    virtual StoreStatus QueryEach(const RecordFilter& filter,
                                  const std::function<bool(const TestRecord& record)>& each) = 0;
    virtual StoreStatus Summarize(const RecordFilter& filter, RecordSummary& summary) = 0;
    virtual StoreStatus CurrentShift(const std::string& station, ShiftCounters& counters) = 0;
    virtual StoreStatus Statistics(const RecordFilter& filter, RecordStatistics& statistics) = 0;
    // The failure map of the tests filter takes, of the failures of cause (one of NgCauses'
    // names) only; cause empty: of every failure.
    virtual StoreStatus MapFailures(const RecordFilter& filter, const std::string& cause,
                                    FailureMap& map) = 0;
    // The configurations the records filter takes (but for its configName) were tested with,
    // by name.
    virtual StoreStatus ConfigNames(const RecordFilter& filter,
                                    std::vector<std::string>& names) = 0;
    // The node values of the newest PASS and NG records filter takes, at most maxRecords of
    // them (3.3 KB each), newest first.
    virtual StoreStatus NewestNodes(const RecordFilter& filter, int maxRecords,
                                    std::vector<NodeValueMatrix>& nodes) = 0;

    // The stations with records in filter's period (of every kind), by name.
    virtual StoreStatus Stations(const RecordFilter& filter, std::vector<std::string>& stations) {
        (void)filter;
        stations.clear();
        return StoreStatus::Error("this store keeps no chains");
    }
    // The checkpoints of every station; none in a store made before they were kept.
    virtual StoreStatus Checkpoints(std::map<std::string, ChainCheckpoint>& checkpoints) {
        checkpoints.clear();
        return StoreStatus::Ok();
    }
    // Replaces station's checkpoint.
    virtual StoreStatus SaveCheckpoint(const ChainCheckpoint& checkpoint) {
        (void)checkpoint;
        return StoreStatus::Error("this store keeps no checkpoints");
    }

    // The keys enrolled to verify records; none in a store made before they were kept.
    virtual StoreStatus Keys(KeyRing& keys) {
        keys = {};
        return StoreStatus::Ok();
    }
    // Enrols key as its owner's from nowUtc on (engineer: an engineer's key, else a
    // station's): the owner's key still open is closed at nowUtc and kept. The same key again
    // changes nothing; a key enrolled for another owner, or closed, is refused.
    virtual StoreStatus EnrollKey(bool engineer, const EnrolledKey& key,
                                  const std::string& nowUtc) {
        (void)engineer;
        (void)key;
        (void)nowUtc;
        return StoreStatus::Error("this store keeps no keys");
    }
    // Closes owner's open key at nowUtc (the engineer or station is gone): what it signed
    // before still verifies, nothing after.
    virtual StoreStatus RetireKey(bool engineer, const std::string& owner,
                                  const std::string& nowUtc) {
        (void)engineer;
        (void)owner;
        (void)nowUtc;
        return StoreStatus::Error("this store keeps no keys");
    }

    // Records a new shift on station; the counters of CurrentShift start again from 0.
    StoreStatus StartNewShift(const std::string& station, const std::string& operatorName) {
        return Append(BuildShiftRecord(station, operatorName));
    }

    // Called for each stored row that is no record (a value no station writes, a page that
    // cannot be read), with its id and why. Once set, Query and QueryEach name such a row
    // here and go on with the next; unset, the first one ends them with an error.
    using Unreadable = std::function<void(const std::string& recordId, const std::string& why)>;
    void SetUnreadable(Unreadable unreadable) { unreadable_ = std::move(unreadable); }

protected:
    // False when the caller stops at the row (no callback set).
    bool NameUnreadable(const std::string& recordId, const std::string& why) const {
        if (unreadable_) {
            unreadable_(recordId, why);
        }
        return static_cast<bool>(unreadable_);
    }

private:
    Unreadable unreadable_;
};

// Whether filter takes record (filter.newest aside), as the stores' queries decide it.
bool FilterTakes(const RecordFilter& filter, const TestRecord& record);

// PASS / (PASS + NG) x 100, 0 without either.
double YieldPercent(int64_t pass, int64_t ng);
