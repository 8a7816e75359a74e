/*
 * Shows the service's sample list in a three-column table and turns button presses into signals:
 * refresh, acquire, average of the selected rows, and use of one selected row with the deviation
 * fields. The owner drives the dialog through ShowSamples, ShowAnswer and ShowBlocked. Selections
 * are read back as names from column 0, so a row is known by its name and not by its position. How
 * many rows are selected is checked here; a wrong count writes a red message into answer_ instead
 * of emitting. Every action button goes into actions_, so ShowBlocked can grey them all together.
 */
#include "service/window/CSampleRequestDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "uikit/QtText.h"

CSampleRequestDlg::CSampleRequestDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("整理样本"));
    auto* layout = new QVBoxLayout(this);

    // Rows are filled only by ShowSamples. Editing is off, so the name cell always holds what the
    // service sent, which SelectedNames reads back.
    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName(QStringLiteral("samples"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("样本"), QStringLiteral("字节"), QStringLiteral("修改时间（UTC）")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table_->setMinimumSize(560, 300);
    layout->addWidget(table_, 1);
    total_ = new QLabel(this);
    total_->setObjectName(QStringLiteral("total"));
    layout->addWidget(total_);

    // Every button made through action lands in actions_, including use below. The close button is
    // made elsewhere, so it stays usable while actions are blocked.
    const auto action = [this](const QString& text, const QString& name) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        // Enter in the list must not send a request.
        button->setAutoDefault(false);
        actions_.push_back(button);
        return button;
    };
    auto* row = new QHBoxLayout;
    QPushButton* refresh = action(QStringLiteral("刷新"), QStringLiteral("refresh"));
    QPushButton* acquire = action(QStringLiteral("获取一个样本"), QStringLiteral("acquire"));
    QPushButton* average = action(QStringLiteral("生成平均样本"), QStringLiteral("average"));
    row->addWidget(refresh);
    row->addWidget(acquire);
    row->addWidget(average);
    row->addStretch(1);
    layout->addLayout(row);
    connect(refresh, &QPushButton::clicked, this, &CSampleRequestDlg::RefreshAsked);
    connect(acquire, &QPushButton::clicked, this, &CSampleRequestDlg::AcquireAsked);
    connect(average, &QPushButton::clicked, this, &CSampleRequestDlg::OnAverage);

    auto* useBox = new QGroupBox(QStringLiteral("按所选样本判定"), this);
    auto* form = new QFormLayout(useBox);
    // The deviation rows are built inside the group box's own form, above the use button added
    // next.
    deviation_.emplace(useBox, form);
    QPushButton* use = action(QStringLiteral("使用样本"), QStringLiteral("use"));
    form->addRow(QString(), use);
    connect(use, &QPushButton::clicked, this, &CSampleRequestDlg::OnUse);
    layout->addWidget(useBox);

    answer_ = new QLabel(this);
    answer_->setObjectName(QStringLiteral("answer"));
    answer_->setWordWrap(true);
    answer_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(answer_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    // Close also has autoDefault off, so Enter in the table does not trigger it either.
    close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSampleRequestDlg::reject);
    layout->addWidget(buttons);
}

void CSampleRequestDlg::ShowSamples(const SampleList& list) {
    // The selected names are collected before setRowCount and setItem replace the rows; each new
    // row whose name was selected is then selected again. Example: with a and c selected and a new
    // list b, c, a, rows 1 and 2 come back selected.
    const std::vector<std::string> selected = SelectedNames();
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(list.samples.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const SampleEntry& sample = list.samples[static_cast<size_t>(row)];
        auto* bytes = new QTableWidgetItem(QString::number(sample.bytes));
        bytes->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table_->setItem(row, 0, new QTableWidgetItem(FromUtf8(sample.name)));
        table_->setItem(row, 1, bytes);
        table_->setItem(row, 2, new QTableWidgetItem(FromUtf8(sample.timeUtc)));
        if (std::find(selected.begin(), selected.end(), sample.name) != selected.end()) {
            // Selecting column 0 with the Rows flag extends the selection across the whole row, as
            // SelectRows does for the mouse.
            table_->selectionModel()->select(
                table_->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // list.total may be larger than the number of rows sent. With 50 rows of 120, the label gives
    // both numbers; when all rows were sent, it gives only the total.
    const auto shown = static_cast<int64_t>(list.samples.size());
    total_->setText(list.total > shown
                        ? QStringLiteral("最新 %1 个，共 %2 个样本").arg(shown).arg(list.total)
                        : QStringLiteral("共 %1 个样本").arg(list.total));
}

void CSampleRequestDlg::ShowAnswer(const QString& text, bool refused) {
    Say(refused ? QStringLiteral("测试站拒绝：") + text : QStringLiteral("测试站：") + text,
        refused);
}

void CSampleRequestDlg::ShowBlocked(const QString& blocked) {
    for (QPushButton* button : actions_) {
        // An empty reason enables every action and clears the tooltips. Any text disables them all
        // and is shown as their tooltip.
        button->setEnabled(blocked.isEmpty());
        button->setToolTip(blocked);
    }
}

std::vector<std::string> CSampleRequestDlg::SelectedNames() const {
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    // In the list's order, whatever the order they were selected in.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<std::string> names;
    for (const QModelIndex& index : rows) {
        // Column 0's shown text is converted back to UTF-8. It is the name exactly as ShowSamples
        // set it, because cells cannot be edited.
        names.push_back(ToUtf8(table_->item(index.row(), 0)->text()));
    }
    return names;
}

void CSampleRequestDlg::Say(const QString& text, bool problem) {
    answer_->setText(text);
    // An empty stylesheet removes the red left by an earlier problem, so a plain answer after a
    // refusal shows in the normal colour.
    answer_->setStyleSheet(problem ? QStringLiteral("QLabel { color: rgb(160, 0, 0); }")
                                   : QString());
}

void CSampleRequestDlg::OnAverage() {
    const std::vector<std::string> names = SelectedNames();
    // The count is checked here, so AverageAsked is only emitted with kMinAveragedSamples to
    // kMaxAveragedSamples names. The message fills in both bounds and the number selected.
    if (names.size() < kMinAveragedSamples || names.size() > kMaxAveragedSamples) {
        Say(QStringLiteral("生成平均样本：请选择 %1 到 %2 个样本（已选 %3 个）")
                .arg(kMinAveragedSamples)
                .arg(kMaxAveragedSamples)
                .arg(names.size()),
            true);
        return;
    }
    emit AverageAsked(names);
}

void CSampleRequestDlg::OnUse() {
    const std::vector<std::string> names = SelectedNames();
    // Use needs exactly one row; none and several both give the same message.
    if (names.size() != 1) {
        Say(QStringLiteral("使用样本：请只选择一个样本"), true);
        return;
    }
    // The deviation values are read at the moment of the press, together with the single selected
    // name.
    emit UseAsked(
        UseSample{names.front(), deviation_->Method(), deviation_->Minus(), deviation_->Plus()});
}
