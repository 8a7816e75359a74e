#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "statistics/StatisticsSession.h"

class CChartView;
class CFailureMapView;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class Station;

// "统计": the figures of a period's tests from the records, with charts of the NG causes
// (clicking one narrows the failure map to it), the yield per hour and the cycle times, the
// failure map, the areas against their limits and the newest NG tests, whose picture opens
// on a double click. The session decides; this window shows.
class CStatisticsDlg : public QDialog {
    Q_OBJECT

public:
    // source: where the records are, for the report.
    CStatisticsDlg(std::unique_ptr<RecordStore> store, std::string station, std::string liveConfig,
                   StatisticsSession::LimitsLoader limits, std::string source,
                   QWidget* parent = nullptr);
    ~CStatisticsDlg() override;

    StatisticsSession& session() { return *session_; }
    CFailureMapView* Map() const { return map_; }
    CChartView* CauseChart() const { return causeChart_; }
    CChartView* HourlyChart() const { return hourlyChart_; }
    CChartView* CycleChart() const { return cycleChart_; }
    QComboBox* PeriodChoice() const { return period_; }
    QDateEdit* FromDate() const { return from_; }
    QDateEdit* ToDate() const { return to_; }
    QComboBox* ConfigChoice() const { return config_; }
    QTableWidget* NgTable() const { return ngTable_; }
    QTableWidget* AreaTable() const { return areaTable_; }
    QLabel* SummaryLine() const { return summary_; }
    QPushButton* ExportButton() const { return export_; }

    // Reads the records for the chosen period and configuration and shows them.
    void Refresh();
    // Picks the cause of bar index (the first on top), as a click on it does.
    void PickCause(int index);
    // Saves the report into folder; false with a message box when it cannot.
    bool ExportReportTo(const QString& folder);
    // The picture of the NG test in row of the list, in a window of its own; null without one.
    QDialog* OpenPicture(int row);

private:
    void ShowFigures();
    void ShowCauses();
    void ShowHourly();
    void ShowCycles();
    void ShowAreas();
    void ShowNgTests();
    void OnExport();

    std::unique_ptr<RecordStore> store_;
    std::unique_ptr<StatisticsSession> session_;
    std::string source_;
    QComboBox* period_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QComboBox* config_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* mapCaption_ = nullptr;
    CChartView* causeChart_ = nullptr;
    CChartView* hourlyChart_ = nullptr;
    CChartView* cycleChart_ = nullptr;
    CFailureMapView* map_ = nullptr;
    QTableWidget* areaTable_ = nullptr;
    QTableWidget* ngTable_ = nullptr;
};

// Opens the statistics of station's records as a window of its own beside parent, or says
// why it cannot: a window (not modal) kept above parent by a window manager, its frame filling
// area (screen coordinates) and nothing beyond it, deleted when closed or when parent goes.
// Returns the window, or null.
CStatisticsDlg* ShowStatistics(Station& station, QWidget* parent, const QRect& area);
