/*
 * Summarises the visible-area and key node values of a set of tests against the configuration's
 * limits. DistributeAreas classifies each matrix coordinate once and feeds every test's value
 * there to the Accumulator for its area, skipping other node classes. It then finishes both
 * Accumulators. Each Accumulator writes straight into a field of the returned result, whose limits
 * are set before any value is added.
 */
#include "records/AreaStatistics.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

struct Accumulator {
    explicit Accumulator(AreaDistribution& distribution) : area(&distribution) {}

    AreaDistribution* area;
    double sum = 0.0;
    double squares = 0.0;
    // One entry per coordinate, holding that node's least margin over all tests. The map keeps
    // entries ordered by x, then y.
    std::map<std::pair<int, int>, NodeMargin> worst;

    void Add(int x, int y, int value) {
        AreaDistribution& a = *area;
        // The first value sets min and max outright, since the zero defaults are not values that
        // were seen.
        a.min = a.values == 0 ? value : std::min(a.min, value);
        a.max = a.values == 0 ? value : std::max(a.max, value);
        ++a.values;
        sum += value;
        squares += static_cast<double>(value) * value;
        // With low 0 and high 20, a value of 14 gives min(14, 6) = 6 and a value of 25 gives -5.
        const int margin = std::min(value - a.low, a.high - value);
        const auto [node, added] = worst.try_emplace({x, y}, NodeMargin{x, y, value, margin});
        if (!added && margin < node->second.margin) {
            node->second = {x, y, value, margin};
        }
    }

    void Finish(size_t worstCount) {
        AreaDistribution& a = *area;
        if (a.values == 0) {
            return;
        }
        const auto n = static_cast<double>(a.values);
        a.mean = sum / n;
        a.stddev =
            a.values > 1 ? std::sqrt(std::max(0.0, (squares - sum * sum / n) / (n - 1))) : 0.0;
        a.cpk = a.stddev > 0.0 ? std::min(a.high - a.mean, a.mean - a.low) / (3.0 * a.stddev) : 0.0;
        for (const auto& [node, margin] : worst) {
            a.worst.push_back(margin);
        }
        // The sort is stable, so nodes with equal margins stay in x, y order.
        std::stable_sort(a.worst.begin(), a.worst.end(),
                         [](const auto& l, const auto& r) { return l.margin < r.margin; });
        a.worst.resize(std::min(a.worst.size(), worstCount));
    }
};

}  // namespace

AreaDistributions DistributeAreas(const std::vector<NodeValueMatrix>& tests,
                                  const TestConfig& config, size_t worstCount) {
    AreaDistributions result;
    result.tests = static_cast<int64_t>(tests.size());
    result.visibleArea.low = config.rawdata_va_min;
    result.visibleArea.high = config.rawdata_va_max;
    result.keys.low = config.rawdata_key_min;
    result.keys.high = config.rawdata_key_max;
    Accumulator visible(result.visibleArea);
    Accumulator keys(result.keys);
    for (int x = 0; x < kMatrixXChannels; ++x) {
        for (int y = 0; y < kMatrixYChannels; ++y) {
            const NodeClass kind =
                ClassifyNode(config, static_cast<uint8_t>(x), static_cast<uint8_t>(y));
            if (kind != NodeClass::VisibleArea && kind != NodeClass::Key) {
                continue;
            }
            Accumulator& area = kind == NodeClass::Key ? keys : visible;
            for (const NodeValueMatrix& nodes : tests) {
                area.Add(x, y, nodes[x][y]);
            }
        }
    }
    visible.Finish(worstCount);
    keys.Finish(worstCount);
    return result;
}
