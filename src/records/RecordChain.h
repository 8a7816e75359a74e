#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/RecordStore.h"
#include "records/TestRecord.h"

// What walking a station's chain of records found wrong with one record.
struct ChainFinding {
    enum class Kind {
        Altered,     // its fields no longer give its own digest
        Gap,         // the record its prevSha256 names is missing: one or more were deleted
        Inserted,    // it was not made in the chain: unchained among chained records, or a
                     // second record on a link another record continues from
        Restarted,   // a second chain of the station begins here: a store set aside after damage
                     // (the station logged where it went), or a forged chain; its records are
                     // whole, what came before it is not vouched for
        Unreadable,  // a stored row that is no record: a value no station writes (verdict
                     // "ng"), a page the store cannot read
    };
    Kind kind = Kind::Altered;
    std::string station;
    std::string recordId;
};

// "altered", "gap before", "inserted", "chain starts again at", "unreadable".
std::string_view ChainFindingName(ChainFinding::Kind kind);

// The result of walking the chains.
struct ChainReport {
    std::vector<ChainFinding> findings;  // by station, then in time order
    int64_t chained = 0;                 // records that carry a digest
    int64_t unchained = 0;  // records made before stations chained them (older than the chain)
    int64_t stations = 0;
};

// Walks every station's chain over records of every kind, given one at a time in any order;
// it keeps a few short strings per record, never the record. A record deleted before the
// station's newest shows as a gap at the record after it; one appended after the newest with a
// correct digest cannot be told from the station's own.
class ChainVerifier {
public:
    // periodOnly: the records are a period's, so the first of each station rightly names a
    // record before the period.
    explicit ChainVerifier(bool periodOnly = false) : periodOnly_(periodOnly) {}
    void Add(const TestRecord& record);
    ChainReport Finish() const;

    struct Link {
        std::string recordId;
        std::string timeUtc;
        std::string prev;
        std::string digest;  // as stored
        bool intact = false;
    };

private:
    bool periodOnly_;
    std::map<std::string, std::vector<Link>> stations_;
};

// A ChainVerifier over records, all of a store.
ChainReport VerifyChains(const std::vector<TestRecord>& records);

// Walks the chains of every kind of record in filter's period (and station, when it names
// one): the serial, verdict and configuration of filter are left aside, since a chain runs
// through every record of its station.
StoreStatus VerifyStoredChains(RecordStore& store, const RecordFilter& filter, ChainReport& report);

// One line: "verified: ..." or "NOT verified: ...", with the counts.
std::string ChainReportLine(const ChainReport& report);
