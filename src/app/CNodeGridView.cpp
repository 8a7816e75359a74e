/*
 * Paints the result grid's viewport in one pass when it can: the repainted part outside the cells
 * gets the background, a cached picture of one row's background and lines is tiled over the cells,
 * then marked or selected cells are filled and each cell's text joins one glyph run per text
 * colour. paintEvent first checks, through PaintsRowsItself, that this pass fits the view;
 * otherwise it fills the dirty area and hands the event to QTableView. RowTile keeps the tile and
 * ReadGlyphs keeps printable ASCII's glyphs and advances, rebuilding them only when the column
 * widths, row height, colours or font change. Measure reads those tables to decide whether a
 * cell's text is drawn here or by the delegate.
 */
#include "app/CNodeGridView.h"

#include <QGlyphRun>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <vector>

#include "app/CNodeGridModel.h"

namespace {

// The glyphs of the texts of one colour, drawn as one run.
struct TextRun {
    QColor colour;
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

// The first and last of a header's visible sections from begin to end (viewport positions);
// false when none is there.
bool SectionsWithin(const QHeaderView* header, int begin, int end, int& first, int& last) {
    // visualIndexAt gives -1 for a position where no section is; with no first section nothing is
    // visible in the range.
    first = header->visualIndexAt(begin);
    if (first < 0) {
        return false;
    }
    // An end past the last section takes the header's last visual index instead.
    last = header->visualIndexAt(end);
    if (last < 0) {
        last = header->count() - 1;
    }
    return true;
}

}  // namespace

CNodeGridView::CNodeGridView(QWidget* parent) : QTableView(parent) {
    // The view fills each repainted part itself: the cells with their lines in one pass.
    viewport()->setAutoFillBackground(false);
    // With this attribute Qt does not erase the viewport before a paint event, so both paths below
    // must fill the whole dirty area themselves.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void CNodeGridView::paintEvent(QPaintEvent* event) {
    QWidget* port = viewport();
    const QBrush background = port->palette().brush(port->backgroundRole());
    const QHeaderView* rows = verticalHeader();
    const QHeaderView* columns = horizontalHeader();
    const QRect dirty = event->rect();
    // The cells, in the viewport.
    const QRect cells(-columns->offset(), -rows->offset(), columns->length(), rows->length());
    const QRect repainted = dirty & cells;
    int firstRow = 0;
    int lastRow = 0;
    int firstColumn = 0;
    int lastColumn = 0;
    int rowHeight = 0;
    const bool cellsThere =
        !repainted.isEmpty() &&
        SectionsWithin(rows, repainted.top(), repainted.bottom(), firstRow, lastRow) &&
        SectionsWithin(columns, repainted.left(), repainted.right(), firstColumn, lastColumn);
    // The tile needs a solid background, a left-to-right layout, a device pixel ratio of 1 and
    // rows PaintsRowsItself accepts; any of these failing gives the table view's own painting.
    if (cellsThere &&
        (background.style() != Qt::SolidPattern || isRightToLeft() ||
         port->devicePixelRatioF() != 1.0 || !PaintsRowsItself(firstRow, lastRow, rowHeight))) {
        {
            // This painter ends with its block, before QTableView::paintEvent opens its own
            // painter on the same viewport.
            QPainter painter(port);
            painter.fillRect(dirty, background);
        }
        QTableView::paintEvent(event);
        return;
    }
    QPainter painter(port);
    // Only the dirty part outside the cells is filled here; the tile covers the cells.
    for (const QRect& rest : QRegion(dirty).subtracted(repainted)) {
        painter.fillRect(rest, background);
    }
    if (!cellsThere) {
        return;
    }

    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QColor line = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    // The tile starts at the cells' left edge and at the row boundary: with repainted.y 47,
    // cells.y -20 and rows of 15, (47 + 20) % 15 = 7 pixels into a row.
    painter.drawTiledPixmap(
        repainted, RowTile(rowHeight, background.color(), line),
        QPoint(repainted.x() - cells.x(), (repainted.y() - cells.y()) % rowHeight));

    // As the style picks the selection's colours.
    QPalette::ColorGroup group = QPalette::Normal;
    if (!option.state.testFlag(QStyle::State_Enabled)) {
        group = QPalette::Disabled;
    } else if (!option.state.testFlag(QStyle::State_Active)) {
        group = QPalette::Inactive;
    }
    const QBrush highlight = option.palette.brush(group, QPalette::Highlight);
    // The style's own inset of an item's text.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QModelIndex current = currentIndex();
    // The focus frame is drawn only while the view or its viewport has the focus and there is a
    // current index.
    const bool focused = (hasFocus() || port->hasFocus()) && current.isValid();
    const QItemSelectionModel* selection = selectionModel();
    // PaintsRowsItself has already checked the model and the delegate with qobject_cast, so both
    // static casts hold on this path.
    const auto* model = static_cast<const CNodeGridModel*>(this->model());
    auto* delegate = static_cast<CNodeGridDelegate*>(itemDelegate());
    // Measure and the glyph loop below read the tables this fills, so it must come first.
    ReadGlyphs(option.font);

    std::vector<TextRun> runs;
    for (int visualRow = firstRow; visualRow <= lastRow; ++visualRow) {
        // Headers may be reordered, so each visual index is mapped to its logical row or column.
        const int row = rows->logicalIndex(visualRow);
        const int top = rowViewportPosition(row);
        for (int visualColumn = firstColumn; visualColumn <= lastColumn; ++visualColumn) {
            const int column = columns->logicalIndex(visualColumn);
            if (columns->isSectionHidden(column)) {
                continue;
            }
            const QRect whole(columnViewportPosition(column), top, columnWidth(column), rowHeight);
            const QModelIndex index = model->index(row, column);
            const bool selected = selection != nullptr && selection->isSelected(index);
            const bool hasFocus = focused && index == current;
            // The last pixel column and row are left to the tile's lines.
            const QRect area = whole.adjusted(0, 0, -1, -1);
            const QRect textArea = area.adjusted(margin, 0, -margin, 0);
            const QString text = model->CellText(row, column);
            qreal width = 0;
            // A cell goes to the delegate when it has the focus, holds a character the tables
            // lack, or its text is wider than the text area; with a focus-frame margin of 3 a
            // 43-wide cell gives a 36-wide text area, so text measuring 40 is elided there.
            if (hasFocus ||
                (!text.isEmpty() && (!Measure(text, width) || width > textArea.width()))) {
                // As the table view draws a cell.
                QStyleOptionViewItem cell = option;
                cell.rect = whole;
                // The view-wide option carries no per-cell state, so selection and focus are set
                // for each cell.
                cell.state.setFlag(QStyle::State_Selected, selected);
                cell.state.setFlag(QStyle::State_HasFocus, hasFocus);
                if (option.state.testFlag(QStyle::State_Enabled)) {
                    cell.palette.setCurrentColorGroup(QPalette::Normal);
                }
                style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
                delegate->paint(&painter, cell, index);
                continue;
            }
            const CellMark mark = model->CellMarkOf(row, column);
            if (selected) {
                painter.fillRect(area, highlight);
            } else if (const QColor fill = MarkFill(mark); fill != background.color()) {
                painter.fillRect(area, fill);
            }
            if (text.isEmpty()) {
                continue;
            }
            // Placed as the style places a line: its ascent and descent centred in the text area.
            const QRect place =
                QStyle::alignedRect(option.direction, kCellAlignment,
                                    QSizeF(width, ascent_ + descent_).toSize(), textArea);
            // Selected or not, a cell's text keeps its mark's colour.
            const QColor colour = MarkTextColour(mark);
            // Each run is found by a linear search, which stays short since there is one run per
            // text colour.
            auto run = std::find_if(runs.begin(), runs.end(),
                                    [&](const TextRun& r) { return r.colour == colour; });
            if (run == runs.end()) {
                run = runs.insert(runs.end(), TextRun{colour, {}, {}});
            }
            // The glyph positions are baselines: the placed box's top plus the ascent.
            const QPointF origin(place.left(), place.top() + ascent_);
            qreal x = 0;
            for (const QChar c : text) {
                // A blank has no ink: only its advance counts.
                if (c != u' ') {
                    // Measure has already confirmed every character of this text lies in the
                    // table's range and has a glyph.
                    run->glyphs.push_back(glyphs_[c.unicode() - kFirstPrintable]);
                    run->positions.push_back(origin + QPointF(x, 0));
                }
                x += advances_[c.unicode() - kFirstPrintable];
            }
        }
    }
    for (const TextRun& run : runs) {
        QGlyphRun glyphs;
        glyphs.setRawFont(rawFont_);
        glyphs.setGlyphIndexes(run.glyphs);
        glyphs.setPositions(run.positions);
        painter.setPen(run.colour);
        // Positions are absolute viewport coordinates, so the run is drawn at the origin.
        painter.drawGlyphRun(QPointF(0, 0), glyphs);
    }
}

bool CNodeGridView::PaintsRowsItself(int first, int last, int& rowHeight) const {
    if (qobject_cast<const CNodeGridModel*>(model()) == nullptr ||
        qobject_cast<const CNodeGridDelegate*>(itemDelegate()) == nullptr || showGrid()) {
        return false;
    }
    const QHeaderView* rows = verticalHeader();
    // The first visible row's height is the one every other repainted row must share.
    rowHeight = rows->sectionSize(rows->logicalIndex(first));
    if (rowHeight <= 0) {
        return false;
    }
    // The tile repeats from the top of the grid: every row of the repainted part in its place.
    for (int visual = first; visual <= last; ++visual) {
        const int row = rows->logicalIndex(visual);
        // Each row must sit at its visual index times the height: with rows of 15, visual row 4
        // must start at 60, which an uneven row above it prevents.
        if (rows->sectionSize(row) != rowHeight ||
            rows->sectionPosition(row) != visual * rowHeight) {
            return false;
        }
    }
    return true;
}

const QPixmap& CNodeGridView::RowTile(int rowHeight, const QColor& background, const QColor& line) {
    const QHeaderView* columns = horizontalHeader();
    // The widths per visual column form part of the cache key; a hidden column's size is 0.
    std::vector<int> widths(static_cast<size_t>(columns->count()));
    for (int visual = 0; visual < columns->count(); ++visual) {
        widths[static_cast<size_t>(visual)] = columns->sectionSize(columns->logicalIndex(visual));
    }
    if (!tile_.isNull() && widths == tileColumns_ && rowHeight == tileRowHeight_ &&
        background == tileBackground_ && line == tileLine_) {
        return tile_;
    }
    tileColumns_ = std::move(widths);
    tileRowHeight_ = rowHeight;
    tileBackground_ = background;
    tileLine_ = line;
    // At least 1 pixel wide, so the pixmap is not null when there are no columns.
    tile_ = QPixmap(std::max(1, columns->length()), rowHeight);
    tile_.fill(background);
    QPainter painter(&tile_);
    painter.fillRect(0, rowHeight - 1, tile_.width(), 1, line);
    int right = 0;
    for (const int width : tileColumns_) {
        right += width;
        // A zero-width column draws no line; widths 30 and 43 put lines at x 29 and 72.
        if (width > 0) {
            painter.fillRect(right - 1, 0, 1, rowHeight, line);
        }
    }
    return tile_;
}

void CNodeGridView::ReadGlyphs(const QFont& font) {
    if (glyphsRead_ && font == glyphFont_) {
        return;
    }
    glyphsRead_ = true;
    glyphFont_ = font;
    rawFont_ = QRawFont::fromFont(font);
    ascent_ = rawFont_.ascent();
    descent_ = rawFont_.descent();
    QString printable;
    // The 95 characters from the blank to the tilde, in order, so index c - kFirstPrintable
    // addresses them.
    for (char16_t c = kFirstPrintable; c <= kLastPrintable; ++c) {
        printable += QChar(c);
    }
    const QList<quint32> indexes = rawFont_.glyphIndexesForString(printable);
    const QList<QPointF> advances = rawFont_.advancesForGlyphIndexes(indexes);
    for (size_t c = 0; c < glyphs_.size(); ++c) {
        const auto at = static_cast<qsizetype>(c);
        // With an invalid raw font every glyph is 0, so Measure fails and every non-empty cell
        // goes to the delegate.
        glyphs_[c] = rawFont_.isValid() ? indexes.value(at) : 0;
        advances_[c] = advances.value(at).x();
    }
}

bool CNodeGridView::Measure(const QString& text, qreal& width) const {
    // An empty text returns true with width 0.
    width = 0;
    for (const QChar c : text) {
        if (c.unicode() < kFirstPrintable || c.unicode() > kLastPrintable ||
            glyphs_[c.unicode() - kFirstPrintable] == 0) {
            return false;
        }
        width += advances_[c.unicode() - kFirstPrintable];
    }
    return true;
}
