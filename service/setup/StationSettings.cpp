/*
 * Reads a station's settings text line by line into a StationSettings, refusing at the first line
 * that breaks the format with a message naming the file and the line. ReadStationSettings loads
 * the file through ReadWholeFile under kStationSettingsLimit and hands the text to
 * ParseStationSettings. ParseStationSettings checks each line's bytes first, then its shape, then
 * each key's value with the Check helpers. Results are built in a local copy and moved into the
 * caller's settings only once the whole text passes. RecordsUrlHasPassword stands apart and only
 * inspects a URL for a password.
 */
#include "service/setup/StationSettings.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/WholeFile.h"
#include "link/BoardName.h"
#include "link/TcpBackend.h"

namespace {

constexpr std::string_view kSection = "Station";
constexpr std::string_view kBlanks = " \t";
constexpr size_t kNameLimit = 64;

// kKeyNames must list the names in the order of Key, because the parser turns a name into its
// index and switches on it; kKeyCount sizes both the table and the parser's seen flags.
enum Key { kName, kBoard, kRecordsUrl, kKeyCount };
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {"Name", "Board", "RecordsUrl"};

// Drops spaces and tabs at both ends: "  a b \t" gives first 2 and last 4, so substr(2, 3) is "a
// b"; an all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string Hex(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// The first control character other than tab, as a reason; empty when there is none.
std::string ControlCharacter(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // DEL counts as a control character too; tab is let through because it is one of the
        // blanks Trim drops.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return "a control character (" + Hex(byte) + ")";
        }
    }
    return {};
}

// The code points of text when it is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF); nothing otherwise.
std::optional<std::u32string> DecodeUtf8(std::string_view text) {
    std::u32string points;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t point = 0;
        // least is the smallest code point a sequence of this length may carry; anything below it
        // is an overlong form and is refused at the range check.
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        // Refuses a sequence cut off by the end of the text; i is below size here, so the
        // subtraction cannot wrap.
        if (text.size() - i < length) {
            return std::nullopt;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            // Example: 0xC3 0xA9 starts from 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
            point = (point << 6) | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return std::nullopt;
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

// Why value cannot be the station's name; empty when it can.
std::string CheckName(std::string_view value) {
    // Only called on values from lines the parser has already decoded, and trimming and splitting
    // at "=" cut only at ASCII bytes.
    const std::optional<std::u32string> points = DecodeUtf8(value);
    if (points->empty()) {
        return "Name is empty (leave the key out to use the host's name)";
    }
    // The limit counts code points, not bytes: 64 two-byte characters pass at 128 bytes.
    if (points->size() > kNameLimit) {
        return "Name has " + std::to_string(points->size()) + " characters, at most " +
               std::to_string(kNameLimit) + " are allowed";
    }
    for (const char32_t point : *points) {
        // C1 controls are well-formed UTF-8, so ControlCharacter's byte check lets them through;
        // substr(2) drops "0x", so U+0085 reads as "U+0085".
        if (point >= 0x80 && point <= 0x9F) {
            return "Name holds a control character (U+00" +
                   Hex(static_cast<unsigned char>(point)).substr(2) + ")";
        }
    }
    return {};
}

// Accepts exactly "usb" or "tcp:" followed by an address ParseTcpAddress takes; the simulated
// board gets its own reason before the tcp prefix is tried.
std::string CheckBoard(std::string_view value) {
    if (value == "usb") {
        return {};
    }
    if (IsSimulatedBoard(value)) {
        return "Board=" + std::string(value) +
               " is the simulated board, for training only: the station's service drives "
               "a real board (usb or tcp:HOST:PORT)";
    }
    if (value.starts_with("tcp:")) {
        std::string host;
        uint16_t port = 0;
        // The host and port parsed here are only checked, not kept: boardSource stores the raw
        // value.
        if (ParseTcpAddress(value.substr(4), host, port)) {
            return {};
        }
        return "Board=" + std::string(value) +
               " is no board address (tcp:HOST:PORT, a port from 1 to 65535)";
    }
    return "Board=" + std::string(value) + " is unknown (usb or tcp:HOST:PORT)";
}

std::string CheckRecordsUrl(std::string_view value) {
    // An empty value passes and leaves recordsUrl empty, as when the key is left out.
    if (value.empty()) {
        return {};
    }
    // Only the scheme and blanks are checked; the rest of the URL is stored as written.
    if (!value.starts_with("postgresql://") && !value.starts_with("postgres://")) {
        return "RecordsUrl must start with postgresql:// or postgres://";
    }
    if (value.find(' ') != std::string_view::npos || value.find('\t') != std::string_view::npos) {
        return "RecordsUrl holds a blank (write it as %20)";
    }
    return {};
}

}  // namespace

bool RecordsUrlHasPassword(std::string_view url) {
    const size_t scheme = url.find("://");
    const std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    // As libpq reads it: a user part ends at the first "@" before any "/".
    const size_t at = rest.find('@');
    if (at != std::string_view::npos && rest.substr(0, at).find('/') == std::string_view::npos &&
        rest.substr(0, at).find(':') != std::string_view::npos) {
        return true;
    }
    // Otherwise only a "password=" query parameter counts: "?sslmode=require&password=p" is split
    // at "&" into "sslmode=require", then "password=p", which returns true.
    const size_t query = rest.find('?');
    if (query == std::string_view::npos) {
        return false;
    }
    std::string_view parameters = rest.substr(query + 1);
    while (!parameters.empty()) {
        const size_t amp = parameters.find('&');
        const std::string_view parameter = parameters.substr(0, amp);
        if (parameter.starts_with("password=")) {
            return true;
        }
        parameters =
            amp == std::string_view::npos ? std::string_view{} : parameters.substr(amp + 1);
    }
    return false;
}

bool ParseStationSettings(std::string_view text, const std::string& fileName,
                          StationSettings& settings, std::string& error) {
    // A UTF-8 byte order mark is dropped before the first line, so it is neither taken as content
    // nor refused as bytes.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // Filled in place of settings so that every refusal leaves the caller's settings as they were.
    StationSettings read;
    bool inSection = false;
    bool sawSection = false;
    std::array<bool, kKeyCount> seen{};
    // number is counted from 1 and bumped at the top of each pass, so refuse names the line being
    // read.
    size_t number = 0;
    auto refuse = [&](const std::string& why) {
        error = fileName + ", line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (!text.empty()) {
        ++number;
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A last line without LF is still read; an LF at the very end empties text and ends the
        // loop without an extra blank line.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Bytes are checked before shape, so a CR other than one final one is refused even inside
        // a comment.
        if (const std::string control = ControlCharacter(line); !control.empty()) {
            return refuse("the line holds " + control);
        }
        if (!DecodeUtf8(line)) {
            return refuse("the line is not UTF-8");
        }
        const std::string_view content = Trim(line);
        if (content.empty() || content.front() == ';' || content.front() == '#') {
            continue;
        }
        if (content.front() == '[') {
            // "[" alone fails here, so a section line that reaches the substr has at least two
            // characters and its length cannot wrap.
            if (content.back() != ']') {
                return refuse("a section line must end in \"]\"");
            }
            const std::string_view section = Trim(content.substr(1, content.size() - 2));
            if (section != kSection) {
                return refuse("unknown section [" + std::string(section) + "] (only [" +
                              std::string(kSection) + "])");
            }
            if (sawSection) {
                return refuse("[" + std::string(kSection) + "] a second time");
            }
            inSection = sawSection = true;
            continue;
        }
        const size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            return refuse("neither a section, a key=value, a comment nor blank");
        }
        const std::string_view name = Trim(content.substr(0, equals));
        const std::string_view value = Trim(content.substr(equals + 1));
        // Checked after the split so the message can name the key.
        if (!inSection) {
            return refuse("key \"" + std::string(name) + "\" before [" + std::string(kSection) +
                          "]");
        }
        size_t key = 0;
        while (key < kKeyCount && kKeyNames[key] != name) {
            ++key;
        }
        if (key == kKeyCount) {
            return refuse("unknown key \"" + std::string(name) +
                          "\" (the keys are Name, Board and RecordsUrl)");
        }
        if (seen[key]) {
            return refuse(std::string(name) + " a second time");
        }
        seen[key] = true;
        std::string why;
        switch (key) {
            case kName:
                why = CheckName(value);
                // The value is stored before the check's result is looked at; on a refusal read is
                // discarded anyway.
                read.stationName = value;
                break;
            case kBoard:
                why = CheckBoard(value);
                read.boardSource = value;
                break;
            // Only kRecordsUrl can reach this case, since unknown keys were refused above.
            default:
                why = CheckRecordsUrl(value);
                read.recordsUrl = value;
                break;
        }
        if (!why.empty()) {
            return refuse(why);
        }
    }
    // Reached only when every line passed, so settings change all at once or not at all.
    settings = std::move(read);
    return true;
}

bool ReadStationSettings(const std::filesystem::path& file, StationSettings& settings,
                         std::string& error) {
    const std::string name = file.string();
    const WholeFileResult read = ReadWholeFile(file, kStationSettingsLimit);
    switch (read.problem) {
        case FileProblem::None:
            return ParseStationSettings(read.text, name, settings, error);
        case FileProblem::NotPlainFile:
            error = name + ": not a plain file";
            return false;
        case FileProblem::TooLarge:
            // kStationSettingsLimit / 1024 gives 64 for the 64 KiB limit.
            error = name + ": larger than " + std::to_string(kStationSettingsLimit / 1024) +
                    " KiB, no settings file";
            return false;
        // Any other problem is reported with the reason ReadWholeFile gave.
        default:
            error = "cannot read " + name + ": " + read.reason;
            return false;
    }
}
