#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/NodeMatrix.h"
#include "engine/TestSequence.h"

// What a record stands for: a finished test, the start of a new shift ("统计清零"), which
// the shift's counters count from, or an audit event (a sign-in, a refusal, a change of
// configuration, sample or programming: the event in reason, the role in operatorName).
enum class RecordKind { Test, ShiftStart, Audit };

// PASS and NG are measured panels; NotMeasured lost its board or answers on every attempt;
// Sample is an acquisition test whose values became a reference sample.
enum class Verdict { Pass, Ng, NotMeasured, Sample };

// The board and its controller: the board's USB release number and the information header's
// first four bytes.
struct BoardInfo {
    uint16_t boardVersion = 0;
    uint8_t family = 0;
    uint8_t variant = 0;
    uint8_t version = 0;
    uint8_t build = 0;
};

// A node out of its limits when its test was judged. key: a key node, else the visible area.
struct NodeFailure {
    int x = 0;
    int y = 0;
    int value = 0;
    int low = 0;
    int high = 0;
    bool key = false;
};

// One result record. Text is UTF-8. A record is made once on its station and never changed;
// recordId makes it unique across every station of a line.
struct TestRecord {
    std::string recordId;  // "<station>-<32 hex digits>"
    RecordKind kind = RecordKind::Test;
    std::string timeUtc;  // "2026-12-12T23:31:27.123Z"
    std::string station;
    BoardInfo board;
    std::string configName;    // the configuration file's name, without its folder
    std::string configSha256;  // of the file's bytes; empty when they could not be read
    int criterion = 0;         // 0 judged by the configuration's limits, 1 by a sample
    std::string sampleName;    // criterion 1: the sample file's name
    std::string sampleSha256;
    std::string serial;  // may be empty
    std::string operatorName;
    Verdict verdict = Verdict::NotMeasured;
    // reasonCode groups records by cause (the pin fault, "node out of limits", "not
    // measured"); reason tells the detail (the failing nodes with value and limits). Both
    // empty for a PASS.
    std::string reasonCode;
    std::string reason;
    int attempts = 0;
    double cycleSeconds = 0.0;
    NodeValueMatrix nodes{};
    std::vector<NodeFailure> failures;  // every node out of its limits
    // The channels of a pin fault the self test found, counted from 1; 0 for none.
    uint8_t pinFaultX = 0;
    uint8_t pinFaultY = 0;
    // Where the values came from: "usb", "sim" or "tcp:HOST:PORT"; empty in older records.
    std::string boardSource;
    // The station's chain of records: the digest of its previous record (empty for its
    // first) and this record's own (RecordDigest), both set when the station keeps it. Empty
    // in records made before stations chained them.
    std::string prevSha256;
    std::string recordSha256;
    // Who: the operating system's user the station runs as, and the engineer by name: for a
    // test, whose approval judged it; for an audit record, who was signed in. Empty without
    // engineers.
    std::string osUser;
    std::string engineer;
    // The station's signature, set with the chain: its count of records (from 1; 0 in
    // records made before stations signed them), the key that signed (StationKey::Signer) and
    // the Ed25519 signature of recordSha256.
    int64_t stationSeq = 0;
    std::string signer;
    std::string signature;
    // A test judged by what an engineer approved: the approval statement
    // (FormatApprovalStatement) and the engineer's signature of it. Empty otherwise.
    std::string approval;
    std::string approvalSignature;
};

constexpr int kNodeCount = kMatrixXChannels * kMatrixYChannels;
// The node values as a blob: node (x, y) at 2 x (52 x + y), little-endian 16-bit.
constexpr size_t kNodeBlobSize = 2 * kNodeCount;

std::string NodeBlob(const NodeValueMatrix& nodes);
// False (nodes unchanged) unless blob has exactly kNodeBlobSize bytes.
bool NodesFromBlob(std::string_view blob, NodeValueMatrix& nodes);

// "PASS", "NG", "NOT_MEASURED", "SAMPLE"; and back, exactly: any other spelling ("ng") is
// no verdict.
std::string_view VerdictName(Verdict verdict);
std::optional<Verdict> ParseVerdict(std::string_view text);
// "test", "shift", "audit"; and back.
std::string_view KindName(RecordKind kind);
std::optional<RecordKind> ParseKind(std::string_view text);

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ": sorts as text in time order.
std::string UtcNowIso8601();
// A record id for station: its name, "-", then 128 random bits in hex.
std::string NewRecordId(std::string_view station);
// The host's name, or "station" where it cannot be read.
std::string DefaultStationName();

// Why a test ended as it did.
struct TestReason {
    std::string code;
    std::string text;
    std::vector<NodeFailure> failures;
    uint8_t pinFaultX = 0;  // as TestRecord's
    uint8_t pinFaultY = 0;
};

// Everything a test record is made from, as the station holds it.
struct TestRecordInputs {
    std::string station;
    BoardInfo board;
    std::string configPath;                  // UTF-8; the name is kept, the bytes hashed
    int criterion = 0;                       // as ConfigState::Criterion
    std::string samplePath;                  // criterion 1: the sample in use
    const NodeValueMatrix* nodes = nullptr;  // null: all 0
    TestSummary summary;
    bool sampleAcquisition = false;  // the test acquired a sample: verdict Sample when measured
    TestReason reason;
    std::string serial;
    std::string operatorName;
    std::string boardSource;  // as TestRecord's
};

// The SHA-256 (hex) of everything record holds but recordSha256 and signature: its fields,
// prevSha256, its node values and its failing nodes in (x, y) order, the cycle time to the
// millisecond; for a signed record (stationSeq > 0) also its number, signer and approval.
std::string RecordDigest(const TestRecord& record);
// Makes record fit to keep and to send: text that is not valid UTF-8 is converted from GBK when
// it reads as GBK throughout, else has each stray byte written as "\xNN", a cycle time that is not
// finite becomes 0 and the rest is rounded to the millisecond.
void NormalizeRecord(TestRecord& record);

// A new record of a finished test: fresh id, the current time, the files' names and hashes
// (read from disk; an unreadable file leaves its hash empty), and the verdict of the summary.
TestRecord BuildTestRecord(const TestRecordInputs& inputs);

// A new record that starts a shift on station.
TestRecord BuildShiftRecord(std::string_view station, std::string_view operatorName);
// A new audit record of event on station, under role.
TestRecord BuildAuditRecord(std::string_view station, std::string_view role,
                            std::string_view event);
