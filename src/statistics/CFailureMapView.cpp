/*
 * Paints a FailureMap as a grid of square cells, one per X/Y channel node, each coloured by
 * HeatColour of its count over the map's largest count. It also marks channels with pin faults in
 * strips along the top and left, labels the channels and draws a legend at the right. Layout()
 * recomputes the whole placement from the current size and font on every call, with nothing
 * cached, so CellRect, CellAt, the strip rectangles, ToolTipAt and paintEvent always agree with
 * what is on screen. The setters only store their value and schedule a repaint. A left click on a
 * cell emits cellClicked, and tooltips come from ToolTipAt through AnswerToolTip.
 */
#include "statistics/CFailureMapView.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "engine/ResultDisplay.h"
#include "statistics/ToolTipAnswer.h"

namespace {

// Labels start at every fourth channel; Layout doubles this until the labels fit between their
// neighbours.
constexpr int kLabelEvery = 4;
// Cell size in pixels that sizeHint asks for.
constexpr int kHintCell = 14;
const QColor kBackground(255, 255, 255);
const QColor kText(0, 0, 0);
const QColor kFrame(204, 204, 204);

QColor ToQColor(Colour colour) {
    return QColor(colour.r, colour.g, colour.b);
}

// The widest texts at either side, so the matrix does not move with the map shown.
const QString kWidestYLabel = QStringLiteral("Y48");
// Reserves room for a seven-digit count in legendWidth, so the matrix does not shift when the
// largest count changes.
const QString kWidestLegendText = QStringLiteral("1000000");

}  // namespace

CFailureMapView::CFailureMapView(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole widget with kBackground first, so Qt need not erase before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CFailureMapView::SetMap(FailureMap map) {
    map_ = std::move(map);
    update();
}

void CFailureMapView::SetChannels(int xChannels, int yChannels) {
    // The lower bound of 1 keeps the divisions in Layout away from zero. updateGeometry is needed
    // because both size hints depend on the channel counts.
    xChannels_ = std::clamp(xChannels, 1, kMatrixXChannels);
    yChannels_ = std::clamp(yChannels, 1, kMatrixYChannels);
    updateGeometry();
    update();
}

void CFailureMapView::SetSingleTest(bool singleTest) {
    singleTest_ = singleTest;
    update();
}

QFont CFailureMapView::LabelFont(int pixels) const {
    QFont labelFont = font();
    labelFont.setPixelSize(pixels);
    return labelFont;
}

CFailureMapView::Geometry CFailureMapView::Layout() const {
    Geometry g;
    // Font size follows the smaller side: a 900×700 widget gives min(15, 11) = 11 px, so gap = 3,
    // strip = 5 and swatch = 11. The result is kept within 9 to 14 px.
    g.labelPixels = std::clamp(std::min(width() / 60, height() / 60), 9, 14);
    const QFontMetrics metrics(LabelFont(g.labelPixels));
    const int gap = g.labelPixels / 3;
    g.strip = std::max(3, g.labelPixels / 2);
    g.swatch = std::max(10, g.labelPixels);
    const int labelWidth = metrics.horizontalAdvance(kWidestYLabel);
    const int leftMargin = gap + labelWidth + gap + g.strip + gap;
    const int topMargin = gap + metrics.height() + gap + g.strip + gap;
    const int legendWidth = 2 * g.labelPixels + g.swatch + gap +
                            std::max({metrics.horizontalAdvance(kWidestLegendText),
                                      metrics.horizontalAdvance(QStringLiteral("超出范围次数")),
                                      metrics.horizontalAdvance(QStringLiteral("引脚故障"))}) +
                            gap;
    // The largest square cell that fits both ways, at least 1 px. For example, 600 px across 48
    // channels gives 12 and 560 px down 40 channels gives 14, so the cell is 12.
    g.cell = std::max(1, std::min((width() - leftMargin - legendWidth) / xChannels_,
                                  (height() - topMargin - gap) / yChannels_));
    // What is left over goes either side, so the picture sits in the middle.
    const int spareWidth = width() - leftMargin - g.cell * xChannels_ - legendWidth;
    const int spareHeight = height() - topMargin - g.cell * yChannels_ - gap;
    // When the cells overflow, the spare is negative and clamps to 0, so the matrix stays pinned
    // at its margins.
    g.left = leftMargin + std::max(0, spareWidth / 2);
    g.top = topMargin + std::max(0, spareHeight / 2);
    g.gap = gap;
    g.labelEvery = kLabelEvery;
    // For example, with cell 5, label width 20 and gap 3, a label needs 26 px: 4×5 = 20 is too
    // little, 8×5 = 40 is enough, so every eighth channel is labelled. The cap ends the loop even
    // at 1 px cells.
    while (g.labelEvery * g.cell < labelWidth + 2 * gap && g.labelEvery < kMatrixYChannels) {
        g.labelEvery *= 2;
    }
    return g;
}

QRect CFailureMapView::CellRect(int x, int y) const {
    if (x < 0 || x >= xChannels_ || y < 0 || y >= yChannels_) {
        return {};
    }
    const Geometry g = Layout();
    return {g.left + g.cell * x, g.top + g.cell * y, g.cell, g.cell};
}

// Left and top are checked before dividing because integer division truncates toward zero: a point
// 5 px left of the matrix would give (−5)/12 = 0 and land wrongly in column 0.
std::optional<std::pair<int, int>> CFailureMapView::CellAt(QPoint point) const {
    const Geometry g = Layout();
    if (point.x() < g.left || point.y() < g.top) {
        return std::nullopt;
    }
    const int x = (point.x() - g.left) / g.cell;
    const int y = (point.y() - g.top) / g.cell;
    if (x >= xChannels_ || y >= yChannels_) {
        return std::nullopt;
    }
    return std::pair{x, y};
}

QRect CFailureMapView::PinStripRectX(int x) const {
    if (x < 0 || x >= xChannels_) {
        return {};
    }
    const Geometry g = Layout();
    return {g.left + g.cell * x, g.top - g.gap - g.strip, g.cell, g.strip};
}

QRect CFailureMapView::PinStripRectY(int y) const {
    if (y < 0 || y >= yChannels_) {
        return {};
    }
    const Geometry g = Layout();
    return {g.left - g.gap - g.strip, g.top + g.cell * y, g.strip, g.cell};
}

// Cells are checked first. Marks give text only when their count is non-zero, and a single test
// names the fault without a count.
QString CFailureMapView::ToolTipAt(QPoint point) const {
    if (const auto cell = CellAt(point)) {
        return QString::fromStdString(FailureCellText(map_, cell->first, cell->second));
    }
    const auto pinText = [this](const QString& channel, int64_t count) {
        if (count == 0) {
            return QString();
        }
        return channel + (singleTest_ ? QStringLiteral("：引脚故障")
                                      : QStringLiteral("：引脚故障 %1 次").arg(count));
    };
    // The gap between a mark and the cells counts as the mark, so it is easy to point at.
    const Geometry g = Layout();
    for (int x = 0; x < xChannels_; ++x) {
        // Extends the X mark down by one gap and, below, the Y mark right by one gap: each reaches
        // toward the cells.
        if (PinStripRectX(x).adjusted(0, 0, 0, g.gap).contains(point)) {
            return pinText(QStringLiteral("X%1").arg(x), map_.pinFaultX[x]);
        }
    }
    for (int y = 0; y < yChannels_; ++y) {
        if (PinStripRectY(y).adjusted(0, 0, g.gap, 0).contains(point)) {
            return pinText(QStringLiteral("Y%1").arg(y), map_.pinFaultY[y]);
        }
    }
    return {};
}

QSize CFailureMapView::sizeHint() const {
    return {kHintCell * xChannels_ + 200, kHintCell * yChannels_ + 40};
}

QSize CFailureMapView::minimumSizeHint() const {
    return {4 * xChannels_ + 120, 4 * yChannels_ + 30};
}

bool CFailureMapView::event(QEvent* event) {
    // When AnswerToolTip reports that it handled the event, QWidget::event is skipped.
    return AnswerToolTip(this, event, [this](const QPoint& at) { return ToolTipAt(at); }) ||
           QWidget::event(event);
}

void CFailureMapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only a left-button release over a cell emits; the base handler runs in every case.
        if (const auto cell = CellAt(event->position().toPoint())) {
            emit cellClicked(cell->first, cell->second);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void CFailureMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const Geometry g = Layout();
    painter.setFont(LabelFont(g.labelPixels));
    const QFontMetrics metrics = painter.fontMetrics();

    // A thin white line between cells keeps neighbours apart once they are large enough.
    const int inset = g.cell >= 6 ? 1 : 0;
    // Dividing a node's count by the largest count gives its share of the heat scale, where the
    // largest is 1.
    const double most = static_cast<double>(map_.MostFailures());
    for (int x = 0; x < xChannels_; ++x) {
        for (int y = 0; y < yChannels_; ++y) {
            const NodeFailureCount* node = map_.Find(x, y);
            // Nodes the map has no entry for get the never-failed colour.
            const Colour fill = node == nullptr
                                    ? kNeverFailedColour
                                    : HeatColour(static_cast<double>(node->count) / most);
            painter.fillRect(
                QRect(g.left + g.cell * x, g.top + g.cell * y, g.cell - inset, g.cell - inset),
                ToQColor(fill));
        }
    }
    painter.setPen(kFrame);
    // With a 1 px pen, the outline runs one pixel outside the first row and column and over the
    // inset line of the last row and column.
    painter.drawRect(g.left - 1, g.top - 1, g.cell * xChannels_, g.cell * yChannels_);

    const QColor pinMark = ToQColor(kPinFaultText);
    for (int x = 0; x < xChannels_; ++x) {
        if (map_.pinFaultX[x] > 0) {
            painter.fillRect(PinStripRectX(x), pinMark);
        }
    }
    for (int y = 0; y < yChannels_; ++y) {
        if (map_.pinFaultY[y] > 0) {
            painter.fillRect(PinStripRectY(y), pinMark);
        }
    }

    painter.setPen(kText);
    // Labels sit above the strip with a gap on each side.
    const int labelBottom = g.top - g.gap - g.strip - g.gap;
    for (int x = 0; x < xChannels_; x += g.labelEvery) {
        const int middle = g.left + g.cell * x + g.cell / 2;
        // Each X label is centred on its channel in a box labelEvery cells wide, so neighbouring
        // boxes touch but never overlap.
        const int halfWidth = g.cell * g.labelEvery / 2;
        painter.drawText(QRect(middle - halfWidth, labelBottom - metrics.height(), 2 * halfWidth,
                               metrics.height()),
                         Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("X%1").arg(x));
    }
    const int labelRight = g.left - g.gap - g.strip - g.gap;
    for (int y = 0; y < yChannels_; y += g.labelEvery) {
        const int middle = g.top + g.cell * y + g.cell / 2;
        // Y labels are right-aligned from x = 0 up to the strip's gap, in a box two pixels taller
        // than the text, centred on the row.
        painter.drawText(
            QRect(0, middle - metrics.height() / 2 - 1, labelRight, metrics.height() + 2),
            Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Y%1").arg(y));
    }
    PaintLegend(painter, g);
}

void CFailureMapView::PaintLegend(QPainter& painter, const Geometry& g) const {
    // A single test lists one out-of-range colour and no heading. Otherwise the list has a
    // heading, a "0" swatch in the never-failed colour and one swatch per FailureLegendSteps step.
    // The pin-fault entry always comes last.
    std::vector<std::pair<Colour, QString>> entries;
    if (singleTest_) {
        entries.emplace_back(HeatColour(1.0), QStringLiteral("超出范围"));
    } else {
        entries.emplace_back(kNeverFailedColour, QStringLiteral("0"));
        for (const LegendStep& step : FailureLegendSteps(map_.MostFailures())) {
            entries.emplace_back(HeatColour(step.share), QString::number(step.count));
        }
    }
    entries.emplace_back(kPinFaultText, QStringLiteral("引脚故障"));

    // The 2 × labelPixels offset matches the share of legendWidth reserved in Layout.
    const int left = g.left + g.cell * xChannels_ + 2 * g.labelPixels;
    // Rows are one and a half swatches apart: a swatch of 11 gives a pitch of 16.
    const int pitch = g.swatch + g.swatch / 2;
    int top = g.top;
    if (!singleTest_) {
        painter.drawText(QPoint(left, top + painter.fontMetrics().ascent()),
                         QStringLiteral("超出范围次数"));
        top += pitch;
    }
    for (const auto& [colour, text] : entries) {
        const QRect swatch(left, top, g.swatch, g.swatch);
        painter.fillRect(swatch, ToQColor(colour));
        painter.setPen(kFrame);
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        painter.setPen(kText);
        // The wide box only gives the text room; AlignVCenter centres it on the swatch's height.
        painter.drawText(QRect(swatch.right() + 1 + g.gap, top, 1000, g.swatch),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        top += pitch;
    }
}
