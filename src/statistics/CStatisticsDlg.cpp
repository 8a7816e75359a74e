/*
 * Builds the statistics dialog: period, date and configuration controls, a summary line, three
 * charts, a failure map and two tables. All figures come from a StatisticsSession over the
 * RecordStore the dialog owns. Refresh pushes the controls' choices into the session and rereads,
 * then ShowFigures redraws everything from the session's results. Clicking a cause bar picks a
 * cause in the session and redraws only the cause chart and the map, while double-clicking an NG
 * row opens that record's own map. ShowStatistics opens the station's database read-only and
 * places the window over a given area.
 */
#include "statistics/CStatisticsDlg.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "base/Format.h"
#include "base/Utf8Path.h"
#include "records/SqliteRecordStore.h"
#include "station/Station.h"
#include "statistics/CChartView.h"
#include "statistics/CFailureMapView.h"

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Below this the figures scroll rather than squeeze the charts and the map unreadable.
const QSize kFiguresMinimum(1100, 820);

// A window manager puts its frame around the window a little after it is shown.
constexpr int kFrameSettleMs = 300;

// window's frame, as the platform knows it now, exactly over area.
void FitFrameInto(QWidget& window, const QRect& area) {
    // The margins are the difference between the frame and client geometries, and setGeometry
    // places the client area. Removing the margins from area therefore lands the frame on it. For
    // example, 8 px sides and a 31 px title bar turn area (0,0,1000,800) into a client area of
    // (8,31,984,761).
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    window.setGeometry(area.marginsRemoved(margins));
}

QTableWidget* NewTable(const QStringList& headers) {
    // The table is read-only, selects whole rows and shows no row numbers. Sorting is never
    // enabled, so row indices stay aligned with the session's lists.
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// Callers set the row count first; each cell gets a fresh item.
void SetRow(QTableWidget* table, int row, const QStringList& cells) {
    for (int column = 0; column < cells.size(); ++column) {
        table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

QDate ToQDate(LocalDate day) {
    return QDate(day.year, day.month, day.day);
}

LocalDate FromQDate(const QDate& date) {
    return {date.year(), date.month(), date.day()};
}

}  // namespace

CStatisticsDlg::CStatisticsDlg(std::unique_ptr<RecordStore> store, std::string station,
                               std::string liveConfig, StatisticsSession::LimitsLoader limits,
                               std::string source, QWidget* parent)
    : QDialog(parent),
      store_(std::move(store)),
      session_(std::make_unique<StatisticsSession>(*store_, std::move(station),
                                                   std::move(liveConfig), std::move(limits))),
      source_(std::move(source)) {
    // The session works on *store_, which the dialog owns for its whole life.
    setWindowTitle(QStringLiteral("统计"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    period_ = new QComboBox();
    period_->addItems(
        {QStringLiteral("本班次"), QStringLiteral("今天"), QStringLiteral("日期范围")});
    // Both dates start at today and stay disabled until period index 2, the date range, is chosen.
    from_ = new QDateEdit(ToQDate(LocalToday()));
    to_ = new QDateEdit(ToQDate(LocalToday()));
    for (QDateEdit* date : {from_, to_}) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setEnabled(false);
    }
    config_ = new QComboBox();
    // Index 0 stands for every configuration; Refresh turns it into an empty name.
    config_->addItem(QStringLiteral("全部配置"));
    refresh_ = new QPushButton(QStringLiteral("刷新"));
    export_ = new QPushButton(QStringLiteral("导出报告"));
    auto* controls = new QHBoxLayout();
    controls->addWidget(new QLabel(QStringLiteral("时段")));
    controls->addWidget(period_);
    controls->addWidget(from_);
    controls->addWidget(new QLabel(QStringLiteral("至")));
    controls->addWidget(to_);
    controls->addSpacing(16);
    controls->addWidget(new QLabel(QStringLiteral("配置")));
    controls->addWidget(config_, 1);
    controls->addWidget(refresh_);
    controls->addWidget(export_);

    summary_ = new QLabel();
    // A long line wraps rather than widen the window over the station's verdict.
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    causeChart_ = new CChartView(CChartView::Kind::Rows, QStringLiteral("NG原因（点击筛选失效图）"),
                                 QColor(194, 48, 48));
    causeChart_->SetValueLabels(true);
    // The pointing cursor marks the cause chart as clickable; its bars select the map's filter.
    causeChart_->setCursor(Qt::PointingHandCursor);
    hourlyChart_ = new CChartView(CChartView::Kind::Line, QStringLiteral("每小时良率 %"),
                                  QColor(32, 159, 223));
    // The axis is fixed at 100 because the values are yields in percent.
    hourlyChart_->SetFixedTop(100);
    cycleChart_ = new CChartView(CChartView::Kind::Columns, QStringLiteral("测试时间分布（秒）"),
                                 QColor(74, 138, 74));
    for (CChartView* chart : {causeChart_, hourlyChart_, cycleChart_}) {
        chart->setMinimumHeight(200);
    }
    mapCaption_ = new QLabel();
    map_ = new CFailureMapView();
    map_->setMinimumSize(360, 520);
    areaTable_ = NewTable({QStringLiteral("区域"), QStringLiteral("数值个数"),
                           QStringLiteral("最小"), QStringLiteral("平均"), QStringLiteral("最大"),
                           QStringLiteral("标准差"), QStringLiteral("范围"), QStringLiteral("Cpk"),
                           QStringLiteral("裕量最小的节点（数值，裕量）")});
    ngTable_ = NewTable({QStringLiteral("时间"), QStringLiteral("序列号"), QStringLiteral("工位"),
                         QStringLiteral("原因")});

    auto* charts = new QVBoxLayout();
    charts->addWidget(causeChart_, 3);
    charts->addWidget(hourlyChart_, 2);
    charts->addWidget(cycleChart_, 2);
    auto* mapColumn = new QVBoxLayout();
    mapColumn->addWidget(mapCaption_);
    mapColumn->addWidget(map_, 1);
    auto* middle = new QHBoxLayout();
    middle->addLayout(charts, 3);
    middle->addLayout(mapColumn, 2);
    auto* tables = new QHBoxLayout();
    tables->addWidget(areaTable_, 3);
    tables->addWidget(ngTable_, 2);
    // The period, the export and the summary stay in view; the figures scroll on a small
    // screen.
    auto* figures = new QWidget();
    auto* figuresLayout = new QVBoxLayout(figures);
    figuresLayout->setContentsMargins(0, 0, 0, 0);
    figuresLayout->addLayout(middle, 1);
    figuresLayout->addLayout(tables);
    // Below this size the scroll area scrolls instead of shrinking the figures.
    figures->setMinimumSize(kFiguresMinimum);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(figures);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(summary_);
    layout->addWidget(scroll, 1);

    connect(period_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Only the date-range period uses the date editors; any period change rereads.
        from_->setEnabled(index == 2);
        to_->setEnabled(index == 2);
        Refresh();
    });
    for (QDateEdit* date : {from_, to_}) {
        connect(date, &QDateEdit::dateChanged, this, [this] {
            // Date edits trigger a reread only in date-range mode, so changes made while the
            // editors are disabled cost nothing.
            if (period_->currentIndex() == 2) {
                Refresh();
            }
        });
    }
    // activated fires only on a user's choice, not when ShowFigures repopulates the box.
    connect(config_, &QComboBox::activated, this, [this] { Refresh(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(export_, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(causeChart_, &CChartView::categoryClicked, this,
            [this](int index) { PickCause(index); });
    connect(ngTable_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { OpenPicture(row); });
    // Fills every figure once before the dialog is shown.
    Refresh();
}

CStatisticsDlg::~CStatisticsDlg() = default;

void CStatisticsDlg::Refresh() {
    const int index = period_->currentIndex();
    // The combo box indices map to Shift (0), Today (1) and Days (anything else). The dates are
    // passed every time.
    session_->SetPeriod(index == 0   ? StatisticsPeriod::Shift
                        : index == 1 ? StatisticsPeriod::Today
                                     : StatisticsPeriod::Days,
                        FromQDate(from_->date()), FromQDate(to_->date()));
    session_->SetConfigName(config_->currentIndex() <= 0 ? std::string()
                                                         : config_->currentText().toStdString());
    // Figures are redrawn even after a failed read; the error then replaces the summary text.
    const StoreStatus status = session_->Refresh();
    ShowFigures();
    if (!status.ok) {
        summary_->setText(QStringLiteral("无法读取测试记录：") + Text(status.message));
    }
}

void CStatisticsDlg::ShowFigures() {
    const RecordStatistics& s = session_->Statistics();
    // A verdict that does not appear in the summary counts as 0.
    const auto count = [&s](const char* verdict) {
        const auto found = s.summary.byVerdict.find(verdict);
        return found == s.summary.byVerdict.end() ? int64_t{0} : found->second;
    };
    summary_->setText(
        Text(session_->PeriodText() + "：测试 " + std::to_string(s.total) + "，PASS " +
             std::to_string(count("PASS")) + "，NG " + std::to_string(count("NG")) + "，未测 " +
             std::to_string(count("NOT_MEASURED")) + "，样本 " + std::to_string(count("SAMPLE")) +
             "，良率 " + FormatFixed(s.summary.yieldPercent, 2) + "%，测试时间中位数 " +
             FormatFixed(s.summary.medianCycleSeconds, 2) + " 秒；" + session_->ChainsText()));
    // The configurations of the period, keeping the one chosen.
    const QString chosen = config_->currentIndex() <= 0 ? QString() : config_->currentText();
    // The list is rebuilt with signals blocked so the rebuild emits nothing. A chosen name missing
    // from this period's list is added back, so the filter stays visible and selected.
    config_->blockSignals(true);
    config_->clear();
    config_->addItem(QStringLiteral("全部配置"));
    for (const std::string& name : session_->ConfigNames()) {
        config_->addItem(Text(name));
    }
    if (!chosen.isEmpty()) {
        if (config_->findText(chosen) < 0) {
            config_->addItem(chosen);
        }
        config_->setCurrentText(chosen);
    }
    config_->blockSignals(false);
    ShowCauses();
    ShowHourly();
    ShowCycles();
    ShowAreas();
    ShowNgTests();
}

void CStatisticsDlg::ShowCauses() {
    const auto& causes = session_->Causes();
    QStringList names;
    QList<double> counts;
    for (const auto& [cause, count] : causes) {
        // The picked cause gets an arrow appended to its label. The map then shows the session's
        // map, which is filtered by that cause.
        const bool picked = cause == session_->PickedCause();
        names << Text(CauseText(cause)) + (picked ? QStringLiteral(" ◀") : QString());
        counts << static_cast<double>(count);
    }
    causeChart_->SetData(names, counts);
    mapCaption_->setText(session_->PickedCause().empty()
                             ? QStringLiteral("节点失效图：全部原因")
                             : QStringLiteral("节点失效图：") +
                                   Text(CauseText(session_->PickedCause())) +
                                   QStringLiteral("（再次点击取消筛选）"));
    map_->SetMap(session_->Map());
}

void CStatisticsDlg::PickCause(int index) {
    const auto& causes = session_->Causes();
    // Indices outside the session's cause list are ignored. The caption says a second click
    // cancels the filter; that choice is left to the session.
    if (index < 0 || index >= static_cast<int>(causes.size())) {
        return;
    }
    if (const StoreStatus status = session_->PickCause(causes[index].first); !status.ok) {
        summary_->setText(QStringLiteral("无法读取测试记录：") + Text(status.message));
    }
    ShowCauses();
}

void CStatisticsDlg::ShowHourly() {
    const auto& hours = session_->Statistics().hourly;
    // Hours of one day need no date.
    const bool oneDay = !hours.empty() && LocalTimeText(hours.front().hour).substr(0, 5) ==
                                              LocalTimeText(hours.back().hour).substr(0, 5);
    QList<double> yields;
    QStringList labels;
    for (const HourYield& hour : hours) {
        yields << hour.yieldPercent;
        const std::string local = LocalTimeText(hour.hour);
        labels << Text(oneDay && local.size() > 6 ? local.substr(6) : local);
    }
    hourlyChart_->SetData(labels, yields);
}

void CStatisticsDlg::ShowCycles() {
    const RecordStatistics& s = session_->Statistics();
    QList<double> counts;
    QStringList labels;
    // The values and labels come from separate lists; CChartView pads missing values with 0 and
    // drops values past the last label.
    for (const int64_t count : s.cycleHistogram) {
        counts << static_cast<double>(count);
    }
    for (const std::string& label : CycleBinLabels(s)) {
        labels << Text(label);
    }
    cycleChart_->SetData(labels, counts);
}

void CStatisticsDlg::ShowAreas() {
    const auto& areas = session_->Areas();
    // Rows are cleared first. Without areas, the tooltip explains why and the table stays empty.
    areaTable_->setRowCount(0);
    if (!areas) {
        areaTable_->setToolTip(QStringLiteral("没有可读的配置上下限，不计算区域分布"));
        return;
    }
    areaTable_->setToolTip(Text("配置 " + session_->AreasConfig() + "，最新 " +
                                std::to_string(areas->tests) + " 次测试"));
    areaTable_->setRowCount(2);
    // Two fixed rows, visible area and keys, read from the session's AreaDistribution.
    const std::pair<const char*, const AreaDistribution*> rows[] = {{"可视区", &areas->visibleArea},
                                                                    {"按键区", &areas->keys}};
    for (int row = 0; row < 2; ++row) {
        const AreaDistribution& area = *rows[row].second;
        std::string worst;
        // Nodes are joined with a full-width semicolon; each shows X, Y, its value and its margin
        // in brackets.
        for (const NodeMargin& node : area.worst) {
            worst += (worst.empty() ? "" : "；") + std::string("X") + std::to_string(node.x) +
                     " Y" + std::to_string(node.y) + " " + std::to_string(node.value) + "（" +
                     std::to_string(node.margin) + "）";
        }
        SetRow(areaTable_, row,
               {Text(rows[row].first), QString::number(area.values), QString::number(area.min),
                Text(FormatFixed(area.mean, 1)), QString::number(area.max),
                Text(FormatFixed(area.stddev, 1)),
                QString::number(area.low) + QStringLiteral("~") + QString::number(area.high),
                Text(FormatFixed(area.cpk, 2)), Text(worst)});
    }
    areaTable_->resizeColumnsToContents();
}

void CStatisticsDlg::ShowNgTests() {
    const auto& records = session_->NgRecords();
    // Rows follow the session's NgRecords in order, so OpenPicture can use the row number as an
    // index.
    ngTable_->setRowCount(static_cast<int>(records.size()));
    for (int row = 0; row < static_cast<int>(records.size()); ++row) {
        const TestRecord& record = records[static_cast<size_t>(row)];
        SetRow(ngTable_, row,
               {Text(LocalTimeText(record.timeUtc)), Text(record.serial), Text(record.station),
                Text(record.reason)});
    }
    ngTable_->resizeColumnsToContents();
}

QDialog* CStatisticsDlg::OpenPicture(int row) {
    const auto& records = session_->NgRecords();
    if (row < 0 || row >= static_cast<int>(records.size())) {
        return nullptr;
    }
    const TestRecord& record = records[static_cast<size_t>(row)];
    // The dialog is modeless, parented to this one and deleted on close. Its title uses the record
    // id when the serial is empty.
    auto* picture = new QDialog(this);
    picture->setAttribute(Qt::WA_DeleteOnClose);
    picture->setWindowTitle(QStringLiteral("面板图：") +
                            Text(record.serial.empty() ? record.recordId : record.serial));
    auto* caption = new QLabel(Text(LocalTimeText(record.timeUtc) + "  " + record.station + "  " +
                                    record.configName + "\n" + record.reason));
    caption->setWordWrap(true);
    auto* map = new CFailureMapView();
    // Single-test mode makes the legend name colours instead of counts.
    map->SetSingleTest(true);
    map->SetMap(FailureMapOfRecord(record));
    map->setMinimumSize(360, 520);
    auto* layout = new QVBoxLayout(picture);
    layout->addWidget(caption);
    layout->addWidget(map, 1);
    picture->resize(520, 760);
    picture->show();
    return picture;
}

bool CStatisticsDlg::ExportReportTo(const QString& folder) {
    std::string message;
    // source_ is passed along with the folder. Success shows the session's message in the summary
    // line; failure shows it in a warning box.
    const bool saved = session_->ExportReport(folder.toStdString(), source_, message);
    if (saved) {
        summary_->setText(Text(message));
    } else {
        QMessageBox::warning(this, windowTitle(), Text(message));
    }
    return saved;
}

void CStatisticsDlg::OnExport() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("导出报告到文件夹"));
    // A cancelled folder dialog returns an empty string, and nothing is exported.
    if (!folder.isEmpty()) {
        ExportReportTo(folder);
    }
}

CStatisticsDlg* ShowStatistics(Station& station, QWidget* parent, const QRect& area) {
    // A station without a recorder has no database to read, so a warning is shown and null
    // returned.
    if (!station.recorder) {
        QMessageBox::warning(parent, QStringLiteral("统计"), QStringLiteral("没有测试记录"));
        return nullptr;
    }
    const std::string path = station.recorder->options().databasePath;
    std::unique_ptr<SqliteRecordStore> sqlite;
    SqliteRecordStore::Options options;
    // A separate read-only store on the recorder's database path; its path is also passed to the
    // dialog as source.
    options.readOnly = true;
    if (const StoreStatus status = SqliteRecordStore::Open(path, options, sqlite); !status.ok) {
        QMessageBox::warning(parent, QStringLiteral("统计"),
                             QStringLiteral("无法打开测试记录：") + Text(status.message));
        return nullptr;
    }
    const std::string workingFolder = station.workingFolder;
    // Only a valid live configuration counts, and only its file name is passed on.
    const std::string liveConfigPath =
        station.configState.configValid ? station.configState.config_file_path : std::string();
    const std::string liveConfig = liveConfigPath.empty()
                                       ? std::string()
                                       : Utf8FromPath(PathFromUtf8(liveConfigPath).filename());
    // Beside the station, above it but never over its verdict: both take input.
    auto* window = new CStatisticsDlg(
        std::move(sqlite), station.recorder->options().station, liveConfig,
        [workingFolder, liveConfigPath](const std::string& name) {
            // The loader captures copies of both paths, so it does not depend on the station after
            // this call.
            return ConfigFolderLimits(workingFolder, liveConfigPath, name);
        },
        path, parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setGeometry(area);
    window->show();
    // Fitted once now and again after kFrameSettleMs, once the window manager has added its frame;
    // the timer is owned by the window, so it is dropped if the window closes first.
    FitFrameInto(*window, area);
    QTimer::singleShot(kFrameSettleMs, window, [window, area] { FitFrameInto(*window, area); });
    return window;
}
