#pragma once

#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QString>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/CStationPanel.h"
#include "app/StationKeys.h"
#include "service/training/TrainingService.h"
#include "service/window/StationClient.h"
#include "service/window/StationMirror.h"

class CDigistatic;
class CMyStatic;
class CNodeGridModel;
class CSampleRequestDlg;
class QAction;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTemporaryDir;
class QTimer;

struct ClientWindowOptions {
    std::filesystem::path socket;
    // The window title's start and the About box's product line.
    QString title;
    // Lays the window out for this screen instead of the real one (tests).
    std::optional<QSize> screenSize;
    std::chrono::milliseconds reconnectPeriod{1000};
    // A trainee's private service the window runs on, ended after the window's connection.
    std::unique_ptr<TrainingService> trainingService;
};

// The station window as a client of the station service: the node grid, the counters, the
// log, the status and Start where the station window has them, drawn from what the service
// sends (StationMirror decides; this draws and forwards keys and clicks). It opens no board,
// store or anchor of its own. Beside starting tests it offers what the service takes from an
// engineer: the sign-in, 测试配置, 整理样本, 烧录文件 and 统计清零, each answered by the service,
// whose rights last as long as this window's connection; and to anyone the report of the
// station's records (统计) and its controller's information (显示IC信息). The connection runs on a
// thread of its own, which posts to this window's thread; the window never waits for the service.
class CClientWindow : public QDialog, private MirrorView {
    Q_OBJECT

public:
    // Connects at once, and again every reconnectPeriod while the service is not there.
    explicit CClientWindow(ClientWindowOptions options, QWidget* parent = nullptr);
    ~CClientWindow() override;

    // By the station window's control and menu IDs (app/CPanelixDlg.h); null for one this
    // window does not have.
    QWidget* Control(int controlId) const;
    QAction* MenuItem(int menuId) const;
    // What greyed Start's face says; empty while it may be pressed.
    QString StartReason() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // MirrorView.
    void ShowStatus(std::string_view text, Colour background) override;
    void ShowStartState(std::string_view blockedReason) override;
    void ShowCounters(const TestCounters& counters) override;
    void RebuildGrid() override;
    void ShowNodeValues() override;
    void ClearNodeValues() override;
    void ShowSerials() override;
    void ShowConnection() override;
    void PostAfter(std::chrono::milliseconds delay, std::function<void()> call) override;
    void ShowRole() override;
    void ShowAnswer(std::string_view title, std::string_view text, bool refused,
                    int waitSeconds) override;
    void ShowSamples(const SampleList& list) override;
    void ShowReport(std::string_view page) override;
    void ShowIcInfo(const std::vector<std::string>& lines) override;
    void AskProgramAnyway(std::string_view question) override;

    void CreateControls();
    void CreateMenu();
    void InitResultPanel();
    void ApplyScale();
    void ApplyLayout();
    int ScaledPoints(int points) const;
    // The engineer's items follow what the service may be asked now.
    void ShowActionState();
    void RefreshLog();
    // The log frame's end: the lines held for it, then the view.
    void EndLogFrame();
    // From the connection's thread: call runs on this window's thread, after every call
    // handed on before it. Calls that come while others wait go with them in one go, so a
    // burst of the service's messages wakes this thread once. A log line (logLine) that comes
    // while a log frame is open does not wake the thread: it waits for the next call or the
    // frame's end, as the view would show it only then anyway.
    void HandOn(std::function<void()> call, bool logLine = false);
    // Under handedOnMutex_.
    void PostWake();
    void RunHandedOn();
    void OnStart();
    void OnScanned(const std::string& serial);
    void OnScanElsewhere(const std::string& serial, bool secret);
    void OnEngineerSignIn();
    void OnTestConfig();
    void OnResetCounters();
    void OnSamples();
    void OnProgramming();
    // The report page in the system's browser, from a file of this window's that ends with it.
    void OpenInBrowser(const std::string& page);
    // A box over the window that does not hold the window's thread (the service's messages
    // go on being shown); text in the window's words.
    void ShowBox(const QString& title, const QString& text, bool warning);

    ClientWindowOptions options_;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    bool shown_ = false;
    // The status label's font size, in tenths of a point.
    int statusTenths_ = 0;

    StationMirror mirror_;
    // Scans, the serial field and the space bar, as at the station; keys typed outside the
    // field are not counted here.
    std::unique_ptr<StationKeys> keys_;
    TestCounters counters_;
    // A refused sign-in's back-off: the next try is said to wait until it has passed.
    QDeadlineTimer signInWait_;

    QWidget* client_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    CNodeGridModel* gridModel_ = nullptr;
    StationPanel panel_;
    QLineEdit* serialEdit_ = nullptr;
    QLabel* serialLabel_ = nullptr;
    QLabel* connectionLabel_ = nullptr;
    QLabel* roleLabel_ = nullptr;
    QLabel* banner_ = nullptr;
    std::map<int, QWidget*> controls_;
    std::map<int, QAction*> menuItems_;
    // 整理样本 while it is open: the service's answers go there.
    QPointer<CSampleRequestDlg> samplesDlg_;
    std::unique_ptr<QTemporaryDir> reportFolder_;

    // What the log view shows, as the mirror's log holds it (CR LF lines).
    std::string shownLog_;
    // Ends the frame whose log lines one refresh shows.
    QTimer* logFrame_ = nullptr;

    std::mutex handedOnMutex_;
    std::vector<std::function<void()>> handedOn_;
    // A RunHandedOn is posted and has not yet begun.
    bool wakePosted_ = false;
    // logFrame_ runs: a held log line is handed on at its end at the latest.
    bool logFrameOpen_ = false;
    // The status label changed since the log view was last brought up to date.
    bool logWithStatus_ = false;

    // Last, so its thread ends first: nothing is posted to a window being taken apart.
    std::unique_ptr<StationClient> connection_;
};
