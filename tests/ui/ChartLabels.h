/*
 * Checks, inside a test, that each label a chart draws fits within the widget's rectangle and
 * overlaps no other drawn label.
 */
#pragma once

#include <gtest/gtest.h>

#include "statistics/CChartView.h"

// Every label chart draws lies inside it and clear of every other.
inline void ExpectLabelsApart(const CChartView& chart) {
    for (int i = 0; i < chart.Categories().size(); ++i) {
        const QRect label = chart.LabelRect(i);
        // A null rectangle marks a category whose name is not drawn, so it is left out of both
        // checks.
        if (label.isNull()) {
            continue;
        }
        EXPECT_TRUE(chart.rect().contains(label)) << chart.Categories()[i].toStdString();
        for (int j = i + 1; j < chart.Categories().size(); ++j) {
            EXPECT_FALSE(label.intersects(chart.LabelRect(j)))
                << chart.Categories()[i].toStdString() << " / "
                << chart.Categories()[j].toStdString();
        }
    }
}
