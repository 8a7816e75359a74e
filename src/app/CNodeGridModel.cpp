/*
 * Presents a node-value matrix as a Qt table: column 0 holds the Y captions, then one column per X
 * channel, one row per Y channel. The model stores each cell's shown text and its last colour
 * mark; DisplayNodeValues, ClearValues and RefreshMarks update those and pass what changed to
 * Announce, which emits one dataChanged rectangle. Marks come from the text on screen together
 * with the source's config, pin-fault flags and limits. Rebuild must run before values are shown
 * and whenever the config's channel counts change. The delegate draws each cell's grid lines
 * itself and keeps a marked cell's text colour while it is selected.
 */
#include "app/CNodeGridModel.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/Format.h"
#include "engine/Judging.h"
#include "engine/ResultDisplay.h"

namespace {

// Pixel sizes on the 1920×1080 station screen; smaller screens scale rows and channels down from
// these.
constexpr int kMaxCaptionWidth = 30;
constexpr int kMinChannelWidth = 43;
constexpr int kMaxChannelWidth = 60;
constexpr int kStationScreenWidth = 1920;
constexpr int kStationScreenHeight = 1080;
constexpr int kRowHeight = 15;
constexpr int kMinRowHeight = 8;
constexpr int kFontPixels = 12;

QColor ToQColor(Colour colour) {
    return QColor(colour.r, colour.g, colour.b);
}

// The integer a cell's text starts with. Every cell is marked at each repaint: its few
// characters are read without a copy on the heap (a character beyond ASCII ends the number
// as its UTF-8 bytes would).
int64_t ShownValue(const QString& text) {
    std::array<char, 32> ascii{};
    // Texts longer than the 32-character buffer take the copying conversion instead.
    if (text.size() > static_cast<qsizetype>(ascii.size())) {
        return ParseLeadingInteger(text.toStdString());
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        ascii[static_cast<size_t>(i)] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    return ParseLeadingInteger(std::string_view(ascii.data(), static_cast<size_t>(text.size())));
}

// Keeps only the rightmost two characters of the padded form.
QString ChannelNumber(int channel) {
    return QString::fromStdString(Right(FormatPadded(channel, 10), 2));
}

}  // namespace

// An unmarked cell falls out of the switch to black text.
QColor MarkTextColour(CellMark mark) {
    switch (mark) {
        case CellMark::OutOfLimits:
            return ToQColor(kOutOfLimitsText);
        case CellMark::PinFault:
            return ToQColor(kPinFaultText);
        case CellMark::None:
            break;
    }
    return ToQColor(kBlackText);
}

QColor MarkFill(CellMark mark) {
    switch (mark) {
        case CellMark::OutOfLimits:
            return ToQColor(kOutOfLimitsFill);
        case CellMark::PinFault:
            return ToQColor(kPinFaultFill);
        case CellMark::None:
            break;
    }
    return ToQColor(kWhiteText);
}

// The smaller of the width and height ratios to the station screen, capped at 1 so larger screens
// never enlarge the grid; 1280×1024 gives min(1, 0.667, 0.948) = 0.667.
double LayoutScale(int screenWidth, int screenHeight) {
    return std::min({1.0, screenWidth / static_cast<double>(kStationScreenWidth),
                     screenHeight / static_cast<double>(kStationScreenHeight)});
}

GridMetrics ComputeGridMetrics(int screenWidth, int screenHeight, int xChannels) {
    // Whole pixels, rounded down: a row a pixel too tall pushes the last key row off screen.
    const int rowHeight =
        std::max(kMinRowHeight,
                 static_cast<int>(kRowHeight * LayoutScale(screenWidth, screenHeight) + 1e-9));
    // The digits take the row less a pixel, never more than on the station screen.
    const int fontPixels = std::min(kFontPixels, rowHeight - 1);
    // With no channels the channel width is 0 and the divisions below are skipped.
    if (xChannels <= 0) {
        return {kMaxCaptionWidth, 0, rowHeight, fontPixels};
    }
    // The minimum channel width follows the width ratio alone, not the height-limited scale.
    const int minChannel = static_cast<int>(std::lround(
        kMinChannelWidth * std::min(1.0, screenWidth / static_cast<double>(kStationScreenWidth))));
    // The caption takes at most one channel's share; channels split the rest, clamped to the
    // scaled minimum and 60. At 1280×1024 with 20 channels: row 10, font 9, caption min(64, 30) =
    // 30, channel clamp(62, 29, 60) = 60. Because of the minimum, many channels can make the grid
    // wider than the screen.
    const int caption = std::min(screenWidth / xChannels, kMaxCaptionWidth);
    const int channel =
        std::clamp((screenWidth - caption) / xChannels, minChannel, kMaxChannelWidth);
    return {caption, channel, rowHeight, fontPixels};
}

QString ChannelHeaderText(int x) {
    return " X" + ChannelNumber(x);
}

QString RowCaptionText(int y) {
    return "Y" + ChannelNumber(y);
}

CNodeGridModel::CNodeGridModel(NodeGridSource source, QObject* parent)
    : QAbstractTableModel(parent), source_(source) {}

// Empties and unmarks every cell at the config's current channel counts; every other method relies
// on cells_ and marks_ holding xChannels_ × yChannels_ entries from here.
void CNodeGridModel::Rebuild() {
    beginResetModel();
    xChannels_ = source_.config.x_channel_valid;
    yChannels_ = source_.config.y_channel_valid;
    cells_.assign(static_cast<size_t>(xChannels_) * yChannels_, QString());
    marks_.assign(cells_.size(), CellMark::None);
    endResetModel();
}

void CNodeGridModel::DisplayNodeValues(const NodeValueMatrix& nodes) {
    // Only the overlap of the current config and the built grid is written, so a config that grew
    // since Rebuild never indexes past cells_.
    const int xCount = std::min<int>(source_.config.x_channel_valid, xChannels_);
    const int yCount = std::min<int>(source_.config.y_channel_valid, yChannels_);
    std::vector<bool> changed(cells_.size(), false);
    for (int y = 0; y < yCount; ++y) {
        for (int x = 0; x < xCount; ++x) {
            const size_t cell = static_cast<size_t>(y) * xChannels_ + x;
            QString text = QString::fromStdString(NodeCellText(
                source_.config, nodes, static_cast<uint8_t>(x), static_cast<uint8_t>(y)));
            if (text != cells_[cell]) {
                cells_[cell] = std::move(text);
                changed[cell] = true;
            }
        }
    }
    Announce(changed);
}

// Emptied cells become blank, and Announce then drops their marks to None.
void CNodeGridModel::ClearValues() {
    std::vector<bool> changed(cells_.size(), false);
    for (size_t cell = 0; cell < cells_.size(); ++cell) {
        if (!cells_[cell].isEmpty()) {
            cells_[cell].clear();
            changed[cell] = true;
        }
    }
    Announce(changed);
}

void CNodeGridModel::RefreshMarks() {
    // No text has changed, so only cells whose computed mark differs from the stored one are
    // announced.
    Announce(std::vector<bool>(cells_.size(), false));
}

// Recomputes every cell's mark, stores it, and grows a bounding box over the cells whose text or
// mark changed; a single dataChanged covers the box, unchanged cells inside it included. Changes
// at (y 1, x 2) and (y 3, x 0) signal rows 1 to 3, model columns 1 to 3.
void CNodeGridModel::Announce(const std::vector<bool>& textChanged) {
    int top = yChannels_;
    int bottom = -1;
    int left = xChannels_;
    int right = -1;
    for (int y = 0; y < yChannels_; ++y) {
        for (int x = 0; x < xChannels_; ++x) {
            const size_t cell = static_cast<size_t>(y) * xChannels_ + x;
            // CellMarkOf takes model columns, which are one past the channel because of the
            // caption column.
            const CellMark mark = CellMarkOf(y, x + 1);
            if (!textChanged[cell] && mark == marks_[cell]) {
                continue;
            }
            marks_[cell] = mark;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // bottom stays -1 when nothing changed, and then no signal is sent.
    if (bottom >= 0) {
        emit dataChanged(index(top, left + 1), index(bottom, right + 1));
    }
}

QString CNodeGridModel::CellText(int row, int column) const {
    // column may equal xChannels_, since the model has one column more than channels; indexes
    // outside the grid give an empty text.
    if (row < 0 || row >= yChannels_ || column < 0 || column > xChannels_) {
        return {};
    }
    if (column == 0) {
        return RowCaptionText(row);
    }
    return cells_[static_cast<size_t>(row) * xChannels_ + column - 1];
}

CellMark CNodeGridModel::CellMarkOf(int row, int column) const {
    if (column <= 0 || row < 0 || row >= yChannels_ || column > xChannels_) {
        return CellMark::None;
    }
    const auto x = static_cast<uint8_t>(column - 1);
    const auto y = static_cast<uint8_t>(row);
    const NodeClass nodeClass = ClassifyNode(source_.config, x, y);
    // Only visible-area and key nodes are coloured.
    if (nodeClass != NodeClass::VisibleArea && nodeClass != NodeClass::Key) {
        return CellMark::None;
    }
    const QString& text = cells_[static_cast<size_t>(row) * xChannels_ + column - 1];
    // A cell without a value (cleared for a test under way, or never measured) is judged by
    // nothing, so it never looks like a failure.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); })) {
        return CellMark::None;
    }
    // The colour follows the text on screen, not the matrix: a cell that shows "    0"
    // is judged as 0.
    const int64_t shown = ShownValue(text);
    // Clamping to the int32 range judges an overlong number as the nearest extreme instead of
    // wrapping it.
    const auto value = static_cast<int32_t>(std::clamp<int64_t>(
        shown, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    // The pin-fault flags are one-based: pinFaultY names row pinFaultY − 1 and pinFaultX names
    // model column pinFaultX. A flagged row or column is marked ahead of any limit, even while the
    // source is unjudged, but blank cells stay unmarked.
    if (row == source_.flags.pinFaultY - 1 || column == source_.flags.pinFaultX) {
        return CellMark::PinFault;
    }
    if (source_.unjudged) {
        return CellMark::None;
    }
    const JudgingLimits limits{source_.config, source_.criterion, source_.sampleLow,
                               source_.sampleHigh};
    return NodeOutOfLimits(limits, x, y, value) ? CellMark::OutOfLimits : CellMark::None;
}

QColor CNodeGridModel::CellColour(int row, int column) const {
    return MarkTextColour(CellMarkOf(row, column));
}

QColor CNodeGridModel::CellBackground(int row, int column) const {
    return MarkFill(CellMarkOf(row, column));
}

int CNodeGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : yChannels_;
}

int CNodeGridModel::columnCount(const QModelIndex& parent) const {
    // The caption column exists with the rows, as the list view's first column does.
    return parent.isValid() || (xChannels_ == 0 && yChannels_ == 0) ? 0 : xChannels_ + 1;
}

// Every cell shares kCellAlignment; any other role gives an invalid QVariant, leaving the view's
// defaults.
QVariant CNodeGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return CellText(index.row(), index.column());
        case Qt::ForegroundRole:
            return CellColour(index.row(), index.column());
        case Qt::BackgroundRole:
            return CellBackground(index.row(), index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(kCellAlignment);
        default:
            return {};
    }
}

QVariant CNodeGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers carry text, since column 0 already shows the Y captions; section 0,
    // above them, stays blank.
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return section == 0 ? QString() : ChannelHeaderText(section - 1);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    }
    return {};
}

void CNodeGridDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant colour = index.data(Qt::ForegroundRole);
    // A selected cell's text would otherwise take the palette's highlighted-text colour, hiding
    // the mark colour.
    if (colour.canConvert<QColor>()) {
        option->palette.setColor(QPalette::HighlightedText, colour.value<QColor>());
    }
}

void CNodeGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    const QColor line = QColor::fromRgba(static_cast<QRgb>(
        style->styleHint(QStyle::SH_Table_GridLineColor, &option, option.widget)));
    // The grid's lines are each cell's right and bottom edges, where the view would draw them.
    const QRect& whole = option.rect;
    painter->fillRect(whole.right(), whole.top(), 1, whole.height(), line);
    // The bottom line stops one pixel short, where the right line has already drawn the corner.
    painter->fillRect(whole.left(), whole.bottom(), whole.width() - 1, 1, line);
    QStyleOptionViewItem inner = option;
    // The item is painted one pixel inside both lines so that its fill does not cover them.
    inner.rect = whole.adjusted(0, 0, -1, -1);
    QStyledItemDelegate::paint(painter, inner, index);
}
