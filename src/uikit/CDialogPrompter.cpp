/*
 * Shows message boxes and file dialogs over parent_ with Qt, converting UTF-8 text and the
 * pipe-separated filter format into what Qt expects.
 */
#include "uikit/CDialogPrompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "uikit/QtText.h"

// The filter is pairs of "description|pattern": "Config|*.cfg|All (*.*)|*.*" gives "Config
// (*.cfg);;All (*.*)". A pattern already shown in parentheses is not added again, pairs with an
// empty description are skipped, and an unpaired last part is dropped.
QString QtFileFilter(std::string_view filter) {
    const QStringList parts = FromUtf8(filter).split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString& pattern = parts[i + 1];
        if (description.isEmpty()) {
            continue;
        }
        if (description.contains(u'(' + pattern + u')')) {
            filters << description;
        } else {
            filters << description + QStringLiteral(" (") + pattern + u')';
        }
    }
    return filters.join(u";;");
}

MessageAnswer CDialogPrompter::ShowMessage(std::string_view text, std::string_view caption,
                                           MessageButtons buttons, MessageIcon icon) {
    QMessageBox box(parent_);
    // An empty caption falls back to the application title.
    box.setWindowTitle(FromUtf8(caption.empty() ? std::string_view(kApplicationTitle) : caption));
    box.setText(FromUtf8(text));
    switch (icon) {
        case MessageIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Stop:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageIcon::None:
            break;
    }
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    if (buttons != MessageButtons::Ok) {
        cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    }
    // Cancel is the default only for OkCancelDefaultCancel; every other choice defaults to OK.
    QPushButton* chosen = buttons == MessageButtons::OkCancelDefaultCancel ? cancel : ok;
    box.setDefaultButton(chosen);
    chosen->setFocus();
    // Escape means cancel, or OK when OK is the only button.
    box.setEscapeButton(cancel != nullptr ? cancel : ok);
    box.exec();
    // Only a click on OK answers Ok; cancel, Escape or closing the box all answer Cancel.
    return box.clickedButton() == ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

std::string CDialogPrompter::ChooseFileToOpen(std::string_view filter,
                                              std::string_view initialName) {
    return ToUtf8(QFileDialog::getOpenFileName(parent_, FromUtf8(kOpenFileTitle),
                                               FromUtf8(initialName), QtFileFilter(filter)));
}

std::string CDialogPrompter::ChooseFileToSave(std::string_view filter,
                                              std::string_view initialName) {
    return ToUtf8(QFileDialog::getSaveFileName(parent_, FromUtf8(kSaveFileTitle),
                                               FromUtf8(initialName), QtFileFilter(filter)));
}
