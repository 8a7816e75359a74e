#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QGlyphRun>
#include <QPalette>
#include <QRawFont>
#include <QString>
#include <QStyledItemDelegate>
#include <array>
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

// Draws a selected cell in its own text colour, so that selecting a row to read it does not
// hide which of its nodes failed.
//
// A whole grid is painted twice a test: a plain cell is filled by its mark (left to the view's
// background where that has the mark's colour already) and its text set glyph by glyph from
// the face's advances (cell texts are printable ASCII), with no layout or shaping through the
// style; a cell with the focus frame, a text too wide for it (elided) or a character the face
// lacks is drawn by the style. Each cell draws its own grid lines (right and bottom edge), for
// a view that shows no grid.
class CNodeGridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    static constexpr char16_t kFirstPrintable = 0x20;
    static constexpr char16_t kLastPrintable = 0x7e;

    // text's glyphs in font from 0 on the baseline, and their width; an empty run for a
    // character outside printable ASCII or without a glyph.
    QGlyphRun Glyphs(const QString& text, const QFont& font, qreal* width) const;
    // The view's viewport, which painter paints, has filled the cell with fill already: its
    // background is that colour, filled before each of its paint events.
    static bool ViewportFilledWith(const QPainter* painter, const QStyleOptionViewItem& option,
                                   const QColor& fill);

    // The style's grid line colour and text inset, asked once per palette and style rather
    // than for each of the grid's cells (the line colour is computed from the palette).
    mutable const QStyle* lineStyle_ = nullptr;
    mutable qint64 linePalette_ = 0;
    mutable QPalette::ColorGroup lineGroup_ = QPalette::NColorGroups;
    mutable QColor line_;
    mutable int margin_ = 0;
    mutable bool glyphsRead_ = false;
    mutable QFont glyphFont_;
    mutable QRawFont rawFont_;
    mutable qreal ascent_ = 0;
    mutable qreal descent_ = 0;
    // Of each printable ASCII character in rawFont_; glyph 0 where it has none.
    mutable std::array<quint32, kLastPrintable - kFirstPrintable + 1> glyphs_{};
    mutable std::array<qreal, kLastPrintable - kFirstPrintable + 1> advances_{};
};
