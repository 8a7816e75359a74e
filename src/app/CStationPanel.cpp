/*
 * Builds and drives the main window's station panel. The grid, log view, OK/NG/yield displays with
 * their captions, status label, Start and reset buttons are created as children of a given parent
 * and mapped to their control IDs. Scaling sizes fonts, grid rows and columns from the screen's
 * dimensions through ComputeGridMetrics and LayoutScale. The log view is changed in place line by
 * line from LogTextChangeFrom, falling back to replacing the whole text. Status, Start state,
 * counters, serials and role are drawn from values the caller passes, and a two-step input box
 * collects an engineer's sign-in.
 */
#include "app/CStationPanel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/CMyStatic.h"
#include "app/CNodeGridModel.h"
#include "app/CNodeGridView.h"
#include "app/CPanelixDlg.h"
#include "base/StatusLog.h"
#include "engine/Judging.h"
#include "engine/ResultDisplay.h"
#include "widgets/CDigistatic.h"

// Outside the anonymous namespace, so it has external linkage; InitStationPanel gives it to each
// caption.
const QString kCaptionFace = QStringLiteral("宋体");

namespace {

const QColor kCaptionText(128, 0, 128);
const QColor kCaptionBackground(240, 240, 240);
const QColor kDigitBackground(0, 0, 0);
const QColor kDigitUnlit(192, 192, 192);
const QColor kOkLit(0, 255, 0);
const QColor kNgLit(255, 0, 0);
const QColor kYieldLit(255, 0, 255);
// The channel widths share out the whole screen width, so a full set of columns overruns the
// grid by a few pixels; that alone is no reason for a scroll bar.
constexpr int kGridOverrunSlack = 8;
// Anchored with ^, so a match starts only where a line (a document block) begins with
// kJudgedPrefix; ShowStationLog searches for the last such line.
const QRegularExpression kJudgeLine(QStringLiteral("^") + QString::fromUtf8(kJudgedPrefix));

// Truncates toward zero: 24 points at a LayoutScale of 0.7 gives 16.8, shown as 16.
int ScaledPoints(int points, int screenWidth, int screenHeight) {
    return static_cast<int>(points * LayoutScale(screenWidth, screenHeight));
}

}  // namespace

// The panel holds non-owning pointers: every widget is parented, and the delegate is parented to
// the grid so it goes with it; the model stays the caller's.
StationPanel CreateStationPanel(QWidget* parent, CNodeGridModel* model) {
    StationPanel panel;
    QTableView* grid = panel.grid = new CNodeGridView(parent);
    grid->setModel(model);
    grid->setItemDelegate(new CNodeGridDelegate(grid));
    // The view draws the grid's lines with its cells, only over the part it repaints.
    grid->setShowGrid(false);
    // Whole rows, one at a time, never edited in place: the grid only shows values.
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setHighlightSections(false);
    // Fixed sections: column widths come only from SizeGridColumns and row heights from
    // ScaleStationPanel, and the user cannot drag them.
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A light selection, so the red and blue of the colouring rule stay readable on it.
    QPalette gridColours = grid->palette();
    gridColours.setColor(QPalette::Highlight, QColor(204, 232, 255));
    grid->setPalette(gridColours);

    panel.log = new QPlainTextEdit(parent);
    panel.log->setReadOnly(true);
    // An always-shown bar keeps the text width constant, so wrapped lines do not reflow when the
    // log first grows past the view.
    panel.log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    panel.log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab never moves focus into the log; only a click does.
    panel.log->setFocusPolicy(Qt::ClickFocus);

    panel.okDisplay = new CDigistatic(parent);
    panel.ngDisplay = new CDigistatic(parent);
    panel.yieldDisplay = new CDigistatic(parent);
    panel.okCaption = new CMyStatic(parent);
    panel.ngCaption = new CMyStatic(parent);
    panel.yieldCaption = new CMyStatic(parent);
    panel.status = new CMyStatic(parent);
    panel.status->setAlignment(Qt::AlignCenter);
    // Sunken, not a plain box: a plain frame takes the white text colour and vanishes.
    panel.status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    for (CMyStatic* caption : {panel.okCaption, panel.ngCaption, panel.yieldCaption}) {
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    panel.reset = new QPushButton(QStringLiteral("统计清零"), parent);
    panel.start = new QPushButton(QStringLiteral("开始"), parent);
    for (QPushButton* button : {panel.reset, panel.start}) {
        // Neither button is a default button, so Enter in the dialog never presses Start or reset.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // A child of Start laid over its lower edge; transparent to the mouse, so a click on the text
    // still reaches the button.
    panel.startReason = new QLabel(panel.start);
    panel.startReason->setAlignment(Qt::AlignCenter);
    panel.startReason->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel.startReason->setStyleSheet(QStringLiteral("QLabel { color: rgb(160, 0, 0); }"));
    return panel;
}

// Only the eleven panel widgets; the reason label on Start has no ID.
std::map<int, QWidget*> PanelControls(const StationPanel& panel) {
    return {
        {ids::kGrid, panel.grid},           {ids::kLogView, panel.log},
        {ids::kOkCount, panel.okDisplay},   {ids::kNgCount, panel.ngDisplay},
        {ids::kYield, panel.yieldDisplay},  {ids::kOkCaption, panel.okCaption},
        {ids::kNgCaption, panel.ngCaption}, {ids::kYieldCaption, panel.yieldCaption},
        {ids::kResetButton, panel.reset},   {ids::kStartButton, panel.start},
        {ids::kStatusLabel, panel.status},
    };
}

// Zero margins and spacing; the menu bar goes above the client through setMenuBar, and the client,
// with stretch 1, takes all remaining height.
StationFrame CreateStationFrame(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    StationFrame frame;
    frame.menuBar = new QMenuBar(window);
    layout->setMenuBar(frame.menuBar);
    frame.client = new QWidget(window);
    layout->addWidget(frame.client, 1);
    return frame;
}

void ScaleStationPanel(const StationPanel& panel, int screenWidth, int screenHeight) {
    // Zero channels: only fontPixels and rowHeight are read here; column widths come from
    // SizeGridColumns with the live channel count.
    const GridMetrics metrics = ComputeGridMetrics(screenWidth, screenHeight, 0);
    // A fixed-pitch face keeps the right-aligned values in line down each column.
    QFont gridFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    gridFont.setPixelSize(metrics.fontPixels);
    panel.grid->setFont(gridFont);
    panel.grid->horizontalHeader()->setFont(gridFont);
    // 52 rows must fit in the grid's 78 % of the screen without scrolling.
    panel.grid->verticalHeader()->setMinimumSectionSize(metrics.rowHeight);
    panel.grid->verticalHeader()->setDefaultSectionSize(metrics.rowHeight);
    // Point sizes as designed for 1920 x 1080, each shrunk through ScaledPoints.
    const std::pair<QWidget*, int> fonts[] = {
        {panel.start, 24}, {panel.reset, 12}, {panel.startReason, 11}};
    for (const auto& [control, points] : fonts) {
        QFont font = control->font();
        font.setPointSize(ScaledPoints(points, screenWidth, screenHeight));
        control->setFont(font);
    }
}

void InitStationPanel(const StationPanel& panel, int screenWidth, int screenHeight) {
    const std::pair<CDigistatic*, QColor> displays[] = {
        {panel.okDisplay, kOkLit}, {panel.ngDisplay, kNgLit}, {panel.yieldDisplay, kYieldLit}};
    // OK lit green, NG red, yield magenta, all on black with grey unlit segments.
    for (const auto& [display, lit] : displays) {
        display->SetBackgroundColour(kDigitBackground);
        display->SetSegmentColours(kDigitUnlit, lit);
        display->ChangeStyle(0, digistyle::LitOnly);
    }
    const std::pair<CMyStatic*, QString> captions[] = {
        {panel.okCaption, QStringLiteral("OK数量")},
        {panel.ngCaption, QStringLiteral("NG数量")},
        {panel.yieldCaption, QStringLiteral("良率")}};
    for (const auto& [caption, text] : captions) {
        // Scaled the same way as the button fonts, through LayoutScale.
        caption->SetPointFont(ScaledPoints(200, screenWidth, screenHeight), kCaptionFace);
        caption->SetTextColour(kCaptionText);
        caption->SetBackgroundColour(kCaptionBackground);
        caption->setText(text);
    }
}

namespace {

// Strips every CR, so the log's CR LF lines become one document block per line; the block
// arithmetic in ChangeLogView relies on that.
QString LogLines(const std::string& text) {
    QString lines = QString::fromStdString(text);
    lines.remove('\r');
    return lines;
}

// The change from the shown text to text, made in the view's document line by line.
void ChangeLogView(QPlainTextEdit* view, const LogTextChange& change) {
    QTextDocument* document = view->document();
    QTextCursor cursor(document);
    // The whole change is one edit block, so the document takes it as a single step.
    cursor.beginEditBlock();
    // The tail first: the block numbers of the lines above it stay as they were.
    const int first = static_cast<int>(change.header + change.dropped + change.kept);
    if (first < document->blockCount()) {
        cursor.setPosition(document->findBlockByNumber(first).position());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertText(LogLines(change.tail));
    } else if (!change.tail.empty()) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral("\n") + LogLines(change.tail));
    }
    // Removed after the tail, whose block numbers lie below; the selection runs from the start of
    // the first dropped block to the start of the first one kept, taking the line breaks with it.
    if (change.dropped > 0) {
        const int header = static_cast<int>(change.header);
        cursor.setPosition(document->findBlockByNumber(header).position());
        cursor.setPosition(
            document->findBlockByNumber(header + static_cast<int>(change.dropped)).position(),
            QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    // An existing header line is overwritten, its trailing block separator excluded by the minus
    // one; otherwise a new header goes in as a first line.
    if (change.header == 1) {
        const QTextBlock top = document->firstBlock();
        cursor.setPosition(top.position());
        cursor.setPosition(top.position() + top.length() - 1, QTextCursor::KeepAnchor);
        cursor.insertText(QString::fromStdString(change.newHeader));
    } else if (!change.newHeader.empty()) {
        cursor.setPosition(0);
        cursor.insertText(QString::fromStdString(change.newHeader) + QStringLiteral("\n"));
    }
    cursor.endEditBlock();
}

}  // namespace

void ShowStationLog(QPlainTextEdit* view, const std::string& text, std::string& shown,
                    bool keepJudgingInView) {
    // Only a changed text touches the document; shown then records what the view holds.
    if (text != shown) {
        const LogTextChange change = LogTextChangeFrom(shown, text);
        // Rewrites everything when the change asks for it or the view's block count disagrees with
        // change.lines, so line-by-line edits apply only to the layout they were computed for.
        if (change.whole || view->document()->blockCount() != static_cast<int>(change.lines)) {
            view->setPlainText(LogLines(text));
        } else {
            ChangeLogView(view, change);
        }
        shown = text;
    }
    // Scrolls to the end on every call, even when the text is unchanged.
    QScrollBar* scroll = view->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    // After an NG the last judging line is brought to the top, clamped at the end; a plain-text
    // view's scroll value counts lines.
    if (keepJudgingInView) {
        const QTextBlock judge =
            view->document()
                ->find(kJudgeLine, view->document()->characterCount(),
                       QTextDocument::FindBackward | QTextDocument::FindCaseSensitively)
                .block();
        if (judge.isValid()) {
            scroll->setValue(std::min(scroll->maximum(), judge.firstLineNumber()));
        }
    }
}

void ShowStationStatus(const StationPanel& panel, const QString& text, Colour background) {
    // The text colour is derived from the background by StatusTextColour.
    const Colour textColour = StatusTextColour(background);
    panel.status->SetBackgroundColour(QColor(background.r, background.g, background.b));
    panel.status->SetTextColour(QColor(textColour.r, textColour.g, textColour.b));
    panel.status->setText(text);
}

void ShowStartState(const StationPanel& panel, std::string_view blockedReason) {
    // Start is enabled exactly when there is no blocked reason, and that reason is written on the
    // button.
    panel.start->setEnabled(blockedReason.empty());
    panel.startReason->setText(
        QString::fromUtf8(blockedReason.data(), static_cast<qsizetype>(blockedReason.size())));
    ShowStartReason(panel);
}

void ShowStartReason(const StationPanel& panel) {
    // Hidden when empty; placed across the button's full width, 4 px above its bottom: a button 60
    // high with a label hint of 20 puts the label's top at 36.
    panel.startReason->setVisible(!panel.startReason->text().isEmpty());
    const QRect button = panel.start->rect();
    const int height = panel.startReason->sizeHint().height();
    panel.startReason->setGeometry(0, button.height() - height - 4, button.width(), height);
}

void ShowStationCounters(const StationPanel& panel, const TestCounters& counters) {
    // Five-wide counts and a yield of six characters with two decimals: 98.5 shows as " 98.50".
    panel.okDisplay->FormatDisplayText("%5d", counters.okCount);
    panel.ngDisplay->FormatDisplayText("%5d", counters.ngCount);
    panel.yieldDisplay->FormatDisplayText("%6.2f", static_cast<double>(counters.yieldPercent));
}

void SizeGridColumns(const StationPanel& panel, CNodeGridModel& model, int screenWidth,
                     int screenHeight) {
    const GridMetrics widths = ComputeGridMetrics(screenWidth, screenHeight, model.XChannels());
    // Column 0 holds the captions; columns 1 through XChannels hold the channels.
    if (model.columnCount() > 0) {
        panel.grid->setColumnWidth(0, widths.captionWidth);
    }
    for (int x = 0; x < model.XChannels(); ++x) {
        panel.grid->setColumnWidth(x + 1, widths.channelWidth);
    }
    FitGridScrollBar(panel);
}

void FitGridScrollBar(const StationPanel& panel) {
    // Header length minus the visible width: 1930 against 1924 overruns by 6, within the slack, so
    // no bar; an overrun of 20 gets one as needed.
    const int overrun =
        panel.grid->horizontalHeader()->length() - panel.grid->contentsRect().width();
    panel.grid->setHorizontalScrollBarPolicy(overrun <= kGridOverrunSlack ? Qt::ScrollBarAlwaysOff
                                                                          : Qt::ScrollBarAsNeeded);
}

QLineEdit* AddSerialField(QWidget* corner, QHBoxLayout* layout) {
    layout->addWidget(new QLabel(QStringLiteral("序列号："), corner));
    auto* field = new QLineEdit(corner);
    field->setMinimumWidth(280);
    field->setPlaceholderText(QStringLiteral("扫描下一片"));
    layout->addWidget(field);
    return field;
}

QLabel* CreateVerdictLine(QWidget* parent, int points, bool bold) {
    auto* line = new QLabel(parent);
    line->setAlignment(Qt::AlignCenter);
    QFont font = line->font();
    font.setPointSize(points);
    font.setBold(bold);
    line->setFont(font);
    return line;
}

void PlaceVerdictLines(const StationPanel& panel, std::initializer_list<QLabel*> lines,
                       int screenHeight) {
    const QRect start = panel.start->geometry();
    const QRect status = panel.status->geometry();
    // Each line is 3.5 % of the screen height, truncated: 1080 gives 37 px.
    const int rowHeight = static_cast<int>(screenHeight * 0.035);
    // Lines stack below the status label, spanning from Start's left edge to the status label's
    // right edge; a null entry leaves no gap.
    int top = status.bottom() + 1;
    for (QLabel* line : lines) {
        if (line != nullptr) {
            line->setGeometry(start.left(), top, status.right() - start.left(), rowHeight);
            top += rowHeight;
        }
    }
}

void ShowSerials(QLineEdit* field, QLabel* label, const std::string& next,
                 const std::string& tested) {
    const QString shown = QString::fromStdString(next);
    // Set only on a change, so an unchanged serial leaves the field's cursor and selection alone.
    if (field->text() != shown) {
        field->setText(shown);
    }
    // Nothing is shown until a panel has been tested.
    label->setText(tested.empty() ? QString()
                                  : QStringLiteral("序列号 ") + QString::fromStdString(tested));
}

QString RoleText(const std::string& engineer) {
    // An empty engineer name means the operator.
    return engineer.empty()
               ? QStringLiteral("当前角色：操作员")
               : QStringLiteral("当前角色：工程师 ") + QString::fromStdString(engineer);
}

// Cancelling either box gives nullopt; the name is trimmed and may be empty, the password is kept
// exactly as typed.
std::optional<SignInEntry> AskEngineerSignIn(QWidget* parent) {
    bool entered = false;
    const QString name =
        QInputDialog::getText(parent, QStringLiteral("工程师登录"), QStringLiteral("工程师名称："),
                              QLineEdit::Normal, QString(), &entered)
            .trimmed();
    if (!entered) {
        return std::nullopt;
    }
    const QString password =
        QInputDialog::getText(parent, QStringLiteral("工程师登录"), QStringLiteral("密码："),
                              QLineEdit::Password, QString(), &entered);
    if (!entered) {
        return std::nullopt;
    }
    return SignInEntry{name, password};
}
