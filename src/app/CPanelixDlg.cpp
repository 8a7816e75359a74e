#include "app/CPanelixDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>
#include <filesystem>
#include <utility>

#include "app/CAboutDlg.h"
#include "app/CIcInfoDlg.h"
#include "app/CMyStatic.h"
#include "app/CNodeGridModel.h"
#include "app/CScanFilter.h"
#include "base/IniProfile.h"
#include "base/Utf8Path.h"
#include "config/AdditionalParams.h"
#include "config/CConfigurate.h"
#include "engine/ResultDisplay.h"
#include "link/BoardName.h"
#include "programming/CFlashMemory.h"
#include "samples/CArrangeSample.h"
#include "station/ScannerSession.h"
#include "station/Station.h"
#include "statistics/CFailureMapView.h"
#include "statistics/CStatisticsDlg.h"
#include "uikit/CDialogPrompter.h"
#include "uikit/QtText.h"
#include "widgets/CDigistatic.h"

namespace {

struct LayoutFractions {
    int id;
    double a, b, c, d;
};

constexpr LayoutFractions kLayout[] = {
    {ids::kGrid, 0.001, 0.998, 0, 0.78},          {ids::kOkCount, 0.01, 0.1, 0.79, 0.05},
    {ids::kNgCount, 0.12, 0.1, 0.79, 0.05},       {ids::kYield, 0.23, 0.1, 0.79, 0.05},
    {ids::kOkCaption, 0.01, 0.1, 0.84, 0.035},    {ids::kNgCaption, 0.12, 0.1, 0.84, 0.035},
    {ids::kYieldCaption, 0.23, 0.1, 0.84, 0.035}, {ids::kResetButton, 0.34, 0.07, 0.79, 0.05},
    {ids::kLogView, 0.42, 0.25, 0.79, 0.1},       {ids::kStartButton, 0.68, 0.1, 0.79, 0.09},
    {ids::kStatusLabel, 0.79, 0.2, 0.79, 0.1},    {ids::kPictureButton, 0.34, 0.07, 0.845, 0.035},
};

// The log line that heads a failing panel's nodes.

// How often the engineer's idle time is looked at.
constexpr int kIdleCheckMs = 5000;

// Between 统计 and Start, so neither hides the other's edge.
constexpr int kStatisticsGap = 4;

// A test logs its lines one by one; the log view takes those of one frame at once.
constexpr int kLogFrameMs = 20;
// How often Start follows what moves on other threads (the records above all).
constexpr int kStartFollowMs = 100;

// A plain icon of a node grid, so the station is told apart in the task bar.
QIcon StationIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0, 0, 255));
    QPainter painter(&pixmap);
    painter.setPen(QColor(255, 255, 255));
    for (int i = 4; i < 32; i += 8) {
        painter.drawLine(i, 2, i, 29);
        painter.drawLine(2, i, 29, i);
    }
    return QIcon(pixmap);
}

}  // namespace

std::vector<ControlRect> LayoutControls(int screenWidth, int screenHeight) {
    const double w = screenWidth;
    const double h = screenHeight;
    std::vector<ControlRect> rects;
    for (const LayoutFractions& f : kLayout) {
        const int left = static_cast<int>(w * f.a);
        const int top = static_cast<int>(h * f.c);
        rects.push_back(
            {f.id, left, top, static_cast<int>(left + w * f.b), static_cast<int>(top + h * f.d)});
    }
    return rects;
}

CPanelixDlg::CPanelixDlg(HidBackend& backend, Sleeper& sleeper, std::string workingFolder,
                         StationWindowOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    station_ = std::make_unique<Station>(*this, backend, sleeper, std::move(workingFolder));
    // The window repaints, and its log grows, while a test runs.
    station_->testsOnWorker = true;
    station_->persistState = true;
    station_->boardSource = options_.boardSource;
    station_->trainingBoard = IsSimulatedBoard(options_.boardSource);
    // The program's main window, not a dialog: a window manager keeps no dialog above 统计.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowIcon(StationIcon());
    setWindowTitle(options_.title);
    CreateControls();
    OnInitDialog();
}

CPanelixDlg::~CPanelixDlg() {
    *alive_ = false;
    if (signInWorker_.joinable()) {
        signInWorker_.join();
    }
    qApp->removeEventFilter(this);
    station_->log.SetChangeListener({});
    organiserWindow_.reset();
    // The link's threads end with the station, before the widgets they report to.
    station_.reset();
}

void CPanelixDlg::CreateControls() {
    const StationFrame frame = CreateStationFrame(this);
    menuBar_ = frame.menuBar;
    client_ = frame.client;

    gridModel_ =
        new CNodeGridModel(NodeGridSource{station_->testConfig, station_->configState.Criterion,
                                          station_->SampleRawDataLow, station_->SampleRawDataHigh,
                                          station_->engineFlags, station_->nodesOfSample},
                           this);
    panel_ = CreateStationPanel(client_, gridModel_);
    pictureButton_ = new QPushButton(QStringLiteral("显示图形"), client_);
    pictureButton_->setCheckable(true);
    pictureButton_->setEnabled(false);
    // The serial field keeps the focus, so the next scan still lands in it.
    pictureButton_->setFocusPolicy(Qt::NoFocus);
    pictureView_ = new CFailureMapView(client_);
    pictureView_->SetSingleTest(true);
    pictureView_->hide();
    connect(pictureButton_, &QPushButton::toggled, this, &CPanelixDlg::ShowPanelPicture);
    connect(panel_.start, &QPushButton::clicked, this, &CPanelixDlg::OnStart);
    connect(panel_.reset, &QPushButton::clicked, this, &CPanelixDlg::OnResetStatistics);

    controls_ = PanelControls(panel_);
    controls_[ids::kPictureButton] = pictureButton_;
    CreateMenu();

    logFrame_ = new QTimer(this);
    logFrame_->setSingleShot(true);
    logFrame_->setInterval(kLogFrameMs);
    connect(logFrame_, &QTimer::timeout, this, [this] {
        logRefreshPending_->store(false);
        RefreshLog();
    });
    station_->log.SetChangeListener([pending = logRefreshPending_, window = this, alive = alive_] {
        // Any thread, the reader's too: one refresh is posted and never waited for; it shows
        // every line appended until the frame ends.
        if (pending->exchange(true)) {
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, alive] {
                if (*alive) {
                    window->logFrame_->start();
                }
            },
            Qt::QueuedConnection);
    });
    StationKeyActions keys;
    keys.serialForStart = [this] { return scanner_ ? scanner_->SerialForStart() : std::string(); };
    keys.start = [this] { OnStart(); };
    keys.scanned = [this](const std::string& serial) { OnScanned(serial); };
    keys.scannedElsewhere = [this](const std::string& scan, bool secret) {
        OnScanElsewhere(scan, secret);
    };
    // Escape ends the window without OnClose, when the station may end.
    keys.escape = [this] {
        if (station_->MayEnd()) {
            reject();
        }
    };
    keys.droppedTyping = [this](int count) {
        station_->log.AppendLog("序列号栏外键入的 " + std::to_string(count) +
                                    " 个字符未使用：请扫描，或在序列号栏输入后按回车",
                                1, 1);
    };
    keys_ = std::make_unique<StationKeys>(this, panel_.start, std::move(keys));
    qApp->installEventFilter(this);
}

void CPanelixDlg::CreateMenu() {
    auto addItem = [this](QMenu* menu, int id, const QString& text,
                          void (CPanelixDlg::*handler)()) {
        QAction* action = menu->addAction(text);
        menuItems_[id] = action;
        if (handler != nullptr) {
            connect(action, &QAction::triggered, this, handler);
        }
    };
    QMenu* file = menuBar_->addMenu(QStringLiteral("文件(&F)"));
    addItem(file, ids::kMenuProgramming, QStringLiteral("烧录文件"), &CPanelixDlg::OnProgramming);
    addItem(file, ids::kMenuTestConfig, QStringLiteral("测试配置"), &CPanelixDlg::OnTestConfig);
    file->addSeparator();
    addItem(file, ids::kMenuSamples, QStringLiteral("整理样本"), &CPanelixDlg::OnArrangeSamples);
    file->addSeparator();
    addItem(file, ids::kMenuExit, QStringLiteral("退出"), &CPanelixDlg::OnClose);
    QMenu* tools = menuBar_->addMenu(QStringLiteral("工具(&T)"));
    addItem(tools, ids::kMenuShowIcInfo, QStringLiteral("显示IC信息"), &CPanelixDlg::OnShowIcInfo);
    addItem(tools, ids::kMenuUpgradeFirmware, QStringLiteral("升级固件"), nullptr);
    // Greyed, not a silent no-op: the station has no firmware upgrade.
    EnableMenuItem(ids::kMenuUpgradeFirmware, false);
    EnableMenuItem(ids::kMenuShowIcInfo, false);
    addItem(tools, ids::kMenuStatistics, QStringLiteral("统计"), &CPanelixDlg::OnStatistics);
    tools->addSeparator();
    addItem(tools, ids::kMenuEngineerSignIn, QStringLiteral("工程师登录"),
            &CPanelixDlg::OnEngineerSignIn);
    addItem(tools, ids::kMenuEngineerSignOut, QStringLiteral("退出工程师登录"),
            &CPanelixDlg::OnEngineerSignOut);
    QMenu* help = menuBar_->addMenu(QStringLiteral("帮助(&H)"));
    addItem(help, ids::kMenuAbout, QStringLiteral("关于"), &CPanelixDlg::OnAbout);
    if (!options_.banner.isEmpty()) {
        // In the window, not only its title: a maximised station shows no title bar.
        banner_ = new QLabel(options_.banner, menuBar_);
        banner_->setStyleSheet(
            QStringLiteral("QLabel { background: rgb(255, 191, 0); color: black; "
                           "font-weight: bold; padding: 2px 8px; }"));
        menuBar_->setCornerWidget(banner_, Qt::TopRightCorner);
    }
}

void CPanelixDlg::OnInitDialog() {
    const QSize screen = options_.screenSize.value_or(QGuiApplication::primaryScreen() != nullptr
                                                          ? QGuiApplication::primaryScreen()->size()
                                                          : QSize(1920, 1080));
    screenWidth_ = screen.width();
    screenHeight_ = screen.height();
    station_->CreateFolders();
    station_->OpenRecords();
    panel_.start->setFocus();
    ApplyScale();
    CreateSerialField();
    CreateRoleLabel();
    InitResultPanel();
    station_->configState.Criterion = 0;
    EnableMenuItem(ids::kMenuSamples, station_->configState.Criterion == 1);
    station_->LoadRoles();
    ShowRole();
    // The engineer falls back to operator after the idle time, even with nobody at the station.
    auto* idleTimer = new QTimer(this);
    connect(idleTimer, &QTimer::timeout, this, [this] {
        const bool engineer = station_->roles.CurrentRole() == Role::Engineer;
        if (engineer != wasEngineer_) {
            ShowRole();
        }
    });
    idleTimer->start(kIdleCheckMs);
}

void CPanelixDlg::ShowRole() {
    RoleSession& roles = station_->roles;
    const bool engineer = roles.CurrentRole() == Role::Engineer;
    if (wasEngineer_ && !engineer) {
        CloseEngineerWindows();
    }
    wasEngineer_ = engineer;
    EnableMenuItem(ids::kMenuEngineerSignIn, roles.State() != RolesState::Off && !engineer);
    EnableMenuItem(ids::kMenuEngineerSignOut, engineer);
    ShowTitle();
    // Without engineers set up there is nobody to tell apart.
    roleLabel_->setVisible(roles.State() != RolesState::Off);
    roleLabel_->setText(RoleText(engineer ? roles.EngineerName() : std::string()));
}

void CPanelixDlg::CloseEngineerWindows() {
    // Nothing an engineer left open may work for the operator: open windows end as Escape
    // ends them, changing nothing, and a question the configuration window asks as it closes
    // puts nothing in use whatever it answers.
    if (configWindow_) {
        configWindow_->Session().Abandon();
    }
    bool closed = false;
    QWidget* last = nullptr;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || dialog == this || dialog == last) {
            break;
        }
        dialog->reject();
        last = dialog;
        closed = true;
    }
    if (organiserWindow_ && organiserWindow_->isVisible()) {
        organiserWindow_->hide();
        closed = true;
    }
    if (closed) {
        station_->log.AppendLog("工程师已退出，工程师窗口已关闭，未保存的修改已放弃", 0, 1);
    }
}

bool CPanelixDlg::IsEngineerWork(const QWidget* window) const {
    for (const QWidget* w = window; w != nullptr; w = w->parentWidget()) {
        if (w == this) {
            return false;
        }
        if (organiserWindow_ && w == organiserWindow_.get()) {
            return true;
        }
        for (const QPointer<QWidget>& open : engineerWindows_) {
            if (open == w) {
                return true;
            }
        }
    }
    return false;
}

void CPanelixDlg::ShowTitle() {
    // What judges and a signed-in engineer are named where the operator looks.
    QString title = options_.title;
    const ConfigState& state = station_->configState;
    const auto name = [](const std::string& path) {
        return QString::fromStdString(std::filesystem::path(path).filename().string());
    };
    if (state.configValid && !state.config_file_path.empty()) {
        title += QStringLiteral(" — 配置：") + name(state.config_file_path);
        title += state.Criterion == 1 ? QStringLiteral(" — 判定依据：样本偏差（") +
                                            name(station_->sampleInUse) + QStringLiteral("）")
                                      : QStringLiteral(" — 判定依据：测试值上下限范围");
    } else {
        title += QStringLiteral(" — 未就绪");
    }
    if (station_->roles.CurrentRole() == Role::Engineer) {
        title += QStringLiteral(" — 工程师");
    }
    setWindowTitle(title);
}

void CPanelixDlg::OnEngineerSignIn() {
    // Said before a name and password are typed for nothing.
    if (const std::chrono::seconds wait = station_->roles.SignInWait(); wait.count() > 0) {
        ShowMessage(SignInWaitText(wait), "工程师登录", MessageButtons::Ok,
                    MessageIcon::Exclamation);
        return;
    }
    const std::optional<SignInEntry> entry = AskEngineerSignIn(this);
    if (!entry || signInWorker_.joinable()) {
        return;
    }
    const std::string who = entry->name.toStdString();
    RoleSession::SignInTicket ticket = station_->roles.PrepareSignIn(who);
    if (!ticket.decision.allowed) {
        ShowMessage(ticket.decision.message, "提示", MessageButtons::Ok, MessageIcon::Exclamation);
        ShowRole();
        return;
    }
    // The derivation takes about a second: the window stays live meanwhile.
    EnableMenuItem(ids::kMenuEngineerSignIn, false);
    signInWorker_ = std::thread([this, who, record = std::move(ticket.record),
                                 secretWord = entry->password.toStdString()] {
        std::optional<EngineerSecret> secret = UnsealEngineerSecret(record, secretWord);
        PostToUi([this, who, secret = std::move(secret)]() mutable {
            signInWorker_.join();
            const RoleDecision decision = station_->roles.FinishSignIn(who, std::move(secret));
            if (!decision.allowed) {
                ShowMessage(decision.message, "提示", MessageButtons::Ok, MessageIcon::Exclamation);
            }
            ShowRole();
        });
    });
}

void CPanelixDlg::OnEngineerSignOut() {
    station_->roles.SignOut();
    ShowRole();
}

int CPanelixDlg::ScaledPoints(int points) const {
    return static_cast<int>(points * LayoutScale(screenWidth_, screenHeight_));
}

void CPanelixDlg::ApplyScale() {
    ScaleStationPanel(panel_, screenWidth_, screenHeight_);
    pictureButton_->setFont(panel_.reset->font());
}

void CPanelixDlg::InitResultPanel() {
    InitStationPanel(panel_, screenWidth_, screenHeight_);
    RefreshCounters();
    panel_.status->SetPointFont(ScaledPoints(700), kCaptionFace);
    SetStatus("WAIT", kWaitColour);
}

void CPanelixDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        OnShowWindow();
    }
}

void CPanelixDlg::OnShowWindow() {
    // Without a window manager a maximise request is not honoured; the screen's geometry is.
    if (!options_.screenSize && screen() != nullptr) {
        setGeometry(screen()->availableGeometry());
    }
    setWindowState(windowState() | Qt::WindowMaximized);
    ApplyLayout();
    station_->OnShowWindow();
    // The records' state moves on their own threads: Start follows it within a moment.
    auto* startFollower = new QTimer(this);
    connect(startFollower, &QTimer::timeout, this, [this] { station_->UpdateStart(); });
    startFollower->start(kStartFollowMs);
}

void CPanelixDlg::ApplyLayout() {
    for (const ControlRect& rect : LayoutControls(screenWidth_, screenHeight_)) {
        if (QWidget* control = Control(rect.id)) {
            control->setGeometry(rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top);
        }
    }
    pictureView_->setGeometry(panel_.grid->geometry());
    ShowStartReason(panel_);
    // Under Start and the status label, so the serial and the role read with the verdict.
    PlaceVerdictLines(panel_, {serialLabel_, roleLabel_}, screenHeight_);
    FitGridScrollBar(panel_);
    // The controls are placed by the screen, so the client area is at least that large.
    client_->setMinimumSize(LayoutControls(screenWidth_, screenHeight_).front().right,
                            screenHeight_ / 2);
}

void CPanelixDlg::RebuildGrid() {
    ShowTitle();
    // The picture was drawn for the channels of the configuration being replaced.
    ShowPanelPicture(false);
    gridModel_->Rebuild();
    SizeGridColumns(panel_, *gridModel_, screenWidth_, screenHeight_);
}

void CPanelixDlg::ShowPanelPicture(bool show) {
    const FailureMap* picture = show ? station_->PanelPicture() : nullptr;
    const bool shown = picture != nullptr;
    if (shown) {
        pictureView_->SetChannels(gridModel_->XChannels(), gridModel_->YChannels());
        pictureView_->SetMap(*picture);
    }
    pictureView_->setVisible(shown);
    panel_.grid->setVisible(!shown);
    const QSignalBlocker quiet(pictureButton_);
    pictureButton_->setChecked(shown);
    pictureButton_->setText(shown ? QStringLiteral("显示数值") : QStringLiteral("显示图形"));
}

void CPanelixDlg::DisplayNodeValues() {
    gridModel_->DisplayNodeValues(station_->NodeMatrix);
}

void CPanelixDlg::ShowNodeValues() {
    DisplayNodeValues();
}

void CPanelixDlg::ClearNodeValues() {
    gridModel_->ClearValues();
}

void CPanelixDlg::ShowTestRunning(bool running) {
    testRunning_ = running;
    ShowStartReason(panel_);
    showJudgeLines_ = !running && station_->lastTest.outcome == TestOutcome::Ng;
    if (showJudgeLines_) {
        RefreshLog();
    }
    for (const int id : {ids::kMenuProgramming, ids::kMenuTestConfig, ids::kMenuSamples,
                         ids::kMenuExit, ids::kMenuShowIcInfo}) {
        ApplyMenuItemState(id);
    }
    panel_.reset->setEnabled(!running);
    // Every test starts on the numbers; only an NG panel has a picture to offer.
    if (running) {
        ShowPanelPicture(false);
    }
    pictureButton_->setEnabled(!running && station_->PanelPicture() != nullptr);
    if (!running) {
        // The pin test's flags come after the values were shown: the cells they mark are
        // painted again.
        gridModel_->RefreshMarks();
    }
    if (organiserWindow_) {
        organiserWindow_->setEnabled(!running);
    }
    if (!running && statistics_) {
        // After the verdict is drawn: the test's record is committed by then.
        QMetaObject::invokeMethod(statistics_, &CStatisticsDlg::Refresh, Qt::QueuedConnection);
    }
}

void CPanelixDlg::ApplyMenuItemState(int menuId) {
    QAction* item = MenuItem(menuId);
    if (item == nullptr) {
        return;
    }
    const auto wanted = menuWanted_.find(menuId);
    // The IC information is greyed too: a test may read the table again after a drop.
    const bool changesState = menuId == ids::kMenuProgramming || menuId == ids::kMenuTestConfig ||
                              menuId == ids::kMenuSamples || menuId == ids::kMenuExit ||
                              menuId == ids::kMenuShowIcInfo;
    item->setEnabled((wanted == menuWanted_.end() || wanted->second) &&
                     !(testRunning_ && changesState));
}

void CPanelixDlg::RefreshCounters() {
    ShowStationCounters(panel_, station_->counters);
}

void CPanelixDlg::SetStatus(std::string_view text, Colour background) {
    // Drawn with the next frame, like everything else: a test runs on its worker, so the UI
    // thread is free to paint it at once.
    ShowStationStatus(panel_, FromUtf8(text), background);
}

QWidget* CPanelixDlg::Control(int controlId) const {
    const auto it = controls_.find(controlId);
    return it == controls_.end() ? nullptr : it->second;
}

QAction* CPanelixDlg::MenuItem(int menuId) const {
    const auto it = menuItems_.find(menuId);
    return it == menuItems_.end() ? nullptr : it->second;
}

void CPanelixDlg::ShowControllerReady(bool ready) {
    EnableMenuItem(ids::kMenuProgramming, ready);
}

void CPanelixDlg::ShowJudging() {
    EnableMenuItem(ids::kMenuSamples, station_->configState.Criterion == 1);
    ShowTitle();
    ShowStartReason(panel_);
}

void CPanelixDlg::ShowStartState(std::string_view blockedReason) {
    ::ShowStartState(panel_, blockedReason);
}

void CPanelixDlg::EnableMenuItem(int menuId, bool enabled) {
    menuWanted_[menuId] = enabled;
    ApplyMenuItemState(menuId);
    // The IC information is the table the bring-up read: offered exactly when programming is,
    // which the station offers once the controller is ready.
    if (menuId == ids::kMenuProgramming) {
        EnableMenuItem(ids::kMenuShowIcInfo, enabled);
    }
}

void CPanelixDlg::PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) {
    QTimer::singleShot(delay, this, std::move(call));
}

void CPanelixDlg::PostToUi(std::function<void()> call) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = alive_, call = std::move(call)] {
            if (*alive) {
                call();
            }
        },
        Qt::QueuedConnection);
}

MessageAnswer CPanelixDlg::ShowMessage(std::string_view text, std::string_view caption,
                                       MessageButtons buttons, MessageIcon icon) {
    QMessageBox box(BoxParent());
    box.setWindowTitle(caption.empty() ? options_.title : FromUtf8(caption));
    box.setText(FromUtf8(text));
    box.setIcon(icon == MessageIcon::Stop          ? QMessageBox::Critical
                : icon == MessageIcon::Exclamation ? QMessageBox::Warning
                                                   : QMessageBox::NoIcon);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* harmless = ok;
    if (buttons != MessageButtons::Ok) {
        // Every question here ends the station, clears counts, re-tests or deletes: Enter,
        // space and Escape alone must not confirm it.
        harmless = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    }
    box.setEscapeButton(harmless);
    box.setDefaultButton(harmless);
    harmless->setFocus();
    box.exec();
    return box.clickedButton() == ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

QWidget* CPanelixDlg::BoxParent() {
    // Over the engineer's window that asks, so the answer is that engineer's work.
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && IsEngineerWork(modal) ? modal : this;
}

std::string CPanelixDlg::ChooseFileToOpen(std::string_view filter, std::string_view initialName) {
    return QFileDialog::getOpenFileName(BoxParent(), FromUtf8(kOpenFileTitle),
                                        FromUtf8(initialName), QtFileFilter(filter))
        .toStdString();
}

std::string CPanelixDlg::ChooseFileToSave(std::string_view filter, std::string_view initialName) {
    return QFileDialog::getSaveFileName(BoxParent(), FromUtf8(kSaveFileTitle),
                                        FromUtf8(initialName), QtFileFilter(filter))
        .toStdString();
}

bool CPanelixDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool isKey = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    if ((!isKey && type != QEvent::MouseButtonPress) || !watched->isWidgetType()) {
        return QDialog::eventFilter(watched, event);
    }
    auto* target = static_cast<QWidget*>(watched);
    QWidget* window = target->window();
    // Only the engineer's own work keeps the engineer signed in: presses at the station, in
    // its boxes and in 统计 are the operator's.
    if (type != QEvent::KeyRelease && IsEngineerWork(window)) {
        station_->roles.NoteActivity();
    }
    if (!isKey) {
        return QDialog::eventFilter(watched, event);
    }
    // Keys of another program window of the process (a test's) go through.
    return keys_->Filter(target, static_cast<QKeyEvent*>(event)) ||
           QDialog::eventFilter(watched, event);
}

void CPanelixDlg::OnScanElsewhere(const std::string& serial, bool secret) {
    if (secret) {
        station_->log.AppendLog(kScanIntoPasswordText, 1, 1);
        return;
    }
    if (scanner_) {
        // Never a test from another window: the operator may not see the station.
        scanner_->Scanned(serial, false);
        return;
    }
    station_->log.AppendLog("未启用序列号栏，扫描的“" + serial + "”未使用", 1, 1);
}

void CPanelixDlg::OnScanned(const std::string& serial) {
    // Any modal window is a question open.
    const bool mayStartNow = !station_->TestRunning() &&
                             QApplication::activeModalWidget() == nullptr &&
                             panel_.start->isEnabled();
    scanner_->Scanned(serial, mayStartNow);
}

void CPanelixDlg::ShowSerials() {
    // The field shows what Start tests: the panel's own serial again after NG or unmeasured.
    ::ShowSerials(serialEdit_, serialLabel_, scanner_->SerialForStart(),
                  scanner_->SerialUnderTest());
}

bool CPanelixDlg::PreTranslateMessage(QKeyEvent* event) {
    return keys_->PreTranslateMessage(event);
}

void CPanelixDlg::CreateSerialField() {
    const std::filesystem::path params =
        AdditionalParamsPath(PathFromUtf8(station_->workingFolder));
    if (ReadProfileInt(params, "Records", "SerialNumberField", 0) == 0) {
        return;
    }
    auto* corner = new QWidget(menuBar_);
    auto* layout = new QHBoxLayout(corner);
    layout->setContentsMargins(0, 0, 8, 0);
    serialEdit_ = AddSerialField(corner, layout);
    // The field shares the corner with the banner of a board that is not the real one.
    if (banner_ != nullptr) {
        layout->addWidget(banner_);
    }
    menuBar_->setCornerWidget(corner, Qt::TopRightCorner);
    serialEdit_->setFocus();
    scanner_ = std::make_unique<ScannerSession>(*station_);
    scanner_->onChanged = [this] { ShowSerials(); };
    keys_->SetSerialField(serialEdit_);
    // The panel's serial beside its verdict, until the next test starts.
    serialLabel_ = CreateVerdictLine(client_, ScaledPoints(16), true);
    controls_[ids::kSerialLabel] = serialLabel_;
}

void CPanelixDlg::CreateRoleLabel() {
    roleLabel_ = CreateVerdictLine(client_, ScaledPoints(12), false);
    controls_[ids::kRoleLabel] = roleLabel_;
    roleLabel_->hide();
}

void CPanelixDlg::OnStart() {
    if (scanner_) {
        // Only Enter ends a serial typed by hand: half a serial never names a panel.
        if (keys_->SerialBeingTyped()) {
            station_->log.AppendLog("手输的序列号请按回车确认", 1, 1);
            return;
        }
        scanner_->StartPressed();
        return;
    }
    station_->StartTest(TestKind::Production);
}

void CPanelixDlg::OnResetStatistics() {
    station_->OnResetStatisticsButton();
}

void CPanelixDlg::OnTestConfig() {
    if (station_->TestRunning() || !station_->Permit(EngineerAction::TestConfig)) {
        return;
    }
    Station& station = *station_;
    CConfigurate window(
        ConfigurationHost{station.testConfig, station.configState, station.log, station.linkOk,
                          *this, station.workingFolder, station.liveConfigComplete,
                          station.sampleLimitsInUse,
                          [&station](const std::string& change) { station.NoteChange(change); }},
        this);
    configWindow_ = &window;
    engineerWindows_.push_back(&window);
    window.exec();
    std::erase(engineerWindows_, &window);
    station.judging.AcceptWindowChoice(window.Session().Accepted());
}

void CPanelixDlg::OnProgramming() {
    if (station_->TestRunning() || !station_->Permit(EngineerAction::Programming)) {
        return;
    }
    CFlashMemory programming(*station_, this, this);
    engineerWindows_.push_back(&programming);
    programming.exec();
    std::erase(engineerWindows_, &programming);
}

void CPanelixDlg::OnArrangeSamples() {
    if (station_->TestRunning() || !station_->Permit(EngineerAction::Samples)) {
        return;
    }
    ShowArrangeSample(organiserWindow_, *station_, this);
}

void CPanelixDlg::OnAbout() {
    CAboutDlg about(options_.title, this);
    about.exec();
}

void CPanelixDlg::OnShowIcInfo() {
    if (station_->TestRunning() || !station_->controllerReady) {
        return;
    }
    CIcInfoDlg info(station_->objectTable, this);
    info.exec();
}

void CPanelixDlg::OnStatistics() {
    if (statistics_) {
        statistics_->show();
        statistics_->raise();
        statistics_->activateWindow();
        return;
    }
    statistics_ = ShowStatistics(*station_, this, StatisticsArea());
}

CStatisticsDlg* CPanelixDlg::StatisticsWindow() const {
    return statistics_;
}

QRect CPanelixDlg::StatisticsArea() const {
    QRect free = screen() != nullptr ? screen()->availableGeometry()
                                     : QRect(0, 0, screenWidth_, screenHeight_);
    free.setRight(
        std::min(free.right(), panel_.start->mapToGlobal(QPoint(0, 0)).x() - kStatisticsGap - 1));
    return free;
}

void CPanelixDlg::closeEvent(QCloseEvent* event) {
    if (!station_->MayEnd()) {
        event->ignore();
        return;
    }
    station_->link.CloseBoard();
    QDialog::closeEvent(event);
}

void CPanelixDlg::OnClose() {
    close();
}

void CPanelixDlg::RefreshLog() {
    ShowStationLog(panel_.log, station_->log.Text(), shownLog_, showJudgeLines_);
}
