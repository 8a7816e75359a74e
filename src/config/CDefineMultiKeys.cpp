/*
 * Lets the operator tick the nodes of a square multi-key grid, with every widget placed by hand at
 * fixed pixel positions. A MultiKeySession over the shared working record holds the ticks. After
 * every change the grid is redrawn from it by ShowItems, so a tick the session refuses is undone.
 * Only the close box runs the session's Close; Enter, Return and Escape reject the window without
 * it.
 */
#include "config/CDefineMultiKeys.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <algorithm>

#include "config/CCheckGrid.h"
#include "config/ConfigurationSession.h"
#include "uikit/CDialogPrompter.h"

namespace {

constexpr int kMargin = 12;
constexpr int kRowLabelWidth = 56;
constexpr int kColumnLabelHeight = 20;

QString Name(const char* kind, int id) {
    return QString::fromLatin1(kind) + QString::number(id);
}

}  // namespace

CDefineMultiKeys::CDefineMultiKeys(WorkingConfig& working, QWidget* parent, Prompter* prompter)
    : QDialog(parent),
      ownPrompter_(prompter == nullptr ? std::make_unique<CDialogPrompter>(this) : nullptr),
      session_(working, prompter == nullptr ? *ownPrompter_ : *prompter) {
    setWindowTitle(QStringLiteral("定义多行按键"));
    constexpr int side = static_cast<int>(MultiKeySession::kSide);

    auto* instruction =
        new QLabel(QStringLiteral("请在下面有效区域打勾，选择按键所在的节点："), this);
    instruction->setObjectName(Name("label", configids::kMultiKeyInstruction));
    instruction->adjustSize();
    instruction->move(kMargin, kMargin);

    grid_ = new QListWidget(this);
    grid_->setObjectName(Name("grid", configids::kMultiKeyGrid));
    // The session is opened before the items are made, because their count and initial ticks come
    // from it.
    session_.Open();
    for (size_t i = 0; i < session_.ItemCount(); ++i) {
        // Items carry no text; their check state alone shows each node.
        auto* item = new QListWidgetItem(grid_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    }
    ShowItems();
    // Connected after the first ShowItems, so the initial ticks are not sent back to the session.
    connect(grid_, &QListWidget::itemChanged, this, &CDefineMultiKeys::OnItemChanged);
    const int cellHeight = CheckGridCellHeight(*grid_);
    // A side × side grid of cells kCellWidth wide and as tall as the list's check cell.
    ArrangeCheckGrid(*grid_, QSize(kCellWidth, cellHeight), side, side);
    const int gridX = kMargin + kRowLabelWidth;
    // The grid starts 8 pixels below the instruction plus the strip kept for column labels.
    const int gridY = instruction->geometry().bottom() + 8 + kColumnLabelHeight;
    grid_->move(gridX, gridY);
    // Labels are offset by the frame width so they line up with the cells inside the list's frame.
    const int frame = grid_->frameWidth();

    const auto columnLabels = session_.ColumnLabels();
    const auto rowLabels = session_.RowLabels();
    for (int i = 0; i < side; ++i) {
        auto* column = new QLabel(this);
        column->setObjectName(Name("label", configids::kMultiKeyFirstColumnLabel + i));
        column->setGeometry(gridX + frame + i * kCellWidth, gridY - kColumnLabelHeight, kCellWidth,
                            kColumnLabelHeight);
        column->setText(QString::fromUtf8(columnLabels[static_cast<size_t>(i)]));
        // Columns or rows without a label get no visible label.
        column->setVisible(!columnLabels[static_cast<size_t>(i)].empty());

        auto* row = new QLabel(this);
        row->setObjectName(Name("label", configids::kMultiKeyFirstRowLabel + i));
        row->setGeometry(kMargin, gridY + frame + i * cellHeight, kRowLabelWidth - 4, cellHeight);
        row->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->setText(QString::fromUtf8(rowLabels[static_cast<size_t>(i)]));
        row->setVisible(!rowLabels[static_cast<size_t>(i)].empty());
    }

    // The window fits the wider of the instruction and the grid, with the margin on the right and
    // bottom.
    setFixedSize(std::max(instruction->geometry().right(), grid_->geometry().right()) + kMargin,
                 grid_->geometry().bottom() + kMargin);
}

CDefineMultiKeys::~CDefineMultiKeys() = default;

void CDefineMultiKeys::ShowItems() {
    // Blocked so that setting each item does not re-enter OnItemChanged and the session.
    const QSignalBlocker blocker(grid_);
    for (int i = 0; i < grid_->count(); ++i) {
        grid_->item(i)->setCheckState(session_.ItemChecked(static_cast<size_t>(i)) ? Qt::Checked
                                                                                   : Qt::Unchecked);
    }
}

void CDefineMultiKeys::OnItemChanged(QListWidgetItem* item) {
    // An item not found in the grid gives row −1 and is ignored.
    const int row = grid_->row(item);
    if (row < 0) {
        return;
    }
    session_.SetItemChecked(static_cast<size_t>(row), item->checkState() == Qt::Checked);
    // A refused tick is unchecked again by the session; the grid follows it.
    ShowItems();
}

void CDefineMultiKeys::closeEvent(QCloseEvent* event) {
    // A false Close keeps the window open.
    if (session_.Close()) {
        event->accept();
        done(QDialog::Accepted);
    } else {
        event->ignore();
    }
}

void CDefineMultiKeys::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // All three keys end the window as rejected, without the session's Close.
            done(QDialog::Rejected);
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}
