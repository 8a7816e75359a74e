/*
 * Checks the statistics chart's layout against the data it is given, through the geometry the
 * chart reports about itself. Each test calls UiTestApp, builds a CChartView of one kind, resizes
 * it and sets categories and values, then reads back value ticks and bar, plot and label
 * rectangles. Render paints the chart into an image so pixel colours can be matched to those
 * rectangles. Table-driven cases cover columns, rows and lines at several sizes, and clicks are
 * checked through the categoryClicked signal.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <functional>

#include "statistics/CChartView.h"
#include "ui/ChartLabels.h"
#include "ui/UiTestApp.h"

namespace {

using Kind = CChartView::Kind;

// Paints the chart at its current size onto a black canvas, so a pixel in the series colour must
// come from the chart's own painting.
QImage Render(CChartView& chart) {
    QImage image(chart.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    chart.render(&painter);
    return image;
}

// Calls name with 0, 1, … up to count - 1; a count of 0 gives an empty list.
QStringList Names(int count, const std::function<QString(int)>& name) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << name(i);
    }
    return names;
}

// Whether step is 1, 2 or 5 times a power of ten.
bool IsRound(double step) {
    // Splits step into a power of ten and a leading factor: 250 gives 100 and 2.5, not round; 20
    // gives 10 and 2, round. The factor is compared exactly, with no tolerance.
    const double magnitude = std::pow(10.0, std::floor(std::log10(step)));
    const double leading = step / magnitude;
    return leading == 1.0 || leading == 2.0 || leading == 5.0;
}

// The value axis: from 0 in equal round steps to the first step at or above the largest
// value, or to a fixed end.
TEST(ChartView, TicksTheValueAxisOnRoundNumbers) {
    UiTestApp();
    struct Case {
        const char* name;
        Kind kind;
        QList<double> values;
        // 0 leaves the top to the data; above 0 the axis must end exactly there.
        double fixedTop;
        QSize size;
        std::vector<double> exactly;  // empty: any ticks that keep the rules
    };
    // For {3, 1, 2} the expected step is 1 and the top is 3, the first tick at or above the
    // largest value.
    const Case cases[] = {
        {"few counts, a tick each", Kind::Columns, {3, 1, 2}, 0, {480, 240}, {0, 1, 2, 3}},
        {"nothing counted", Kind::Columns, {0, 0}, 0, {480, 240}, {0, 1}},
        {"many counts, short", Kind::Columns, {747, 12, 100}, 0, {480, 160}, {}},
        {"many counts, lying", Kind::Rows, {100, 143, 0, 747, 21}, 0, {760, 280}, {}},
        {"a share in percent", Kind::Line, {91.5, 45.0, 0.0}, 100, {740, 180}, {}},
        {"a share, tall", Kind::Line, {91.5}, 100, {480, 900}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChartView chart(c.kind, QStringLiteral("标题"), Qt::darkGreen);
        chart.resize(c.size);
        chart.SetFixedTop(c.fixedTop);
        chart.SetData(
            Names(static_cast<int>(c.values.size()), [](int i) { return QString::number(i); }),
            c.values);
        const std::vector<double> ticks = chart.ValueTicks();
        if (!c.exactly.empty()) {
            EXPECT_EQ(ticks, c.exactly);
        }
        // Two ticks are needed to read a step; an ASSERT returns from the whole test body, so the
        // remaining cases do not run either.
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_EQ(ticks.front(), 0.0);
        const double step = ticks[1] - ticks[0];
        EXPECT_TRUE(IsRound(step)) << step;
        for (size_t i = 1; i < ticks.size(); ++i) {
            // Every gap must equal the first one exactly, not within a tolerance.
            EXPECT_EQ(ticks[i] - ticks[i - 1], step) << i;
        }
        // The largest value, raised to at least 1, so all-zero data still expects the axis 0..1:
        // {0, 0} gives 1 and ticks {0, 1}.
        const double most = std::max(1.0, *std::max_element(c.values.begin(), c.values.end()));
        if (c.fixedTop > 0) {
            EXPECT_EQ(ticks.back(), c.fixedTop);
        } else {
            // These two together make the top the first step at or above the largest value: with a
            // step of 100, {747, 12, 100} must end at 800, as 700 < 747 ≤ 800.
            EXPECT_GE(ticks.back(), most);
            EXPECT_LT(ticks.back() - step, most);
        }
        // Every bar as long as its value on that axis.
        for (int i = 0; i < c.values.size(); ++i) {
            const QRect bar = chart.BarRect(i);
            // Rows lie along x, so their length is the width; columns and line points rise along
            // y.
            const double length = c.kind == Kind::Rows ? bar.width() : bar.height();
            const double full =
                c.kind == Kind::Rows ? chart.PlotRect().width() : chart.PlotRect().height();
            // Length is the value's share of the top tick: 91.5 against a top of 100 in a plot 150
            // px tall should be about 137 px, within 1 px for rounding.
            EXPECT_NEAR(length, c.values[i] / ticks.back() * full, 1.0) << i;
        }
    }
}

// Labels are whole and apart whatever the count and size: side by side when they fit, upright
// when not, every n-th (from the first, evenly) when not even upright; long names are cut.
TEST(ChartView, LabelsEveryCategoryApartOrEveryNthEvenly) {
    UiTestApp();
    struct Case {
        const char* name;
        Kind kind;
        QStringList categories;
        QSize size;
        // upright says whether the chart must turn labels on end to fit; all says whether every
        // category keeps its label.
        bool upright;
        bool all;
    };
    const Case cases[] = {
        {"a day's hours side by side",
         Kind::Line,
         Names(10, [](int i) { return QStringLiteral("%1:00").arg(i, 2, 10, QChar('0')); }),
         {800, 200},
         false,
         true},
        {"twenty close bins upright",
         Kind::Columns,
         Names(20, [](int i) { return QString::number(0.9 + 0.0025 * i, 'f', 4); }),
         {520, 220},
         true,
         true},
        {"a week of hours",
         Kind::Line,
         Names(170,
               [](int i) { return QStringLiteral("12-%1 %2:00").arg(1 + i / 24).arg(i % 24); }),
         {520, 220},
         true,
         false},
        {"long cause names",
         Kind::Rows,
         Names(
             6,
             [](int i) { return QStringLiteral("一个很长很长很长很长很长的原因名称 %1").arg(i); }),
         {320, 220},
         false,
         true},
        {"many causes in a short chart",
         Kind::Rows,
         Names(30, [](int i) { return QStringLiteral("原因 %1").arg(i); }),
         {400, 200},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChartView chart(c.kind, QStringLiteral("标题"), Qt::darkGreen);
        chart.resize(c.size);
        QList<double> values;
        for (int i = 0; i < c.categories.size(); ++i) {
            // Values cycle through 0..6, so some categories are 0 and are not sampled for colour
            // below.
            values << i % 7;
        }
        chart.SetData(c.categories, values);
        EXPECT_EQ(chart.LabelsUpright(), c.upright);
        ExpectLabelsApart(chart);
        std::vector<int> labelled;
        for (int i = 0; i < c.categories.size(); ++i) {
            // A null label rectangle counts the category as unlabelled.
            if (!chart.LabelRect(i).isNull()) {
                labelled.push_back(i);
            }
        }
        if (c.all) {
            EXPECT_EQ(labelled.size(), static_cast<size_t>(c.categories.size()));
        } else {
            ASSERT_GE(labelled.size(), 2u);
            EXPECT_LT(labelled.size(), static_cast<size_t>(c.categories.size()));
            // Thinned labels start at the first category and keep one stride: a stride of 12 over
            // 170 hours puts labels at 0, 12, 24 and so on.
            EXPECT_EQ(labelled.front(), 0);
            const int every = labelled[1] - labelled[0];
            for (size_t i = 1; i < labelled.size(); ++i) {
                EXPECT_EQ(labelled[i] - labelled[i - 1], every);
            }
        }
        // Each value drawn where the chart says it is.
        const QImage image = Render(chart);
        for (int i = 0; i < c.categories.size(); ++i) {
            const QRect bar = chart.BarRect(i);
            // The plot is grown by one pixel right and below, since a QRect's right and bottom lie
            // one short of left + width and top + height; a bar reaching the edge still counts as
            // inside.
            EXPECT_TRUE(chart.PlotRect().adjusted(0, 0, 1, 1).contains(bar)) << i;
            // A line's point is sampled at the top middle of its rectangle, a column or row at its
            // centre.
            const QPoint drawn = c.kind == Kind::Line
                                     ? QPoint(bar.left() + bar.width() / 2, bar.top())
                                     : bar.center();
            // A zero value may draw nothing there, so only positive ones are checked.
            if (values[i] > 0) {
                EXPECT_EQ(image.pixelColor(drawn), QColor(Qt::darkGreen)) << i;
            }
        }
    }
}

// Rows read from the top in their own order; a click on a bar, on the empty rest of its row
// or on its name picks it; anywhere else nothing.
TEST(ChartView, RowsStandInOrderAndAClickNamesItsRow) {
    UiTestApp();
    CChartView chart(Kind::Rows, QStringLiteral("NG原因"), Qt::red);
    chart.resize(500, 240);
    chart.SetValueLabels(true);
    chart.SetData({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}, {5, 1, 3});
    // Bars stand top to bottom in data order.
    EXPECT_LT(chart.BarRect(0).bottom(), chart.BarRect(1).top());
    EXPECT_LT(chart.BarRect(1).bottom(), chart.BarRect(2).top());
    // Widths follow the values 5 > 3 > 1, not the order of the rows.
    EXPECT_GT(chart.BarRect(0).width(), chart.BarRect(2).width());
    EXPECT_GT(chart.BarRect(2).width(), chart.BarRect(1).width());
    // The tooltip joins the name and the value with a full-width colon.
    EXPECT_EQ(chart.ToolTipAt(chart.BarRect(2).center()), QStringLiteral("丙：3"));

    // Five clicks are made; only the first three are expected to emit, with rows 0, 1 and 2 in
    // click order.
    QSignalSpy clicked(&chart, &CChartView::categoryClicked);
    QTest::mouseClick(&chart, Qt::LeftButton, {}, chart.BarRect(0).center());
    const QRect row = chart.BarRect(1);
    QTest::mouseClick(&chart, Qt::LeftButton, {},
                      QPoint(chart.PlotRect().right() - 2, row.center().y()));
    QTest::mouseClick(&chart, Qt::LeftButton, {}, chart.LabelRect(2).center());
    // Two pixels below the widget's top edge and across its middle, expected to fall on no row.
    QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(chart.width() / 2, 2));
    // A right-button click on a bar is expected to emit nothing.
    QTest::mouseClick(&chart, Qt::RightButton, {}, chart.BarRect(0).center());
    ASSERT_EQ(clicked.size(), 3);
    EXPECT_EQ(clicked[0][0].toInt(), 0);
    EXPECT_EQ(clicked[1][0].toInt(), 1);
    EXPECT_EQ(clicked[2][0].toInt(), 2);
}

// Without data: the axes from 0 to 1, nothing to click, and it paints.
TEST(ChartView, PaintsWithoutData) {
    UiTestApp();
    for (const Kind kind : {Kind::Columns, Kind::Rows, Kind::Line}) {
        CChartView chart(kind, QStringLiteral("空"), Qt::blue);
        chart.resize(300, 160);
        chart.SetData({}, {});
        // Empty data gets the same 0..1 axis as all-zero data.
        EXPECT_EQ(chart.ValueTicks(), (std::vector<double>{0, 1}));
        // -1 is the chart's answer when no category lies at the point.
        EXPECT_EQ(chart.CategoryAt(chart.PlotRect().center()), -1);
        EXPECT_FALSE(Render(chart).isNull());
    }
}

}  // namespace
