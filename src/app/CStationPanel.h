#pragma once

#include <QColor>
#include <QString>
#include <string>

class CDigistatic;
class CMyStatic;
class CNodeGridModel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QWidget;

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
// The grid's font and rows and the buttons' fonts for a screen of this size.
void ScaleStationPanel(const StationPanel& panel, int screenWidth, int screenHeight);
// The counters' colours and the captions' texts, face and colours for a screen of this size.
void InitStationPanel(const StationPanel& panel, int screenWidth, int screenHeight);
// The log view shows text (the station's log, CR LF lines), which shown held when it was last
// shown: only the new tail is added when lines were only appended, so a long log is not laid
// out again. Scrolled to its end or, with keepJudgingInView (after an NG: the failing nodes
// matter more than the lines that follow them), to the last judging line.
void ShowStationLog(QPlainTextEdit* view, const std::string& text, std::string& shown,
                    bool keepJudgingInView);
