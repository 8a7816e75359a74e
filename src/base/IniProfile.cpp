/*
 * Parses and edits INI text by byte offsets rather than copying lines. SplitLines records each
 * line's range, and Locate walks them once to find the first matching section, its first matching
 * key and its last content line. Lookup and SetProfileValue both work from that Place. The file
 * functions reread the file through ReadProfileText on every call, and WriteProfileString saves
 * the edited text whole through SaveWholeFile.
 */
#include "base/IniProfile.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/Format.h"
#include "base/WholeFile.h"

namespace {

// The size of the Windows profile functions' string buffer; with its terminator, values keep at
// most 511 bytes.
constexpr size_t kStringBuffer = 512;

struct Line {
    size_t begin = 0;  // first byte
    // In an unterminated last line, end and next both fall at text.size().
    size_t end = 0;    // past the content, before any CR LF or LF
    size_t next = 0;   // first byte of the following line
    bool terminated = false;
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t begin = 0;
    // Empty text gives no lines, and a trailing LF adds no empty line after it.
    while (begin < text.size()) {
        const size_t lf = text.find('\n', begin);
        Line line;
        line.begin = begin;
        line.terminated = lf != std::string_view::npos;
        line.next = line.terminated ? lf + 1 : text.size();
        line.end = line.terminated ? lf : text.size();
        // Only a CR right before the LF is dropped, or one that ends an unterminated last line.
        if (line.end > begin && text[line.end - 1] == '\r') {
            --line.end;
        }
        lines.push_back(line);
        begin = line.next;
    }
    return lines;
}

std::string_view Trim(std::string_view text) {
    // LF is absent because lines are already split at it.
    constexpr std::string_view kBlank = " \t\r\v\f";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Case folding covers only ASCII, so the bytes of UTF-8 names compare exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view Content(std::string_view text, const Line& line) {
    return text.substr(line.begin, line.end - line.begin);
}

std::optional<std::string_view> SectionName(std::string_view content) {
    const std::string_view trimmed = Trim(content);
    // The last "]" closes the name. "[a]b]" names "a]b", and in "[a] ; note" the text after "]" is
    // ignored.
    const size_t close = trimmed.rfind(']');
    if (trimmed.empty() || trimmed.front() != '[' || close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(trimmed.substr(1, close - 1));
}

std::optional<std::string_view> KeyName(std::string_view content) {
    // The line splits at its first "=", so a value may itself hold "=". A line that starts with
    // "=" has an empty name.
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(content.substr(0, equals));
}

// A new key goes after the last line of its section that carries something: blank lines
// and ";" comments at the section's end belong to what follows.
bool CarriesContent(std::string_view content) {
    const std::string_view trimmed = Trim(content);
    return !trimmed.empty() && trimmed.front() != ';';
}

struct Place {
    std::optional<size_t> header;  // line index of the first matching section
    std::optional<size_t> key;     // line index of its first matching key
    size_t last = 0;               // last line of that section carrying content
};

Place Locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
             std::string_view key) {
    Place place;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view content = Content(text, lines[i]);
        if (const auto name = SectionName(content)) {
            // After the wanted section is found, the next header of any name ends the search, even
            // a repeat of the same name; only the first matching section counts.
            if (place.header) {
                break;
            }
            if (SameName(*name, section)) {
                place.header = i;
                place.last = i;
            }
            continue;
        }
        // Lines before the wanted section, including keys of other sections, are skipped.
        if (!place.header) {
            continue;
        }
        if (CarriesContent(content)) {
            place.last = i;
        }
        const auto name = KeyName(content);
        // Only the first matching key counts; later duplicates are never read or replaced.
        if (!place.key && name && SameName(*name, key)) {
            place.key = i;
        }
    }
    return place;
}

bool Refused(std::string_view section, std::string_view key, std::string_view value) {
    auto hasLineEnd = [](std::string_view text) {
        return text.find_first_of("\r\n") != std::string_view::npos;
    };
    auto badName = [](std::string_view name) { return name.empty() || Trim(name) != name; };
    // badName refuses an empty key before key.front() is read, so the order of these tests
    // matters.
    return hasLineEnd(section) || hasLineEnd(key) || hasLineEnd(value) || badName(section) ||
           badName(key) || key.find('=') != std::string_view::npos || key.front() == '[';
}

// What fits the profile functions' buffer with its terminator, whole characters only.
std::string CutToBuffer(std::string_view text) {
    // A cut after 511 bytes steps back over UTF-8 continuation bytes (10xxxxxx) until it reaches a
    // lead byte, dropping that character whole. Example: a three-byte character at bytes 510 to
    // 512 makes size 510.
    size_t size = std::min(text.size(), kStringBuffer - 1);
    if (size < text.size()) {
        while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
            --size;
        }
    }
    return std::string(text.substr(0, size));
}

std::optional<std::string> ReadValue(const std::filesystem::path& file, std::string_view section,
                                     std::string_view key) {
    const std::optional<std::string> text = ReadProfileText(file);
    if (!text) {
        return std::nullopt;
    }
    return FindProfileValue(*text, section, key);
}

}  // namespace

std::optional<std::string> ReadProfileText(const std::filesystem::path& file) {
    WholeFileResult read = ReadWholeFile(file, kIniFileLimit);
    if (!read.ok()) {
        return std::nullopt;
    }
    return std::move(read.text);
}

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    const std::vector<Line> lines = SplitLines(text);
    const Place place = Locate(text, lines, section, key);
    if (!place.key) {
        return std::nullopt;
    }
    const std::string_view content = Content(text, lines[*place.key]);
    // place.key guarantees that the line has an "="; the value is the trimmed text after the first
    // one.
    return std::string(Trim(content.substr(content.find('=') + 1)));
}

bool HasProfileSection(std::string_view text, std::string_view section) {
    return Locate(text, SplitLines(text), section, {}).header.has_value();
}

std::optional<std::string> SetProfileValue(std::string_view text, std::string_view section,
                                           std::string_view key, std::string_view value) {
    if (Refused(section, key, value)) {
        return std::nullopt;
    }
    const std::vector<Line> lines = SplitLines(text);
    const Place place = Locate(text, lines, section, key);
    std::string result(text);
    if (place.key) {
        // A found key line always has an "=", so KeyName cannot be empty here.
        const Line& line = lines[*place.key];
        const std::string_view content = Content(text, line);
        const std::string_view name = *KeyName(content);
        // Keep the line's own spelling and indentation of the name.
        std::string replaced(
            content.substr(0, static_cast<size_t>(name.data() + name.size() - content.data())));
        replaced.append("=").append(value).append("\r\n");
        result.replace(line.begin, line.next - line.begin, replaced);
        return result;
    }
    std::string added = std::string(key) + "=" + std::string(value) + "\r\n";
    if (place.header) {
        const Line& after = lines[place.last];
        // Without a line end first, the new key would run onto an unterminated last content line.
        if (!after.terminated) {
            added.insert(0, "\r\n");
        }
        // Inserting at next puts the key right after the last content line, ahead of any blank
        // lines or comments that follow it.
        result.insert(after.next, added);
        return result;
    }
    // Text that does not end in a line end gets one before the new section header.
    if (!result.empty() && result.back() != '\n') {
        result += "\r\n";
    }
    result.append("[").append(section).append("]\r\n").append(added);
    return result;
}

int32_t ReadProfileInt(const std::filesystem::path& file, std::string_view section,
                       std::string_view key, int32_t defaultValue) {
    const std::optional<std::string> value = ReadValue(file, section, key);
    if (!value || value->empty()) {
        return defaultValue;
    }
    // The 64-bit parse keeps its low 32 bits: "4294967297" gives 1. An empty value gives
    // defaultValue rather than 0.
    return static_cast<int32_t>(static_cast<uint32_t>(ParseLeadingInteger(*value)));
}

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue) {
    const std::optional<std::string> value = ReadValue(file, section, key);
    // defaultValue is cut to the buffer just as a read value is.
    return CutToBuffer(value ? std::string_view(*value) : defaultValue);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
    std::error_code error;
    // A missing file starts from empty text. A failed existence check, or an existing file that
    // cannot be read, returns false before anything is written.
    const bool exists = std::filesystem::exists(file, error);
    if (error) {
        return false;
    }
    std::string text;
    if (exists) {
        std::optional<std::string> old = ReadProfileText(file);
        if (!old) {
            return false;
        }
        text = std::move(*old);
    }
    const std::optional<std::string> updated = SetProfileValue(text, section, key, value);
    // When a name or the value is refused, nothing is written.
    return updated && SaveWholeFile(file, *updated).ok();
}
