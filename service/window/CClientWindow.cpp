/*
 * Shows a station service's test station in a maximised window and passes the operator's keys,
 * clicks and menu choices back to that service. The constructor sizes the layout to the screen,
 * builds the panel, labels and menu, then starts a StationClient whose callbacks fire on the
 * connection's thread. Each callback is queued by HandOn and run in order on the window's thread
 * by RunHandedOn, which feeds StationMirror. The mirror decides what to show and calls back the
 * MirrorView overrides here. Log lines are batched by logFrame_, a single-shot timer, so a running
 * test repaints the log a few times rather than once per line.
 */
#include "service/window/CClientWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>
#include <variant>

#include "app/CAboutDlg.h"
#include "app/CIcInfoDlg.h"
#include "app/CMyStatic.h"
#include "app/CNodeGridModel.h"
#include "app/CPanelixDlg.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "engine/Judging.h"
#include "roles/RoleSession.h"
#include "service/window/CJudgingRequestDlg.h"
#include "service/window/CSampleRequestDlg.h"
#include "uikit/QtText.h"
#include "widgets/CDigistatic.h"

namespace {

// The status label's full size, 70 points before ScaledPoints scales it to the screen; ShowStatus
// only ever shrinks from this.
constexpr int kStatusPoints = 700;  // tenths of a point
// A test logs its lines one by one (a progress line at every page); while it runs, the log view
// takes those of a quarter second at once, and is painted a few times a test. Its start and its
// verdict bring the log up to date at once, with the status label.
constexpr int kLogFrameMs = 250;

}  // namespace

CClientWindow::CClientWindow(ClientWindowOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      mirror_(*this, [this](const Message& message) { return connection_->Send(message); }) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // A screenSize given in the options wins over the real screen; the fixed size is used only
    // when there is no primary screen.
    const QSize screen = options_.screenSize.value_or(QGuiApplication::primaryScreen() != nullptr
                                                          ? QGuiApplication::primaryScreen()->size()
                                                          : QSize(1920, 1080));
    screenWidth_ = screen.width();
    screenHeight_ = screen.height();
    // Order matters: scaling, the grid and every Show call below touch widgets that CreateControls
    // makes, and ShowConnection needs banner_ from CreateMenu.
    CreateControls();
    ApplyScale();
    InitResultPanel();
    RebuildGrid();
    ShowConnection();
    ShowRole();
    ShowStartState(mirror_.StartBlockedReason());
    panel_.start->setFocus();

    StationClient::Options connect;
    connect.socket = options_.socket;
    connect.client = ToUtf8(options_.title);
    connect.reconnectPeriod = options_.reconnectPeriod;
    // Each event goes to this window's thread, in order; none arrives once the window is gone.
    StationClient::Callbacks events;
    // The arguments are copied into the handed-on call, since it runs later on the window's
    // thread, after this callback has returned.
    events.welcomed = [this](const Welcome& welcome, const std::string& driveTaken) {
        HandOn([this, welcome, driveTaken] { mirror_.Welcomed(welcome, driveTaken); });
    };
    events.received = [this](const Message& message) {
        // The flag marks log lines, which HandOn may hold until the open log frame ends instead of
        // waking the window for each.
        HandOn([this, message] { mirror_.Received(message); },
               std::holds_alternative<LogLine>(message));
    };
    events.lost = [this](const std::string& why) { HandOn([this, why] { mirror_.Lost(why); }); };
    events.unreachable = [this](const std::string& why) {
        HandOn([this, why] { mirror_.Unreachable(why); });
    };
    // Made last, after every control, so no event can reach a window that is only partly built.
    connection_ = std::make_unique<StationClient>(std::move(connect), std::move(events));
    connection_->Start();
}

CClientWindow::~CClientWindow() {
    // The connection goes first, so no new call is handed on while the rest is taken apart.
    connection_->Stop();
    qApp->removeEventFilter(this);
    // The listener captures this and logFrame_, so it is cleared before the members go.
    mirror_.log.SetChangeListener({});
}

void CClientWindow::CreateControls() {
    const StationFrame frame = CreateStationFrame(this);
    menuBar_ = frame.menuBar;
    client_ = frame.client;

    const MirroredGrid& grid = mirror_.Grid();
    gridModel_ = new CNodeGridModel(NodeGridSource{grid.config, grid.criterion, grid.sampleLow,
                                                   grid.sampleHigh, grid.flags, grid.unjudged},
                                    this);
    panel_ = CreateStationPanel(client_, gridModel_);
    connect(panel_.start, &QPushButton::clicked, this, &CClientWindow::OnStart);
    connect(panel_.reset, &QPushButton::clicked, this, &CClientWindow::OnResetCounters);

    // The serial line is the larger, bold one; the connection and role lines are smaller, and all
    // three sizes follow the screen's scale.
    serialLabel_ = CreateVerdictLine(client_, ScaledPoints(16), true);
    connectionLabel_ = CreateVerdictLine(client_, ScaledPoints(12), false);
    connectionLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    roleLabel_ = CreateVerdictLine(client_, ScaledPoints(12), false);

    // Control() and ApplyLayout look widgets up here by station ID; the connection label is not in
    // the map and ApplyLayout places it on its own.
    controls_ = PanelControls(panel_);
    controls_[ids::kSerialLabel] = serialLabel_;
    controls_[ids::kRoleLabel] = roleLabel_;
    CreateMenu();

    logFrame_ = new QTimer(this);
    // Single-shot: a frame runs at most once until a log change starts it again.
    logFrame_->setSingleShot(true);
    logFrame_->setInterval(kLogFrameMs);
    connect(logFrame_, &QTimer::timeout, this, &CClientWindow::EndLogFrame);
    // The mirror logs on this thread only.
    mirror_.log.SetChangeListener([this] {
        // Only the first change in a frame starts the timer, so a burst of lines gives one
        // refresh. The flag is set under the mutex because HandOn reads it on the connection's
        // thread.
        if (!logFrame_->isActive()) {
            logFrame_->start();
            const std::lock_guard lock(handedOnMutex_);
            logFrameOpen_ = true;
        }
    });
    StationKeyActions keys;
    keys.serialForStart = [this] { return mirror_.SerialForStart(); };
    keys.start = [this] { OnStart(); };
    keys.scanned = [this](const std::string& serial) { OnScanned(serial); };
    keys.scannedElsewhere = [this](const std::string& serial, bool secret) {
        OnScanElsewhere(serial, secret);
    };
    // The window closes; the station goes on.
    keys.escape = [this] { close(); };
    keys_ = std::make_unique<StationKeys>(this, panel_.start, std::move(keys));
    keys_->SetSerialField(serialEdit_);
    // Filtering the whole application lets StationKeys see scans and keys typed in any widget, not
    // only those typed in this window.
    qApp->installEventFilter(this);
}

void CClientWindow::CreateMenu() {
    // Every item is recorded under its station menu ID; ShowActionState looks up its six IDs
    // without a null check, so all of them must be added here.
    const auto addItem = [this](QMenu* menu, int id, const QString& text) {
        QAction* action = menu->addAction(text);
        menuItems_[id] = action;
        return action;
    };
    QMenu* file = menuBar_->addMenu(QStringLiteral("文件(&F)"));
    file->setToolTipsVisible(true);
    connect(addItem(file, ids::kMenuProgramming, QStringLiteral("烧录文件")), &QAction::triggered,
            this, &CClientWindow::OnProgramming);
    connect(addItem(file, ids::kMenuTestConfig, QStringLiteral("测试配置")), &QAction::triggered,
            this, &CClientWindow::OnTestConfig);
    file->addSeparator();
    connect(addItem(file, ids::kMenuSamples, QStringLiteral("整理样本")), &QAction::triggered, this,
            &CClientWindow::OnSamples);
    file->addSeparator();
    connect(addItem(file, ids::kMenuExit, QStringLiteral("退出")), &QAction::triggered, this,
            &QWidget::close);
    QMenu* tools = menuBar_->addMenu(QStringLiteral("工具(&T)"));
    tools->setToolTipsVisible(true);
    connect(addItem(tools, ids::kMenuShowIcInfo, QStringLiteral("显示IC信息")), &QAction::triggered,
            this, [this] { mirror_.RequestIcInfo(); });
    connect(addItem(tools, ids::kMenuStatistics, QStringLiteral("统计")), &QAction::triggered, this,
            [this] { mirror_.RequestReport({}); });
    tools->addSeparator();
    connect(addItem(tools, ids::kMenuEngineerSignIn, QStringLiteral("工程师登录")),
            &QAction::triggered, this, &CClientWindow::OnEngineerSignIn);
    QMenu* help = menuBar_->addMenu(QStringLiteral("帮助(&H)"));
    connect(addItem(help, ids::kMenuAbout, QStringLiteral("关于")), &QAction::triggered, this,
            [this] {
                CAboutDlg about(options_.title, this);
                about.exec();
            });

    // The corner holds the serial field and the training banner at the right of the menu bar, 8 px
    // in from the edge.
    auto* corner = new QWidget(menuBar_);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 8, 0);
    serialEdit_ = AddSerialField(corner, cornerLayout);
    // In the window, not only its title: a maximised window shows no title bar.
    banner_ = new QLabel(QStringLiteral("模拟测试板：演示与培训，非真实测试"), corner);
    banner_->setStyleSheet(
        QStringLiteral("QLabel { background: rgb(255, 191, 0); color: black; "
                       "font-weight: bold; padding: 2px 8px; }"));
    banner_->hide();
    cornerLayout->addWidget(banner_);
    menuBar_->setCornerWidget(corner, Qt::TopRightCorner);
}

int CClientWindow::ScaledPoints(int points) const {
    // The result is truncated: with a scale of 0.75, 700 tenths gives 525.
    return static_cast<int>(points * LayoutScale(screenWidth_, screenHeight_));
}

void CClientWindow::ApplyScale() {
    ScaleStationPanel(panel_, screenWidth_, screenHeight_);
}

void CClientWindow::InitResultPanel() {
    InitStationPanel(panel_, screenWidth_, screenHeight_);
    ShowCounters({});
    ShowStatus("WAIT", kWaitColour);
}

void CClientWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show maximises and lays out; a later show, for instance after the window is
    // restored, keeps the layout it has.
    if (shown_) {
        return;
    }
    shown_ = true;
    // Without a window manager a maximise request is not honoured; the screen's geometry is.
    if (!options_.screenSize && screen() != nullptr) {
        setGeometry(screen()->availableGeometry());
    }
    setWindowState(windowState() | Qt::WindowMaximized);
    ApplyLayout();
}

void CClientWindow::ApplyLayout() {
    const std::vector<ControlRect> rects = LayoutControls(screenWidth_, screenHeight_);
    // Rects whose ID has no widget here are skipped.
    for (const ControlRect& rect : rects) {
        if (QWidget* control = Control(rect.id)) {
            control->setGeometry(rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top);
        }
    }
    ShowStartReason(panel_);
    // Under Start and the status label, so the serial and the role read with the verdict, as
    // at the station; the connection under the counters, where the station has nothing.
    PlaceVerdictLines(panel_, {serialLabel_, roleLabel_}, screenHeight_);
    const QRect captions = panel_.okCaption->geometry();
    // Spans from the OK caption's left edge to Reset's right edge, 3.5% of the screen high (37 px
    // on a 1080-line screen).
    connectionLabel_->setGeometry(captions.left(), captions.bottom() + 1,
                                  panel_.reset->geometry().right() - captions.left(),
                                  static_cast<int>(screenHeight_ * 0.035));
    FitGridScrollBar(panel_);
    // The minimum width comes from the first rect's right edge, the minimum height from half the
    // screen.
    client_->setMinimumSize(rects.front().right, screenHeight_ / 2);
}

QWidget* CClientWindow::Control(int controlId) const {
    const auto it = controls_.find(controlId);
    return it == controls_.end() ? nullptr : it->second;
}

QAction* CClientWindow::MenuItem(int menuId) const {
    const auto it = menuItems_.find(menuId);
    return it == menuItems_.end() ? nullptr : it->second;
}

QString CClientWindow::StartReason() const {
    return panel_.startReason->text();
}

void CClientWindow::ShowStatus(std::string_view text, Colour background) {
    const QString shown = FromUtf8(text);
    // The station's texts fit at the full size; a longer one ("记录未保存") shrinks to fit.
    int tenths = ScaledPoints(kStatusPoints);
    QFont font = panel_.status->font();
    font.setPointSizeF(tenths / 10.0);
    // The text is measured at the full size, then scaled down in proportion. At scale 1 on a
    // 1920-wide screen the room is 368 px; a 400 px text gives 700 * 368 / 400 = 644 tenths. The
    // width > 0 test keeps the division safe.
    const int width = QFontMetrics(font).horizontalAdvance(shown);
    const int room = static_cast<int>(screenWidth_ * 0.2) - 16;
    if (width > room && width > 0) {
        tenths = tenths * room / width;
    }
    // A font set anew is looked up anew (with its CJK fallbacks): only when its size changes.
    if (tenths != statusTenths_) {
        statusTenths_ = tenths;
        panel_.status->SetPointFont(tenths, kCaptionFace);
    }
    ShowStationStatus(panel_, shown, background);
    // A new status makes the next RunHandedOn bring the log up to date at once, without waiting
    // for the frame.
    logWithStatus_ = true;
}

void CClientWindow::ShowStartState(std::string_view blockedReason) {
    ::ShowStartState(panel_, blockedReason);
    ShowActionState();
}

// Every engineer action is enabled only while the mirror gives no blocked reason; sign-in is also
// off while an engineer is signed in. A disabled item's tooltip gives the reason.
void CClientWindow::ShowActionState() {
    const QString blocked = FromUtf8(mirror_.ActionBlockedReason());
    const bool engineer = !mirror_.Engineer().empty();
    const std::pair<QAction*, bool> items[] = {
        {MenuItem(ids::kMenuTestConfig), blocked.isEmpty()},
        {MenuItem(ids::kMenuSamples), blocked.isEmpty()},
        {MenuItem(ids::kMenuProgramming), blocked.isEmpty()},
        {MenuItem(ids::kMenuStatistics), blocked.isEmpty()},
        {MenuItem(ids::kMenuShowIcInfo), blocked.isEmpty()},
        {MenuItem(ids::kMenuEngineerSignIn), blocked.isEmpty() && !engineer},
    };
    for (const auto& [item, enabled] : items) {
        item->setEnabled(enabled);
        item->setToolTip(enabled ? QString() : blocked);
    }
    panel_.reset->setEnabled(blocked.isEmpty());
    panel_.reset->setToolTip(blocked);
    if (samplesDlg_) {
        samplesDlg_->ShowBlocked(blocked);
    }
}

void CClientWindow::ShowCounters(const TestCounters& counters) {
    // Kept so OnResetCounters can tell whether there is anything to confirm.
    counters_ = counters;
    ShowStationCounters(panel_, counters);
}

void CClientWindow::RebuildGrid() {
    gridModel_->Rebuild();
    // Columns are sized after the rebuild, since the rebuilt model may have other columns.
    SizeGridColumns(panel_, *gridModel_, screenWidth_, screenHeight_);
}

void CClientWindow::ShowNodeValues() {
    gridModel_->DisplayNodeValues(mirror_.Grid().nodes);
}

void CClientWindow::ClearNodeValues() {
    gridModel_->ClearValues();
}

void CClientWindow::ShowSerials() {
    ::ShowSerials(serialEdit_, serialLabel_, mirror_.SerialForStart(), mirror_.SerialUnderTest());
}

void CClientWindow::ShowConnection() {
    setWindowTitle(options_.title + QStringLiteral(" — 测试站客户端") +
                   FromUtf8(mirror_.TitleSuffix()));
    connectionLabel_->setText(FromUtf8(mirror_.ConnectionLine()));
    const std::optional<State>& state = mirror_.ServiceState();
    const bool training = state && state->training;
    // Equal values mean the banner's visibility must change; otherwise the corner is left alone.
    if (banner_->isHidden() == training) {
        banner_->setVisible(training);
        // The menu bar sizes its corner when it is set.
        QWidget* corner = menuBar_->cornerWidget(Qt::TopRightCorner);
        corner->adjustSize();
        menuBar_->setCornerWidget(corner, Qt::TopRightCorner);
    }
}

void CClientWindow::PostAfter(std::chrono::milliseconds delay, std::function<void()> call) {
    // The timer has this window as its context, so a call still pending when the window goes never
    // runs.
    QTimer::singleShot(delay, this, std::move(call));
}

// Runs on the connection's thread. A wake is posted only when none is pending, so three messages
// in a burst cost one RunHandedOn. A log line that arrives while a frame is open posts nothing and
// waits for the next wake or EndLogFrame.
void CClientWindow::HandOn(std::function<void()> call, bool logLine) {
    const std::lock_guard lock(handedOnMutex_);
    handedOn_.push_back(std::move(call));
    if (!wakePosted_ && !(logLine && logFrameOpen_)) {
        PostWake();
    }
}

void CClientWindow::PostWake() {
    // The caller holds handedOnMutex_. The queued invocation runs RunHandedOn on this window's
    // thread.
    wakePosted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { RunHandedOn(); }, Qt::QueuedConnection);
}

void CClientWindow::RunHandedOn() {
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard lock(handedOnMutex_);
        // Cleared before the swap, so a call handed on while this batch runs posts a wake of its
        // own.
        wakePosted_ = false;
        calls.swap(handedOn_);
    }
    // The calls run outside the lock: a call that logs reaches the log's change listener, which
    // can take the same mutex.
    for (const auto& call : calls) {
        call();
    }
    // The lines logged with a new status (a verdict's, a test's first) show with it.
    if (logWithStatus_) {
        logWithStatus_ = false;
        RefreshLog();
    }
}

void CClientWindow::EndLogFrame() {
    // The lines held for this frame, and any that came with them, show now: a frame their
    // logging opened again would show nothing new.
    RunHandedOn();
    // Logging during the run may have started the timer again through the listener; stopping it
    // here closes that empty frame.
    logFrame_->stop();
    {
        const std::lock_guard lock(handedOnMutex_);
        logFrameOpen_ = false;
        // Lines held while the frame was open, handed on after the run above, get their wake here.
        if (!handedOn_.empty() && !wakePosted_) {
            PostWake();
        }
    }
    RefreshLog();
}

void CClientWindow::RefreshLog() {
    // shownLog_ is passed with the mirror's text, so the helper has what the view last got.
    ShowStationLog(panel_.log, mirror_.log.Text(), shownLog_, mirror_.KeepJudgingInView());
}

void CClientWindow::OnStart() {
    // Only Enter ends a serial typed by hand: half a serial never names a panel.
    if (keys_->SerialBeingTyped()) {
        // The press is refused and only logged, so the mirror sees no Start.
        mirror_.log.AppendLog("手输的序列号请按回车确认", 1, 1);
        return;
    }
    mirror_.StartPressed();
}

void CClientWindow::OnScanned(const std::string& serial) {
    // Any modal window is a question open.
    mirror_.Scanned(serial, QApplication::activeModalWidget() == nullptr);
    ShowSerials();
}

void CClientWindow::OnScanElsewhere(const std::string& serial, bool secret) {
    if (secret) {
        // Only a notice is logged; the scanned text is not passed on.
        mirror_.log.AppendLog(kScanIntoPasswordText, 1, 1);
        return;
    }
    // Never a test from another window: the operator may not see the station.
    mirror_.Scanned(serial, false);
}

bool CClientWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Everything but key presses and releases on widgets goes straight to the base filter.
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWidgetType()) {
        return QDialog::eventFilter(watched, event);
    }
    // Keys of another program window of the process (a test's) go through.
    return keys_->Filter(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)) ||
           QDialog::eventFilter(watched, event);
}

void CClientWindow::ShowRole() {
    roleLabel_->setText(RoleText(mirror_.Engineer()));
    ShowActionState();
}

void CClientWindow::ShowAnswer(std::string_view title, std::string_view text, bool refused,
                               int waitSeconds) {
    // The back-off deadline is set before either early return, so it holds even when the answer
    // goes to the samples dialog.
    if (waitSeconds > 0) {
        signInWait_.setRemainingTime(std::chrono::seconds(waitSeconds));
    }
    // An accepted sign-in shows in the role line.
    if (!refused && title == "工程师登录") {
        return;
    }
    // 整理样本 open, it asked: its answers show there.
    if (samplesDlg_) {
        samplesDlg_->ShowAnswer(FromUtf8(text), refused);
        return;
    }
    ShowBox(FromUtf8(title), FromUtf8(text), refused);
}

void CClientWindow::ShowSamples(const SampleList& list) {
    if (samplesDlg_) {
        samplesDlg_->ShowSamples(list);
    }
}

void CClientWindow::ShowReport(std::string_view page) {
    // Shown here, as a station need not have a browser; one that has opens the page whole.
    auto* report = new QDialog(this);
    // Opened without blocking and deleted on close, so the service's messages keep being shown
    // under it.
    report->setAttribute(Qt::WA_DeleteOnClose);
    report->setWindowTitle(QStringLiteral("统计"));
    auto* layout = new QVBoxLayout(report);
    auto* browser = new QTextBrowser(report);
    browser->setObjectName(QStringLiteral("report"));
    browser->setOpenLinks(false);
    // The text browser draws no SVG: a chart would read as its labels run together.
    QString shown = FromUtf8(page);
    // The pattern is lazy, and [\s\S] also matches line breaks, so each chart is replaced on its
    // own, even across lines.
    shown.replace(QRegularExpression(QStringLiteral("<svg[\\s\\S]*?</svg>")),
                  QStringLiteral("<p><i>（此图表请在浏览器中查看）</i></p>"));
    browser->setHtml(shown);
    layout->addWidget(browser);
    auto* buttons = new QDialogButtonBox(report);
    QPushButton* inBrowser =
        buttons->addButton(QStringLiteral("在浏览器中打开"), QDialogButtonBox::ActionRole);
    connect(inBrowser, &QPushButton::clicked, this,
            [this, page = std::string(page)] { OpenInBrowser(page); });
    QPushButton* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, report, &QDialog::reject);
    layout->addWidget(buttons);
    report->resize(screenWidth_ / 2, screenHeight_ * 3 / 4);
    report->open();
}

void CClientWindow::ShowIcInfo(const std::vector<std::string>& lines) {
    auto* info = new CIcInfoDlg(lines, this);
    info->setAttribute(Qt::WA_DeleteOnClose);
    info->open();
}

void CClientWindow::OpenInBrowser(const std::string& page) {
    // One temporary folder serves every report; each open overwrites the same file. The folder is
    // removed with the window.
    if (!reportFolder_) {
        reportFolder_ = std::make_unique<QTemporaryDir>();
    }
    if (!reportFolder_->isValid()) {
        ShowBox(QStringLiteral("统计"),
                QStringLiteral("无法建立临时文件夹：") + reportFolder_->errorString(), true);
        // Dropping a folder that failed lets the next try make a new one.
        reportFolder_.reset();
        return;
    }
    const QString file = reportFolder_->filePath(QStringLiteral("report.html"));
    if (const WholeFileResult saved = SaveWholeFile(PathFromUtf8(ToUtf8(file)), page);
        !saved.ok()) {
        ShowBox(QStringLiteral("统计"),
                QStringLiteral("无法保存 %1：%2").arg(file, FromUtf8(saved.reason)), true);
        return;
    }
    // A browser that is started and then fails says nothing here: the log names the file.
    mirror_.log.AppendLog("统计：报告已保存为 " + ToUtf8(file), 1, 1);
    // The log line is written before the open, so the file is named even when no browser starts.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        ShowBox(QStringLiteral("统计"),
                QStringLiteral("没有能打开网页的浏览器；报告已保存为 ") + file, true);
    }
}

void CClientWindow::AskProgramAnyway(std::string_view question) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("烧录文件"));
    box->setText(FromUtf8(question));
    box->setIcon(QMessageBox::Warning);
    QPushButton* yes = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    // Enter, space and Escape alone must not program another version.
    QPushButton* no = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setEscapeButton(no);
    box->setDefaultButton(no);
    // finished fires however the box closes; Escape reports the 取消 button, so the mirror always
    // gets an answer, and a true one only for 确定.
    connect(box, &QMessageBox::finished, this,
            [this, box, yes] { mirror_.ProgramAnyway(box->clickedButton() == yes); });
    box->open();
    no->setFocus();
}

void CClientWindow::ShowBox(const QString& title, const QString& text, bool warning) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setText(text);
    box->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    // open() rather than exec(), so the window's thread goes on running handed-on calls while the
    // box is up.
    box->open();
}

void CClientWindow::OnEngineerSignIn() {
    // Said before a name and password are typed for nothing.
    if (const auto wait = std::chrono::ceil<std::chrono::seconds>(
            std::chrono::milliseconds(signInWait_.remainingTime()));
        !signInWait_.hasExpired() && wait.count() > 0) {
        ShowBox(QStringLiteral("工程师登录"), FromUtf8(SignInWaitText(wait)), true);
        return;
    }
    const std::optional<SignInEntry> entry = AskEngineerSignIn(this);
    if (entry) {
        // toStdString gives UTF-8 text.
        mirror_.RequestSignIn(entry->name.toStdString(), entry->password.toStdString());
    }
}

void CClientWindow::OnTestConfig() {
    CJudgingRequestDlg choose(this);
    // exec runs a nested event loop, so queued service calls still run while the choice is open.
    if (choose.exec() == QDialog::Accepted) {
        mirror_.RequestJudging(choose.Request());
    }
}

void CClientWindow::OnSamples() {
    auto* samples = new CSampleRequestDlg(this);
    samples->setAttribute(Qt::WA_DeleteOnClose);
    connect(samples, &CSampleRequestDlg::RefreshAsked, this, [this] { mirror_.RequestSamples(); });
    connect(samples, &CSampleRequestDlg::AcquireAsked, this,
            [this] { mirror_.RequestAcquireSample(); });
    connect(samples, &CSampleRequestDlg::AverageAsked, this,
            [this](const std::vector<std::string>& names) { mirror_.RequestAverage(names); });
    connect(samples, &CSampleRequestDlg::UseAsked, this,
            [this](const UseSample& request) { mirror_.RequestUseSample(request); });
    // The window holds it in a QPointer, so the answers ShowAnswer and ShowSamples route there
    // stop once it closes.
    samplesDlg_ = samples;
    // The blocked state is shown before opening, and the list is asked for only after, so the
    // first answer finds the dialog ready.
    samples->ShowBlocked(FromUtf8(mirror_.ActionBlockedReason()));
    samples->open();
    mirror_.RequestSamples();
}

void CClientWindow::OnProgramming() {
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("烧录文件"), {}, QStringLiteral("烧录文件 (*.xcfg);;所有文件 (*)"));
    if (chosen.isEmpty()) {
        return;
    }
    const std::filesystem::path path = PathFromUtf8(ToUtf8(chosen));
    // The read stops at kMaxProgramBytes; a larger file is reported and nothing is sent.
    const WholeFileResult read = ReadWholeFile(path, kMaxProgramBytes);
    if (read.problem == FileProblem::TooLarge) {
        ShowBox(QStringLiteral("烧录文件"),
                QStringLiteral("%1 超过 %2 字节，测试站不接受这样大的烧录文件；未烧录")
                    .arg(chosen)
                    .arg(kMaxProgramBytes),
                true);
        return;
    }
    if (!read.ok()) {
        ShowBox(QStringLiteral("烧录文件"),
                QStringLiteral("无法读取 %1：%2").arg(chosen, FromUtf8(read.reason)), true);
        return;
    }
    // Only the file's name goes with its contents; its folder is not sent.
    mirror_.RequestProgramming(ProgramController{Utf8FromPath(path.filename()), read.text, false});
}

void CClientWindow::OnResetCounters() {
    // The question is asked only when a count is not zero; with both at zero the reset is sent
    // straight away.
    if (counters_.okCount != 0 || counters_.ngCount != 0) {
        QMessageBox box(this);
        box.setWindowTitle(QStringLiteral("提示"));
        box.setText(QStringLiteral("确定将OK、NG计数清零吗？"));
        box.setIcon(QMessageBox::Warning);
        QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        // Enter, space and Escape alone must not clear the counts.
        QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        box.setDefaultButton(cancel);
        cancel->setFocus();
        box.exec();
        // Escape and the default button both give 取消, so only a click on 确定 goes on to the reset.
        if (box.clickedButton() != ok) {
            return;
        }
    }
    mirror_.RequestReset();
}
