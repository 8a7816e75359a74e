#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

class ObjectTable;

// "显示IC信息": the controller's information header and object table as the bring-up read
// them, in the lines `panelix-cli board info` prints. Modal, UI thread; reads the table once.
class CIcInfoDlg : public QDialog {
    Q_OBJECT

public:
    explicit CIcInfoDlg(const ObjectTable& table, QWidget* parent = nullptr);
    // The lines as a station service sent them: ObjectTableInfoLines of its controller's table.
    explicit CIcInfoDlg(const std::vector<std::string>& lines, QWidget* parent = nullptr);

    const QString& Text() const { return text_; }

private:
    QString text_;
};
