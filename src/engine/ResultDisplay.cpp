/*
 * Chooses the status label's text colour by WCAG contrast, keeps the OK/NG counters with their
 * yield, and formats the texts shown on the digit displays and the node grid.
 */
#include "engine/ResultDisplay.h"

#include <algorithm>
#include <cmath>

#include "base/Format.h"

namespace {

double RelativeLuminance(Colour colour) {
    const auto linear = [](uint8_t channel) {
        const double c = channel / 255.0;
        // Converts an sRGB channel to linear light with the standard piecewise curve before
        // weighting.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

}  // namespace

double ContrastRatio(Colour a, Colour b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // The 0.05 offsets keep black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Colour StatusTextColour(Colour background) {
    // On a tie the text is white.
    return ContrastRatio(kWhiteText, background) >= ContrastRatio(kBlackText, background)
               ? kWhiteText
               : kBlackText;
}

TestCounters CountersOf(int32_t okCount, int32_t ngCount) {
    TestCounters counters{okCount, ngCount, 0.0f};
    // The sum is taken in double, so adding two large int32_t counts cannot overflow; 3 OK and 1
    // NG give a yield of 75.
    const double total = static_cast<double>(okCount) + ngCount;
    if (total > 0) {
        counters.yieldPercent = static_cast<float>(okCount / total * 100.0);
    }
    return counters;
}

void CountVerdict(TestCounters& counters, bool pass) {
    // The counters are rebuilt through CountersOf so the yield always matches the new counts.
    counters = pass ? CountersOf(counters.okCount + 1, counters.ngCount)
                    : CountersOf(counters.okCount, counters.ngCount + 1);
}

void ResetStatistics(TestCounters& counters) {
    counters = TestCounters{};
}

std::string CounterText(int32_t count) {
    return FormatPadded(count, 10);
}

std::string YieldText(float yieldPercent) {
    std::string text = FormatFixed(yieldPercent, 2);
    // Left-pads to six characters: "75.00" becomes " 75.00", while "100.00" stays as it is.
    if (text.size() < 6) {
        text.insert(0, 6 - text.size(), ' ');
    }
    return text;
}

std::string ElapsedTimeLine(double seconds) {
    return "共花费时间：" + FormatSeconds(seconds) + " 秒";
}

std::string NodeCellText(const TestConfig& config, const NodeValueMatrix& nodes, uint8_t x,
                         uint8_t y) {
    if (x >= kMatrixXChannels || y >= kMatrixYChannels) {
        return {};
    }
    // A channel that is not displayed shows 0 before its node class is even looked at.
    if (config.display_area_x[x] == 0 || config.display_area_y[y] == 0) {
        return Right(FormatPadded(0, 10), 6);
    }
    const NodeClass nodeClass = ClassifyNode(config, x, y);
    if (nodeClass == NodeClass::VisibleArea || nodeClass == NodeClass::Key) {
        return Right(FormatPadded(nodes[x][y], 10), 6);
    }
    return {};
}
