#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/CStationPanel.h"
#include "app/StationKeys.h"
#include "station/ScannerSession.h"
#include "station/StationView.h"

class CConfigurate;
class CDigistatic;
class CStatisticsDlg;
class CFailureMapView;
class CMyStatic;
class CNodeGridModel;
class HidBackend;
class QAction;
class QLabel;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;
class QWidget;
class CArrangeSample;
class Sleeper;
class Station;

// Control and menu IDs of the main window: its own business, and its tests' handles.
namespace ids {
constexpr int kStartButton = 1003;
constexpr int kLogView = 1008;
constexpr int kMenuProgramming = 32772;  // "烧录文件": offered with a ready controller
constexpr int kMenuTestConfig = 32774;   // "测试配置"
constexpr int kMenuExit = 32776;         // "退出"
constexpr int kMenuSamples = 32780;      // "整理样本": offered judging by sample deviation
constexpr int kGrid = 1007;
constexpr int kOkCount = 1013;
constexpr int kNgCount = 1014;
constexpr int kYield = 1018;
constexpr int kOkCaption = 1019;
constexpr int kNgCaption = 1020;
constexpr int kResetButton = 1021;
constexpr int kYieldCaption = 1022;
constexpr int kStatusLabel = 1023;
constexpr int kPictureButton = 1024;         // after an NG: the panel's picture or its numbers
constexpr int kSerialLabel = 1025;           // the serial of the panel tested last
constexpr int kRoleLabel = 1026;             // who works the station, beside the verdict
constexpr int kMenuShowIcInfo = 32777;       // "显示IC信息": offered with a ready controller
constexpr int kMenuAbout = 32778;            // "关于"
constexpr int kMenuUpgradeFirmware = 32783;  // "升级固件": never offered
constexpr int kMenuEngineerSignIn = 32790;   // "工程师登录"
constexpr int kMenuEngineerSignOut = 32791;  // "退出工程师登录"
constexpr int kMenuStatistics = 32792;       // "统计": the records' figures and failure map
}  // namespace ids

// A control's place in the window's client area, in pixels; right and bottom exclusive.
struct ControlRect {
    int id = 0;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

// Where every control of the main window goes on a screen of the given size: each edge a
// fixed fraction of the screen, truncated toward zero (right = left + a width fraction,
// summed before truncation). Pure.
std::vector<ControlRect> LayoutControls(int screenWidth, int screenHeight);

struct StationWindowOptions {
    // The window title and the About box's product line.
    QString title;
    // A small banner at the menu bar's right, for a board that is not this station's own;
    // none when empty.
    QString banner;
    // Lays the window out for this screen instead of the real one (tests).
    std::optional<QSize> screenSize;
    // The board's source, as Station::boardSource.
    std::string boardSource = "usb";
};

// The station's main window: Station's StationView and the operator's view of it. Turns
// clicks, keys, timer ticks and device events into calls on Station and draws what it is
// told; the decisions stay in Station. An ordinary window (shown, never run modal), so that
// 统计 beside it takes input while tests run. UI thread only, except PostToUi.
class CPanelixDlg : public QDialog, public StationView {
    Q_OBJECT

public:
    // backend and sleeper must outlive the window. workingFolder: base of "Config" and
    // "Sample". Runs OnInitDialog.
    CPanelixDlg(HidBackend& backend, Sleeper& sleeper, std::string workingFolder,
                StationWindowOptions options, QWidget* parent = nullptr);
    ~CPanelixDlg() override;

    Station& station() { return *station_; }
    // The sample organiser, once "整理样本" has created it; null before.
    CArrangeSample* OrganiserWindow() const { return organiserWindow_.get(); }
    // The 统计 window while it is open; null otherwise.
    CStatisticsDlg* StatisticsWindow() const;
    // Where 统计 goes, its frame included, in screen coordinates: the screen's free area left
    // of Start, so Start, the verdict and the panel's serial stay in view and in reach.
    QRect StatisticsArea() const;

    // The keyboard filter in front of every widget of this window. True when the key is
    // consumed: Enter always; the space bar always (it runs a test while Start is enabled,
    // and must not also click the focused button); Escape ends the window without OnClose,
    // when MayEnd.
    bool PreTranslateMessage(QKeyEvent* event);

    // The grid's columns and rows follow the live configuration; every cell empty.
    void RebuildGrid() override;
    void ShowJudging() override;
    // The role changed: the menu and the title follow it, and when the engineer is gone the
    // engineer's windows close, changing nothing.
    void ShowRole();
    // Writes the station's node values into the grid.
    void DisplayNodeValues();

    // Lookups for tests and screenshots; null for an unknown ID.
    QWidget* Control(int controlId) const;
    QAction* MenuItem(int menuId) const;
    // The item as the station's state wants it; a test greys the state-changing ones over it.
    void EnableMenuItem(int menuId, bool enabled);
    // The panel's picture, shown in the grid's place while the picture button is down.
    CFailureMapView* PanelPictureView() const { return pictureView_; }
    // The board banner; null without one.
    QLabel* Banner() const { return banner_; }
    int ScreenWidth() const { return screenWidth_; }
    int ScreenHeight() const { return screenHeight_; }

    // StationView.
    void ShowStartState(std::string_view blockedReason) override;
    void ShowControllerReady(bool ready) override;
    void SetStatus(std::string_view text, Colour background) override;
    void ShowNodeValues() override;
    void ClearNodeValues() override;
    void ShowTestRunning(bool running) override;
    void RefreshCounters() override;
    void PostToUi(std::function<void()> call) override;
    void PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) override;
    MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                              MessageButtons buttons, MessageIcon icon) override;
    std::string ChooseFileToOpen(std::string_view filter, std::string_view initialName) override;
    std::string ChooseFileToSave(std::string_view filter, std::string_view initialName) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void OnInitDialog();
    void OnShowWindow();
    void InitResultPanel();
    // Fonts and grid rows for the screen: as designed on 1920 x 1080, smaller below it.
    void ApplyScale();
    // points (of any unit) shrunk by the screen's LayoutScale.
    int ScaledPoints(int points) const;
    void ApplyLayout();
    // The last NG panel's picture in place of the grid, or the grid again.
    void ShowPanelPicture(bool show);
    void OnStart();
    // Who works the station, under the verdict; shown once engineers are set up.
    void CreateRoleLabel();
    void OnResetStatistics();
    void OnTestConfig();
    void OnProgramming();
    void OnArrangeSamples();
    void OnAbout();
    void OnShowIcInfo();
    void OnStatistics();
    void OnClose();
    // The serial field in the menu bar's corner, when [Records] SerialNumberField is on.
    void CreateSerialField();
    void OnScanned(const std::string& serial);
    // The field shows the next serial; the label the serial of the panel tested last.
    void ShowSerials();
    void OnEngineerSignIn();
    void OnEngineerSignOut();
    // The sign-in items and the title follow the role in force.
    void ShowTitle();
    void CloseEngineerWindows();
    // Whether a press in window is the signed-in engineer's work: in an engineer's window or
    // a box or chooser over one. The station's own boxes, the main window and 统计 are not.
    bool IsEngineerWork(const QWidget* window) const;
    // A scan that came into another window or box: held as the next serial, or refused; one
    // into a password field is dropped unseen (it may be a password typed fast).
    void OnScanElsewhere(const std::string& serial, bool secret);
    // Where a box or chooser the station shows goes: over the engineer's window that asks,
    // else over this one.
    QWidget* BoxParent();
    void ApplyMenuItemState(int menuId);
    void RefreshLog();

    StationWindowOptions options_;
    std::unique_ptr<Station> station_;
    // Created on the first "整理样本", destroyed before the station it works on.
    std::unique_ptr<CArrangeSample> organiserWindow_;
    // The engineer's windows while they are open (测试配置, 烧录文件; the organiser is
    // organiserWindow_).
    std::vector<QPointer<QWidget>> engineerWindows_;
    QPointer<CConfigurate> configWindow_;
    QPointer<CStatisticsDlg> statistics_;
    // Unseals an engineer's key off the UI thread; joined before the window goes.
    std::thread signInWorker_;
    bool wasEngineer_ = false;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    bool shown_ = false;

    QWidget* client_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    CNodeGridModel* gridModel_ = nullptr;
    StationPanel panel_;
    QPushButton* pictureButton_ = nullptr;
    CFailureMapView* pictureView_ = nullptr;
    QLineEdit* serialEdit_ = nullptr;
    QLabel* serialLabel_ = nullptr;
    QLabel* roleLabel_ = nullptr;
    // With the serial field on.
    std::unique_ptr<ScannerSession> scanner_;
    // Scans, the serial field and the space bar. The station's own: characters typed outside
    // the field that no scan used are said in the log.
    std::unique_ptr<StationKeys> keys_;
    QLabel* banner_ = nullptr;
    std::map<int, QWidget*> controls_;
    std::map<int, QAction*> menuItems_;
    // What the station last asked of each menu item; a test greys the state-changing ones
    // over that.
    std::map<int, bool> menuWanted_;
    bool testRunning_ = false;

    // What the log view shows, as the log holds it (CR LF lines).
    std::string shownLog_;
    // The last test ended NG: the log view keeps the judging's line (kJudgedPrefix) at the top.
    bool showJudgeLines_ = false;
    // Posted calls run only while the window lives; read and written on the UI thread only.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Ends the frame whose log lines one refresh shows.
    QTimer* logFrame_ = nullptr;
    // One refresh of the log view waits at most; appends from the reader thread only set it.
    std::shared_ptr<std::atomic<bool>> logRefreshPending_ =
        std::make_shared<std::atomic<bool>>(false);
};
