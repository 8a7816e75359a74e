/*
 * Tests how the judging code holds each node's raw value to limits. With criterion 0 these are the
 * visible-area or key-area limits from TestConfig; with any other criterion, the node's own sample
 * limits from the low and high matrices. NodeOutOfLimits decides one node, and JudgeNodes sweeps
 * the matrix and can only set panelFailed. FindFailingNodes with FailingNodeReport lists the
 * failing nodes for the log. Nodes outside both test areas or beyond the valid channels never
 * fail.
 */
#include "engine/Judging.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/StatusLog.h"

namespace {

// 4 x 6 channels: visible area X 0..2 x Y 0..3, one key X channel (3) over Y 4..5, so every
// key-area node is a key. Node (3, 0) is in neither area: untested.
TestConfig SmallPanel() {
    TestConfig config;
    config.x_channel_valid = 4;
    config.y_channel_valid = 6;
    config.rawdata_va_min = 16000;
    config.rawdata_va_max = 30000;
    config.rawdata_key_min = 8000;
    config.rawdata_key_max = 20000;
    for (int x = 0; x < 3; ++x) {
        config.test_va_area_x[x] = 1;
    }
    for (int y = 0; y < 4; ++y) {
        config.test_va_area_y[y] = 1;
    }
    config.test_key_area_x[3] = 1;
    config.test_key_area_y[4] = 1;
    config.test_key_area_y[5] = 1;
    config.test_key_number_x = 1;
    config.test_key_number_y = 2;
    return config;
}

// Sample limits are zero everywhere but three nodes, so under a sample criterion any other tested
// node passes only at 0. (2, 2) has a negative low limit.
struct Fixture {
    TestConfig config = SmallPanel();
    LimitMatrix low{};
    LimitMatrix high{};
    Fixture() {
        low[1][1] = 20000;
        high[1][1] = 21000;
        low[3][4] = 100;
        high[3][4] = 200;
        low[2][2] = -50;
        high[2][2] = 10;
    }
    JudgingLimits Limits(int32_t criterion) const { return {config, criterion, low, high}; }
};

// Limits are inclusive at both ends. A key node is held to the key limits, so (3, 5) at 25000
// fails though 25000 fits the visible-area range. Under sample limits the area limits play no
// part: (1, 1) at 25000 fails its 20000~21000.
TEST(NodeOutOfLimits, Table) {
    const struct {
        const char* name;
        int32_t criterion;
        uint8_t x, y;
        int32_t value;
        bool out;
    } cases[] = {
        {"vaAtMinimum", 0, 0, 0, 16000, false},
        {"vaAtMaximum", 0, 0, 0, 30000, false},
        {"vaOneBelow", 0, 0, 0, 15999, true},
        {"vaOneAbove", 0, 0, 0, 30001, true},
        {"keyUsesKeyLimits", 0, 3, 4, 9000, false},
        {"keyAboveKeyMaxInsideVa", 0, 3, 5, 25000, true},
        {"negativeValueIsBelow", 0, 0, 0, -1, true},
        {"sampleInside", 1, 1, 1, 20500, false},
        {"sampleIgnoresVaLimits", 1, 1, 1, 25000, true},
        {"sampleKeyInside", 1, 3, 4, 150, false},
        {"sampleKeyNotKeyLimits", 1, 3, 4, 9000, true},
        {"sampleLowerLimitIsInside", 1, 3, 4, 100, false},
        {"negativeSampleLimitPassesZero", 1, 2, 2, 0, false},
        {"sampleAboveHigh", 1, 2, 2, 11, true},
        {"noSampleDerivedFailsAboveZero", 1, 0, 3, 1, true},
        {"noSampleDerivedPassesZero", 1, 0, 3, 0, false},
        {"anyOtherCriterionIsSample", 7, 3, 4, 9000, true},
        {"untestedNeverFails", 0, 3, 0, 65535, false},
        {"untestedNeverFailsBySample", 1, 3, 1, 65535, false},
        {"outsideNeverFails", 0, 4, 0, 0, false},
    };
    const Fixture f;
    for (const auto& c : cases) {
        EXPECT_EQ(NodeOutOfLimits(f.Limits(c.criterion), c.x, c.y, c.value), c.out) << c.name;
    }
}

// Every visible node sits inside 16000~30000 and both key nodes sit at 10000, inside 8000~20000,
// so a case fails only through the node it changes.
NodeValueMatrix GoodNodes() {
    NodeValueMatrix nodes{};
    for (auto& column : nodes) {
        column.fill(20000);
    }
    nodes[3][4] = nodes[3][5] = 10000;
    return nodes;
}

TEST(JudgeNodes, FailsOnANodeOutOfLimitsWhereverItIsShown) {
    const struct {
        const char* name;
        uint8_t x, y;
        uint16_t value;
        bool failed;
    } cases[] = {
        {"goodPanel", 0, 0, 20000, false},
        {"vaNodeLow", 2, 3, 100, true},
        {"keyNodeHigh", 3, 5, 21000, true},
        {"untestedNodeIgnored", 3, 0, 0, false},
        {"beyondValidChannelsIgnored", 4, 0, 0, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        NodeValueMatrix nodes = GoodNodes();
        nodes[c.x][c.y] = c.value;
        // Only an out-of-limits node in a tested area within the valid channels sets the flag. (3,
        // 0) and (4, 0) at 0 are ignored.
        std::atomic<bool> panelFailed{false};
        JudgeNodes(f.Limits(0), nodes, panelFailed);
        EXPECT_EQ(panelFailed.load(), c.failed) << c.name;
    }
}

TEST(JudgeNodes, NeverClearsAFailureAlreadySet) {
    Fixture f;
    std::atomic<bool> panelFailed{true};
    JudgeNodes(f.Limits(0), GoodNodes(), panelFailed);
    EXPECT_TRUE(panelFailed.load());
}

// A rejected file leaves its out-of-range channel count in the live record; judging must stay
// inside the 32 x 52 matrices (the sanitizer build catches a read beyond them).
TEST(JudgeNodes, ChannelCountsBeyondTheMatrixStayInside) {
    // Judging stays within the 32 x 52 matrix even when the valid counts say 200. Node (31, 51),
    // the last inside, is still judged, and NodeOutOfLimits at (40, 60) reports no failure.
    Fixture f;
    f.config.x_channel_valid = 200;
    f.config.y_channel_valid = 200;
    f.config.test_va_area_x.fill(1);
    f.config.test_va_area_y.fill(1);
    // Raising every high limit to 30000 puts 20000 inside every node's sample range, the three
    // fixture nodes included.
    for (auto& column : f.high) {
        column.fill(30000);
    }
    NodeValueMatrix nodes{};
    for (auto& column : nodes) {
        column.fill(20000);
    }
    std::atomic<bool> panelFailed{false};
    JudgeNodes(f.Limits(1), nodes, panelFailed);
    EXPECT_FALSE(panelFailed.load());
    nodes[31][51] = 30001;
    JudgeNodes(f.Limits(1), nodes, panelFailed);
    EXPECT_TRUE(panelFailed.load());
    EXPECT_FALSE(NodeOutOfLimits(f.Limits(1), 40, 60, 20000));
}

// What the log names after the judging's line: every failing node in judging order, with the limits
// it was held to (area limits or its own sample limits), and a count once the lines run out.
TEST(FailingNodes, ReportNamesNodesValuesAndLimits) {
    const struct {
        const char* name;
        int32_t criterion;
        std::vector<std::pair<std::pair<uint8_t, uint8_t>, uint16_t>> faults;
        size_t maxLines;
        std::vector<std::string> lines;
    } cases[] = {
        {"goodPanel", 0, {}, 5, {}},
        {"vaNodeLow", 0, {{{2, 3}, 100}}, 5, {"X 2 Y 3 = 100，范围 16000~30000"}},
        {"keyNodeHighUsesKeyLimits", 0, {{{3, 5}, 21000}}, 5, {"X 3 Y 5 = 21000，范围 8000~20000"}},
        {"sampleLimitsOfEachNode",
         1,
         {{{1, 1}, 19999}},
         5,
         {"X 1 Y 1 = 19999，范围 20000~21000", "X 3 Y 4 = 0，范围 100~200"}},
        {"xOuterYInner",
         0,
         {{{2, 0}, 1}, {{0, 3}, 2}},
         5,
         {"X 0 Y 3 = 2，范围 16000~30000", "X 2 Y 0 = 1，范围 16000~30000"}},
        {"untestedNodeNotNamed", 0, {{{3, 0}, 0}}, 5, {}},
        {"countAfterTheLastLine",
         0,
         {{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}},
         2,
         {"X 0 Y 0 = 1，范围 16000~30000", "X 0 Y 1 = 1，范围 16000~30000", "共 3 个节点超出范围"}},
    };
    // In xOuterYInner nodes are listed by X first, then Y, so (0, 3) comes before (2, 0). With
    // maxLines 2 and three failures, two nodes are named and a third line gives the total of 3.
    for (const auto& c : cases) {
        Fixture f;
        NodeValueMatrix nodes = GoodNodes();
        if (c.criterion != 0) {
            // 0 is inside every node's sample limits but those of (1, 1) and (3, 4).
            for (auto& column : nodes) {
                column.fill(0);
            }
        }
        for (const auto& [at, value] : c.faults) {
            nodes[at.first][at.second] = value;
        }
        EXPECT_EQ(FailingNodeReport(FindFailingNodes(f.Limits(c.criterion), nodes), c.maxLines),
                  c.lines)
            << c.name;
    }
}

// Both ranges print in five-wide fields, so 8000 gets a leading space and the two lines align.
TEST(ReportLimits, LinesLineUpWithFiveDigitFields) {
    TestConfig config;
    config.rawdata_va_min = 16000;
    config.rawdata_va_max = 30000;
    config.rawdata_key_min = 8000;
    config.rawdata_key_max = 30000;
    StatusLog log;
    ReportLimits(config, log);
    EXPECT_EQ(log.Text(),
              "可视区合格范围  ：16000~30000  \r\n"
              "按键区合格范围  ： 8000~30000  \r\n");
}

}  // namespace
