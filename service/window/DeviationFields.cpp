/*
 * Creates the method, minus and plus controls as children of parent and adds them as three rows of
 * the given form. The spin boxes' ranges and suffixes are kept in step with the chosen method. The
 * getters read the controls live, so callers always get what is on screen at the time of the call.
 */
#include "service/window/DeviationFields.h"

#include <QComboBox>
#include <QFormLayout>
#include <QSpinBox>
#include <limits>

namespace {

// The service's bounds of the standard: below the sample's value, above it, and in percent.
constexpr int kMaxAbsMinus = 20000;
constexpr int kMaxPercent = 100;

}  // namespace

DeviationFields::DeviationFields(QWidget* parent, QFormLayout* form) {
    method_ = new QComboBox(parent);
    method_->setObjectName(QStringLiteral("method"));
    method_->addItem(QStringLiteral("绝对值"), QStringLiteral("abs"));
    method_->addItem(QStringLiteral("百分比"), QStringLiteral("pct"));
    form->addRow(QStringLiteral("偏差方式："), method_);
    minus_ = new QSpinBox(parent);
    minus_->setObjectName(QStringLiteral("minus"));
    form->addRow(QStringLiteral("下偏差："), minus_);
    plus_ = new QSpinBox(parent);
    plus_->setObjectName(QStringLiteral("plus"));
    form->addRow(QStringLiteral("上偏差："), plus_);
    // The connection's context object is method_, so it ends when the combo box is destroyed. The
    // direct call then sets bounds for the first item, "abs".
    QObject::connect(method_, &QComboBox::currentIndexChanged, method_, [this] { FollowMethod(); });
    FollowMethod();
}

void DeviationFields::SetEnabled(bool enabled) {
    method_->setEnabled(enabled);
    minus_->setEnabled(enabled);
    plus_->setEnabled(enabled);
}

std::string DeviationFields::Method() const {
    return method_->currentData().toString().toStdString();
}

int64_t DeviationFields::Minus() const {
    return minus_->value();
}

int64_t DeviationFields::Plus() const {
    return plus_->value();
}

void DeviationFields::FollowMethod() {
    const bool percent = Method() == "pct";
    minus_->setRange(0, percent ? kMaxPercent : kMaxAbsMinus);
    // For abs, plus is bounded only by int's maximum while minus stops at kMaxAbsMinus. Switching
    // to pct lets setRange clamp any larger value down to kMaxPercent.
    plus_->setRange(0, percent ? kMaxPercent : std::numeric_limits<int>::max());
    minus_->setSuffix(percent ? QStringLiteral(" %") : QString());
    plus_->setSuffix(percent ? QStringLiteral(" %") : QString());
}
