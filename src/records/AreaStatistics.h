#pragma once

#include <cstdint>
#include <vector>

#include "config/TestConfig.h"
#include "engine/NodeMatrix.h"

// A node and how close it came to its nearer limit: value minus low or high minus value,
// whichever is smaller; negative outside the limits.
struct NodeMargin {
    int x = 0;
    int y = 0;
    int value = 0;
    int margin = 0;
};

// The values of one area's nodes over a set of tests, against the configuration's limits.
struct AreaDistribution {
    int64_t values = 0;
    int min = 0;
    int max = 0;
    double mean = 0.0;
    double stddev = 0.0;  // of the sample
    double cpk = 0.0;     // min(high - mean, mean - low) / 3 stddev; 0 without spread
    int low = 0;
    int high = 0;
    std::vector<NodeMargin> worst;  // the nodes of least margin, each at its worst, least first
};

struct AreaDistributions {
    int64_t tests = 0;
    AreaDistribution visibleArea;
    AreaDistribution keys;
};

// The distributions of the visible-area and key nodes of config over tests.
AreaDistributions DistributeAreas(const std::vector<NodeValueMatrix>& tests,
                                  const TestConfig& config, size_t worstCount = 10);
