/*
 * Tests the failure map widget, which paints a grid of per-node failure counts coloured by each
 * node's share of the worst count, with strips marking X and Y pin faults, together with the free
 * functions for cell text, legend steps and heat colours. Each test renders the view into an image
 * and samples pixels at the centres of CellRect and PinStripRect. Hit testing goes through CellAt,
 * tooltips through ToolTipAt and a real QHelpEvent, and clicks through the cellClicked signal.
 */
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include "engine/ResultDisplay.h"
#include "statistics/CFailureMapView.h"
#include "ui/UiTestApp.h"

namespace {

// The image is RGB32, so pixels come back opaque and compare equal to a QColor built from r, g and
// b.
QColor ToQColor(Colour colour) {
    return QColor(colour.r, colour.g, colour.b);
}

// Node (2, 3) fails most, (5, 7) half as often and (31, 51) once; X6 and Y10 have pin faults.
FailureMap KnownMap() {
    FailureMap map;
    // The first three values are X, Y and the failure count; the next four show in the tooltip as
    // values 90~140 and range 200~800. Counts 4, 2 and 1 give shares 1.0, 0.5 and 0.25 of the
    // worst, 4.
    map.nodes = {{2, 3, 4, 90, 140, 200, 800, false},
                 {5, 7, 2, 150, 160, 200, 800, false},
                 {31, 51, 1, 950, 950, 100, 900, true}};
    map.pinFaultX[6] = 1;
    map.pinFaultY[10] = 3;
    return map;
}

// The view renders into an image filled black first, so no unpainted pixel is left undefined.
QImage Render(CFailureMapView& view) {
    QImage image(view.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    view.render(&painter);
    return image;
}

// At a small, a designed and the station grid's size: each cell is filled by its share of
// the worst node, never-failed nodes stay grey, and only the faulty channels are marked.
TEST(FailureMapView, PaintsEachNodeByItsShareOfTheWorstAndMarksFaultyPins) {
    UiTestApp();
    // A small size, a mid size and the station grid's size: colours and layout must hold at each.
    for (const QSize size : {QSize(220, 320), QSize(600, 800), QSize(1917, 842)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        CFailureMapView view;
        view.resize(size);
        view.SetMap(KnownMap());
        const QImage image = Render(view);
        // Sampling each cell's centre keeps border lines out of the comparison.
        const auto cellColour = [&](int x, int y) {
            return image.pixelColor(view.CellRect(x, y).center());
        };
        EXPECT_EQ(cellColour(2, 3), ToQColor(HeatColour(1.0)));
        EXPECT_EQ(cellColour(5, 7), ToQColor(HeatColour(0.5)));
        EXPECT_EQ(cellColour(31, 51), ToQColor(HeatColour(0.25)));
        EXPECT_EQ(cellColour(0, 0), ToQColor(kNeverFailedColour));
        // (2, 4) borders the worst node but never failed, so it must stay grey.
        EXPECT_EQ(cellColour(2, 4), ToQColor(kNeverFailedColour));
        const QColor pinMark = ToQColor(kPinFaultText);
        EXPECT_EQ(image.pixelColor(view.PinStripRectX(6).center()), pinMark);
        EXPECT_EQ(image.pixelColor(view.PinStripRectY(10).center()), pinMark);
        EXPECT_NE(image.pixelColor(view.PinStripRectX(5).center()), pinMark);
        EXPECT_NE(image.pixelColor(view.PinStripRectY(11).center()), pinMark);

        const QRect cell = view.CellRect(0, 0);
        // Cells stay square even though none of these sizes has the grid's aspect ratio.
        EXPECT_EQ(cell.width(), cell.height()) << "cells stay square";
        EXPECT_TRUE(view.rect().contains(view.CellRect(31, 51)));
        EXPECT_TRUE(view.rect().contains(view.PinStripRectX(0)));
        EXPECT_TRUE(view.rect().contains(view.PinStripRectY(0)));
    }
}

TEST(FailureMapView, FindsTheCellUnderAPointAndGrowsWithItsSize) {
    UiTestApp();
    CFailureMapView view;
    view.resize(600, 800);
    // Centre and both corners of every cell map back to that cell, at 32 by 52 channels.
    for (int x = 0; x < kMatrixXChannels; ++x) {
        for (int y = 0; y < kMatrixYChannels; ++y) {
            const QRect cell = view.CellRect(x, y);
            for (const QPoint point : {cell.center(), cell.topLeft(), cell.bottomRight()}) {
                ASSERT_EQ(view.CellAt(point), (std::pair{x, y})) << x << "," << y;
            }
        }
    }
    // One pixel before the first cell, one past the last and a pin strip are no cell; indexes out
    // of range give an empty rect.
    EXPECT_EQ(view.CellAt(view.CellRect(0, 0).topLeft() - QPoint(1, 0)), std::nullopt);
    EXPECT_EQ(view.CellAt(view.CellRect(31, 51).bottomRight() + QPoint(1, 1)), std::nullopt);
    EXPECT_EQ(view.CellAt(view.PinStripRectX(3).center()), std::nullopt);
    EXPECT_TRUE(view.CellRect(32, 0).isEmpty());
    EXPECT_TRUE(view.CellRect(0, -1).isEmpty());

    const int fullMatrixCell = view.CellRect(0, 0).width();
    // Fewer channels give larger cells, and indexes past the new counts give empty rects.
    view.SetChannels(20, 30);
    EXPECT_GT(view.CellRect(0, 0).width(), fullMatrixCell) << "fewer channels, larger cells";
    EXPECT_FALSE(view.CellRect(19, 29).isEmpty());
    EXPECT_TRUE(view.CellRect(20, 0).isEmpty());
    EXPECT_TRUE(view.CellRect(0, 30).isEmpty());
    EXPECT_EQ(view.CellAt(view.CellRect(19, 29).bottomRight() + QPoint(1, 1)), std::nullopt);
    view.resize(1200, 1600);
    // Doubling both sides about doubles the cell; the 2 pixels allow for rounding.
    EXPECT_GT(view.CellRect(0, 0).width(), 2 * fullMatrixCell - 2);
}

TEST(FailureMapView, HoverTellsTheNodeOrThePinFault) {
    UiTestApp();
    const FailureMap map = KnownMap();
    CFailureMapView view;
    view.resize(600, 800);
    view.SetMap(map);
    const auto tip = [&](QPoint point) { return view.ToolTipAt(point).toStdString(); };
    EXPECT_EQ(tip(view.CellRect(2, 3).center()), FailureCellText(map, 2, 3));
    EXPECT_EQ(tip(view.CellRect(2, 3).center()), "X2 Y3：超出范围 4 次，数值 90~140，范围 200~800");
    EXPECT_EQ(tip(view.CellRect(0, 0).center()), "X0 Y0：未超出范围");
    EXPECT_EQ(tip(view.PinStripRectX(6).center()), "X6：引脚故障 1 次");
    EXPECT_EQ(tip(view.PinStripRectY(10).center()), "Y10：引脚故障 3 次");
    EXPECT_EQ(tip(view.PinStripRectX(5).center()), "") << "a healthy channel tells nothing";
    EXPECT_EQ(tip(QPoint(0, 0)), "");
    // A single test shows the pin fault without a count.
    view.SetSingleTest(true);
    EXPECT_EQ(tip(view.PinStripRectX(6).center()), "X6：引脚故障");

    // The tooltip itself, as a hovering mouse asks for it.
    view.show();
    // A tooltip event reaches a shown, exposed window only, so this waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QPoint at = view.CellRect(5, 7).center();
    QHelpEvent help(QEvent::ToolTip, at, view.mapToGlobal(at));
    QApplication::sendEvent(&view, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), FailureCellText(map, 5, 7));
    QToolTip::hideText();
}

TEST(FailureMapView, TheLegendNamesEveryCountWhenThereAreFewAndFiveStepsOtherwise) {
    const struct {
        int64_t most;
        std::vector<int64_t> counts;
    } cases[] = {
        {1, {1}},
        {3, {1, 2, 3}},
        {5, {1, 2, 3, 4, 5}},
        {7, {1, 3, 4, 6, 7}},
        {1000, {200, 400, 600, 800, 1000}},
    };
    for (const auto& c : cases) {
        // Up to 5, every count is a step. Above that come five steps at most * k / 5 rounded, e.g.
        // 7 gives 1.4, 2.8, 4.2, 5.6 and 7, so 1, 3, 4, 6, 7. The last step is always the worst
        // count, at share 1.0.
        const std::vector<LegendStep> steps = FailureLegendSteps(c.most);
        std::vector<int64_t> counts;
        for (const auto& step : steps) {
            counts.push_back(step.count);
        }
        EXPECT_EQ(counts, c.counts) << c.most;
        EXPECT_DOUBLE_EQ(steps.back().share, 1.0) << c.most;
    }
}

TEST(FailureMapView, ReportsAClickedCell) {
    UiTestApp();
    CFailureMapView view;
    view.resize(600, 800);
    std::vector<std::pair<int, int>> clicked;
    QObject::connect(&view, &CFailureMapView::cellClicked,
                     [&](int x, int y) { clicked.emplace_back(x, y); });
    // The click on cell (12, 40) is reported; the click at (1, 1), outside the grid, emits
    // nothing.
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.CellRect(12, 40).center());
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicked, (std::vector<std::pair<int, int>>{{12, 40}}));
}

}  // namespace
