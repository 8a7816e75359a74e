#pragma once

#include <QString>
#include <string>
#include <string_view>

// The core speaks UTF-8; Qt speaks QString.
QString FromUtf8(std::string_view text);
std::string ToUtf8(const QString& text);
