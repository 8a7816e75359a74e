#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Colour.h"
#include "engine/NodeMatrix.h"
#include "records/TestRecord.h"

// How often one node was out of its limits, and the values it had then.
struct NodeFailureCount {
    int x = 0;
    int y = 0;
    int64_t count = 0;
    int minValue = 0;
    int maxValue = 0;
    int low = 0;  // its limits, the widest seen
    int high = 0;
    bool key = false;
};

// Where a set of tests failed: each node out of its limits at least once, and the channels
// the pin self test found faulty.
struct FailureMap {
    using Channels = std::array<int64_t, kMatrixXChannels>;
    using Rows = std::array<int64_t, kMatrixYChannels>;

    std::vector<NodeFailureCount> nodes;  // by x, then y
    Channels pinFaultX{};                 // tests with a pin fault at X channel i
    Rows pinFaultY{};                     // tests with a pin fault at Y channel i

    // The node at (x, y), or null when it never failed.
    const NodeFailureCount* Find(int x, int y) const;
    // The largest count of a node, at least 1, which the colour scale ends at.
    int64_t MostFailures() const;
    bool Empty() const;
};

// The picture of one test: its failing nodes, each counted once, and its pin fault.
FailureMap FailureMapOfRecord(const TestRecord& record);

// The map's sequential scale: pale yellow through orange to dark red as share (a node's count
// over MostFailures) goes from 0 to 1. A node that never failed is kNeverFailedColour; a
// faulty pin's channel is marked kPinFaultText along its edge.
Colour HeatColour(double share);
constexpr Colour kNeverFailedColour{242, 242, 242};
// A colour of the scale in a legend and the count it stands for.
struct LegendStep {
    double share = 0.0;
    int64_t count = 0;
};
// The legend's steps up to most: every count when there are few, five along the scale
// otherwise.
std::vector<LegendStep> FailureLegendSteps(int64_t most);

// "#rrggbb"
std::string HexColour(Colour colour);

// What hovering over (x, y) tells: the node, its count and the range of its failing values,
// or that it never failed.
std::string FailureCellText(const FailureMap& map, int x, int y);
