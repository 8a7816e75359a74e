#pragma once

#include <QDialog>
#include <optional>

#include "service/protocol/Messages.h"
#include "service/window/DeviationFields.h"

class QLabel;
class QLineEdit;

// 测试配置 in the station service's client window: the configuration file to judge by and,
// optionally, a sample with the standard of deviation from it, read here and handed to the
// service, which cannot read the engineer's files. Accepted only with files that read whole
// within the service's bounds; a problem is said in the dialog, which stays open.
class CJudgingRequestDlg : public QDialog {
    Q_OBJECT

public:
    explicit CJudgingRequestDlg(QWidget* parent = nullptr);

    // Once accepted: what to send.
    const AcceptJudging& Request() const { return request_; }

    void accept() override;

private:
    // The sample's standard is asked only with a sample; its bounds follow the method.
    void ShowSampleChoice();
    // file's name and bytes into name and text; false with the problem shown.
    bool ReadFile(const QString& file, size_t maxBytes, std::string& name, std::string& text);
    void Browse(QLineEdit* field, const QString& filter);

    QLineEdit* config_ = nullptr;
    QLineEdit* sample_ = nullptr;
    std::optional<DeviationFields> deviation_;
    QLabel* problem_ = nullptr;
    AcceptJudging request_;
};
