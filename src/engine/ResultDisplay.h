#pragma once

#include <cstdint>
#include <string>

#include "base/Colour.h"
#include "config/TestConfig.h"
#include "engine/NodeMatrix.h"

// The status label's backgrounds: "WAIT", "PASS" and "NG"; "测试中" while a test runs, "未测"
// for a panel that could not be measured, "样本" after a reference sample's test.
constexpr Colour kWaitColour{0, 0, 255};
constexpr Colour kPassColour{0, 255, 0};
// A deeper red than pure red, so that white "NG" on it reads at 4.5:1.
constexpr Colour kNgColour{204, 0, 0};
constexpr Colour kTestingColour{255, 191, 0};
// Told apart from "测试中" and "WAIT" by colour, not only by text: grey for a panel nobody
// judged, magenta for a sample.
constexpr Colour kUnmeasuredColour{96, 96, 96};
constexpr Colour kSampleColour{140, 0, 140};

// The grid's marked cells: text and fill of a node out of its limits, and of a cell in the
// row or column of a pin fault. Other cells are black on white.
constexpr Colour kOutOfLimitsText{176, 0, 0};
constexpr Colour kOutOfLimitsFill{255, 200, 200};
constexpr Colour kPinFaultText{0, 0, 255};
constexpr Colour kPinFaultFill{200, 215, 255};

constexpr Colour kBlackText{0, 0, 0};
constexpr Colour kWhiteText{255, 255, 255};

// The contrast ratio of two colours as the WCAG defines it, from 1 (same) to 21 (black on
// white), by their relative luminance in sRGB.
double ContrastRatio(Colour a, Colour b);

// Black or white, whichever reads better on background: the status label's text.
Colour StatusTextColour(Colour background);

// The status label's texts besides "WAIT", "PASS" and "NG".
inline constexpr const char* kTestingText = "测试中";
inline constexpr const char* kUnmeasuredText = "未测";
// A panel that passed but whose record neither the store nor its spool took: shown on the NG
// colour, never as PASS.
inline constexpr const char* kUnrecordedText = "记录未保存";
inline constexpr const char* kSampleText = "样本";
// What the operator does after a test that could not be measured, below the system's own
// failure line: the panel was not judged at all.
inline constexpr const char* kUnmeasuredAdvice =
    "面板未测：请检查测试板的USB线和连接后重新测试，仍失败请联系工程师";

// The OK and NG counters and the yield. The station keeps them between runs. UI thread only.
struct TestCounters {
    int32_t okCount = 0;
    int32_t ngCount = 0;
    float yieldPercent = 0.0f;  // okCount / (okCount + ngCount) x 100
};

// Counters holding these counts, with their yield (0 for none).
TestCounters CountersOf(int32_t okCount, int32_t ngCount);

// Counts one finished test as PASS or NG and recomputes the yield.
void CountVerdict(TestCounters& counters, bool pass);

// All counters and the yield back to 0.
void ResetStatistics(TestCounters& counters);

// The digit displays' texts: a count as "%5d", the yield as "%6.2f". Never depends on the
// process locale.
std::string CounterText(int32_t count);
std::string YieldText(float yieldPercent);

// "共花费时间：" + seconds with three significant digits + " 秒".
std::string ElapsedTimeLine(double seconds);

// The grid text of node (x, y): its value right-aligned in five characters when the node is
// displayed and tested, empty when displayed but untested, "    0" when not displayed.
// Coordinates beyond the 32 x 52 matrix have no node and give the empty text.
std::string NodeCellText(const TestConfig& config, const NodeValueMatrix& nodes, uint8_t x,
                         uint8_t y);
