#pragma once

#include <QDialog>
#include <QString>

class QBoxLayout;

// The row that ends the station's small message windows: "确定" on the right, the default
// button, accepting dialog.
void AddOkButtonRow(QDialog& dialog, QBoxLayout& layout);

// The About box: one text naming the station and its version, and "确定". Modal, UI thread.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(const QString& title, QWidget* parent = nullptr);

    const QString& Text() const { return text_; }

private:
    QString text_;
};
