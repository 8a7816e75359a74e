/*
 * Builds the sample organiser dialog from Qt widgets placed at fixed template units, and
 * implements SampleOrganiserForm. Through that interface the SampleOrganiser reads the fields and
 * the chosen method, enables controls and asks for the list to be redrawn. The list is a
 * QTableView over ListModel, which reads rows straight from the organiser and keeps no copy, so
 * ShowRows resets the model. Buttons, the select-all box and the radios call organiser methods.
 * Controls and the model must exist before the organiser is created and initialised, because
 * initialisation drives the form.
 */
#include "samples/CArrangeSample.h"

#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTableView>
#include <QTimer>

#include "station/Station.h"
#include "uikit/CDialogPrompter.h"
#include "uikit/QtText.h"

namespace {

// Dialog units of the template to pixels.
constexpr int kPixelsPerUnit = 2;
// The room a list cell's text leaves for the cell's margins and grid line, in pixels.
constexpr int kCellPadding = 10;
// The lower bound of the row-font shrinking loop in BuildControls.
constexpr double kSmallestPointSize = 6.0;

// Example: (7, 7, 332, 157) becomes (14, 14, 664, 314) pixels.
QRect UnitRect(int x, int y, int width, int height) {
    return {x * kPixelsPerUnit, y * kPixelsPerUnit, width * kPixelsPerUnit,
            height * kPixelsPerUnit};
}

// For example, "list" and 1057 give "list1057".
QString Name(const char* kind, int id) {
    return QString::fromLatin1(kind) + QString::number(id);
}

}  // namespace

// The list view's rows as the organiser holds them: black on cyan, centred, the check box in
// the first column.
class CArrangeSample::ListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Null before the constructor sets it and after the destructor clears it. Every override
    // checks it, so the view sees an empty table then.
    SampleOrganiser* organiser = nullptr;

    // A reset with nothing between makes attached views re-query every row and column from the
    // organiser.
    void Refresh() {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override {
        // A table model has no children, so a valid parent gets no rows.
        return parent.isValid() || organiser == nullptr
                   ? 0
                   : static_cast<int>(organiser->Rows().size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(kOrganiserColumns);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || organiser == nullptr) {
            return {};
        }
        // at() throws if the organiser's rows shrank without a Refresh following.
        const OrganiserRow& row = organiser->Rows().at(static_cast<size_t>(index.row()));
        switch (role) {
            case Qt::DisplayRole:
                return FromUtf8(row.texts.at(static_cast<size_t>(index.column())));
            case Qt::CheckStateRole:
                if (index.column() == 0) {
                    return row.checked ? Qt::Checked : Qt::Unchecked;
                }
                return {};
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(Qt::AlignCenter);
            case Qt::BackgroundRole:
                return QColor(0, 255, 255);
            case Qt::ForegroundRole:
                return QColor(0, 0, 0);
            default:
                return {};
        }
    }

    // Clicking a checkable cell reaches here even with edit triggers off. Only column 0's check
    // state is accepted.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole ||
            organiser == nullptr) {
            return false;
        }
        // The organiser holds the checked flag. dataChanged repaints just this cell.
        organiser->SetRowChecked(static_cast<size_t>(index.row()),
                                 static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = QAbstractTableModel::flags(index);
        if (index.isValid() && index.column() == 0) {
            flags |= Qt::ItemIsUserCheckable;
        }
        return flags;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 ||
            section >= static_cast<int>(kOrganiserColumns)) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            return FromUtf8(kOrganiserHeadings[static_cast<size_t>(section)]);
        }
        if (role == Qt::TextAlignmentRole) {
            return QVariant::fromValue(Qt::AlignCenter);
        }
        return {};
    }
};

CArrangeSample::CArrangeSample(Station& station, QWidget* parent, Prompter* prompter)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("整理样本"));
    setModal(false);
    // Fixed at 812 x 488 pixels.
    setFixedSize(406 * kPixelsPerUnit, 244 * kPixelsPerUnit);
    // Without a prompter, one is made over this dialog. ownPrompter_ is declared before
    // organiser_, so it is destroyed after the organiser that uses it.
    if (prompter == nullptr) {
        ownPrompter_ = std::make_unique<CDialogPrompter>(this);
        prompter = ownPrompter_.get();
    }
    BuildControls();
    // The conversion to the private base is reachable only inside the class, hence this local
    // reference.
    SampleOrganiserForm& form = *this;
    organiser_ = std::make_unique<SampleOrganiser>(station, form, *prompter);
    // Set before Initialise, so rows shown during initialisation are visible.
    model_->organiser = organiser_.get();
    organiser_->Initialise();
}

CArrangeSample::~CArrangeSample() {
    model_->organiser = nullptr;
}

void CArrangeSample::BuildControls() {
    // The group box first, so the controls placed over it stay on top.
    auto* group = new QGroupBox(QStringLiteral("设置测试标准"), this);
    group->setObjectName(Name("group", organiserids::kGroupStandard));
    group->setGeometry(UnitRect(7, 186, 268, 51));
    controls_[organiserids::kGroupStandard] = group;

    list_ = new QTableView(this);
    list_->setObjectName(Name("list", organiserids::kList));
    list_->setGeometry(UnitRect(7, 7, 332, 157));
    // Parented to the view, so Qt deletes it with the view.
    model_ = new ListModel(list_);
    list_->setModel(model_);
    list_->setShowGrid(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    for (size_t column = 0; column < kOrganiserColumns; ++column) {
        list_->setColumnWidth(static_cast<int>(column), kOrganiserColumnWidths[column]);
    }
    // A sample's ten-digit time must fit its 75-pixel column in whatever font the platform
    // gives, so the rows' font shrinks until it does.
    QFont rowFont = list_->font();
    // Steps down by 0.5 pt while ten zeros plus padding are wider than column 1 and the size stays
    // above 6 pt. If zeros take 70 px, 70 + 10 > 75, so the font shrinks. A font sized in pixels
    // reports -1 and is left as is.
    while (QFontMetrics(rowFont).horizontalAdvance(QStringLiteral("0000000000")) + kCellPadding >
               kOrganiserColumnWidths[1] &&
           rowFont.pointSizeF() > kSmallestPointSize) {
        rowFont.setPointSizeF(rowFont.pointSizeF() - 0.5);
    }
    list_->setFont(rowFont);
    controls_[organiserids::kList] = list_;

    // Member-function pointers let one loop wire all six buttons. Each lambda dereferences
    // organiser_ only when clicked.
    const struct {
        int id;
        const char* caption;
        int y;
        void (SampleOrganiser::*action)();
    } buttons[] = {
        {organiserids::kButtonAcquire, "获取一个样本", 15, &SampleOrganiser::Acquire},
        {organiserids::kButtonAverage, "生成平均样本", 48, &SampleOrganiser::Average},
        {organiserids::kButtonClear, "清空列表", 81, &SampleOrganiser::Clear},
        {organiserids::kButtonUse, "使用选中样本", 114, &SampleOrganiser::UseChecked},
        {organiserids::kButtonImport, "导入样本文件", 166, &SampleOrganiser::Import},
        {organiserids::kButtonExport, "导出样本文件", 198, &SampleOrganiser::Export},
    };
    for (const auto& entry : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(entry.caption), this);
        button->setObjectName(Name("button", entry.id));
        button->setGeometry(UnitRect(345, entry.y, 54, 24));
        // Enter must not start an acquisition or clear the list.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                [this, action = entry.action] { ((*organiser_).*action)(); });
        controls_[entry.id] = button;
    }

    selectAll_ = new QCheckBox(QStringLiteral("全选"), this);
    selectAll_->setObjectName(Name("check", organiserids::kSelectAll));
    selectAll_->setGeometry(UnitRect(7, 167, 47, 12));
    // clicked fires on user activation, not on setChecked, so the organiser changing the box from
    // code does not call back into it.
    connect(selectAll_, &QCheckBox::clicked, this,
            [this](bool checked) { organiser_->SelectAll(checked); });
    controls_[organiserids::kSelectAll] = selectAll_;

    // Exclusive by default. The ids given below are the method numbers ChooseMethod receives: 0
    // for the first entry, 1 for the second.
    methods_ = new QButtonGroup(this);
    const struct {
        int id;
        const char* caption;
        int y;
    } radios[] = {
        {organiserids::kRadioAbsolute, "绝对偏差", 201},
        {organiserids::kRadioPercentage, "偏差百分比", 218},
    };
    for (int method = 0; method < 2; ++method) {
        const auto& entry = radios[method];
        auto* radio = new QRadioButton(QString::fromUtf8(entry.caption), this);
        radio->setObjectName(Name("radio", entry.id));
        radio->setGeometry(UnitRect(14, entry.y, 60, 9));
        methods_->addButton(radio, method);
        connect(radio, &QRadioButton::clicked, this,
                [this, method] { organiser_->ChooseMethod(method); });
        controls_[entry.id] = radio;
    }

    const struct {
        int id;
        const char* caption;
        int x;
        int y;
        int width;
    } labels[] = {
        {1072, "偏差下限= -", 81, 201, 43}, {1073, "偏差上限=", 178, 201, 43},
        {1074, "偏差下限= -", 81, 218, 43}, {1075, "%", 158, 218, 14},
        {1076, "偏差上限=", 178, 218, 43},  {1077, "%", 256, 218, 14},
    };
    // Kept in controls_ so EnableControl can reach them by ID.
    for (const auto& entry : labels) {
        auto* label = new QLabel(QString::fromUtf8(entry.caption), this);
        label->setObjectName(Name("label", entry.id));
        label->setGeometry(UnitRect(entry.x, entry.y, entry.width, 9));
        controls_[entry.id] = label;
    }

    const struct {
        int id;
        int x;
        int y;
    } fields[] = {
        {organiserids::kFieldAbsoluteNegative, 126, 199},
        {organiserids::kFieldAbsolutePositive, 224, 199},
        {organiserids::kFieldRelativeNegative, 126, 216},
        {organiserids::kFieldRelativePositive, 224, 216},
    };
    // One validator serves all four fields. [0-9]* accepts only digits or empty text, so no sign
    // or decimal point can be typed; the lower-bound labels carry the minus.
    const auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    for (const auto& entry : fields) {
        auto* field = new QLineEdit(this);
        field->setObjectName(Name("field", entry.id));
        field->setGeometry(UnitRect(entry.x, entry.y, 29, 12));
        field->setValidator(digits);
        // fields_ gives typed access for reading and writing text; controls_ gives generic access
        // for enabling.
        fields_[entry.id] = field;
        controls_[entry.id] = field;
    }
}

QWidget* CArrangeSample::Control(int controlId) const {
    const auto it = controls_.find(controlId);
    return it == controls_.end() ? nullptr : it->second;
}

// The organiser's closing runs before QDialog::reject hides the window. The dialog is not deleted,
// so the list survives.
void CArrangeSample::reject() {
    organiser_->Close();
    QDialog::reject();
}

void CArrangeSample::keyPressEvent(QKeyEvent* event) {
    // Swallowed here, so QDialog's own Enter handling never runs. Escape and other keys still
    // reach the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::string CArrangeSample::FieldText(int fieldId) const {
    // at() throws for an ID that is not one of the four fields. The text goes out as UTF-8 bytes.
    const QByteArray text = fields_.at(fieldId)->text().toUtf8();
    return {text.constData(), static_cast<size_t>(text.size())};
}

void CArrangeSample::SetFieldText(int fieldId, const std::string& text) {
    fields_.at(fieldId)->setText(FromUtf8(text));
}

int CArrangeSample::CheckedMethod() const {
    // -1 when no radio is checked.
    return methods_->checkedId();
}

void CArrangeSample::CheckMethod(int method) {
    // An ID with no button, such as -1, falls through and leaves both radios unchecked.
    if (QAbstractButton* button = methods_->button(method)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group never unchecks its last button by itself.
    methods_->setExclusive(false);
    for (QAbstractButton* button : methods_->buttons()) {
        button->setChecked(false);
    }
    methods_->setExclusive(true);
}

void CArrangeSample::EnableControl(int controlId, bool enabled) {
    // An unknown ID is ignored.
    if (QWidget* control = Control(controlId)) {
        control->setEnabled(enabled);
    }
}

void CArrangeSample::SetSelectAllCaption(std::string_view caption) {
    selectAll_->setText(FromUtf8(caption));
}

void CArrangeSample::ShowRows() {
    model_->Refresh();
}

// The window is created once. A hidden one is reshown through the organiser before it appears. The
// move maps the window's centre onto the parent's: a parent centre of (800, 450) and a window
// centre of (406, 244) put the top-left at (394, 206). Show, raise and activate bring it forward
// even if it is already visible.
void ShowArrangeSample(std::unique_ptr<CArrangeSample>& window, Station& station, QWidget* parent) {
    if (!window) {
        window = std::make_unique<CArrangeSample>(station, parent);
    } else if (window->isHidden()) {
        window->Organiser().Reshow();
    }
    if (parent != nullptr) {
        window->move(parent->frameGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
}
