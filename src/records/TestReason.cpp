#include "records/TestReason.h"

#include <algorithm>

namespace {

void NodeLimits(const JudgingLimits& limits, int x, int y, int32_t& low, int32_t& high) {
    if (limits.criterion != 0) {
        low = limits.sampleLow[x][y];
        high = limits.sampleHigh[x][y];
    } else if (ClassifyNode(limits.config, static_cast<uint8_t>(x), static_cast<uint8_t>(y)) ==
               NodeClass::Key) {
        low = limits.config.rawdata_key_min;
        high = limits.config.rawdata_key_max;
    } else {
        low = limits.config.rawdata_va_min;
        high = limits.config.rawdata_va_max;
    }
}

}  // namespace

TestReason DescribeTestReason(TestOutcome outcome, const SelfTestFlags& flags,
                              const JudgingLimits& limits, const NodeValueMatrix& nodes,
                              int maxNodes) {
    if (outcome == TestOutcome::Pass) {
        return {};
    }
    if (outcome == TestOutcome::Unmeasured) {
        return {"not measured", "测试失败，原因：USB连接异常或驱动通道严重短路"};
    }
    std::string text;
    int found = 0;
    const int xCount = std::min<int>(limits.config.x_channel_valid, kMatrixXChannels);
    const int yCount = std::min<int>(limits.config.y_channel_valid, kMatrixYChannels);
    for (int x = 0; x < xCount && found < maxNodes; ++x) {
        for (int y = 0; y < yCount && found < maxNodes; ++y) {
            const uint16_t value = nodes[x][y];
            if (!NodeOutOfLimits(limits, static_cast<uint8_t>(x), static_cast<uint8_t>(y), value)) {
                continue;
            }
            int32_t low = 0;
            int32_t high = 0;
            NodeLimits(limits, x, y, low, high);
            text += (found == 0 ? "" : "; ") + std::string("X") + std::to_string(x) + " Y" +
                    std::to_string(y) + " = " + std::to_string(value) + " (" + std::to_string(low) +
                    ".." + std::to_string(high) + ")";
            ++found;
        }
    }
    const std::string fault = flags.FaultText();
    if (!fault.empty()) {
        return {fault, text.empty() ? fault : fault + "; " + text};
    }
    if (found > 0) {
        return {"node out of limits", text};
    }
    return {"NG", "NG"};
}
