#include "app/CStationPanel.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>

#include "app/CMyStatic.h"
#include "app/CNodeGridModel.h"
#include "engine/Judging.h"
#include "widgets/CDigistatic.h"

const QString kCaptionFace = QStringLiteral("宋体");

namespace {

const QColor kCaptionText(128, 0, 128);
const QColor kCaptionBackground(240, 240, 240);
const QColor kDigitBackground(0, 0, 0);
const QColor kDigitUnlit(192, 192, 192);
const QColor kOkLit(0, 255, 0);
const QColor kNgLit(255, 0, 0);
const QColor kYieldLit(255, 0, 255);
const QRegularExpression kJudgeLine(QStringLiteral("^") + QString::fromUtf8(kJudgedPrefix));

int ScaledPoints(int points, int screenWidth, int screenHeight) {
    return static_cast<int>(points * LayoutScale(screenWidth, screenHeight));
}

}  // namespace

StationPanel CreateStationPanel(QWidget* parent, CNodeGridModel* model) {
    StationPanel panel;
    QTableView* grid = panel.grid = new QTableView(parent);
    grid->setModel(model);
    grid->setItemDelegate(new CNodeGridDelegate(grid));
    // The delegate draws the grid's lines with its cells: the view would stroke every line
    // across the grid on each repaint.
    grid->setShowGrid(false);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A light selection, so the red and blue of the colouring rule stay readable on it.
    QPalette gridColours = grid->palette();
    gridColours.setColor(QPalette::Highlight, QColor(204, 232, 255));
    grid->setPalette(gridColours);

    panel.log = new QPlainTextEdit(parent);
    panel.log->setReadOnly(true);
    panel.log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    panel.log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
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
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    panel.startReason = new QLabel(panel.start);
    panel.startReason->setAlignment(Qt::AlignCenter);
    panel.startReason->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel.startReason->setStyleSheet(QStringLiteral("QLabel { color: rgb(160, 0, 0); }"));
    return panel;
}

void ScaleStationPanel(const StationPanel& panel, int screenWidth, int screenHeight) {
    const GridMetrics metrics = ComputeGridMetrics(screenWidth, screenHeight, 0);
    // A fixed-pitch face keeps the right-aligned values in line down each column.
    QFont gridFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    gridFont.setPixelSize(metrics.fontPixels);
    panel.grid->setFont(gridFont);
    panel.grid->horizontalHeader()->setFont(gridFont);
    // 52 rows must fit in the grid's 78 % of the screen without scrolling.
    panel.grid->verticalHeader()->setMinimumSectionSize(metrics.rowHeight);
    panel.grid->verticalHeader()->setDefaultSectionSize(metrics.rowHeight);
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
        caption->SetPointFont(ScaledPoints(200, screenWidth, screenHeight), kCaptionFace);
        caption->SetTextColour(kCaptionText);
        caption->SetBackgroundColour(kCaptionBackground);
        caption->setText(text);
    }
}

void ShowStationLog(QPlainTextEdit* view, const std::string& text, std::string& shown,
                    bool keepJudgingInView) {
    if (text.size() >= shown.size() && text.compare(0, shown.size(), shown) == 0) {
        QString tail = QString::fromUtf8(text.data() + shown.size(),
                                         static_cast<qsizetype>(text.size() - shown.size()));
        tail.remove('\r');
        QTextCursor end = view->textCursor();
        end.movePosition(QTextCursor::End);
        end.insertText(tail);
    } else {
        QString all = QString::fromStdString(text);
        all.remove('\r');
        view->setPlainText(all);
    }
    shown = text;
    QScrollBar* scroll = view->verticalScrollBar();
    scroll->setValue(scroll->maximum());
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
