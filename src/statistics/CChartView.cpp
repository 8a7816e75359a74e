/*
 * Qt widget that draws one series of category values as horizontal bars (Rows), as vertical
 * strips, or as a line through points (Line), under an optional title, with a value axis, grid,
 * category names, tool tips and a click signal. All geometry lives in one Geometry computed by
 * Compute and cached in layout_. Layout() recomputes it after Invalidate or a size change.
 * Painting, hit-testing and the public rectangle accessors all read that same cache. SetData,
 * SetFixedTop and font changes invalidate it, while SetValueLabels only repaints.
 */
#include "statistics/CChartView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "statistics/ToolTipAnswer.h"

namespace {

constexpr int kMargin = 6;
constexpr int kTick = 4;
constexpr int kPointRadius = 3;
const QColor kBackground(255, 255, 255);
const QColor kText(0, 0, 0);
const QColor kQuietText(110, 110, 110);
const QColor kFrame(204, 204, 204);
const QColor kGrid(228, 228, 228);
const QColor kAxis(120, 120, 120);
const QColor kOnBar(255, 255, 255);

// A count as it is; a share with one decimal.
QString ValueText(double value) {
    // Whole numbers print without decimals and others with one, e.g. 3.0 gives "3" and 12.34 gives
    // "12.3".
    const double whole = std::round(value);
    return whole == value ? QString::number(static_cast<qlonglong>(whole))
                          : QString::number(value, 'f', 1);
}

// Pixel width of the widest tick text, used to reserve room for the value axis.
int WidestText(const QFontMetrics& metrics, const std::vector<double>& values) {
    int widest = 0;
    for (const double value : values) {
        widest = std::max(widest, metrics.horizontalAdvance(ValueText(value)));
    }
    return widest;
}

// The share of its strip a bar fills; the rest keeps neighbours apart.
double BarShare(CChartView::Kind kind) {
    // Rows bars fill 60% of their strip and other kinds 80%. Line ignores it because Compute gives
    // it no inset.
    return kind == CChartView::Kind::Rows ? 0.6 : 0.8;
}

}  // namespace

CChartView::CChartView(Kind kind, QString title, QColor colour, QWidget* parent)
    : QWidget(parent), kind_(kind), title_(std::move(title)), colour_(colour) {
    // paintEvent fills the whole rectangle itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CChartView::SetData(QStringList categories, QList<double> values) {
    // Extra values are dropped and missing ones become zero, so values_[i] exists for every
    // category index that Compute and ToolTipAt use.
    values.resize(categories.size());
    categories_ = std::move(categories);
    values_ = std::move(values);
    Invalidate();
}

// A positive top pins the axis end. Zero or less lets Ticks take the end from the data.
void CChartView::SetFixedTop(double top) {
    fixedTop_ = top;
    Invalidate();
}

// Value labels do not change the geometry, so a repaint is enough and the cached layout stays.
void CChartView::SetValueLabels(bool shown) {
    valueLabels_ = shown;
    update();
}

void CChartView::Invalidate() {
    layout_.reset();
    update();
}

std::vector<double> CChartView::ValueTicks() const {
    return Layout().ticks;
}

QRect CChartView::PlotRect() const {
    return Layout().plot;
}

QRect CChartView::BarRect(int index) const {
    const Geometry& g = Layout();
    // An out-of-range index gives a null rectangle instead of failing.
    return index < 0 || index >= static_cast<int>(g.bars.size()) ? QRect() : g.bars[index];
}

QRect CChartView::LabelRect(int index) const {
    const Geometry& g = Layout();
    return index < 0 || index >= static_cast<int>(g.labels.size()) ? QRect() : g.labels[index];
}

bool CChartView::LabelsUpright() const {
    return Layout().upright;
}

// Returns the first category whose widened strip or label contains the point, or -1 when none
// does.
int CChartView::CategoryAt(QPoint point) const {
    const Geometry& g = Layout();
    for (size_t i = 0; i < g.bars.size(); ++i) {
        // A short bar is hard to hit: its whole strip across the plot counts.
        QRect strip = g.bars[i];
        if (kind_ == Kind::Rows) {
            strip.setLeft(g.plot.left());
            strip.setRight(g.plot.right());
        } else {
            strip.setTop(g.plot.top());
            strip.setBottom(g.plot.bottom());
        }
        // labels and bars both hold one entry per category, so i is valid in both.
        if (strip.contains(point) || g.labels[i].contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString CChartView::ToolTipAt(QPoint point) const {
    const int index = CategoryAt(point);
    // Off every category the text is empty.
    return index < 0 ? QString()
                     : categories_[index] + QStringLiteral("：") + ValueText(values_[index]);
}

QSize CChartView::sizeHint() const {
    return {480, 240};
}

QSize CChartView::minimumSizeHint() const {
    return {240, 160};
}

const CChartView::Geometry& CChartView::Layout() const {
    // The size is checked here rather than on resize events, which a hidden widget only gets
    // when shown.
    if (!layout_ || layout_->size != size()) {
        // layout_ is filled from a const method, so one computation serves every reader until the
        // size changes or Invalidate drops it.
        layout_ = Compute();
    }
    return *layout_;
}

// Picks ticks from zero up to the axis end. Example: length 200 and spacing 48 give 4 intervals;
// with a largest value of 37, steps 1, 2 and 5 need 37, 19 and 8 intervals, step 10 needs 4 and
// fits, so the top is 40 and the ticks are 0, 10, 20, 30, 40.
std::vector<double> CChartView::Ticks(double length, double spacing) const {
    const int intervals = std::max(1, static_cast<int>(length / std::max(1.0, spacing)));
    // Starting at 1 gives empty or all-zero data an axis from 0 to 1 instead of a zero-length one.
    double most = 1.0;
    for (const double value : values_) {
        most = std::max(most, value);
    }
    const double end = fixedTop_ > 0.0 ? fixedTop_ : most;
    // The smallest of 1, 2, 5, 10, 20, ... that keeps the ticks as far apart as spacing.
    double step = 1.0;
    for (double magnitude = 1.0; magnitude < 1e18; magnitude *= 10.0) {
        const double steps[] = {magnitude, 2.0 * magnitude, 5.0 * magnitude};
        const auto fits = std::find_if(std::begin(steps), std::end(steps),
                                       [&](double s) { return std::ceil(end / s) <= intervals; });
        if (fits != std::end(steps)) {
            step = *fits;
            break;
        }
    }
    // A fixed top that is not a multiple of step gets its own last tick, e.g. top 90 with step 20
    // gives 0, 20, 40, 60, 80, 90.
    const double top = fixedTop_ > 0.0 ? fixedTop_ : std::ceil(end / step) * step;
    std::vector<double> ticks;
    for (double tick = 0.0; tick < top; tick += step) {
        ticks.push_back(tick);
    }
    ticks.push_back(top);
    return ticks;
}

// Sets one rectangle per category in g.labels; names left out for crowding stay null. For Rows,
// labelsAlong is the x where names end. For the other kinds it is the names' top y, and Compute
// later moves that top below the plot.
void CChartView::PlaceCategoryLabels(Geometry& g, int labelsAlong) const {
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const int gap = std::max(2, lineHeight / 3);
    const int count = static_cast<int>(categories_.size());
    g.labels.assign(static_cast<size_t>(count), QRect());
    // For Rows, Compute has already filled labelTexts with elided names.
    if (kind_ != Kind::Rows) {
        // Names along the bottom are cut, if at all, once it is known whether they stand
        // upright.
        g.labelTexts.assign(categories_.begin(), categories_.end());
    }
    if (count == 0) {
        return;
    }
    if (kind_ == Kind::Rows) {
        const double slot = static_cast<double>(g.plot.height()) / count;
        // Shows only every n-th name when lines would overlap. Example: plot height 100 with 20
        // categories gives a slot of 5, and with lineHeight 15 that is ceil(16 / 5) = 4, so names
        // 0, 4, 8 and so on.
        const int every = std::max(1, static_cast<int>(std::ceil((lineHeight + 1) / slot)));
        for (int i = 0; i < count; i += every) {
            const int middle = g.plot.top() + static_cast<int>(std::lround((i + 0.5) * slot));
            const int textWidth = metrics.horizontalAdvance(g.labelTexts[i]);
            g.labels[i] =
                QRect(labelsAlong - textWidth, middle - lineHeight / 2, textWidth, lineHeight);
        }
        return;
    }
    int widest = 0;
    for (const QString& text : g.labelTexts) {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    const double slot = static_cast<double>(g.plot.width()) / count;
    // Names stand upright once the widest name plus a gap no longer fits its slot. They are then
    // cut to two fifths of the widget's height.
    g.upright = widest + gap > slot;
    if (g.upright) {
        for (QString& text : g.labelTexts) {
            text = metrics.elidedText(text, Qt::ElideRight, height() * 2 / 5);
        }
    }
    // Horizontal names already fit their slots by the test above, so all of them are shown.
    const int every =
        g.upright ? std::max(1, static_cast<int>(std::ceil((lineHeight + gap) / slot))) : 1;
    for (int i = 0; i < count; i += every) {
        const int middle = g.plot.left() + static_cast<int>(std::lround((i + 0.5) * slot));
        const int textWidth = metrics.horizontalAdvance(g.labelTexts[i]);
        // An upright name's rectangle is one line wide and as tall as its text, with its top at
        // labelsAlong.
        g.labels[i] = g.upright ? QRect(middle - lineHeight / 2, labelsAlong, lineHeight, textWidth)
                                : QRect(middle - textWidth / 2, labelsAlong, textWidth, lineHeight);
    }
}

// Order matters: the title row, then the plot and ticks, which depend on tick-text and label
// sizes, then the labels, then the bars scaled to the last tick.
CChartView::Geometry CChartView::Compute() const {
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const int gap = std::max(2, lineHeight / 3);
    const int count = static_cast<int>(categories_.size());
    Geometry g;
    g.size = size();
    int contentTop = kMargin;
    if (!title_.isEmpty()) {
        g.title = QRect(kMargin, kMargin, width() - 2 * kMargin, lineHeight);
        contentTop += lineHeight + gap;
    }
    // Keeps the plot at least two pixels wide and high even in a tiny widget, so the slot and
    // scale divisions stay positive.
    const auto plotOf = [&](int left, int top, int right, int bottom) {
        return QRect(QPoint(left, top),
                     QPoint(std::max(left + 1, right), std::max(top + 1, bottom)));
    };

    if (kind_ == Kind::Rows) {
        // The names at the left, the counts along the bottom; the last count's text centred
        // on its tick must not be cut at the right.
        int widestLabel = 0;
        for (const QString& category : categories_) {
            // Names are cut to two fifths of the width, so long names cannot squeeze the plot
            // away.
            g.labelTexts.push_back(metrics.elidedText(category, Qt::ElideRight, width() * 2 / 5));
            widestLabel = std::max(widestLabel, metrics.horizontalAdvance(g.labelTexts.back()));
        }
        const int left = kMargin + widestLabel + gap + kTick;
        const int bottom = height() - kMargin - lineHeight - gap - kTick;
        // Starts from the width of two digits. If the resulting ticks need wider text, the layout
        // is redone once with that width. The right edge stays half a tick text in, so the last
        // tick's centred text is not cut.
        int tickWidth = metrics.horizontalAdvance(QStringLiteral("00"));
        for (int pass = 0; pass < 2; ++pass) {
            g.plot = plotOf(left, contentTop, width() - kMargin - tickWidth / 2, bottom);
            g.ticks = Ticks(g.plot.width(), std::max(tickWidth + 4 * gap, 4 * lineHeight));
            const int needed = WidestText(metrics, g.ticks);
            if (needed <= tickWidth) {
                break;
            }
            tickWidth = needed;
        }
        PlaceCategoryLabels(g, g.plot.left() - kTick - gap);
    } else {
        // The counts at the left, the names along the bottom, as deep as the names need.
        int tickWidth =
            WidestText(metrics, Ticks(height() - contentTop - 3 * lineHeight, 2.0 * lineHeight));
        for (int pass = 0; pass < 2; ++pass) {
            const int left = kMargin + tickWidth + gap + kTick;
            g.plot =
                plotOf(left, contentTop + lineHeight / 2, width() - kMargin, height() - kMargin);
            // Places names at y 0 only to measure how deep they reach. The plot is then raised by
            // that depth. Left and right stay the same, so the names' x positions remain valid.
            PlaceCategoryLabels(g, 0);
            int depth = 0;
            for (const QRect& label : g.labels) {
                depth = std::max(depth, label.bottom() + 1);
            }
            g.plot = plotOf(left, contentTop + lineHeight / 2, width() - kMargin,
                            height() - kMargin - depth - gap - kTick);
            g.ticks = Ticks(g.plot.height(), 2.0 * lineHeight);
            const int needed = WidestText(metrics, g.ticks);
            if (needed <= tickWidth) {
                break;
            }
            tickWidth = needed;
        }
        // The plot's bottom is final only now, so the names are moved to just below it and its
        // tick marks.
        for (QRect& label : g.labels) {
            if (!label.isNull()) {
                label.translate(0, g.plot.bottom() + 1 + kTick + gap);
            }
        }
    }
    // The last tick is the axis end; every bar and grid line is scaled against it.
    g.top = g.ticks.back();

    const double share = BarShare(kind_);
    for (int i = 0; i < count; ++i) {
        // Values above the axis end draw at full length and negative ones at zero. Example: value
        // 30 against top 40 on a 200-pixel plot gives 150 pixels.
        const double filled = std::clamp(values_[i] / g.top, 0.0, 1.0);
        if (kind_ == Kind::Rows) {
            const double slot = static_cast<double>(g.plot.height()) / count;
            const int top =
                g.plot.top() + static_cast<int>(std::lround((i + (1 - share) / 2) * slot));
            const int bottom =
                g.plot.top() + static_cast<int>(std::lround((i + (1 + share) / 2) * slot));
            const int length = static_cast<int>(std::lround(filled * g.plot.width()));
            g.bars.emplace_back(g.plot.left(), top, length, std::max(1, bottom - top));
        } else {
            const double slot = static_cast<double>(g.plot.width()) / count;
            // A Line entry spans its whole slot, and PaintValues puts its point at the top centre.
            const double inset = kind_ == Kind::Line ? 0.0 : (1 - share) / 2;
            const int left = g.plot.left() + static_cast<int>(std::lround((i + inset) * slot));
            const int right = g.plot.left() + static_cast<int>(std::lround((i + 1 - inset) * slot));
            const int length = static_cast<int>(std::lround(filled * g.plot.height()));
            // Column bars grow up from just below the plot's bottom edge. A zero value gives
            // height zero, which PaintValues skips.
            g.bars.emplace_back(left, g.plot.bottom() + 1 - length, std::max(1, right - left),
                                length);
        }
    }
    return g;
}

void CChartView::changeEvent(QEvent* event) {
    // Text metrics drive the whole layout, so a new font must recompute it.
    if (event->type() == QEvent::FontChange) {
        Invalidate();
    }
    QWidget::changeEvent(event);
}

bool CChartView::event(QEvent* event) {
    // Tool-tip events go to AnswerToolTip with ToolTipAt as the text source. Other events, and any
    // it does not take, go to QWidget.
    return AnswerToolTip(this, event, [this](const QPoint& at) { return ToolTipAt(at); }) ||
           QWidget::event(event);
}

void CChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only a left-button release over a strip or a name emits the index.
        if (const int index = CategoryAt(event->position().toPoint()); index >= 0) {
            emit categoryClicked(index);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void CChartView::paintEvent(QPaintEvent*) {
    const Geometry& g = Layout();
    QPainter painter(this);
    // The order is background, frame and title, then the grid and axis, then values, then names,
    // so bars cover the grid lines.
    painter.fillRect(rect(), kBackground);
    painter.setPen(kFrame);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!title_.isEmpty()) {
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.setPen(kText);
        painter.drawText(g.title, Qt::AlignCenter, title_);
        painter.setFont(font());
    }
    PaintValueAxis(painter, g);
    PaintValues(painter, g);
    PaintCategoryLabels(painter, g);
    // With no categories there are no bars or names, so a message is drawn centred in the plot.
    if (categories_.isEmpty()) {
        painter.setPen(kQuietText);
        painter.drawText(g.plot, Qt::AlignCenter, QStringLiteral("没有数据"));
    }
}

// For each tick this draws a grid line, a short tick mark and its text. Rows ticks run along the
// bottom and other kinds up the left. The two axis lines come last, so they lie over the grid.
void CChartView::PaintValueAxis(QPainter& painter, const Geometry& g) const {
    const QFontMetrics metrics = painter.fontMetrics();
    const int gap = std::max(2, metrics.height() / 3);
    for (const double tick : g.ticks) {
        const double share = tick / g.top;
        if (kind_ == Kind::Rows) {
            const int x = g.plot.left() + static_cast<int>(std::lround(share * g.plot.width()));
            painter.setPen(kGrid);
            painter.drawLine(x, g.plot.top(), x, g.plot.bottom());
            painter.setPen(kAxis);
            painter.drawLine(x, g.plot.bottom() + 1, x, g.plot.bottom() + kTick);
            const QString text = ValueText(tick);
            const int textWidth = metrics.horizontalAdvance(text);
            painter.setPen(kText);
            // The text is centred on its tick with one pixel spare on each side, so rounding does
            // not clip it.
            painter.drawText(QRect(x - textWidth / 2 - 1, g.plot.bottom() + 1 + kTick + gap / 2,
                                   textWidth + 2, metrics.height()),
                             Qt::AlignCenter, text);
        } else {
            const int y = g.plot.bottom() - static_cast<int>(std::lround(share * g.plot.height()));
            painter.setPen(kGrid);
            painter.drawLine(g.plot.left(), y, g.plot.right(), y);
            painter.setPen(kAxis);
            painter.drawLine(g.plot.left() - kTick, y, g.plot.left() - 1, y);
            painter.setPen(kText);
            painter.drawText(
                QRect(0, y - metrics.height() / 2, g.plot.left() - kTick - gap, metrics.height()),
                Qt::AlignRight | Qt::AlignVCenter, ValueText(tick));
        }
    }
    painter.setPen(kAxis);
    painter.drawLine(g.plot.left() - 1, g.plot.top(), g.plot.left() - 1, g.plot.bottom() + 1);
    painter.drawLine(g.plot.left() - 1, g.plot.bottom() + 1, g.plot.right(), g.plot.bottom() + 1);
}

void CChartView::PaintValues(QPainter& painter, const Geometry& g) const {
    // Line draws a polyline through the top centre of each entry's strip, with a dot at each
    // point.
    if (kind_ == Kind::Line) {
        if (g.bars.empty()) {
            return;
        }
        QPainterPath line;
        std::vector<QPointF> points;
        for (const QRect& strip : g.bars) {
            points.emplace_back(strip.left() + strip.width() / 2.0, strip.top());
        }
        line.moveTo(points.front());
        for (const QPointF& point : points) {
            line.lineTo(point);
        }
        // Antialiasing, pen and brush are restored afterwards, so the axis and names are painted
        // as before.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour_, 2));
        painter.drawPath(line);
        painter.setBrush(colour_);
        for (const QPointF& point : points) {
            painter.drawEllipse(point, kPointRadius, kPointRadius);
        }
        painter.restore();
        return;
    }
    const QFontMetrics metrics = painter.fontMetrics();
    const int gap = std::max(2, metrics.height() / 3);
    for (size_t i = 0; i < g.bars.size(); ++i) {
        const QRect& bar = g.bars[i];
        // Zero-length bars are skipped rather than filled.
        if (bar.width() > 0 && bar.height() > 0) {
            painter.fillRect(bar, colour_);
        }
        // Values are written beside the bars only for Rows, and only when enabled.
        if (!valueLabels_ || kind_ != Kind::Rows) {
            continue;
        }
        // Inside the bar's end when it fits, else just past it.
        const QString text = ValueText(values_[static_cast<qsizetype>(i)]);
        const int textWidth = metrics.horizontalAdvance(text);
        // Example: a 20-pixel text with a gap of 5 goes inside bars of at least 30 pixels, in
        // white, and otherwise follows the bar end in black.
        const bool inside = textWidth + 2 * gap <= bar.width();
        painter.setPen(inside ? kOnBar : kText);
        const int left = inside ? bar.right() - gap - textWidth : bar.right() + 1 + gap;
        painter.drawText(QRect(left, bar.top(), textWidth + 1, bar.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

void CChartView::PaintCategoryLabels(QPainter& painter, const Geometry& g) const {
    painter.setPen(kText);
    for (size_t i = 0; i < g.labels.size(); ++i) {
        const QRect& label = g.labels[i];
        // Names left out for crowding have null rectangles.
        if (label.isNull()) {
            continue;
        }
        if (!g.upright) {
            painter.drawText(label, Qt::AlignCenter, g.labelTexts[i]);
            continue;
        }
        // Reading upwards, ending at the axis.
        painter.save();
        // After turning 90 degrees against the clock about the label's bottom-left corner, x runs
        // upward, so the drawing rectangle swaps the label's width and height.
        painter.translate(label.left(), label.bottom() + 1);
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, label.height(), label.width()), Qt::AlignCenter,
                         g.labelTexts[i]);
        painter.restore();
    }
}
