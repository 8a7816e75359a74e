#pragma once

#include <QColor>
#include <QString>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/Colour.h"

class CDigistatic;
class CMyStatic;
class CNodeGridModel;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QWidget;
struct TestCounters;

// The face of the counters' captions and the status label.
extern const QString kCaptionFace;

// The station's result panel as the station window and the station service's client window
// both show it: the node grid, the log, the OK, NG and yield counters with their captions, the
// status label, "统计清零" and "开始" with the reason it is greyed on its face. The windows own
// the controls (their parent) and place them.
struct StationPanel {
    QTableView* grid = nullptr;
    QPlainTextEdit* log = nullptr;
    CDigistatic* okDisplay = nullptr;
    CDigistatic* ngDisplay = nullptr;
    CDigistatic* yieldDisplay = nullptr;
    CMyStatic* okCaption = nullptr;
    CMyStatic* ngCaption = nullptr;
    CMyStatic* yieldCaption = nullptr;
    CMyStatic* status = nullptr;
    QPushButton* reset = nullptr;
    QPushButton* start = nullptr;
    QLabel* startReason = nullptr;
};

// The panel's controls made in parent, the grid showing model.
StationPanel CreateStationPanel(QWidget* parent, CNodeGridModel* model);
// The panel's controls by the station window's control IDs (app/CPanelixDlg.h).
std::map<int, QWidget*> PanelControls(const StationPanel& panel);

// A station window's menu bar and the client area under it, where the panel goes.
struct StationFrame {
    QMenuBar* menuBar = nullptr;
    QWidget* client = nullptr;
};
StationFrame CreateStationFrame(QWidget* window);
// The grid's font and rows and the buttons' fonts for a screen of this size.
void ScaleStationPanel(const StationPanel& panel, int screenWidth, int screenHeight);
// The counters' colours and the captions' texts, face and colours for a screen of this size.
void InitStationPanel(const StationPanel& panel, int screenWidth, int screenHeight);
// The log view shows text (the station's log, CR LF lines), which shown held when it was last
// shown: only the lines that changed are laid out again (lines added, a progress line
// replaced, the oldest dropped from a full log), so a long log is not laid out again at every
// line. Scrolled to its end or, with keepJudgingInView (after an NG: the failing nodes
// matter more than the lines that follow them), to the last judging line.
void ShowStationLog(QPlainTextEdit* view, const std::string& text, std::string& shown,
                    bool keepJudgingInView);

// The status label's text on background, in the colour that reads on it.
void ShowStationStatus(const StationPanel& panel, const QString& text, Colour background);
// Start may be pressed when blockedReason is empty; otherwise it is greyed with the reason on
// its face. ShowStartReason places the face again (the button's size changed).
void ShowStartState(const StationPanel& panel, std::string_view blockedReason);
void ShowStartReason(const StationPanel& panel);
void ShowStationCounters(const StationPanel& panel, const TestCounters& counters);
// The grid's columns for the model's channels on a screen of this size, and a horizontal
// scroll bar only when they overrun the grid by more than the screen's share-out leaves.
void SizeGridColumns(const StationPanel& panel, CNodeGridModel& model, int screenWidth,
                     int screenHeight);
void FitGridScrollBar(const StationPanel& panel);

// The serial field ("扫描下一片"), added to the menu bar corner's layout.
QLineEdit* AddSerialField(QWidget* corner, QHBoxLayout* layout);
// A line of the window read with the verdict (the serial tested, the role), centred, of this
// many points.
QLabel* CreateVerdictLine(QWidget* parent, int points, bool bold);
// The lines under Start and the status label, each a row of the screen's height, in order;
// null ones are left out.
void PlaceVerdictLines(const StationPanel& panel, std::initializer_list<QLabel*> lines,
                       int screenHeight);
// The field shows the serial Start tests next (left alone while it already does, so the caret
// stays), the label the serial of the panel tested last.
void ShowSerials(QLineEdit* field, QLabel* label, const std::string& next,
                 const std::string& tested);
// "当前角色：工程师 NAME", or the operator's when engineer is empty.
QString RoleText(const std::string& engineer);

// What the engineer types to sign in.
struct SignInEntry {
    QString name;  // trimmed
    QString password;
};
// Asks over parent for the engineer's name, then the password (not echoed); nothing when
// either is cancelled.
std::optional<SignInEntry> AskEngineerSignIn(QWidget* parent);
