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
        Altered,      // its fields no longer give its own digest
        Gap,          // the record its prevSha256 names is missing: one or more were deleted
        Inserted,     // it was not made in the chain: unchained among chained records, or a
                      // second record on a link another record continues from
        Restarted,    // a second chain of the station begins here: a store set aside after damage
                      // (the station logged where it went), or a forged chain; its records are
                      // whole, what came before it is not vouched for
        Unreadable,   // a stored row that is no record: a value no station writes (verdict
                      // "ng"), a page the store cannot read
        HeadChanged,  // the record a checkpoint vouches up to is gone or no longer the one
                      // verified
        // With enrolled keys:
        Unsigned,         // no station signature, after the station's first signed record
        UnknownKey,       // signed by a key not enrolled for its station at its time
        BadSignature,     // the signature is not its station key's over its digest
        BadApproval,      // a test's approval is missing, malformed, or not signed by the
                          // named engineer's key enrolled then
        ForeignApproval,  // a test judged by an approval made for another station
        OlderApproval,    // a test judged by an approval older than one its station used
                          // before: an approval put back
        SequenceGap,      // the station's numbers skip before it: records were deleted
        SequenceRepeat,   // its number was given to another record of the station
        SequenceOrder,    // its number is lower than that of a record before it
    };
    Kind kind = Kind::Altered;
    std::string station;
    std::string recordId;
};

// "altered", "gap before", "inserted", "chain starts again at", "unreadable".
std::string_view ChainFindingName(ChainFinding::Kind kind);
// The same in the operator's words: "篡改", "之前缺失", ...
std::string_view ChainFindingText(ChainFinding::Kind kind);

// The result of walking the chains.
struct ChainReport {
    std::vector<ChainFinding> findings;  // by station, then in time order
    int64_t chained = 0;                 // records that carry a digest
    int64_t unchained = 0;  // records made before stations chained them (older than the chain)
    int64_t stations = 0;
    // Chained records before the stations' checkpoints, verified whole earlier and not read
    // again; and the newest such checkpoint's time.
    int64_t vouched = 0;
    std::string checkpointUtc;
    // Each station's newest chained record read, intact, with the count of chained records up
    // to it (vouched ones included): the checkpoint a clean verify keeps.
    std::map<std::string, ChainCheckpoint> heads;
    // Whether signatures were checked (keys are enrolled); records signed, and those older
    // than their station's first signed record, which prove nothing of who made them.
    bool keysChecked = false;
    int64_t signedRecords = 0;
    int64_t unsignedOlder = 0;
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
    // keys (kept, not copied; null or empty: signatures not checked) verify each record's
    // station signature and each test's approval; set before the first Add.
    void SetKeys(const KeyRing* keys) {
        keys_ = keys != nullptr && !keys->empty() ? keys : nullptr;
    }
    void Add(const TestRecord& record);
    // The head of a checkpoint, as the record before station's first one here: its digest
    // continues the chain, and it is neither counted nor reported.
    void Seed(const ChainCheckpoint& checkpoint);
    ChainReport Finish() const;

    // What a record's signature and approval were found to be.
    enum class Signed { NotChecked, No, Good, UnknownKey, Bad };
    enum class Approved { None, Good, Bad, Foreign };

    struct Link {
        std::string recordId;
        std::string timeUtc;
        std::string prev;
        std::string digest;  // as stored
        bool intact = false;
        bool seed = false;  // a checkpoint's head, read earlier
        int64_t seq = 0;
        std::string signer;
        Signed signedBy = Signed::NotChecked;
        Approved approved = Approved::None;
        int64_t approvalNumber = 0;  // of a good approval
    };

private:
    Signed CheckSignature(const TestRecord& record) const;
    Approved CheckApproval(const TestRecord& record, int64_t& number);

    bool periodOnly_;
    const KeyRing* keys_ = nullptr;
    // Approvals verified, by statement and signature: thousands of tests share one.
    std::map<std::string, bool> approvalsChecked_;
    std::map<std::string, std::vector<Link>> stations_;
};

// A ChainVerifier over records, all of a store.
ChainReport VerifyChains(const std::vector<TestRecord>& records);

// Walks the chains of every kind of record in filter's period (and station, when it names
// one): the serial, verdict and configuration of filter are left aside, since a chain runs
// through every record of its station. fromCheckpoints: a station with a checkpoint is read
// only after its head (which must still be there, unchanged), the records up to it counted as
// vouched; the rest as before, so the cost is what is new since the last verify.
// keys: the keys to check signatures against; null: the store's own enrolled keys.
StoreStatus VerifyStoredChains(RecordStore& store, const RecordFilter& filter, ChainReport& report,
                               bool fromCheckpoints = false, const KeyRing* keys = nullptr);
// A clean whole verify's heads kept as the stations' checkpoints.
StoreStatus SaveCheckpoints(RecordStore& store, const ChainReport& report);

// One line: "verified: ..." or "NOT verified: ...", with the counts.
std::string ChainReportLine(const ChainReport& report);
// The same in the operator's words, saying how many records carry a chain and how many do not
// (made before stations chained them): "记录链校验通过（2 条已链接，5332 条未链接）", or
// "记录链校验未通过：缺失 1 处，篡改 1 条，插入 0 条（…）".
std::string ChainReportText(const ChainReport& report);
