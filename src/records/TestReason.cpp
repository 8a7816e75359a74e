/*
 * Turns a finished test's outcome, the self test's pin fault and the judged node values into a
 * TestReason: a code that groups records and a text that gives the detail. NodeLimits finds the
 * limits a node was judged by so each failing node carries them, and both public functions share
 * the fixed unmeasured reason.
 */
#include "records/TestReason.h"

#include <algorithm>

namespace {

// True for a key node.
bool NodeLimits(const JudgingLimits& limits, int x, int y, int32_t& low, int32_t& high) {
    const bool key = ClassifyNode(limits.config, static_cast<uint8_t>(x),
                                  static_cast<uint8_t>(y)) == NodeClass::Key;
    // A nonzero criterion uses the sample's per-node limits whatever the node's class; otherwise
    // the configuration's key or visible-area range applies. The class is still worked out so each
    // failure records it.
    if (limits.criterion != 0) {
        low = limits.sampleLow[x][y];
        high = limits.sampleHigh[x][y];
    } else if (key) {
        low = limits.config.rawdata_key_min;
        high = limits.config.rawdata_key_max;
    } else {
        low = limits.config.rawdata_va_min;
        high = limits.config.rawdata_va_max;
    }
    return key;
}

TestReason UnmeasuredReason() {
    TestReason reason;
    reason.code = "not measured";
    reason.text = "测试失败，原因：USB连接异常或驱动通道严重短路";
    return reason;
}

}  // namespace

TestReason DescribeSampleReason(TestOutcome outcome, const SelfTestFlags& flags) {
    if (outcome == TestOutcome::Unmeasured) {
        return UnmeasuredReason();
    }
    TestReason reason;
    // Only a pin fault fills the reason, code and text alike; a sample's NG without one stays
    // empty.
    if (const std::string fault = flags.FaultText(); !fault.empty()) {
        reason.code = fault;
        reason.text = fault;
        reason.pinFaultX = flags.pinFaultX;
        reason.pinFaultY = flags.pinFaultY;
    }
    return reason;
}

TestReason DescribeTestReason(TestOutcome outcome, const SelfTestFlags& flags,
                              const JudgingLimits& limits, const NodeValueMatrix& nodes,
                              int maxNodes) {
    if (outcome == TestOutcome::Pass) {
        return {};
    }
    if (outcome == TestOutcome::Unmeasured) {
        return UnmeasuredReason();
    }
    TestReason reason;
    int found = 0;
    // Clamped to the matrix so a configuration claiming more channels never indexes past nodes.
    const int xCount = std::min<int>(limits.config.x_channel_valid, kMatrixXChannels);
    const int yCount = std::min<int>(limits.config.y_channel_valid, kMatrixYChannels);
    for (int x = 0; x < xCount; ++x) {
        for (int y = 0; y < yCount; ++y) {
            const uint16_t value = nodes[x][y];
            if (!NodeOutOfLimits(limits, static_cast<uint8_t>(x), static_cast<uint8_t>(y), value)) {
                continue;
            }
            int32_t low = 0;
            int32_t high = 0;
            const bool key = NodeLimits(limits, x, y, low, high);
            reason.failures.push_back({x, y, value, low, high, key});
            // Every failing node still goes into failures; only the text stops, e.g. 8 failing
            // nodes with maxNodes 5 name the first 5 in x-then-y order.
            if (found == maxNodes) {
                continue;
            }
            reason.text += (found == 0 ? "" : "; ") + std::string("X") + std::to_string(x) + " Y" +
                           std::to_string(y) + " = " + std::to_string(value) + " (" +
                           std::to_string(low) + ".." + std::to_string(high) + ")";
            ++found;
        }
    }
    const std::string fault = flags.FaultText();
    if (!fault.empty()) {
        reason.pinFaultX = flags.pinFaultX;
        reason.pinFaultY = flags.pinFaultY;
        reason.code = fault;
        // The pin fault leads, as "fault; X3 Y7 = ...". With neither a fault nor a listed node,
        // code and text fall back to "NG".
        reason.text = reason.text.empty() ? fault : fault + "; " + reason.text;
    } else if (found > 0) {
        reason.code = "node out of limits";
    } else {
        reason.code = "NG";
        reason.text = "NG";
    }
    return reason;
}
