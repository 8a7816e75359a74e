/*
 * Shows the controller's information lines, either made from an object table or as received, in a
 * read-only fixed-width view under a caption naming the columns, with the shared OK row below.
 */
#include "app/CIcInfoDlg.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "app/CAboutDlg.h"
#include "controller/ObjectTable.h"

CIcInfoDlg::CIcInfoDlg(const ObjectTable& table, QWidget* parent)
    : CIcInfoDlg(ObjectTableInfoLines(table), parent) {}

CIcInfoDlg::CIcInfoDlg(const std::vector<std::string>& lines, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("IC信息"));
    for (const std::string& line : lines) {
        // Every line, the last included, gets a trailing newline, so an empty list leaves the text
        // empty.
        text_ += QString::fromStdString(line) + '\n';
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("信息头，然后每个对象：序号 类型 地址 大小 实例数 "
                                                "每实例报告数 报告ID"),
                                 this));
    auto* view = new QPlainTextEdit(text_, this);
    view->setReadOnly(true);
    // No wrapping and a fixed-width font keep each object line's columns aligned.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setMinimumSize(520, 360);
    layout->addWidget(view);
    AddOkButtonRow(*this, *layout);
}
