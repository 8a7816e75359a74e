#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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

// An engineer's signature over a state: who, when (UTC, "YYYY-MM-DD HH:MM:SS") and the
// Ed25519 signature of ApprovalText. An empty engineer: nobody approved the state.
struct JudgingApproval {
    std::string engineer;
    std::string time;
    std::string signature;  // 128 hex digits
};

// Now in UTC as "YYYY-MM-DD HH:MM:SS", for approvals that other stations may read.
std::string ApprovalTimeNow();

// What an engineer signs: the state's text, the name and the time.
std::string ApprovalText(const JudgingState& state, const std::string& engineer,
                         const std::string& time);

struct JudgingStateRead {
    bool ok = false;
    bool missing = false;  // no file: nothing was ever accepted here
    std::string problem;   // the operator's words for what is wrong, when not ok
    JudgingState state;
    JudgingApproval approval;  // empty when the file holds none
};

// Reads the file and refuses anything that is not a whole state: a missing or malformed key,
// a criterion other than 0 or 1, a number outside its field, a digest that is not 64
// lower-case hex digits.
JudgingStateRead ReadJudgingState(const std::filesystem::path& file);

// Writes the state and its approval (none when approval.engineer is empty) whole: the old
// file stays on any failure. Returns the operator's words for the failure, empty on success.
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
