#include "service/window/CClientWindow.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "app/CAboutDlg.h"
#include "app/CMyStatic.h"
#include "app/CNodeGridModel.h"
#include "app/CPanelixDlg.h"
#include "engine/Judging.h"
#include "uikit/QtText.h"
#include "widgets/CDigistatic.h"

namespace {

constexpr int kStatusPoints = 700;  // tenths of a point
// The channel widths share out the whole screen width, so a full set of columns overruns the
// grid by a few pixels; that alone is no reason for a scroll bar.
constexpr int kGridOverrunSlack = 8;
// A test logs its lines one by one; the log view takes those of one frame at once.
constexpr int kLogFrameMs = 20;

// The log line that heads a failing panel's nodes.

// What the greyed items say: this window changes nothing at the station.
const QString kEngineerElsewhere =
    QStringLiteral("本窗口是测试站服务的客户端，不改变测试站：工程师操作请用 panelix-cli");
const QString kNotOffered = QStringLiteral("本窗口是测试站服务的客户端，尚不提供此功能");

QColor ToQColor(Colour colour) {
    return QColor(colour.r, colour.g, colour.b);
}

}  // namespace

CClientWindow::CClientWindow(ClientWindowOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      mirror_(*this, [this](const Message& message) { return connection_->Send(message); }) {
    keyClock_.start();
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    const QSize screen = options_.screenSize.value_or(QGuiApplication::primaryScreen() != nullptr
                                                          ? QGuiApplication::primaryScreen()->size()
                                                          : QSize(1920, 1080));
    screenWidth_ = screen.width();
    screenHeight_ = screen.height();
    CreateControls();
    ApplyScale();
    InitResultPanel();
    RebuildGrid();
    ShowConnection();
    ShowStartState(mirror_.StartBlockedReason());
    panel_.start->setFocus();

    StationClient::Options connect;
    connect.socket = options_.socket;
    connect.client = ToUtf8(options_.title);
    connect.reconnectPeriod = options_.reconnectPeriod;
    // Each event goes to this window's thread, in order; none arrives once the window is gone.
    StationClient::Callbacks events;
    events.welcomed = [this](const Welcome& welcome, const std::string& driveTaken) {
        HandOn([this, welcome, driveTaken] { mirror_.Welcomed(welcome, driveTaken); });
    };
    events.received = [this](const Message& message) {
        HandOn([this, message] { mirror_.Received(message); });
    };
    events.lost = [this](const std::string& why) { HandOn([this, why] { mirror_.Lost(why); }); };
    events.unreachable = [this](const std::string& why) {
        HandOn([this, why] { mirror_.Unreachable(why); });
    };
    connection_ = std::make_unique<StationClient>(std::move(connect), std::move(events));
    connection_->Start();
}

CClientWindow::~CClientWindow() {
    connection_->Stop();
    qApp->removeEventFilter(this);
    mirror_.log.SetChangeListener({});
}

void CClientWindow::CreateControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    layout->setMenuBar(menuBar_);
    client_ = new QWidget(this);
    layout->addWidget(client_, 1);

    const MirroredGrid& grid = mirror_.Grid();
    gridModel_ = new CNodeGridModel(NodeGridSource{grid.config, grid.criterion, grid.sampleLow,
                                                   grid.sampleHigh, grid.flags, grid.unjudged},
                                    this);
    panel_ = CreateStationPanel(client_, gridModel_);
    panel_.reset->setEnabled(false);
    panel_.reset->setToolTip(kEngineerElsewhere);
    connect(panel_.start, &QPushButton::clicked, this, &CClientWindow::OnStart);

    serialLabel_ = new QLabel(client_);
    serialLabel_->setAlignment(Qt::AlignCenter);
    connectionLabel_ = new QLabel(client_);
    connectionLabel_->setAlignment(Qt::AlignCenter);

    controls_ = {
        {ids::kGrid, panel_.grid},           {ids::kLogView, panel_.log},
        {ids::kOkCount, panel_.okDisplay},   {ids::kNgCount, panel_.ngDisplay},
        {ids::kYield, panel_.yieldDisplay},  {ids::kOkCaption, panel_.okCaption},
        {ids::kNgCaption, panel_.ngCaption}, {ids::kYieldCaption, panel_.yieldCaption},
        {ids::kResetButton, panel_.reset},   {ids::kStartButton, panel_.start},
        {ids::kStatusLabel, panel_.status},  {ids::kSerialLabel, serialLabel_},
        {ids::kRoleLabel, connectionLabel_},
    };
    CreateMenu();

    logFrame_ = new QTimer(this);
    logFrame_->setSingleShot(true);
    logFrame_->setInterval(kLogFrameMs);
    connect(logFrame_, &QTimer::timeout, this, &CClientWindow::RefreshLog);
    // The mirror logs on this thread only.
    mirror_.log.SetChangeListener([this] {
        if (!logFrame_->isActive()) {
            logFrame_->start();
        }
    });
    qApp->installEventFilter(this);
}

void CClientWindow::CreateMenu() {
    const auto addItem = [this](QMenu* menu, int id, const QString& text, const QString& greyed) {
        QAction* action = menu->addAction(text);
        menuItems_[id] = action;
        if (!greyed.isEmpty()) {
            action->setEnabled(false);
            action->setToolTip(greyed);
        }
        return action;
    };
    QMenu* file = menuBar_->addMenu(QStringLiteral("文件(&F)"));
    file->setToolTipsVisible(true);
    addItem(file, ids::kMenuProgramming, QStringLiteral("烧录文件"), kEngineerElsewhere);
    addItem(file, ids::kMenuTestConfig, QStringLiteral("测试配置"), kEngineerElsewhere);
    file->addSeparator();
    addItem(file, ids::kMenuSamples, QStringLiteral("整理样本"), kEngineerElsewhere);
    file->addSeparator();
    connect(addItem(file, ids::kMenuExit, QStringLiteral("退出"), {}), &QAction::triggered, this,
            &QWidget::close);
    QMenu* tools = menuBar_->addMenu(QStringLiteral("工具(&T)"));
    tools->setToolTipsVisible(true);
    addItem(tools, ids::kMenuShowIcInfo, QStringLiteral("显示IC信息"), kNotOffered);
    addItem(tools, ids::kMenuStatistics, QStringLiteral("统计"), kNotOffered);
    tools->addSeparator();
    addItem(tools, ids::kMenuEngineerSignIn, QStringLiteral("工程师登录"), kEngineerElsewhere);
    QMenu* help = menuBar_->addMenu(QStringLiteral("帮助(&H)"));
    connect(addItem(help, ids::kMenuAbout, QStringLiteral("关于"), {}), &QAction::triggered, this,
            [this] {
                CAboutDlg about(options_.title, this);
                about.exec();
            });

    auto* corner = new QWidget(menuBar_);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 8, 0);
    cornerLayout->addWidget(new QLabel(QStringLiteral("序列号："), corner));
    serialEdit_ = new QLineEdit(corner);
    serialEdit_->setMinimumWidth(280);
    serialEdit_->setPlaceholderText(QStringLiteral("扫描下一片"));
    cornerLayout->addWidget(serialEdit_);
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
    return static_cast<int>(points * LayoutScale(screenWidth_, screenHeight_));
}

void CClientWindow::ApplyScale() {
    ScaleStationPanel(panel_, screenWidth_, screenHeight_);
    QFont serialFont = serialLabel_->font();
    serialFont.setPointSize(ScaledPoints(16));
    serialFont.setBold(true);
    serialLabel_->setFont(serialFont);
    QFont lineFont = connectionLabel_->font();
    lineFont.setPointSize(ScaledPoints(12));
    connectionLabel_->setFont(lineFont);
}

void CClientWindow::InitResultPanel() {
    InitStationPanel(panel_, screenWidth_, screenHeight_);
    ShowCounters({});
    ShowStatus("WAIT", kWaitColour);
}

void CClientWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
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
    for (const ControlRect& rect : rects) {
        if (QWidget* control = Control(rect.id)) {
            control->setGeometry(rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top);
        }
    }
    ShowStartReason();
    // Under Start and the status label, so the serial and the connection read with the verdict.
    const QRect start = panel_.start->geometry();
    const QRect status = panel_.status->geometry();
    const int rowHeight = static_cast<int>(screenHeight_ * 0.035);
    int top = status.bottom() + 1;
    for (QLabel* label : {serialLabel_, connectionLabel_}) {
        label->setGeometry(start.left(), top, status.right() - start.left(), rowHeight);
        top += rowHeight;
    }
    FitGridScrollBar();
    client_->setMinimumSize(rects.front().right, screenHeight_ / 2);
}

void CClientWindow::FitGridScrollBar() {
    const int overrun =
        panel_.grid->horizontalHeader()->length() - panel_.grid->contentsRect().width();
    panel_.grid->setHorizontalScrollBarPolicy(overrun <= kGridOverrunSlack ? Qt::ScrollBarAlwaysOff
                                                                           : Qt::ScrollBarAsNeeded);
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
    panel_.status->SetBackgroundColour(ToQColor(background));
    panel_.status->SetTextColour(ToQColor(StatusTextColour(background)));
    const QString shown = FromUtf8(text);
    // The station's texts fit at the full size; a longer one ("记录未保存") shrinks to fit.
    int tenths = ScaledPoints(kStatusPoints);
    QFont font = panel_.status->font();
    font.setPointSizeF(tenths / 10.0);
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
    panel_.status->setText(shown);
}

void CClientWindow::ShowStartState(std::string_view blockedReason) {
    startBlocked_ = std::string(blockedReason);
    panel_.start->setEnabled(startBlocked_.empty());
    ShowStartReason();
}

void CClientWindow::ShowStartReason() {
    panel_.startReason->setText(FromUtf8(startBlocked_));
    panel_.startReason->setVisible(!startBlocked_.empty());
    const QRect button = panel_.start->rect();
    const int height = panel_.startReason->sizeHint().height();
    panel_.startReason->setGeometry(0, button.height() - height - 4, button.width(), height);
}

void CClientWindow::ShowCounters(const TestCounters& counters) {
    panel_.okDisplay->FormatDisplayText("%5d", counters.okCount);
    panel_.ngDisplay->FormatDisplayText("%5d", counters.ngCount);
    panel_.yieldDisplay->FormatDisplayText("%6.2f", static_cast<double>(counters.yieldPercent));
}

void CClientWindow::RebuildGrid() {
    gridModel_->Rebuild();
    const GridMetrics widths =
        ComputeGridMetrics(screenWidth_, screenHeight_, gridModel_->XChannels());
    if (gridModel_->columnCount() > 0) {
        panel_.grid->setColumnWidth(0, widths.captionWidth);
    }
    for (int x = 0; x < gridModel_->XChannels(); ++x) {
        panel_.grid->setColumnWidth(x + 1, widths.channelWidth);
    }
    FitGridScrollBar();
}

void CClientWindow::ShowNodeValues() {
    gridModel_->DisplayNodeValues(mirror_.Grid().nodes);
}

void CClientWindow::ClearNodeValues() {
    gridModel_->ClearValues();
}

void CClientWindow::ShowSerials() {
    const QString next = QString::fromStdString(mirror_.SerialForStart());
    if (serialEdit_->text() != next) {
        serialEdit_->setText(next);
    }
    const std::string& tested = mirror_.SerialUnderTest();
    serialLabel_->setText(
        tested.empty() ? QString() : QStringLiteral("序列号 ") + QString::fromStdString(tested));
}

void CClientWindow::ShowConnection() {
    setWindowTitle(options_.title + QStringLiteral(" — 测试站客户端") +
                   FromUtf8(mirror_.TitleSuffix()));
    connectionLabel_->setText(FromUtf8(mirror_.ConnectionLine()));
    const std::optional<State>& state = mirror_.ServiceState();
    const bool training = state && state->training;
    if (banner_->isHidden() == training) {
        banner_->setVisible(training);
        // The menu bar sizes its corner when it is set.
        QWidget* corner = menuBar_->cornerWidget(Qt::TopRightCorner);
        corner->adjustSize();
        menuBar_->setCornerWidget(corner, Qt::TopRightCorner);
    }
}

void CClientWindow::PostAfter(std::chrono::milliseconds delay, std::function<void()> call) {
    QTimer::singleShot(delay, this, std::move(call));
}

void CClientWindow::HandOn(std::function<void()> call) {
    bool first = false;
    {
        const std::lock_guard lock(handedOnMutex_);
        first = handedOn_.empty();
        handedOn_.push_back(std::move(call));
    }
    if (first) {
        QMetaObject::invokeMethod(
            this, [this] { RunHandedOn(); }, Qt::QueuedConnection);
    }
}

void CClientWindow::RunHandedOn() {
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard lock(handedOnMutex_);
        calls.swap(handedOn_);
    }
    for (const auto& call : calls) {
        call();
    }
}

void CClientWindow::RefreshLog() {
    ShowStationLog(panel_.log, mirror_.log.Text(), shownLog_, mirror_.KeepJudgingInView());
}

void CClientWindow::OnStart() {
    // Only Enter ends a serial typed by hand: half a serial never names a panel.
    if (SerialBeingTyped()) {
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

bool CClientWindow::SerialBeingTyped() const {
    return serialEdit_->text().trimmed().toStdString() != mirror_.SerialForStart();
}

bool CClientWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this) {
        return QDialog::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyRelease) {
        if (key->key() == Qt::Key_Space) {
            keys_.SpaceRelease(keyClock_.elapsed());
        }
        return false;
    }
    if (const std::optional<bool> taken = TakeSerialKey(static_cast<QWidget*>(watched), key)) {
        return *taken;
    }
    return PreTranslateMessage(key);
}

std::optional<bool> CClientWindow::TakeSerialKey(QWidget* target, QKeyEvent* event) {
    const int64_t now = keyClock_.elapsed();
    const bool typing = target == serialEdit_;
    const QString text = event->text();
    const bool printable =
        !text.isEmpty() && text.at(0).isPrint() &&
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    // A space inside a scan, or typed into a serial not yet ended with Enter, is part of the
    // serial; alone it is the Start key.
    const bool spaceIsText = keys_.InScan(now) || (typing && SerialBeingTyped());
    if (printable && (event->key() != Qt::Key_Space || spaceIsText)) {
        keys_.Character(text.toStdString(), now);
        // Outside the field a key has no use but a scan's.
        return !typing;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        return std::nullopt;
    }
    if (const std::optional<std::string> scan = keys_.Enter(now)) {
        OnScanned(*scan);
    } else if (typing) {
        OnScanned(serialEdit_->text().toStdString());
    }
    return true;
}

bool CClientWindow::PreTranslateMessage(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        case Qt::Key_Space:
            // A held key repeats, flagged or not; one press is one test.
            if (keys_.SpacePress(event->isAutoRepeat(), keyClock_.elapsed()) &&
                panel_.start->isEnabled()) {
                OnStart();
            }
            return true;
        case Qt::Key_Escape:
            if (event->modifiers() == Qt::NoModifier) {
                close();
                return true;
            }
            return false;
        default:
            return false;
    }
}
