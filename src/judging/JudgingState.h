#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/TestConfig.h"
#include "samples/SampleFiles.h"

// What judges a panel, as an engineer accepted it: the criterion, the configuration and,
// when judging by sample deviation, the sample in use (empty until one is put to use) with
// its deviations, the limits derived from it and the limit files written then, each named by
// a SHA-256. Saved whole when it is accepted and restored exactly at start-up, or not at all:
// a station never comes back judging by anything else.
struct JudgingState {
    int32_t criterion = 0;     // 0 by the configuration's limits, 1 by sample deviation
    std::string configPath;    // UTF-8, as accepted
    std::string configSha256;  // ConfigDigest of the record judged with
    // Judging by sample deviation only.
    std::string samplePath;    // empty: no sample put to use yet
    std::string sampleSha256;  // the file's bytes
    TestStandard standard;
    std::string limitsSha256;     // LimitsDigest of the limits judged with
    std::string limitLowSha256;   // <Config>/SampleRawDataLow.ini's bytes
    std::string limitHighSha256;  // <Config>/SampleRawDataHigh.ini's bytes

    friend bool operator==(const JudgingState&, const JudgingState&) = default;
};

// Digests of what judges: every field of the record, and both limit matrices.
std::string ConfigDigest(const TestConfig& config);
std::string LimitsDigest(const SampleMatrix& low, const SampleMatrix& high);

// "<workingFolder>/Config/JudgingState.ini".
std::filesystem::path JudgingStatePath(const std::filesystem::path& workingFolder);

// The state as the INI text its file holds.
std::string FormatJudgingState(const JudgingState& state);

// An engineer's signature over a state for one station, in that station's order of
// approvals: the station's key fingerprint and number, who, when (UTC, "YYYY-MM-DD HH:MM:SS"),
// the engineer's public key and the Ed25519 signature of ApprovalText. An empty engineer:
// nobody approved the state. An empty station: written before approvals named their station
// and number; such an approval no longer judges.
struct JudgingApproval {
    std::string station;  // 32 hex digits
    int64_t number = 0;   // from 1
    std::string engineer;
    std::string time;
    std::string engineerKey;  // 64 hex digits: the key that signed
    std::string signature;    // 128 hex digits

    bool Bound() const { return !station.empty(); }

    friend bool operator==(const JudgingApproval&, const JudgingApproval&) = default;
};

// Now in UTC as "YYYY-MM-DD HH:MM:SS", for approvals that other stations may read.
std::string ApprovalTimeNow();

// What an engineer signs: FormatApprovalStatement of the approval's station, number,
// engineer and time and of the SHA-256 of the state's text.
std::string ApprovalText(const JudgingState& state, const JudgingApproval& approval);

// "<workingFolder>/Config/LastApproval": the number of the last approval the station
// accepted, so that an older approval put back is known for what it is.
std::filesystem::path LastApprovalPath(const std::filesystem::path& workingFolder);

struct LastApprovalRead {
    bool ok = false;
    int64_t number = 0;   // 0: none accepted yet (no file)
    std::string problem;  // the operator's words, when not ok
};

// The number in file; a missing file is 0. Anything but what SaveLastApproval writes is
// refused, never read as 0.
LastApprovalRead ReadLastApproval(const std::filesystem::path& file);
// Writes number (at least 1) whole. Empty on success, otherwise the operator's words.
std::string SaveLastApproval(const std::filesystem::path& file, int64_t number);

struct NewApproval {
    std::optional<JudgingApproval> approval;
    std::string problem;  // why there is none, in the operator's words
};

// A new approval of state on the station whose fingerprint is station, by engineer whose
// public key is engineerKey: numbered one past workingFolder's LastApproval and that number
// saved before anything is signed (so no number is ever given twice), then signed by sign
// (ApprovalText in, the signature's 128 hex digits out). Refused without a fingerprint and
// when LastApproval cannot be read or saved.
NewApproval MakeApproval(const std::filesystem::path& workingFolder, const JudgingState& state,
                         const std::string& station, const std::string& engineer,
                         const std::string& engineerKey,
                         const std::function<std::string(std::string_view)>& sign);

// How the log and the audit name an approval: "批准 #7（alice，2026-12-14 03:00:00）"; for
// one written before approvals were numbered "批准（alice，...）"; "未经批准" without one.
std::string ApprovalName(const JudgingApproval& approval);

struct JudgingStateRead {
    bool ok = false;
    bool missing = false;  // no file: nothing was ever accepted here
    std::string problem;   // the operator's words for what is wrong, when not ok
    JudgingState state;
    JudgingApproval approval;  // empty when the file holds none
};

// Reads the file and refuses anything that is not a whole state: a missing or malformed key,
// a criterion other than 0 or 1, a number outside its field, a digest that is not 64
// lower-case hex digits, an approval whose station, number, time or keys are not well formed.
JudgingStateRead ReadJudgingState(const std::filesystem::path& file);

// Writes the state and its approval (none when approval.engineer is empty; an approval from
// before approvals named their station as it was read) whole: the old file stays on any
// failure. Returns the operator's words for the failure, empty on success.
std::string SaveJudgingState(const std::filesystem::path& file, const JudgingState& state,
                             const JudgingApproval& approval = {});

// What judges now, as the station holds it in memory.
struct JudgingInUse {
    int32_t criterion = 0;
    std::string configPath;
    const TestConfig& config;
    // Criterion 1, once a sample is put to use: its path, standard and derived limits.
    std::string samplePath;
    TestStandard standard;
    const SampleMatrix& low;
    const SampleMatrix& high;
};

// The state of what is in use: the record and limits digested from memory, the sample file
// and the limit files in configFolder as they are on disk. problem says which file could not
// be read; the state is then not to be saved.
JudgingState CaptureJudging(const JudgingInUse& inUse, const std::filesystem::path& configFolder,
                            std::string& problem);

// The first input in which now differs from approved, in the operator's words.
std::string JudgingDifference(const JudgingState& approved, const JudgingState& now);

// What a restored state judges with.
struct RestoredJudging {
    bool ok = false;
    std::string problem;  // the operator's words for what is missing or changed
    TestConfig config;
    SampleMatrix low{};
    SampleMatrix high{};
};

// Loads what state names and checks it is what was accepted: the configuration read and
// digested, and that it tests nodes; for criterion 1 with a sample in use, its file's and the
// limit files' digests, and the limits derived again from it to the same digest. Criterion 1
// without a sample restores the configuration alone: not ready until one is put to use.
RestoredJudging RestoreJudging(const JudgingState& state,
                               const std::filesystem::path& configFolder);
