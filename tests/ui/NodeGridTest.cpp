#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/CNodeGridModel.h"
#include "app/CNodeGridView.h"
#include "ui/UiTestApp.h"

namespace {

const QColor kBlack(0, 0, 0);
const QColor kRed(176, 0, 0);
const QColor kBlue(0, 0, 255);

// The fill that goes with each text colour: a marked cell is filled, not only its digits.
QColor FillOf(const QColor& text) {
    return text == kRed ? QColor(255, 200, 200) : text == kBlue ? QColor(200, 215, 255) : Qt::white;
}

// 1920 x 1080 keeps the station's sizes; smaller screens shrink rows, font and the narrowest
// column so the whole grid stays in view; larger ones change nothing.
TEST(GridMetrics, ShareTheScreenWithinTheirBounds) {
    const struct {
        const char* name;
        int screenWidth;
        int screenHeight;
        int xChannels;
        GridMetrics metrics;
    } cases[] = {
        {"thirtyTwoChannels", 1920, 1080, 32, {30, 59, 15, 12}},
        {"tenChannelsCappedAt60", 1920, 1080, 10, {30, 60, 15, 12}},
        {"twentyChannels", 1920, 1080, 20, {30, 60, 15, 12}},
        {"noChannelNoDivision", 1920, 1080, 0, {30, 0, 15, 12}},
        {"largerScreenAsTheStation", 2560, 1440, 32, {30, 60, 15, 12}},
        {"laptop1366x768", 1366, 768, 32, {30, 41, 10, 9}},
        {"smallest1280x720", 1280, 720, 32, {30, 39, 10, 9}},
        {"wideButLow1920x720", 1920, 720, 32, {30, 59, 10, 9}},
        {"tinyScreenKeepsAReadableRow", 800, 600, 32, {25, 24, 8, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeGridMetrics(c.screenWidth, c.screenHeight, c.xChannels), c.metrics)
            << c.name;
    }
}

// A 4 x 3 panel: X 0..2 and Y 0..1 visible area, node (3, 2) a key, X 3 not displayed.
class NodeGrid : public ::testing::Test {
protected:
    NodeGrid() {
        UiTestApp();
        config.x_channel_valid = 4;
        config.y_channel_valid = 3;
        config.rawdata_va_min = 100;
        config.rawdata_va_max = 1000;
        config.rawdata_key_min = 50;
        config.rawdata_key_max = 500;
        for (int x = 0; x < 3; ++x) {
            config.display_area_x[x] = 1;
            config.test_va_area_x[x] = 1;
        }
        for (int y = 0; y < 3; ++y) {
            config.display_area_y[y] = 1;
        }
        config.test_va_area_y[0] = config.test_va_area_y[1] = 1;
        config.test_key_area_x[3] = 1;
        config.test_key_area_y[2] = 1;
        for (auto& column : nodes) {
            column.fill(500);
        }
        model.Rebuild();
    }

    TestConfig config;
    int32_t criterion = 0;
    LimitMatrix low{};
    LimitMatrix high{};
    SelfTestFlags flags;
    NodeValueMatrix nodes{};
    bool unjudged = false;
    CNodeGridModel model{NodeGridSource{config, criterion, low, high, flags, unjudged}};
};

TEST_F(NodeGrid, CaptionsFollowTheChannelCounts) {
    config.x_channel_valid = 20;
    config.y_channel_valid = 30;
    model.Rebuild();
    ASSERT_EQ(model.columnCount(), 21);
    ASSERT_EQ(model.rowCount(), 30);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), " X 0");
    EXPECT_EQ(model.headerData(20, Qt::Horizontal, Qt::DisplayRole).toString(), " X19");
    EXPECT_EQ(model.CellText(0, 0), "Y 0");
    EXPECT_EQ(model.CellText(29, 0), "Y29");
    EXPECT_EQ(model.CellText(29, 20), "");

    config.x_channel_valid = 0;
    model.Rebuild();
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.CellText(5, 0), "Y 5");
}

TEST_F(NodeGrid, CellsShowTheDisplayRule) {
    nodes[0][0] = 523;
    nodes[1][0] = 65535;
    nodes[3][0] = 777;             // X 3 is not displayed
    config.test_va_area_y[1] = 0;  // row 1 displayed but untested
    model.DisplayNodeValues(nodes);
    EXPECT_EQ(model.CellText(0, 1), "  523");
    EXPECT_EQ(model.CellText(0, 2), "65535");
    EXPECT_EQ(model.CellText(0, 4), "    0");
    EXPECT_EQ(model.CellText(1, 1), "");
    EXPECT_EQ(model.CellText(2, 4), "    0");
}

TEST_F(NodeGrid, DisplayingReportsTheWholeGridOnce) {
    int changes = 0;
    QModelIndex first;
    QModelIndex last;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) {
                         ++changes;
                         first = a;
                         last = b;
                     });
    model.DisplayNodeValues(nodes);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(first, model.index(0, 1));
    EXPECT_EQ(last, model.index(2, 4));
}

// After the first values, only what changed is notified (and so repainted): nothing for the
// same values or marks again, the one changed node, the pin fault's column once its flags
// come, every filled cell when cleared.
TEST_F(NodeGrid, NotifiesOnlyTheCellsThatChanged) {
    std::vector<std::pair<QModelIndex, QModelIndex>> changes;
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& a, const QModelIndex& b) { changes.emplace_back(a, b); });
    model.DisplayNodeValues(nodes);
    using Range = std::pair<std::pair<int, int>, std::pair<int, int>>;
    const struct {
        const char* name;
        std::function<void()> step;
        std::optional<Range> notified;
    } cases[] = {
        {"sameValuesAgain", [&] { model.DisplayNodeValues(nodes); }, std::nullopt},
        {"oneNodeChanged",
         [&] {
             nodes[1][0] = 600;
             model.DisplayNodeValues(nodes);
         },
         Range{{0, 2}, {0, 2}}},
        {"pinFaultColumnMarked",
         [&] {
             flags.pinFaultX = 2;
             model.RefreshMarks();
         },
         Range{{0, 2}, {1, 2}}},
        {"marksAsBefore", [&] { model.RefreshMarks(); }, std::nullopt},
        {"cleared", [&] { model.ClearValues(); }, Range{{0, 1}, {2, 4}}},
        {"clearedAgain", [&] { model.ClearValues(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        changes.clear();
        c.step();
        if (!c.notified) {
            EXPECT_TRUE(changes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(changes.size(), 1u) << c.name;
        const auto& [first, last] = *c.notified;
        EXPECT_EQ(changes[0].first, model.index(first.first, first.second)) << c.name;
        EXPECT_EQ(changes[0].second, model.index(last.first, last.second)) << c.name;
    }
}

// The view paints a cell itself: its mark's fill, its text, the grid's line on its right and
// bottom edge, and the selection's fill on a selected row; an empty cell is only filled. The
// fill is the mark's whatever the view's background, white (which the view leaves to the
// background) or not, and the background beyond the last row and column has no lines. Rows
// of unequal heights, which the view leaves to the table view and the delegate, look the same.
TEST_F(NodeGrid, ViewPaintsFillTextAndGridLines) {
    nodes[0][0] = 99;
    model.DisplayNodeValues(nodes);
    for (const bool unequalRows : {false, true}) {
        for (const QColor& base : {QColor(Qt::white), QColor(236, 236, 236)}) {
            const std::string background =
                base.name().toStdString() + (unequalRows ? " with unequal rows" : "");
            CNodeGridView view;
            view.setModel(&model);
            view.setItemDelegate(new CNodeGridDelegate(&view));
            view.setShowGrid(false);
            view.verticalHeader()->hide();
            const QColor selection(204, 232, 255);
            QPalette colours = view.palette();
            colours.setColor(QPalette::Highlight, selection);
            colours.setColor(QPalette::Base, base);
            view.setPalette(colours);
            for (int column = 0; column < model.columnCount(); ++column) {
                view.setColumnWidth(column, 59);
            }
            if (unequalRows) {
                view.setRowHeight(0, view.rowHeight(1) + 6);
            }
            view.resize(400, 200);
            view.selectRow(1);
            const QImage image = view.viewport()->grab().toImage();
            QStyleOptionViewItem option;
            option.initFrom(&view);
            const QColor line = QColor::fromRgba(static_cast<QRgb>(
                view.style()->styleHint(QStyle::SH_Table_GridLineColor, &option, &view)));
            ASSERT_NE(line, QColor(Qt::white));
            const auto cell = [&](int row, int column) {
                return view.visualRect(model.index(row, column));
            };
            // Pixels of the cell's own area, the grid's lines left out, not of the given colour.
            const auto otherPixels = [&](QRect area, const QColor& colour) {
                int count = 0;
                for (int y = area.top(); y < area.bottom(); ++y) {
                    for (int x = area.left(); x < area.right(); ++x) {
                        count += image.pixelColor(x, y) != colour ? 1 : 0;
                    }
                }
                return count;
            };
            const struct {
                const char* name;
                int row;
                int column;
                QColor fill;
                bool text;
            } cases[] = {
                {"lowNodeRedWithItsValue", 0, 1, FillOf(kRed), true},
                {"plainNodeWhiteWithItsValue", 0, 2, Qt::white, true},
                {"selectedRowHighlighted", 1, 2, selection, true},
                {"untestedCellOnlyFilled", 2, 1, Qt::white, false},
                {"captionWhiteWithItsText", 2, 0, Qt::white, true},
            };
            for (const auto& c : cases) {
                const QRect area = cell(c.row, c.column);
                EXPECT_EQ(image.pixelColor(area.topLeft()), c.fill)
                    << c.name << " on " << background;
                EXPECT_EQ(otherPixels(area, c.fill) > 0, c.text) << c.name << " on " << background;
                EXPECT_EQ(image.pixelColor(area.right(), area.center().y()), line)
                    << c.name << " on " << background;
                EXPECT_EQ(image.pixelColor(area.center().x(), area.bottom()), line)
                    << c.name << " on " << background;
            }
            const QRect last = cell(model.rowCount() - 1, model.columnCount() - 1);
            const QRect beyond(last.right() + 1, 0, image.width() - last.right() - 1,
                               image.height());
            EXPECT_EQ(otherPixels(beyond.adjusted(0, 0, 1, 1), base), 0) << background;
            EXPECT_EQ(otherPixels(QRect(0, last.bottom() + 1, image.width() + 1,
                                        image.height() - last.bottom()),
                                  base),
                      0)
                << background;
        }
    }
}

// The view's own drawing matches the style's (which draws the grid's lines from the view): the
// same fills and lines, and each text's ink within a pixel of where the style puts it; a text
// too wide for its column is elided as the style elides it. Also on a view scrolled by a few
// pixels, and when only a part of the view is repainted.
TEST_F(NodeGrid, ViewDrawsWhatTheStyleDraws) {
    nodes[0][0] = 99;
    nodes[2][1] = 12345;
    nodes[1][1] = 12345;
    model.DisplayNodeValues(nodes);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    for (const int scrolled : {0, 7}) {
        QRect cells[3][5];
        const auto render = [&](QTableView& view, bool byStyle) {
            view.setModel(&model);
            if (byStyle) {
                view.setItemDelegate(new QStyledItemDelegate(&view));
            } else {
                view.setItemDelegate(new CNodeGridDelegate(&view));
            }
            view.setShowGrid(byStyle);
            view.verticalHeader()->hide();
            view.verticalHeader()->setDefaultSectionSize(15);
            view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
            view.setFont(font);
            for (int column = 0; column < model.columnCount(); ++column) {
                view.setColumnWidth(column, 59);
            }
            // Too narrow for 12345.
            view.setColumnWidth(2, 30);
            view.resize(400, 60);
            view.selectRow(1);
            // Laid out, so that it can scroll; the focus frame is the style's in both.
            view.setFocusPolicy(Qt::NoFocus);
            view.show();
            QApplication::processEvents();
            view.verticalScrollBar()->setValue(scrolled);
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 5 && byStyle; ++column) {
                    cells[row][column] = view.visualRect(model.index(row, column));
                }
            }
            return view.viewport()->grab().toImage();
        };
        QTableView styleView;
        CNodeGridView ownView;
        const QImage style = render(styleView, true);
        const QImage own = render(ownView, false);
        ASSERT_EQ(style.size(), own.size());
        ASSERT_EQ(ownView.verticalScrollBar()->value(), scrolled);
        // The box of the pixels that differ from the cell's fill.
        const auto ink = [](const QImage& image, QRect cell) {
            QRect box;
            cell &= image.rect();
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                for (int x = cell.left(); x <= cell.right(); ++x) {
                    if (image.pixel(x, y) != image.pixel(cell.topLeft())) {
                        box |= QRect(x, y, 1, 1);
                    }
                }
            }
            return box;
        };
        QImage outsideInk[] = {style, own};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 5; ++column) {
                const QRect cell = cells[row][column];
                const QRect styleInk = ink(style, cell);
                const QRect ownInk = ink(own, cell);
                const std::string at = std::to_string(row) + "," + std::to_string(column) +
                                       " scrolled by " + std::to_string(scrolled);
                EXPECT_EQ(styleInk.isEmpty(), ownInk.isEmpty()) << at;
                EXPECT_LE(std::abs(styleInk.left() - ownInk.left()), 1) << at;
                EXPECT_LE(std::abs(styleInk.right() - ownInk.right()), 1) << at;
                EXPECT_LE(std::abs(styleInk.top() - ownInk.top()), 1) << at;
                EXPECT_LE(std::abs(styleInk.bottom() - ownInk.bottom()), 1) << at;
                for (QImage& image : outsideInk) {
                    for (int y = cell.top(); y <= cell.bottom(); ++y) {
                        for (int x = cell.left(); x <= cell.right(); ++x) {
                            if ((styleInk | ownInk).adjusted(-1, -1, 1, 1).contains(x, y) &&
                                image.rect().contains(x, y)) {
                                image.setPixel(x, y, 0);
                            }
                        }
                    }
                }
            }
        }
        EXPECT_EQ(outsideInk[0], outsideInk[1]) << "scrolled by " << scrolled;

        // A part that starts and ends inside cells, repainted alone, as in the whole.
        const QRect part(40, 9, 120, 24);
        QImage partial(own.size(), own.format());
        partial.fill(Qt::magenta);
        ownView.viewport()->render(&partial, part.topLeft(), QRegion(part));
        EXPECT_EQ(partial.copy(part), own.copy(part)) << "scrolled by " << scrolled;
    }
}

TEST_F(NodeGrid, ColoursFollowLimitsAndPinFaults) {
    nodes[0][0] = 99;    // below the visible-area limit
    nodes[1][1] = 1001;  // above it
    nodes[2][0] = 100;   // on the limit
    model.DisplayNodeValues(nodes);
    // Node (3, 2) is a key shown as "    0" because X 3 is not displayed: red against 50.
    const struct {
        const char* name;
        uint8_t pinFaultX;
        uint8_t pinFaultY;
        int row;
        int column;
        QColor colour;
    } cases[] = {
        {"lowNodeRed", 0, 0, 0, 1, kRed},
        {"highNodeRed", 0, 0, 1, 2, kRed},
        {"limitValueBlack", 0, 0, 0, 3, kBlack},
        {"hiddenKeyShownAsZeroRed", 0, 0, 2, 4, kRed},
        {"untestedBlack", 0, 0, 2, 1, kBlack},
        {"captionBlack", 6, 0, 0, 0, kBlack},
        {"faultColumnBlue", 2, 0, 0, 2, kBlue},
        {"faultColumnOverRed", 2, 0, 1, 2, kBlue},
        {"faultColumnLeavesUntestedBlack", 1, 0, 2, 1, kBlack},
        {"noFaultRowForY0", 2, 0, 0, 1, kRed},
        {"faultRowBlue", 0, 2, 1, 3, kBlue},
        {"faultRowOverRed", 0, 1, 0, 1, kBlue},
    };
    for (const auto& c : cases) {
        flags.pinFaultX = c.pinFaultX;
        flags.pinFaultY = c.pinFaultY;
        EXPECT_EQ(model.data(model.index(c.row, c.column), Qt::ForegroundRole).value<QColor>(),
                  c.colour)
            << c.name;
        EXPECT_EQ(model.data(model.index(c.row, c.column), Qt::BackgroundRole).value<QColor>(),
                  FillOf(c.colour))
            << c.name;
    }
}

// Selecting a row must not paint its failed nodes in the selection's text colour.
TEST_F(NodeGrid, SelectionKeepsTheColours) {
    struct Delegate : CNodeGridDelegate {
        using CNodeGridDelegate::initStyleOption;
    } delegate;
    nodes[0][0] = 99;
    model.DisplayNodeValues(nodes);
    flags.pinFaultX = 3;
    const struct {
        int column;
        QColor colour;
    } cases[] = {{1, kRed}, {2, kBlack}, {3, kBlue}};
    for (const auto& c : cases) {
        QStyleOptionViewItem option;
        option.state |= QStyle::State_Selected;
        delegate.initStyleOption(&option, model.index(0, c.column));
        EXPECT_EQ(option.palette.color(QPalette::HighlightedText), c.colour) << c.column;
    }
}

TEST_F(NodeGrid, ColoursFollowTheCriterionAtPaintTime) {
    model.DisplayNodeValues(nodes);
    const QModelIndex node = model.index(0, 1);
    EXPECT_EQ(model.CellColour(0, 1), kBlack);
    config.rawdata_va_min = 600;
    EXPECT_EQ(model.data(node, Qt::ForegroundRole).value<QColor>(), kRed);
    // By sample deviation the per-node limits apply: 0..0 until a sample is in use.
    config.rawdata_va_min = 100;
    criterion = 1;
    EXPECT_EQ(model.data(node, Qt::ForegroundRole).value<QColor>(), kRed);
    low[0][0] = 400;
    high[0][0] = 600;
    EXPECT_EQ(model.data(node, Qt::ForegroundRole).value<QColor>(), kBlack);
}

// A sample's values are judged by nothing: by sample deviation before any sample is in use
// (0~0) no cell turns red, while a pin fault still shows.
TEST_F(NodeGrid, SampleValuesAreNotMarkedOutOfLimits) {
    criterion = 1;
    unjudged = true;
    model.DisplayNodeValues(nodes);
    EXPECT_EQ(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), kBlack);
    EXPECT_EQ(model.data(model.index(2, 4), Qt::ForegroundRole).value<QColor>(), kBlack);
    flags.pinFaultX = 2;
    EXPECT_EQ(model.data(model.index(0, 2), Qt::ForegroundRole).value<QColor>(), kBlue);
    unjudged = false;
    EXPECT_EQ(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), kRed);
}

}  // namespace
