/*
 * Converts between UTF-8 byte strings and QString, always passing the explicit length, so a
 * string_view needs no terminating null.
 */
#include "uikit/QtText.h"

#include <QByteArray>

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
