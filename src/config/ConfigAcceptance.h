#pragma once

#include <cstdint>
#include <string>

#include "config/TestConfig.h"

class StatusLog;

// What putting a configuration file to use takes: the operator's account of a file the
// reader refused, and whether the live state may judge panels by the criterion in use.

// Told when judging by sample deviation is asked for and no sample's limits are in use.
inline constexpr const char* kNoSampleInUseText =
    "未使用样本，不能开始测试：请在“整理样本”中使用选中样本";

// By limits, the live record must have come whole from a file or an export; by sample
// deviation (any criterion but 0), the limits of a sample put to use for that record too.
inline bool MayJudge(int32_t criterion, bool liveConfigComplete, bool sampleLimitsInUse) {
    return liveConfigComplete && (criterion == 0 || sampleLimitsInUse);
}

// A configuration file the reader refused: its path (UTF-8), the line it reported and, when
// known, the key of that line.
struct ConfigRefusal {
    std::string path;
    uint8_t line = 0;
    std::string key;
    // The key stood on an earlier line already.
    bool repeated = false;
};

// The refusal of text (the file's bytes) at errorLine. The key is named only when that line
// alone is refused, read into a copy of heldAtFailure (the scratch record as the failed read
// left it), or stood on an earlier line too, and is one of the format's keys: a file of the
// wrong length reports a good line, and a key that is none of the format's may be any bytes.
ConfigRefusal DescribeRefusal(const std::string& path, const std::string& text, uint8_t errorLine,
                              const TestConfig& heldAtFailure);

// "配置文件错误>_<," and "位置在第NN行。文件：PATH", then "，键：KEY" when known, one line
// without a time stamp, "（重复）" after a repeated key; NN is the line right-aligned in two
// characters (its last two digits).
void LogRefusal(StatusLog& log, const ConfigRefusal& refusal);

// The message box's text: "配置文件错误，位置在第NN行", then the file and the key when known,
// each on a line of its own.
std::string RefusalMessage(const ConfigRefusal& refusal);
