/*
 * Builds the judging-configuration dialog from three parts: a configuration file, an optional
 * sample file, and deviation fields that are enabled only while a sample path is typed. Accepting
 * reads the chosen files with ReadWholeFile, within kMaxConfigBytes and kMaxSampleBytes, and fills
 * an AcceptJudging. The dialog closes only after that succeeds. An unreadable or empty file puts
 * its message in the red problem_ label and leaves the dialog open. request_ is assigned only on
 * the path that reaches QDialog::accept, so it holds the last accepted request.
 */
#include "service/window/CJudgingRequestDlg.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "base/Utf8Path.h"
#include "base/WholeFile.h"

CJudgingRequestDlg::CJudgingRequestDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("测试配置"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    // Each file row pairs a line edit with its own browse button. The returned edit is what
    // config_ and sample_ keep, and its object name lets the field be found by name.
    const auto fileRow = [this, form](const QString& label, const QString& name,
                                      const QString& filter, const QString& hint) {
        auto* row = new QHBoxLayout;
        auto* field = new QLineEdit(this);
        field->setObjectName(name);
        field->setMinimumWidth(360);
        field->setPlaceholderText(hint);
        auto* browse = new QPushButton(QStringLiteral("浏览…"), this);
        // Without this, the browse button could become the dialog's default on focus; with it,
        // Enter is left to the button box.
        browse->setAutoDefault(false);
        connect(browse, &QPushButton::clicked, this,
                [this, field, filter] { Browse(field, filter); });
        row->addWidget(field, 1);
        row->addWidget(browse);
        form->addRow(label, row);
        return field;
    };
    config_ = fileRow(QStringLiteral("配置文件："), QStringLiteral("config"),
                      QStringLiteral("配置文件 (*.txt);;所有文件 (*)"), {});
    sample_ = fileRow(QStringLiteral("样本文件："), QStringLiteral("sample"),
                      QStringLiteral("样本文件 (*.csv *.txt);;所有文件 (*)"),
                      QStringLiteral("不用样本：按测试值上下限判定"));
    // deviation_ is built in place so its controls take this dialog as parent and its rows land in
    // the same form, below the two file rows.
    deviation_.emplace(this, form);
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("QLabel { color: rgb(160, 0, 0); }"));
    // The label stays hidden until a problem is found; a successful accept hides it again.
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("发送"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CJudgingRequestDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CJudgingRequestDlg::reject);
    layout->addWidget(buttons);
    // The connection makes the fields' enabled state follow every edit of the sample path. The
    // explicit call sets the starting state for the empty field, which is disabled.
    connect(sample_, &QLineEdit::textChanged, this, &CJudgingRequestDlg::ShowSampleChoice);
    ShowSampleChoice();
}

void CJudgingRequestDlg::ShowSampleChoice() {
    // Only whitespace counts as empty, the same test accept uses, so the fields greyed here are
    // exactly those accept skips.
    deviation_->SetEnabled(!sample_->text().trimmed().isEmpty());
}

void CJudgingRequestDlg::Browse(QLineEdit* field, const QString& filter) {
    // Browsing starts from the field's current text. A cancelled file dialog returns an empty
    // string, which leaves the field as it was.
    const QString chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("打开文件"), field->text(), filter);
    if (!chosen.isEmpty()) {
        field->setText(chosen);
    }
}

bool CJudgingRequestDlg::ReadFile(const QString& file, size_t maxBytes, std::string& name,
                                  std::string& text) {
    // The path is trimmed before conversion, so leading or trailing spaces are not read as part of
    // it; the messages show the same trimmed text.
    const std::filesystem::path path = PathFromUtf8(file.trimmed().toStdString());
    const WholeFileResult read = ReadWholeFile(path, maxBytes);
    if (!read.ok()) {
        problem_->setText(QStringLiteral("无法读取 ") + file.trimmed() + QStringLiteral("：") +
                          QString::fromStdString(read.reason));
        problem_->show();
        return false;
    }
    // A file that reads without error but has no bytes is still refused, with its own message.
    if (read.text.empty()) {
        problem_->setText(file.trimmed() + QStringLiteral(" 是空文件"));
        problem_->show();
        return false;
    }
    // Only the last path component goes into name. The outputs are written only on success, so a
    // failed read leaves the caller's request fields untouched.
    name = Utf8FromPath(path.filename());
    text = read.text;
    return true;
}

void CJudgingRequestDlg::accept() {
    // A local request is filled and moved into request_ only once every file has been read, so a
    // failed attempt never reaches request_.
    AcceptJudging request;
    if (config_->text().trimmed().isEmpty()) {
        problem_->setText(QStringLiteral("请选择配置文件"));
        problem_->show();
        return;
    }
    // The config is read first. A failure there returns before the sample is looked at, so only
    // one problem is shown at a time.
    if (!ReadFile(config_->text(), kMaxConfigBytes, request.configName, request.configText)) {
        return;
    }
    // Without a sample, method, minus and plus keep AcceptJudging's defaults, and no sample name
    // or text is sent.
    if (!sample_->text().trimmed().isEmpty()) {
        if (!ReadFile(sample_->text(), kMaxSampleBytes, request.sampleName, request.sampleText)) {
            return;
        }
        request.method = deviation_->Method();
        request.minus = deviation_->Minus();
        request.plus = deviation_->Plus();
    }
    request_ = std::move(request);
    // Hidden on success so no earlier problem stays visible.
    problem_->hide();
    QDialog::accept();
}
