/*
 * Judges a panel's node values against per-node limits and builds the log lines that report the
 * result. NodeLimits picks the limits for each node. When the criterion is nonzero it uses the
 * sample matrices; otherwise it uses the configuration's visible-area or key limits, chosen by
 * node class. NodeOutOfLimits, FindFailingNodes and JudgeNodes all decide through NodeLimits and
 * Outside, so the grid colouring, the failure list and the verdict always agree. JudgeNodes stops
 * at the first failing node through a shared atomic flag, while FindFailingNodes collects every
 * failing node for FailingNodeReport.
 */
#include "engine/Judging.h"

#include <algorithm>

#include "base/Format.h"
#include "base/StatusLog.h"

namespace {

// The limits are inclusive: with 18000~38000, both 18000 and 38000 pass, while 17999 and 38001
// fail.
bool Outside(int32_t value, int32_t low, int32_t high) {
    return value < low || value > high;
}

std::string LimitRange(uint16_t low, uint16_t high) {
    // Each bound is cut to five characters, and the two trailing blanks line the visible-area and
    // key lines up, for example "18000~38000  ".
    return Right(FormatPadded(low, 10), 5) + "~" + Right(FormatPadded(high, 10), 5) + "  ";
}

// The limits node (x, y) is judged against; false for a node that is not judged.
bool NodeLimits(const JudgingLimits& limits, uint8_t x, uint8_t y, int32_t& low, int32_t& high) {
    // A rejected configuration file stays in the live record; its channel counts may reach
    // beyond the matrices.
    if (x >= kMatrixXChannels || y >= kMatrixYChannels) {
        return false;
    }
    // Only VisibleArea and Key nodes get limits, so every other class is never reported as
    // failing.
    const NodeClass nodeClass = ClassifyNode(limits.config, x, y);
    if (nodeClass != NodeClass::VisibleArea && nodeClass != NodeClass::Key) {
        return false;
    }
    // Any nonzero criterion takes the node's own sample limits; the area limits are uint16_t
    // values widened to int32_t.
    if (limits.criterion != 0) {
        low = limits.sampleLow[x][y];
        high = limits.sampleHigh[x][y];
    } else if (nodeClass == NodeClass::VisibleArea) {
        low = limits.config.rawdata_va_min;
        high = limits.config.rawdata_va_max;
    } else {
        low = limits.config.rawdata_key_min;
        high = limits.config.rawdata_key_max;
    }
    return true;
}

}  // namespace

bool NodeOutOfLimits(const JudgingLimits& limits, uint8_t x, uint8_t y, int32_t value) {
    int32_t low = 0;
    int32_t high = 0;
    // The && skips Outside when the node has no limits, so the zero defaults are never compared.
    return NodeLimits(limits, x, y, low, high) && Outside(value, low, high);
}

std::vector<FailingNode> FindFailingNodes(const JudgingLimits& limits,
                                          const NodeValueMatrix& nodes) {
    std::vector<FailingNode> failing;
    // The counts are clamped so a configuration that claims more channels than the matrix holds
    // cannot index past it; a claim of 40 X channels scans 32.
    const int xCount = std::min<int>(limits.config.x_channel_valid, kMatrixXChannels);
    const int yCount = std::min<int>(limits.config.y_channel_valid, kMatrixYChannels);
    for (int x = 0; x < xCount; ++x) {
        for (int y = 0; y < yCount; ++y) {
            // The record is built first so that NodeLimits writes low and high straight into what
            // gets pushed.
            FailingNode node{static_cast<uint8_t>(x), static_cast<uint8_t>(y), nodes[x][y]};
            if (NodeLimits(limits, node.x, node.y, node.low, node.high) &&
                Outside(node.value, node.low, node.high)) {
                failing.push_back(node);
            }
        }
    }
    return failing;
}

std::string FailingNodeLine(const FailingNode& node) {
    return "X" + Right(FormatPadded(node.x, 10), 2) + " Y" + Right(FormatPadded(node.y, 10), 2) +
           " = " + FormatDecimal(node.value) + "，范围 " + FormatDecimal(node.low) + "~" +
           FormatDecimal(node.high);
}

std::string JudgedLine(size_t failingNodes) {
    return std::string(kJudgedPrefix) +
           (failingNodes == 0
                ? std::string("全部节点合格")
                : FormatDecimal(static_cast<int64_t>(failingNodes)) + " 个节点超出范围");
}

std::vector<std::string> FailingNodeReport(const std::vector<FailingNode>& nodes, size_t maxLines) {
    std::vector<std::string> lines;
    // Only the first maxLines nodes get their own line, in X-outer, Y-inner order.
    for (size_t i = 0; i < nodes.size() && i < maxLines; ++i) {
        lines.push_back(FailingNodeLine(nodes[i]));
    }
    // The closing line counts every failing node, not only the ones left out: 8 failing with
    // maxLines 5 gives five node lines, then a total of 8.
    if (nodes.size() > maxLines) {
        lines.push_back("共 " + FormatDecimal(static_cast<int64_t>(nodes.size())) +
                        " 个节点超出范围");
    }
    return lines;
}

void JudgeNodes(const JudgingLimits& limits, const NodeValueMatrix& nodes,
                std::atomic<bool>& panelFailed) {
    const int xCount = std::min<int>(limits.config.x_channel_valid, kMatrixXChannels);
    const int yCount = std::min<int>(limits.config.y_channel_valid, kMatrixYChannels);
    // The flag is checked before every node, so a pin fault set by the reader thread in the middle
    // of the scan ends it as well.
    for (int x = 0; x < xCount && !panelFailed; ++x) {
        for (int y = 0; y < yCount && !panelFailed; ++y) {
            if (NodeOutOfLimits(limits, static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                nodes[x][y])) {
                // The flag is only ever set to true here; clearing it is left to the attempt
                // reset.
                panelFailed = true;
            }
        }
    }
}

std::string VisibleAreaLimitLine(const TestConfig& config) {
    // Named as the configuration window names the area, padded to line up with the key line.
    return "可视区合格范围  ：" + LimitRange(config.rawdata_va_min, config.rawdata_va_max);
}

std::string KeyAreaLimitLine(const TestConfig& config) {
    return "按键区合格范围  ：" + LimitRange(config.rawdata_key_min, config.rawdata_key_max);
}

void ReportLimits(const TestConfig& config, StatusLog& log) {
    log.AppendLog(VisibleAreaLimitLine(config), 0, 1);
    log.AppendLog(KeyAreaLimitLine(config), 0, 1);
}
