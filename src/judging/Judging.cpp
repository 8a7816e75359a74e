/*
 * Checks that a judging setup can be used, returning refusal text or empty, and loads one from its
 * files. The checks run in order: criterion, channel counts, area limits, coverage, and finally
 * each tested node's sample limits. The sample-limit check applies only under criterion 1 with a
 * sample path. ReadJudgingFiles reads the configuration and, when a sample path is given, switches
 * to criterion 1 and derives per-node limits from it.
 */
#include "judging/Judging.h"

#include "base/Format.h"

namespace {

constexpr int32_t kLimitLowest = 16000;
constexpr int32_t kLimitHighest = 40000;

bool LimitsFit(uint16_t min, uint16_t max) {
    // The bounds must be strictly ordered inside 16000 to 40000: 18000~38000 fits, but 20000~20000
    // is refused.
    return min >= kLimitLowest && max <= kLimitHighest && min < max;
}

std::string NodeText(int x, int y) {
    return "X" + Right(FormatPadded(x, 10), 2) + " Y" + Right(FormatPadded(y, 10), 2);
}

}  // namespace

std::string JudgingRefusal(const Judging& judging) {
    // Only criteria 0 and 1 are accepted.
    if (judging.criterion != 0 && judging.criterion != 1) {
        return "判定依据无效：" + FormatDecimal(judging.criterion);
    }
    const TestConfig& config = judging.config;
    // The channel counts are bounded by the sample matrix size before the loops below index low
    // and high with them.
    if (config.x_channel_valid < 1 || config.x_channel_valid > kSampleXChannels ||
        config.y_channel_valid < 1 || config.y_channel_valid > kSampleYChannels) {
        return "测试配置的通道数无效：X " + FormatDecimal(config.x_channel_valid) + "，Y " +
               FormatDecimal(config.y_channel_valid);
    }
    if (!LimitsFit(config.rawdata_va_min, config.rawdata_va_max) ||
        !LimitsFit(config.rawdata_key_min, config.rawdata_key_max)) {
        return "测试配置的上下限无效：可视区 " + FormatDecimal(config.rawdata_va_min) + "~" +
               FormatDecimal(config.rawdata_va_max) + "，按键区 " +
               FormatDecimal(config.rawdata_key_min) + "~" + FormatDecimal(config.rawdata_key_max);
    }
    // A configuration that tests no node at all is refused outright.
    if (CheckCoverage(config).testedNodes == 0) {
        return kNoTestedNodeText;
    }
    // Criterion 0, or criterion 1 without a sample path, has no sample limits to check.
    if (judging.criterion != 1 || judging.samplePath.empty()) {
        return {};
    }
    for (int x = 0; x < config.x_channel_valid; ++x) {
        for (int y = 0; y < config.y_channel_valid; ++y) {
            const NodeClass node =
                ClassifyNode(config, static_cast<uint8_t>(x), static_cast<uint8_t>(y));
            if (node != NodeClass::VisibleArea && node != NodeClass::Key) {
                continue;
            }
            const int32_t low = judging.low[x][y];
            const int32_t high = judging.high[x][y];
            // A node with no positive upper limit or with reversed bounds is refused, so 0~0
            // fails; equal positive bounds pass.
            if (high <= 0 || low > high) {
                return "样本限值无效：节点 " + NodeText(x, y) + " 的范围为 " + FormatDecimal(low) +
                       "~" + FormatDecimal(high);
            }
        }
    }
    return {};
}

std::string ReadJudgingFiles(const std::string& configPath, const std::string& samplePath,
                             const TestStandard& standard, Judging& judging) {
    // The whole result is cleared first, so it keeps nothing from an earlier read, and criterion
    // stays 0 when no sample is given.
    judging = {};
    judging.configPath = configPath;
    if (std::string error = ReadTestConfigFile(configPath, judging.config); !error.empty()) {
        return error;
    }
    if (samplePath.empty()) {
        return {};
    }
    // A sample path alone selects criterion 1, and the standard used to derive the limits is kept
    // alongside them.
    judging.criterion = 1;
    judging.samplePath = samplePath;
    judging.standard = standard;
    const SampleFileResult derived =
        DeriveSampleLimits(samplePath, judging.config, standard, judging.low, judging.high);
    return derived.ok ? std::string() : derived.message;
}
