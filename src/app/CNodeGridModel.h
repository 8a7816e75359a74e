#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStyledItemDelegate>
#include <cstdint>
#include <vector>

#include "config/TestConfig.h"
#include "controller/SelfTest.h"
#include "engine/NodeMatrix.h"

// The share of a 1920 x 1080 station screen that a smaller screen has, by its tighter side:
// 1 for that screen and any larger one. Fonts and the grid shrink by it.
double LayoutScale(int screenWidth, int screenHeight);

// The result grid's sizes in pixels for a screen: the caption column at most 30, every channel
// column within 43..60 (the 43 shrunk by the screen's width), both from the screen width
// shared among the X channels; rows of 15 and a 12-pixel font on a 1920 x 1080 screen,
// shrunk by LayoutScale so that 52 rows fit the grid's share of any screen from 1280 x 720
// up. With no X channel there is no channel column and the caption column is 30 wide.
struct GridMetrics {
    int captionWidth = 0;
    int channelWidth = 0;
    int rowHeight = 0;
    int fontPixels = 0;
    friend bool operator==(const GridMetrics&, const GridMetrics&) = default;
};
GridMetrics ComputeGridMetrics(int screenWidth, int screenHeight, int xChannels);

// The grid's header and row captions: " X 0" .. " X31", "Y 0" .. "Y51".
QString ChannelHeaderText(int x);
QString RowCaptionText(int y);

// What the grid reads from the station whenever a cell is painted, so that a later change of
// the criterion, the limits or the pin-fault flags shows at the next repaint. The references
// must outlive the model.
struct NodeGridSource {
    const TestConfig& config;
    const int32_t& criterion;
    const LimitMatrix& sampleLow;
    const LimitMatrix& sampleHigh;
    const SelfTestFlags& flags;
    // The values are a reference sample's: no node of them is out of limits.
    const bool& unjudged;
};

// Where a cell's text stands in it.
constexpr Qt::Alignment kCellAlignment = Qt::AlignCenter;

// How a grid cell is marked: a tested node whose shown value is out of its limits, or a tested
// cell in the pin fault's row or column (which wins over the limits).
enum class CellMark { None, OutOfLimits, PinFault };

// The result grid: row y is Y channel y; column 0 holds the row captions, column x + 1 the
// text of node (x, y). Text black on white, except by the colouring rule: dark red on a red
// fill for a node out of its limits, blue on a blue fill for a pin fault's row and column.
// UI thread only.
class CNodeGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit CNodeGridModel(NodeGridSource source, QObject* parent = nullptr);

    // Columns and rows for the live channel counts, every cell empty.
    void Rebuild();
    // Every cell's text from nodes by the display rule, with one change notification for the
    // cells whose text or mark changed (the smallest range holding them; none when nothing
    // changed). Channels beyond the grid's columns or rows are left out.
    void DisplayNodeValues(const NodeValueMatrix& nodes);
    // Every cell empty, columns and rows kept; notified as DisplayNodeValues does.
    void ClearValues();
    // The marks again from the source (a change of the pin-fault flags, say), notifying only
    // the cells whose mark changed.
    void RefreshMarks();

    int XChannels() const { return xChannels_; }
    int YChannels() const { return yChannels_; }
    QString CellText(int row, int column) const;
    CellMark CellMarkOf(int row, int column) const;
    // The text and the fill of a cell, by its mark.
    QColor CellColour(int row, int column) const;
    QColor CellBackground(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // Notes the marks now, and notifies the range of cells whose text changed (textChanged,
    // [y * xChannels_ + x]) or whose mark did.
    void Announce(const std::vector<bool>& textChanged);

    NodeGridSource source_;
    int xChannels_ = 0;
    int yChannels_ = 0;
    std::vector<QString> cells_;   // [y * xChannels_ + x]
    std::vector<CellMark> marks_;  // as last notified, [y * xChannels_ + x]
};

// The text colour and the fill of a cell marked so.
QColor MarkTextColour(CellMark mark);
QColor MarkFill(CellMark mark);

// Draws a cell through the style, inside the grid's lines on its right and bottom edge (for a
// view that shows no grid), and a selected cell in its own text colour, so that selecting a
// row to read it does not hide which of its nodes failed. CNodeGridView paints its plain cells
// itself and leaves only the others to this.
class CNodeGridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
