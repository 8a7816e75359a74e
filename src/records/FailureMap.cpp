/*
 * Turns a test record into a map of failing nodes and pin faults, and renders that map as colours,
 * legend steps and hover text. FailureMapOfRecord sorts the nodes by coordinate, which Find's
 * binary search depends on. MostFailures sets the denominator for the share that HeatColour turns
 * into a colour.
 */
#include "records/FailureMap.h"

#include <algorithm>
#include <cstdio>

const NodeFailureCount* FailureMap::Find(int x, int y) const {
    // lower_bound is valid only because nodes are kept sorted by (x, y). The match is then checked
    // exactly.
    const auto found =
        std::lower_bound(nodes.begin(), nodes.end(), std::pair{x, y},
                         [](const NodeFailureCount& node, const std::pair<int, int>& at) {
                             return std::pair{node.x, node.y} < at;
                         });
    return found != nodes.end() && found->x == x && found->y == y ? &*found : nullptr;
}

int64_t FailureMap::MostFailures() const {
    // Starting at 1 means an empty map still gives a divisor of 1 for share, never zero.
    int64_t most = 1;
    for (const NodeFailureCount& node : nodes) {
        most = std::max(most, node.count);
    }
    return most;
}

bool FailureMap::Empty() const {
    const auto none = [](int64_t count) { return count == 0; };
    return nodes.empty() && std::all_of(pinFaultX.begin(), pinFaultX.end(), none) &&
           std::all_of(pinFaultY.begin(), pinFaultY.end(), none);
}

FailureMap FailureMapOfRecord(const TestRecord& record) {
    FailureMap map;
    for (const NodeFailure& failure : record.failures) {
        // Failures outside the matrix are dropped, so Find never returns a coordinate that cannot
        // be drawn.
        if (failure.x < 0 || failure.x >= kMatrixXChannels || failure.y < 0 ||
            failure.y >= kMatrixYChannels) {
            continue;
        }
        map.nodes.push_back({failure.x, failure.y, 1, failure.value, failure.value, failure.low,
                             failure.high, failure.key});
    }
    std::sort(map.nodes.begin(), map.nodes.end(), [](const auto& a, const auto& b) {
        return std::pair{a.x, a.y} < std::pair{b.x, b.y};
    });
    // Pin fault channels are counted from 1; 0 names none.
    if (record.pinFaultX > 0 && record.pinFaultX <= kMatrixXChannels) {
        map.pinFaultX[record.pinFaultX - 1] = 1;
    }
    if (record.pinFaultY > 0 && record.pinFaultY <= kMatrixYChannels) {
        map.pinFaultY[record.pinFaultY - 1] = 1;
    }
    return map;
}

Colour HeatColour(double share) {
    // For t = 0 the colour is (255, 230, 150). At t = 0.5, blue has already reached 0, giving
    // (255, 115, 0). At t = 1 it is (140, 0, 0). Red only falls in the upper half.
    const double t = std::clamp(share, 0.0, 1.0);
    return {static_cast<uint8_t>(255 - 115 * std::max(0.0, t - 0.5) * 2),
            static_cast<uint8_t>(230 * (1.0 - t)),
            static_cast<uint8_t>(150 * (1.0 - std::min(1.0, t * 2)))};
}

std::vector<LegendStep> FailureLegendSteps(int64_t most) {
    constexpr int kSteps = 5;
    std::vector<LegendStep> steps;
    // A few counts each have their own colour; more are sampled along the scale.
    if (most <= kSteps) {
        // For most = 3 this gives shares 1/3, 2/3 and 1 for counts 1, 2 and 3. For most of 0 or
        // less it gives no steps.
        for (int64_t count = 1; count <= most; ++count) {
            steps.push_back({static_cast<double>(count) / static_cast<double>(most), count});
        }
        return steps;
    }
    for (int i = 1; i <= kSteps; ++i) {
        const double share = static_cast<double>(i) / kSteps;
        // Counts are rounded to nearest. For most = 12 the counts are 2, 5, 7, 10 and 12.
        steps.push_back({share, static_cast<int64_t>(static_cast<double>(most) * share + 0.5)});
    }
    return steps;
}

std::string HexColour(Colour colour) {
    // Room for "#", six hex digits and the terminating null.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

std::string FailureCellText(const FailureMap& map, int x, int y) {
    const std::string node = "X" + std::to_string(x) + " Y" + std::to_string(y);
    const NodeFailureCount* cell = map.Find(x, y);
    // A cell with no entry gets the coordinate label followed by a fixed suffix. Otherwise the
    // text names the key area when the node is a key, then its count, value range and limits.
    if (cell == nullptr) {
        return node + "：未超出范围";
    }
    return node + (cell->key ? "（按键区）" : "") + "：超出范围 " + std::to_string(cell->count) +
           " 次，数值 " + std::to_string(cell->minValue) + "~" + std::to_string(cell->maxValue) +
           "，范围 " + std::to_string(cell->low) + "~" + std::to_string(cell->high);
}
