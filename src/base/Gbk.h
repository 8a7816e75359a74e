#pragma once

#include <optional>
#include <string>
#include <string_view>

// text read as GBK (code page 936, what Chinese Windows writes its INI files in), as UTF-8;
// nothing when text is not GBK from end to end.
std::optional<std::string> Utf8FromGbk(std::string_view text);
