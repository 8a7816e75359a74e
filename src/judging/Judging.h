#pragma once

#include <cstdint>
#include <string>

#include "config/TestConfig.h"
#include "samples/SampleFiles.h"

// What judges a panel, whole, as a path asks to put it in use: the criterion, the
// configuration record with the file it came from and, judging by sample deviation once a
// sample is put to use, that sample with the standard and the limits derived from it.
struct Judging {
    int32_t criterion = 0;   // 0 by the configuration's limits, 1 by sample deviation
    std::string configPath;  // UTF-8
    TestConfig config;
    std::string samplePath;  // criterion 1: empty until a sample is put to use
    TestStandard standard;
    SampleMatrix low{};
    SampleMatrix high{};
};

// Why judging must not be put in use, in the operator's words; empty when it may. The one
// check every path that puts judging in use goes through, so none of them lets a panel pass
// unjudged: a criterion other than 0 or 1; channel counts or limits outside what a
// configuration file may hold (counts 1..32 and 1..52, limits 16000..40000, each maximum
// above its minimum); a configuration whose test areas hold no node (kNoTestedNodeText); and,
// with a sample in use, a tested node whose limits are inverted or 0~0.
std::string JudgingRefusal(const Judging& judging);

// Reads the configuration file at configPath (UTF-8) into judging by the file's rules and,
// when samplePath is not empty, derives that sample's limits with standard (criterion 1);
// otherwise criterion 0. Empty on success, else why not ("PATH line N", the file's own
// problem), without the checks of JudgingRefusal.
std::string ReadJudgingFiles(const std::string& configPath, const std::string& samplePath,
                             const TestStandard& standard, Judging& judging);
