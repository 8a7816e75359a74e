#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

// A chart painted by hand: one value (0 or more) per named category, under a title. Columns
// stand on the category axis along the bottom; Rows lie along it at the left, the first
// category on top; a Line joins one point per category. The value axis starts at 0 and is
// ticked on round whole numbers. Every category's label is drawn whole (cut with "…" only beyond
// two fifths of the widget) and never over a neighbour's: side by side when they fit, upright
// when not, and only every n-th when not even upright. The placement is worked out once per
// size and data, so a repaint only draws.
class CChartView : public QWidget {
    Q_OBJECT

public:
    enum class Kind { Columns, Rows, Line };

    CChartView(Kind kind, QString title, QColor colour, QWidget* parent = nullptr);

    // One value per category; values past the last category are dropped, missing ones are 0.
    void SetData(QStringList categories, QList<double> values);
    // The value axis ends at top whatever the values (a share in percent); 0: at the round
    // number at or above the largest value, and at least 1.
    void SetFixedTop(double top);
    // Writes each bar's value at its end.
    void SetValueLabels(bool shown);

    const QStringList& Categories() const { return categories_; }
    const QList<double>& Values() const { return values_; }
    // The value axis' ticks from 0 to its end, at least two.
    std::vector<double> ValueTicks() const;
    // The area the values are drawn in.
    QRect PlotRect() const;
    // Where category index's bar is drawn (a Line: the strip its point stands in); empty
    // outside the categories.
    QRect BarRect(int index) const;
    // Where category index's label is drawn; empty when it is left out for want of room.
    QRect LabelRect(int index) const;
    // Whether the labels along the bottom read upwards.
    bool LabelsUpright() const;
    // The category whose bar (or strip) or label holds point; -1 elsewhere.
    int CategoryAt(QPoint point) const;
    // What hovering at point tells: the category and its value; empty elsewhere.
    QString ToolTipAt(QPoint point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void categoryClicked(int index);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The placement for the current size, font and data.
    struct Geometry {
        QSize size;
        QRect title;
        QRect plot;
        std::vector<double> ticks;
        double top = 1.0;
        bool upright = false;
        std::vector<QRect> bars;
        std::vector<QRect> labels;  // empty rectangles for labels left out
        std::vector<QString> labelTexts;
    };
    const Geometry& Layout() const;
    Geometry Compute() const;
    void PlaceCategoryLabels(Geometry& g, int labelsAlong) const;
    std::vector<double> Ticks(double length, double spacing) const;
    void Invalidate();
    void PaintValueAxis(QPainter& painter, const Geometry& g) const;
    void PaintValues(QPainter& painter, const Geometry& g) const;
    void PaintCategoryLabels(QPainter& painter, const Geometry& g) const;

    Kind kind_;
    QString title_;
    QColor colour_;
    QStringList categories_;
    QList<double> values_;
    double fixedTop_ = 0.0;
    bool valueLabels_ = false;
    mutable std::optional<Geometry> layout_;
};
