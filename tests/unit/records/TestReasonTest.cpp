/*
 * Tests DescribeTestReason, which turns an outcome, self-test flags, limits and a node matrix into
 * a reason code, a text naming a limited number of failing nodes, and a full list of failing
 * nodes. It also tests DistributeAreas, which summarises many node matrices per area against the
 * area's limits. Both tests judge the same small panel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "records/AreaStatistics.h"
#include "records/RecordStore.h"
#include "records/TestReason.h"

namespace {

// Visible area X 0..2 x Y 0..5 (1000..3000), one key at (3, 4) (500..1500).
TestConfig SmallPanel() {
    // Nodes in column 3 other than the key, and columns and rows beyond the valid counts, belong
    // to no area and are never judged.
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
    return config;
}

NodeValueMatrix Filled(int value) {
    NodeValueMatrix nodes{};
    for (auto& column : nodes) {
        column.fill(static_cast<uint16_t>(value));
    }
    return nodes;
}

// Every failing node reaches the record, however many the reason's text names.
TEST(TestReason, KeepsEveryFailingNodeWithItsAreaAndLimits) {
    // Six 999s in column 1 and one 3001 at (2,5) make 7 failures. The last argument 5 limits the
    // text to five names, hence four semicolons. The failures are ordered by column, then row.
    const TestConfig config = SmallPanel();
    const LimitMatrix none{};
    const JudgingLimits limits{config, 0, none, none};
    NodeValueMatrix nodes = Filled(2000);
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

    // The key at 1501 exceeds its 1500 limit and is added as an eighth failure, marked key.
    nodes[3][4] = 1501;
    reason = DescribeTestReason(TestOutcome::Ng, flags, limits, nodes, 5);
    ASSERT_EQ(reason.failures.size(), 8u);
    EXPECT_TRUE(reason.failures.back().key);
    EXPECT_EQ(reason.failures.back().high, 1500);

    // Without the name limit, an unmeasured outcome still lists no failures.
    EXPECT_TRUE(DescribeTestReason(TestOutcome::Unmeasured, flags, limits, nodes).failures.empty());

    // A pin fault names its channels for the failure map's edges.
    flags.pinFaultY = 7;
    // The fault text becomes the code. PinFaultCause keeps the part before the full-width comma.
    flags.SetFaultText("通道对VDD短路，位置在Y06");
    reason = DescribeTestReason(TestOutcome::Ng, flags, limits, nodes, 5);
    EXPECT_EQ(reason.code, "通道对VDD短路，位置在Y06");
    EXPECT_EQ(reason.pinFaultX, 0);
    EXPECT_EQ(reason.pinFaultY, 7);
    EXPECT_EQ(PinFaultCause(reason.code), "通道对VDD短路");
}

// Visible area: 36 values, 35 of them 2000 and one 1000, so the mean is 71000/36 = 1972.222. The
// sample stddev is 166.667, and cpk is 972.222/(3×166.667). Margin is the distance to the nearer
// limit. Keys: 1200 and 1400 give a mean of 1300, a sample variance of 20000 and a cpk of
// 200/(3√20000). At most three worst nodes are kept.
TEST(AreaStatistics, DistributesEachAreaAgainstItsLimits) {
    std::vector<NodeValueMatrix> tests = {Filled(2000), Filled(2000)};
    tests[1][0][0] = 1000;
    tests[0][3][4] = 1200;
    tests[1][3][4] = 1400;
    // x = 5 is beyond x_channel_valid, which is 4.
    tests[0][5][5] = 0;  // outside the panel: never counted
    const AreaDistributions areas = DistributeAreas(tests, SmallPanel(), 3);
    EXPECT_EQ(areas.tests, 2);
    const AreaDistribution& visible = areas.visibleArea;
    EXPECT_EQ(visible.values, 36);
    EXPECT_EQ(visible.min, 1000);
    EXPECT_EQ(visible.max, 2000);
    EXPECT_NEAR(visible.mean, 1972.222, 1e-3);
    EXPECT_NEAR(visible.stddev, 166.667, 1e-3);
    EXPECT_NEAR(visible.cpk, 972.222 / 500.0, 1e-4);
    ASSERT_EQ(visible.worst.size(), 3u);
    EXPECT_EQ(visible.worst[0].x, 0);
    EXPECT_EQ(visible.worst[0].y, 0);
    EXPECT_EQ(visible.worst[0].margin, 0);
    EXPECT_EQ(visible.worst[1].margin, 1000);
    const AreaDistribution& keys = areas.keys;
    EXPECT_EQ(keys.values, 2);
    EXPECT_NEAR(keys.mean, 1300.0, 1e-9);
    EXPECT_NEAR(keys.cpk, 200.0 / (3.0 * std::sqrt(20000.0)), 1e-9);
    ASSERT_EQ(keys.worst.size(), 1u);
    EXPECT_EQ(keys.worst[0].value, 1400);
    EXPECT_EQ(keys.worst[0].margin, 100);
    // No matrices give no values.
    EXPECT_EQ(DistributeAreas({}, SmallPanel()).visibleArea.values, 0);
}

}  // namespace
