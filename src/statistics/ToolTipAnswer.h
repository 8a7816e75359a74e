#pragma once

#include <QEvent>
#include <QHelpEvent>
#include <QString>
#include <QToolTip>
#include <QWidget>

// Answers a tool-tip event over widget with textAt(position), hiding any tip where it gives no
// text; false for any other event.
template <typename TextAt>
bool AnswerToolTip(QWidget* widget, QEvent* event, TextAt textAt) {
    if (event->type() != QEvent::ToolTip) {
        return false;
    }
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = textAt(help->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), text, widget);
    }
    return true;
}
