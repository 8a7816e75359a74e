#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRawFont>
#include <QString>
#include <QTableView>
#include <array>
#include <vector>

// The result grid's view. A whole grid is painted twice a test (cleared at the start, the values
// at the end), so the view paints its cells itself in one pass rather than through a delegate
// call and a style option per cell. The cells' background and the grid's lines (each cell's
// right and bottom edge) come from one row's picture repeated down the grid, which costs what
// the background's fill alone would: drawn line by line, the lines' one-pixel spans cost more
// than the rest of the grid. On it each cell is filled by its mark or the selection where that
// is not the background, and the texts of one colour are one glyph run placed from the face's
// advances (cell texts are printable ASCII). A cell with the focus frame, a text too wide for
// it (elided) or a character the face lacks is drawn by CNodeGridDelegate through the style.
// Rows of unequal heights, a right-to-left or scaled screen, another model or delegate, or the
// view's own grid shown: it paints as a table view does.
class CNodeGridView : public QTableView {
    Q_OBJECT

public:
    explicit CNodeGridView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Whether this view paints the rows from first to last (visual indexes) itself: its own
    // model and delegate, all of them rowHeight high, one under the other.
    bool PaintsRowsItself(int first, int last, int& rowHeight) const;
    // One row of the cells' background with their lines, as wide as the columns.
    const QPixmap& RowTile(int rowHeight, const QColor& background, const QColor& line);
    static constexpr char16_t kFirstPrintable = 0x20;
    static constexpr char16_t kLastPrintable = 0x7e;

    // The glyphs of printable ASCII in font, read again only when the font changes.
    void ReadGlyphs(const QFont& font);
    // text's width set glyph by glyph; false for a character outside printable ASCII or
    // without a glyph.
    bool Measure(const QString& text, qreal& width) const;

    QPixmap tile_;
    // What tile_ was drawn for: each visual column's width, the row height and the colours.
    std::vector<int> tileColumns_;
    int tileRowHeight_ = 0;
    QColor tileBackground_;
    QColor tileLine_;
    bool glyphsRead_ = false;
    QFont glyphFont_;
    QRawFont rawFont_;
    qreal ascent_ = 0;
    qreal descent_ = 0;
    // Of each printable ASCII character in rawFont_; glyph 0 where it has none.
    std::array<quint32, kLastPrintable - kFirstPrintable + 1> glyphs_{};
    std::array<qreal, kLastPrintable - kFirstPrintable + 1> advances_{};
};
