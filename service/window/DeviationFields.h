#pragma once

#include <cstdint>
#include <string>

class QComboBox;
class QFormLayout;
class QSpinBox;
class QWidget;

// The standard of deviation from a sample as the station service takes it: the method ("abs" or
// "pct"), minus and plus, each held within the service's bounds for the method chosen. The
// controls are named "method", "minus" and "plus".
class DeviationFields {
public:
    // Adds the three rows to form, the controls parent's children. The method's control calls
    // this back: a member of parent, it lives as long as they do.
    DeviationFields(QWidget* parent, QFormLayout* form);
    DeviationFields(const DeviationFields&) = delete;
    DeviationFields& operator=(const DeviationFields&) = delete;

    void SetEnabled(bool enabled);
    std::string Method() const;
    int64_t Minus() const;
    int64_t Plus() const;

private:
    // The bounds and units follow the method.
    void FollowMethod();

    QComboBox* method_ = nullptr;
    QSpinBox* minus_ = nullptr;
    QSpinBox* plus_ = nullptr;
};
