#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "records/FailureMap.h"

// The node failure map painted by hand: X channels across, Y channels down, each cell
// coloured by how often its node was out of its limits, the faulty pins' channels marked
// along the top (X) and left (Y) edges, and a legend at the right. The cells stay square
// and grow with the widget.
class CFailureMapView : public QWidget {
    Q_OBJECT

public:
    explicit CFailureMapView(QWidget* parent = nullptr);

    void SetMap(FailureMap map);
    const FailureMap& Map() const { return map_; }
    // The channels shown, from channel 0; clamped to the matrix. The whole matrix at first.
    void SetChannels(int xChannels, int yChannels);
    int XChannels() const { return xChannels_; }
    int YChannels() const { return yChannels_; }
    // One panel's picture: the legend names the colours instead of counting.
    void SetSingleTest(bool singleTest);

    // Where the cell of node (x, y) is drawn; empty outside the channels shown.
    QRect CellRect(int x, int y) const;
    // The node whose cell holds point; none outside the cells.
    std::optional<std::pair<int, int>> CellAt(QPoint point) const;
    // The marks of X channel x along the top edge and of Y channel y along the left edge.
    QRect PinStripRectX(int x) const;
    QRect PinStripRectY(int y) const;
    // What hovering at point tells: a cell's count and values, or a marked channel's pin
    // faults; empty elsewhere.
    QString ToolTipAt(QPoint point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void cellClicked(int x, int y);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The cells' placement for the current size and font.
    struct Geometry {
        int cell = 1;
        int left = 0;  // the matrix's top-left corner
        int top = 0;
        int strip = 0;  // thickness of a pin-fault mark
        int gap = 0;    // between labels, marks and cells
        int swatch = 0;
        int labelPixels = 8;
        int labelEvery = 4;  // channels
    };
    Geometry Layout() const;
    QFont LabelFont(int pixels) const;
    void PaintLegend(QPainter& painter, const Geometry& g) const;

    FailureMap map_;
    int xChannels_ = kMatrixXChannels;
    int yChannels_ = kMatrixYChannels;
    bool singleTest_ = false;
};
