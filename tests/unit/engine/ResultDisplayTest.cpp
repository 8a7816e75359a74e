/*
 * Tests the texts and colours of the result display. It covers each status colour against its text
 * colour, the OK, NG and yield counters, the elapsed time line and the text of each grid cell.
 * CountVerdict updates the counters and the float yield, and ResetStatistics clears them;
 * CounterText and YieldText format them. The number texts are also checked under a decimal-comma
 * locale and keep a point.
 */
#include "engine/ResultDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "unit/engine/DecimalCommaLocale.h"

namespace {

// The ratio does not depend on argument order. Black with white gives 21, and grey 119 stays just
// under 4.5 at 4.48.
TEST(ContrastRatio, KnownPairs) {
    EXPECT_NEAR(ContrastRatio(kBlackText, kWhiteText), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(kWhiteText, kBlackText), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(Colour{0, 255, 0}, kWhiteText), 1.37, 0.01);
    EXPECT_NEAR(ContrastRatio(Colour{255, 0, 0}, kWhiteText), 4.00, 0.01);
    EXPECT_NEAR(ContrastRatio(Colour{119, 119, 119}, kWhiteText), 4.48, 0.01);
}

// Every text the operator reads on a coloured ground reads at 4.5:1 or better: each status
// label state with the text colour the window gives it, and the grid's marked cells.
TEST(ContrastRatio, EveryLabelStateAndMarkedCellIsReadable) {
    const struct {
        const char* name;
        Colour text;
        Colour background;
    } cases[] = {
        {"WAIT", StatusTextColour(kWaitColour), kWaitColour},
        {"PASS", StatusTextColour(kPassColour), kPassColour},
        {"NG", StatusTextColour(kNgColour), kNgColour},
        {"testing", StatusTextColour(kTestingColour), kTestingColour},
        {"unmeasured", StatusTextColour(kUnmeasuredColour), kUnmeasuredColour},
        {"sample", StatusTextColour(kSampleColour), kSampleColour},
        {"nodeOutOfLimits", kOutOfLimitsText, kOutOfLimitsFill},
        {"pinFaultCell", kPinFaultText, kPinFaultFill},
    };
    for (const auto& c : cases) {
        EXPECT_GE(ContrastRatio(c.text, c.background), 4.5) << c.name;
    }
    // States an operator could mistake for each other differ by colour, not only by text.
    const auto distance = [](Colour a, Colour b) {
        const auto d = [](uint8_t p, uint8_t q) { return (p - q) * (p - q); };
        return std::sqrt(d(a.r, b.r) + d(a.g, b.g) + d(a.b, b.b));
    };
    EXPECT_GE(distance(kTestingColour, kUnmeasuredColour), 150.0);
    EXPECT_GE(distance(kWaitColour, kSampleColour), 150.0);
    // The familiar colours stay: white on the blue WAIT and the red NG, dark on the green PASS.
    EXPECT_EQ(StatusTextColour(kWaitColour), kWhiteText);
    EXPECT_EQ(StatusTextColour(kNgColour), kWhiteText);
    EXPECT_EQ(StatusTextColour(kPassColour), kBlackText);
}

// Counters print five wide and the yield six wide with two decimals, computed as ok / (ok + ng) x
// 100: after 1 OK and 2 NG it is 33.33. Reset zeroes both counts and the yield, and counting
// starts afresh.
TEST(TestCounters, VerdictsYieldAndReset) {
    enum Step { Pass, Ng, Reset };
    const struct {
        Step step;
        const char* ok;
        const char* ng;
        const char* yield;
    } steps[] = {
        {Pass, "    1", "    0", "100.00"}, {Ng, "    1", "    1", " 50.00"},
        {Ng, "    1", "    2", " 33.33"},   {Pass, "    2", "    2", " 50.00"},
        {Pass, "    3", "    2", " 60.00"}, {Reset, "    0", "    0", "  0.00"},
        {Ng, "    0", "    1", "  0.00"},   {Pass, "    1", "    1", " 50.00"},
    };
    TestCounters counters;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        if (s.step == Reset) {
            ResetStatistics(counters);
        } else {
            CountVerdict(counters, s.step == Pass);
        }
        EXPECT_EQ(CounterText(counters.okCount), s.ok) << "step " << i;
        EXPECT_EQ(CounterText(counters.ngCount), s.ng) << "step " << i;
        EXPECT_EQ(YieldText(counters.yieldPercent), s.yield) << "step " << i;
    }
}

// The yield is stored as a float. 2 / 3 x 100 is held as the float nearest 66.666..., which the
// text rounds to 66.67. A count wider than five digits prints in full.
TEST(TestCounters, YieldIsA32BitFloatRoundedForTheDisplay) {
    TestCounters counters;
    CountVerdict(counters, true);
    CountVerdict(counters, true);
    CountVerdict(counters, false);
    EXPECT_EQ(counters.yieldPercent, static_cast<float>(2.0 / 3.0 * 100.0));
    EXPECT_EQ(YieldText(counters.yieldPercent), " 66.67");
    EXPECT_EQ(CounterText(123456), "123456");
}

// Times print to three significant digits. Trailing zeros drop, but a whole number keeps its point
// (2.). 0.05 switches to exponent form with a three-digit exponent and keeps its zeros.
TEST(ElapsedTimeLine, Table) {
    const struct {
        double seconds;
        const char* line;
    } cases[] = {
        {1.5, "共花费时间：1.5 秒"},     {0.6, "共花费时间：0.6 秒"},
        {0.987, "共花费时间：0.987 秒"}, {2.0, "共花费时间：2. 秒"},
        {12.34, "共花费时间：12.3 秒"},  {0.05, "共花费时间：5.00e-002 秒"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElapsedTimeLine(c.seconds), c.line) << c.seconds;
    }
}

// When the C locale could be switched, the probe confirms printf now writes a comma. The result
// texts still use a point and no digit grouping.
TEST(ResultTexts, DoNotFollowADecimalCommaLocale) {
    const DecimalCommaLocale comma;
    if (comma.CLocaleHasComma()) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.2f", 1.5);
        ASSERT_STREQ(probe, "1,50");
    }
    EXPECT_EQ(YieldText(50.0f), " 50.00");
    EXPECT_EQ(YieldText(100.0f), "100.00");
    EXPECT_EQ(ElapsedTimeLine(1.5), "共花费时间：1.5 秒");
    EXPECT_EQ(ElapsedTimeLine(1234.0), "共花费时间：1.23e+003 秒");
    EXPECT_EQ(CounterText(12345), "12345");
}

// A node in the display area and in a test area shows its value right-aligned, five wide. A
// displayed node in neither test area shows empty. A node outside the display area shows 0
// whatever its value, as 31000 at (2, 0) does. X 32 is past the matrix and shows empty.
TEST(NodeCellText, Table) {
    TestConfig config;
    config.x_channel_valid = 3;
    config.y_channel_valid = 3;
    config.display_area_x = {1, 1, 0};
    config.display_area_y = {1, 1, 1};
    config.test_va_area_x = {1, 0, 1};
    config.test_va_area_y = {1, 1, 1};
    config.test_key_area_x = {0, 1, 0};
    config.test_key_area_y = {0, 0, 1};
    config.test_key_number_x = 1;
    config.test_key_number_y = 1;
    NodeValueMatrix nodes{};
    nodes[0][0] = 523;
    nodes[0][1] = 65535;
    nodes[1][2] = 7;
    nodes[1][0] = 999;
    nodes[2][0] = 31000;
    const struct {
        const char* name;
        uint8_t x, y;
        const char* text;
    } cases[] = {
        {"visibleRightAligned", 0, 0, "  523"},
        {"visibleFiveDigits", 0, 1, "65535"},
        {"keyShown", 1, 2, "    7"},
        {"untestedShownEmpty", 1, 0, ""},
        {"notDisplayedShowsZero", 2, 0, "    0"},
        {"beyondTheMatrix", 32, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NodeCellText(config, nodes, c.x, c.y), c.text) << c.name;
    }
}

}  // namespace
