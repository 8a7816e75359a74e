#include <gtest/gtest.h>

#include <algorithm>

#include "records/TestReason.h"

namespace {

// Every failing node reaches the record, however many the reason's text names.
TEST(TestReason, KeepsEveryFailingNodeWithItsAreaAndLimits) {
    TestConfig config;
    config.x_channel_valid = 4;
    config.y_channel_valid = 6;
    config.rawdata_va_min = 1000;
    config.rawdata_va_max = 3000;
    config.rawdata_key_min = 500;
    config.rawdata_key_max = 1500;
    for (int x = 0; x < 3; ++x) {
        config.test_va_area_x[x] = 1;
    }
    for (int y = 0; y < 6; ++y) {
        config.test_va_area_y[y] = 1;
    }
    config.test_key_area_x[3] = 1;
    config.test_key_area_y[4] = 1;
    config.test_key_number_x = 1;
    config.test_key_number_y = 1;
    const LimitMatrix none{};
    const JudgingLimits limits{config, 0, none, none};
    NodeValueMatrix nodes{};
    for (auto& column : nodes) {
        column.fill(2000);
    }
    nodes[3][4] = 1200;  // a key within its limits
    for (int y = 0; y < 6; ++y) {
        nodes[1][y] = 999;  // a weak visible-area channel
    }
    nodes[2][5] = 3001;
    SelfTestFlags flags;
    TestReason reason = DescribeTestReason(TestOutcome::Ng, flags, limits, nodes, 5);
    EXPECT_EQ(reason.code, "node out of limits");
    ASSERT_EQ(reason.failures.size(), 7u);
    EXPECT_EQ(std::count(reason.text.begin(), reason.text.end(), ';'), 4);
    EXPECT_EQ(reason.failures[0].x, 1);
    EXPECT_EQ(reason.failures[0].value, 999);
    EXPECT_EQ(reason.failures[0].low, 1000);
    EXPECT_EQ(reason.failures[6].value, 3001);
    EXPECT_EQ(reason.failures[6].high, 3000);
    EXPECT_FALSE(reason.failures[6].key);

    nodes[3][4] = 1501;
    reason = DescribeTestReason(TestOutcome::Ng, flags, limits, nodes, 5);
    ASSERT_EQ(reason.failures.size(), 8u);
    EXPECT_TRUE(reason.failures.back().key);
    EXPECT_EQ(reason.failures.back().high, 1500);

    EXPECT_TRUE(DescribeTestReason(TestOutcome::Unmeasured, flags, limits, nodes).failures.empty());
}

}  // namespace
