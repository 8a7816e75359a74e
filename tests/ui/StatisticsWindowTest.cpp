/*
 * Builds a record store from 1200 generated tests, opens the statistics dialog on it and checks
 * what the dialog shows against statistics computed from the same store. The failure-map checks
 * read pixel colours at cell centres from a grabbed image. Mouse clicks on the cause chart narrow
 * the dialog's session. The remaining tests cover the area and NG tables, a single test's picture
 * dialog, the HTML export and the layout at 1366 x 768.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "ChartLabels.h"
#include "UiTestApp.h"
#include "records/SqliteRecordStore.h"
#include "statistics/CChartView.h"
#include "statistics/CFailureMapView.h"
#include "statistics/CStatisticsDlg.h"
#include "support/GeneratedRecords.h"
#include "support/TempFolder.h"

namespace {

// Turns a Colour into a QColor so it can be compared directly with a pixel read from a grabbed
// image.
QColor Expected(Colour colour) {
    return QColor(colour.r, colour.g, colour.b);
}

// The colour the map shows at the middle of node (x, y)'s cell.
QColor CellColour(const CFailureMapView& map, const QImage& image, int x, int y) {
    // The cell rectangle and the image must come from the same view at the same size, or the
    // sampled point lands in another cell.
    return image.pixelColor(map.CellRect(x, y).center());
}

class StatisticsWindow : public ::testing::Test {
protected:
    // The order matters here. The application must exist before any widget is built, and the time
    // zone is fixed before records are appended so their dates fall on the one selected day.
    void SetUp() override {
        UiTestApp();
        // The generated tests all fall on 2026-12-01 in UTC.
        setenv("TZ", "UTC", 1);
        tzset();
        std::unique_ptr<SqliteRecordStore> store;
        ASSERT_TRUE(SqliteRecordStore::Open((folder_.path() / "records.db").string(), store).ok);
        for (const TestRecord& record : records_) {
            ASSERT_TRUE(store->Append(record).ok);
        }
        // statistics_ is taken with an empty filter before the store is moved into the dialog,
        // because store is empty once the move has happened.
        ASSERT_TRUE(store->Statistics({}, statistics_).ok);
        // The configuration loader knows only "panel-a.ini" and returns nullopt for any other
        // name. A later switch to another configuration therefore leaves the dialog with no
        // configuration.
        window_ = std::make_unique<CStatisticsDlg>(
            std::move(store), "S1", "panel-a.ini",
            [](const std::string& name) -> std::optional<TestConfig> {
                return name == "panel-a.ini" ? std::optional(generated::Panel()) : std::nullopt;
            },
            "records.db");
        window_->resize(1500, 980);
        // Both ends of the range are the generated tests' day, so every appended record is inside
        // it.
        window_->FromDate()->setDate(QDate(2026, 12, 1));
        window_->ToDate()->setDate(QDate(2026, 12, 1));
        window_->PeriodChoice()->setCurrentIndex(2);
    }

    QImage MapImage() const { return window_->Map()->grab().toImage(); }

    // Linear search of the session's causes by name; -1 when absent. The index is used as a chart
    // bar index, which relies on the chart listing causes in session order.
    int CauseIndex(const std::string& cause) const {
        const auto& causes = window_->session().Causes();
        for (size_t i = 0; i < causes.size(); ++i) {
            if (causes[i].first == cause) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    TempFolder folder_;
    std::vector<TestRecord> records_ = generated::Records(1200);
    RecordStatistics statistics_;
    std::unique_ptr<CStatisticsDlg> window_;
};

// The map shows exactly the line's known faults: the weak channel, the drifting key, the
// pin fault's channel, each coloured by how often it failed; clicking a cause narrows it.
TEST_F(StatisticsWindow, MapShowsTheKnownFaultsAndNarrowsToTheClickedCause) {
    EXPECT_TRUE(window_->SummaryLine()->text().contains(QStringLiteral("测试 1200")))
        << window_->SummaryLine()->text().toStdString();
    const CFailureMapView& map = *window_->Map();
    const FailureMap& all = statistics_.failureMap;
    // Each node is coloured by its count over the largest count. For example, a node with 30
    // failures, when the most is 60, must show HeatColour(0.5).
    const double most = static_cast<double>(all.MostFailures());
    QImage image = MapImage();
    for (const NodeFailureCount& node : all.nodes) {
        EXPECT_EQ(CellColour(map, image, node.x, node.y),
                  Expected(HeatColour(static_cast<double>(node.count) / most)))
            << node.x << "," << node.y;
    }
    // Only the weak channel, the drifting key and the pin fault's channel have failing nodes in
    // the generated records, four nodes in all.
    EXPECT_EQ(all.nodes.size(), 4u);
    EXPECT_EQ(CellColour(map, image, 0, 0), Expected(kNeverFailedColour));
    EXPECT_EQ(CellColour(map, image, generated::kWeakX, generated::kWeakLastY + 1),
              Expected(kNeverFailedColour));
    // The pin strip is marked only at the faulty pin's column; the next column must not be.
    EXPECT_EQ(image.pixelColor(map.PinStripRectX(generated::kPinFaultX).center()),
              Expected(kPinFaultText));
    EXPECT_NE(image.pixelColor(map.PinStripRectX(generated::kPinFaultX + 1).center()),
              Expected(kPinFaultText));

    // A click on the bar of "visible area low": the weak channel alone, at the top of the scale.
    window_->show();
    CChartView* causes = window_->CauseChart();
    const int low = CauseIndex("visible area low");
    ASSERT_GE(low, 0);
    ASSERT_EQ(causes->Categories().size(),
              static_cast<qsizetype>(window_->session().Causes().size()));
    // Clicking a bar's centre picks that cause, and the chart marks the picked category with a
    // trailing arrow.
    QTest::mouseClick(causes, Qt::LeftButton, {}, causes->BarRect(low).center());
    EXPECT_EQ(window_->session().PickedCause(), "visible area low");
    EXPECT_TRUE(causes->Categories()[low].endsWith(QStringLiteral("◀")));
    image = MapImage();
    // Narrowed to one cause, the weak channel holds the largest count, so its node reaches the top
    // of the scale. Nodes that failed only for other causes revert to the never-failed colour.
    EXPECT_EQ(CellColour(map, image, generated::kWeakX, generated::kWeakFirstY),
              Expected(HeatColour(1.0)));
    EXPECT_EQ(CellColour(map, image, generated::kKeyX, generated::kKeyY),
              Expected(kNeverFailedColour));
    EXPECT_NE(image.pixelColor(map.PinStripRectX(generated::kPinFaultX).center()),
              Expected(kPinFaultText));
    // The same cause again, by its name: every cause.
    QTest::mouseClick(causes, Qt::LeftButton, {}, causes->LabelRect(low).center());
    // A second click on the picked cause, this time on its label, clears the pick (empty name) and
    // restores every node of the unfiltered map.
    EXPECT_EQ(window_->session().PickedCause(), "");
    EXPECT_EQ(window_->session().Map().nodes.size(), all.nodes.size());
}

TEST_F(StatisticsWindow, ListsTheAreasAndNgTestsAndOpensATestsPicture) {
    ASSERT_EQ(window_->AreaTable()->rowCount(), 2);
    // Row 1, column 6 of the area table holds that area's range as text.
    EXPECT_EQ(window_->AreaTable()->item(1, 6)->text(), QStringLiteral("500~1500"));
    const auto& ng = window_->session().NgRecords();
    ASSERT_EQ(window_->NgTable()->rowCount(), static_cast<int>(ng.size()));
    // A test of the weak channel: its three nodes filled, its neighbours not.
    int row = 0;
    // Finds the first NG test with at least three failed nodes, which is how a weak-channel test
    // is recognised here.
    while (row < static_cast<int>(ng.size()) && ng[static_cast<size_t>(row)].failures.size() < 3) {
        ++row;
    }
    ASSERT_LT(row, static_cast<int>(ng.size()));
    QDialog* picture = window_->OpenPicture(row);
    ASSERT_NE(picture, nullptr);
    auto* map = picture->findChild<CFailureMapView*>();
    ASSERT_NE(map, nullptr);
    const QImage image = map->grab().toImage();
    for (const NodeFailure& node : ng[static_cast<size_t>(row)].failures) {
        // A single test's picture counts each of its failed nodes once, so all of them share the
        // largest count and show HeatColour(1.0).
        EXPECT_EQ(CellColour(*map, image, node.x, node.y), Expected(HeatColour(1.0)));
    }
    EXPECT_EQ(CellColour(*map, image, generated::kWeakX, generated::kWeakLastY + 1),
              Expected(kNeverFailedColour));
    // A row index equal to the NG count is one past the end and must yield no dialog.
    EXPECT_EQ(window_->OpenPicture(static_cast<int>(ng.size())), nullptr);
    picture->close();

    // A configuration without limits shows no areas.
    window_->ConfigChoice()->setCurrentText(QStringLiteral("panel-b.ini"));
    // Refresh reloads with the newly chosen configuration. The loader returns nothing for it, so
    // there are no limits and no area rows.
    window_->Refresh();
    EXPECT_EQ(window_->AreaTable()->rowCount(), 0);
    EXPECT_EQ(window_->session().ConfigName(), "panel-b.ini");
}

TEST_F(StatisticsWindow, ExportsTheReportOfWhatItShows) {
    const auto out = folder_.path() / "out";
    // The report is written into a subfolder of the temporary folder.
    ASSERT_TRUE(window_->ExportReportTo(QString::fromStdString(out.string())));
    std::ifstream file(out / "report.html");
    std::stringstream html;
    html << file.rdbuf();
    for (const NodeFailureCount& node : statistics_.failureMap.nodes) {
        // Each node of the unfiltered map must appear in the report as its own data-x, data-y,
        // data-count attribute triple.
        EXPECT_NE(html.str().find("data-x=\"" + std::to_string(node.x) + "\" data-y=\"" +
                                  std::to_string(node.y) + "\" data-count=\"" +
                                  std::to_string(node.count) + "\""),
                  std::string::npos);
    }
    EXPECT_TRUE(window_->SummaryLine()->text().contains(QStringLiteral("report.html")));
}

// Cycle times within a few milliseconds of each other still show 20 bars, each labelled
// apart; and on a 1366 x 768 screen the window keeps its export in view, scrolls to the NG
// list and draws every chart's labels whole and clear of each other.
TEST(StatisticsWindowSmall, DrawsEveryCycleBinAndFitsASmallScreen) {
    // Has no fixture, so it builds its own application, time zone, store and dialog, with no
    // configuration.
    UiTestApp();
    setenv("TZ", "UTC", 1);
    tzset();
    TempFolder folder;
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), store).ok);
    std::vector<TestRecord> records = generated::Records(200);
    for (size_t i = 0; i < records.size(); ++i) {
        // Cycle times rise in steps of 0.25 ms, from 0.9 s to 0.94975 s for i = 199. Twenty bins
        // across that span are about 2.5 ms wide each, so their labels need fine precision to
        // differ.
        records[i].cycleSeconds = 0.9 + 0.00025 * static_cast<double>(i);
        ASSERT_TRUE(store->Append(records[i]).ok);
    }
    CStatisticsDlg window(
        std::move(store), "S1", "", [](const std::string&) { return std::nullopt; }, "records.db");
    window.FromDate()->setDate(QDate(2026, 12, 1));
    window.ToDate()->setDate(QDate(2026, 12, 1));
    window.PeriodChoice()->setCurrentIndex(2);
    const CChartView& cycles = *window.CycleChart();
    const QStringList labels = cycles.Categories();
    EXPECT_EQ(labels.size(), 20);
    // Turning the labels into a set drops duplicates, so a size of 20 means every bin label is
    // distinct.
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), 20)
        << labels.join(' ').toStdString();

    window.resize(1366, 768);
    window.show();
    // A minimum size larger than the requested one would make the window grow beyond 1366 x 768.
    EXPECT_EQ(window.size(), QSize(1366, 768)) << "nothing holds it larger than the screen";
    for (int bin = 0; bin < 20; ++bin) {
        // A non-empty bar and a non-null label rectangle show that each bin is actually drawn at
        // this size.
        EXPECT_GT(cycles.BarRect(bin).height(), 0) << bin;
        EXPECT_FALSE(cycles.LabelRect(bin).isNull()) << labels[bin].toStdString();
    }
    for (const CChartView* chart :
         {window.CauseChart(), window.HourlyChart(), window.CycleChart()}) {
        ExpectLabelsApart(*chart);
    }
    EXPECT_FALSE(window.grab().isNull());
    // The export button's rectangle is mapped into window coordinates so it can be tested against
    // the window's own rectangle.
    const QRect exportRect(window.ExportButton()->mapTo(&window, QPoint(0, 0)),
                           window.ExportButton()->size());
    EXPECT_TRUE(window.rect().contains(exportRect));
    auto* scroll = window.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The NG table sits inside the scroll area's widget, so it can be reached by scrolling rather
    // than having to fit on screen.
    EXPECT_TRUE(scroll->widget()->isAncestorOf(window.NgTable())) << "reached by scrolling";
}

}  // namespace
