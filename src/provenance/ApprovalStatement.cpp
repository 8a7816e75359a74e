/*
 * Writes and reads the text an engineer signs: a version head, then station, number, engineer,
 * time and judging as one key=value line each, in that fixed order. The parser first splits the
 * text into lines in key order, then checks each value's form, and refuses any text left after the
 * last line. Only text laid out exactly as FormatApprovalStatement lays it out, with every field
 * well formed, becomes a statement.
 */
#include "provenance/ApprovalStatement.h"

#include <array>
#include <charconv>

#include "base/Format.h"

namespace {

constexpr std::string_view kHead = "panelix-approval 1\n";
// The parser expects the lines in this order; values[i] there holds the value of kKeys[i].
constexpr std::array<std::string_view, 5> kKeys = {"station", "number", "engineer", "time",
                                                   "judging"};

// Empty text gives false, so an empty value such as "number=" fails wherever this check applies.
bool Digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

// "YYYY-MM-DD HH:MM:SS".
bool ApprovalTime(std::string_view text) {
    // Checks only the digits and separators at fixed places, not calendar ranges, so a month of 13
    // passes.
    return text.size() == 19 && Digits(text.substr(0, 4)) && text[4] == '-' &&
           Digits(text.substr(5, 2)) && text[7] == '-' && Digits(text.substr(8, 2)) &&
           text[10] == ' ' && Digits(text.substr(11, 2)) && text[13] == ':' &&
           Digits(text.substr(14, 2)) && text[16] == ':' && Digits(text.substr(17, 2));
}

// Bytes from 0x80 up pass, so UTF-8 names are allowed; a newline is below 0x20, so no name can
// break the line layout.
bool PrintableName(std::string_view text) {
    if (text.empty() || text.size() > 64) {
        return false;
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The fields are written as given, with no checks; the parser takes the text back only when each
// field is well formed.
std::string FormatApprovalStatement(const ApprovalStatement& s) {
    return std::string(kHead) + "station=" + s.station + "\nnumber=" + std::to_string(s.number) +
           "\nengineer=" + s.engineer + "\ntime=" + s.time + "\njudging=" + s.judgingSha256 + "\n";
}

std::optional<ApprovalStatement> ParseApprovalStatement(std::string_view text) {
    if (text.substr(0, kHead.size()) != kHead) {
        return std::nullopt;
    }
    text.remove_prefix(kHead.size());
    std::array<std::string_view, kKeys.size()> values;
    for (size_t i = 0; i < kKeys.size(); ++i) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view line = text.substr(0, end);
        // The length test keeps the '=' index inside the line. An empty value still passes here
        // and is refused by the checks further down.
        if (line.size() <= kKeys[i].size() || line.substr(0, kKeys[i].size()) != kKeys[i] ||
            line[kKeys[i].size()] != '=') {
            return std::nullopt;
        }
        values[i] = line.substr(kKeys[i].size() + 1);
        text.remove_prefix(end + 1);
    }
    ApprovalStatement statement;
    const std::string_view number = values[1];
    const auto parsed =
        std::from_chars(number.data(), number.data() + number.size(), statement.number);
    // Leading zeros and "0" are refused, so each number has one spelling and starts at 1. At most
    // 15 digits always fits int64_t, and the ptr check confirms that from_chars consumed the whole
    // value.
    if (!text.empty() || !IsLowerHex(values[0], 32) || !Digits(number) || number.size() > 15 ||
        number[0] == '0' || parsed.ptr != number.data() + number.size() ||
        !PrintableName(values[2]) || !ApprovalTime(values[3]) || !IsLowerHex(values[4], 64)) {
        return std::nullopt;
    }
    // The values are views into text and are copied into the statement's strings here.
    statement.station = values[0];
    statement.engineer = values[2];
    statement.time = values[3];
    statement.judgingSha256 = values[4];
    return statement;
}
