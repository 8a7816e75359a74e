#include "config/TestConfig.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/Format.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"

namespace {

// A key node's place in the multi-key matrix: how many key columns and key rows come before
// it. Either may be kMatrixSize or more, beyond the matrix.
std::pair<size_t, size_t> KeyMatrixPosition(const TestConfig& config, size_t x, size_t y) {
    size_t column = 0;
    for (size_t i = 0; i < x; ++i) {
        column += config.test_key_area_x[i] != 0 ? 1 : 0;
    }
    size_t row = 0;
    for (size_t i = 0; i < y; ++i) {
        row += config.test_key_area_y[i] != 0 ? 1 : 0;
    }
    return {column, row};
}

using Scalar8 = uint8_t TestConfig::*;
using Scalar16 = uint16_t TestConfig::*;
using Flags52 = TestConfig::ChannelFlags TestConfig::*;
using Flags8 = TestConfig::ColumnFlags TestConfig::*;

enum class Kind { Scalar8, Scalar16, Flags52, Flags8 };

// One line of the file. A scalar passes when lowest <= stored value <= highest, where a
// maximum's lowest is one above its minimum as the record holds it when the line is read.
struct LineRule {
    std::string_view key;
    std::string_view comment;  // GBK bytes, from "%"
    Kind kind;
    Scalar8 scalar8 = nullptr;
    Scalar16 scalar16 = nullptr;
    Flags52 flags52 = nullptr;
    Flags8 flags8 = nullptr;
    uint16_t lowest = 0;
    uint16_t highest = 0;
    Scalar16 above = nullptr;
    size_t written = 0;  // flag entries written from the record; the rest are written as 0
};

constexpr uint16_t kLimitLow = 16000;
constexpr uint16_t kLimitHigh = 40000;

LineRule Count(std::string_view key, std::string_view comment, Scalar8 field, uint16_t lowest,
               uint16_t highest) {
    return {key, comment, Kind::Scalar8, field, nullptr, nullptr, nullptr, lowest, highest};
}

LineRule Limit(std::string_view key, std::string_view comment, Scalar16 field,
               Scalar16 above = nullptr) {
    return {key,     comment, Kind::Scalar16, nullptr,    field,
            nullptr, nullptr, kLimitLow,      kLimitHigh, above};
}

constexpr size_t kXChannels = 32;

LineRule Channels(std::string_view key, std::string_view comment, Flags52 field, size_t written) {
    return {key, comment, Kind::Flags52, nullptr, nullptr, field, nullptr, 0, 0, nullptr, written};
}

LineRule Column(std::string_view key, std::string_view comment, Flags8 field) {
    return {key, comment, Kind::Flags8, nullptr, nullptr, nullptr, field};
}

// Writer order. The comments are the station's GBK bytes; the UTF-8 text is beside each.
const LineRule kLines[] = {
    // %X有效通道数量0~32
    Count("x_channel_valid",
          "%X\xD3\xD0\xD0\xA7\xCD\xA8\xB5\xC0\xCA\xFD\xC1\xBF"
          "0~32",
          &TestConfig::x_channel_valid, 1, 32),
    // %Y有效通道数量0~52
    Count("y_channel_valid",
          "%Y\xD3\xD0\xD0\xA7\xCD\xA8\xB5\xC0\xCA\xFD\xC1\xBF"
          "0~52",
          &TestConfig::y_channel_valid, 1, 52),
    // %VA区测试值下限
    Limit("rawdata_va_min", "%VA\xC7\xF8\xB2\xE2\xCA\xD4\xD6\xB5\xCF\xC2\xCF\xDE",
          &TestConfig::rawdata_va_min),
    // %VA区测试值上限
    Limit("rawdata_va_max", "%VA\xC7\xF8\xB2\xE2\xCA\xD4\xD6\xB5\xC9\xCF\xCF\xDE",
          &TestConfig::rawdata_va_max, &TestConfig::rawdata_va_min),
    // %按键区测试值下限
    Limit("rawdata_key_min", "%\xB0\xB4\xBC\xFC\xC7\xF8\xB2\xE2\xCA\xD4\xD6\xB5\xCF\xC2\xCF\xDE",
          &TestConfig::rawdata_key_min),
    // %按键区测试值上限
    Limit("rawdata_key_max", "%\xB0\xB4\xBC\xFC\xC7\xF8\xB2\xE2\xCA\xD4\xD6\xB5\xC9\xCF\xCF\xDE",
          &TestConfig::rawdata_key_max, &TestConfig::rawdata_key_min),
    // %X通道显示区域
    Channels("display_area_x[52]", "%X\xCD\xA8\xB5\xC0\xCF\xD4\xCA\xBE\xC7\xF8\xD3\xF2",
             &TestConfig::display_area_x, kXChannels),
    // %Y通道显示区域
    Channels("display_area_y[52]", "%Y\xCD\xA8\xB5\xC0\xCF\xD4\xCA\xBE\xC7\xF8\xD3\xF2",
             &TestConfig::display_area_y, TestConfig::kChannels),
    // %可视区的X通道测试区域
    Channels("test_va_area_x[52]",
             "%\xBF\xC9\xCA\xD3\xC7\xF8\xB5\xC4X\xCD\xA8\xB5\xC0\xB2\xE2\xCA\xD4\xC7\xF8\xD3\xF2",
             &TestConfig::test_va_area_x, kXChannels),
    // %可视区的Y通道测试区域
    Channels("test_va_area_y[52]",
             "%\xBF\xC9\xCA\xD3\xC7\xF8\xB5\xC4Y\xCD\xA8\xB5\xC0\xB2\xE2\xCA\xD4\xC7\xF8\xD3\xF2",
             &TestConfig::test_va_area_y, TestConfig::kChannels),
    // %按键区的X通道测试区域
    Channels("test_key_area_x[52]",
             "%\xB0\xB4\xBC\xFC\xC7\xF8\xB5\xC4X\xCD\xA8\xB5\xC0\xB2\xE2\xCA\xD4\xC7\xF8\xD3\xF2",
             &TestConfig::test_key_area_x, kXChannels),
    // %按键区的Y通道测试区域
    Channels("test_key_area_y[52]",
             "%\xB0\xB4\xBC\xFC\xC7\xF8\xB5\xC4Y\xCD\xA8\xB5\xC0\xB2\xE2\xCA\xD4\xC7\xF8\xD3\xF2",
             &TestConfig::test_key_area_y, TestConfig::kChannels),
    // %X按键总数
    Count("test_key_number_x", "%X\xB0\xB4\xBC\xFC\xD7\xDC\xCA\xFD", &TestConfig::test_key_number_x,
          0, 255),
    // %Y按键总数
    Count("test_key_number_y", "%Y\xB0\xB4\xBC\xFC\xD7\xDC\xCA\xFD", &TestConfig::test_key_number_y,
          0, 255),
    // %多行按键矩阵0列 .. %多行按键矩阵7列
    Column("multikey_matrix_col0[8]",
           "%\xB6\xE0\xD0\xD0\xB0\xB4\xBC\xFC\xBE\xD8\xD5\xF3"
           "0\xC1\xD0",
           &TestConfig::multikey_matrix_col0),
    Column("multikey_matrix_col1[8]",
           "%\xB6\xE0\xD0\xD0\xB0\xB4\xBC\xFC\xBE\xD8\xD5\xF3"
           "1\xC1\xD0",
           &TestConfig::multikey_matrix_col1),
    Column("multikey_matrix_col2[8]",
           "%\xB6\xE0\xD0\xD0\xB0\xB4\xBC\xFC\xBE\xD8\xD5\xF3"
           "2\xC1\xD0",
           &TestConfig::multikey_matrix_col2),
    Column("multikey_matrix_col3[8]",
           "%\xB6\xE0\xD0\xD0\xB0\xB4\xBC\xFC\xBE\xD8\xD5\xF3"
           "3\xC1\xD0",
           &TestConfig::multikey_matrix_col3),
    Column("multikey_matrix_col4[8]",
           "%\xB6\xE0\xD0\xD0\xB0\xB4\xBC\xFC\xBE\xD8\xD5\xF3"
           "4\xC1\xD0",
           &TestConfig::multikey_matrix_col4),
    Column("multikey_matrix_col5[8]",
           "%\xB6\xE0\xD0\xD0\xB0\xB4\xBC\xFC\xBE\xD8\xD5\xF3"
           "5\xC1\xD0",
           &TestConfig::multikey_matrix_col5),
    Column("multikey_matrix_col6[8]",
           "%\xB6\xE0\xD0\xD0\xB0\xB4\xBC\xFC\xBE\xD8\xD5\xF3"
           "6\xC1\xD0",
           &TestConfig::multikey_matrix_col6),
    Column("multikey_matrix_col7[8]",
           "%\xB6\xE0\xD0\xD0\xB0\xB4\xBC\xFC\xBE\xD8\xD5\xF3"
           "7\xC1\xD0",
           &TestConfig::multikey_matrix_col7),
};

constexpr size_t kLineCount = sizeof kLines / sizeof kLines[0];
static_assert(kLineCount == 22);

constexpr Flags8 kColumns[TestConfig::kMatrixSize] = {
    &TestConfig::multikey_matrix_col0, &TestConfig::multikey_matrix_col1,
    &TestConfig::multikey_matrix_col2, &TestConfig::multikey_matrix_col3,
    &TestConfig::multikey_matrix_col4, &TestConfig::multikey_matrix_col5,
    &TestConfig::multikey_matrix_col6, &TestConfig::multikey_matrix_col7,
};

// The decimal digits of value as a number no larger than max (the field's width); nothing
// for an empty value, any other byte, or a number that does not fit. Leading zeros are
// harmless: the number is still exact.
std::optional<uint32_t> ParseField(std::string_view value, uint32_t max) {
    if (value.empty()) {
        return std::nullopt;
    }
    uint32_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<uint32_t>(c - '0');
        if (number > max) {
            return std::nullopt;
        }
    }
    return number;
}

// A flag list exactly as the writer lays it out: "{", count single "0" or "1" separated by
// ",", "}". Entries are stored only when the whole list is right; a list that is short, long
// or holds any other byte would otherwise test a different area than it says.
bool ReadFlags(std::string_view value, uint8_t* entries, size_t count) {
    if (value.size() != 2 * count + 1 || value.front() != '{' || value.back() != '}') {
        return false;
    }
    uint8_t read[TestConfig::kChannels] = {};
    for (size_t j = 0; j < count; ++j) {
        const char digit = value[2 * j + 1];
        const char separator = value[2 * j + 2];
        if ((digit != '0' && digit != '1') || separator != (j + 1 < count ? ',' : '}')) {
            return false;
        }
        read[j] = digit == '1' ? 1 : 0;
    }
    std::copy_n(read, count, entries);
    return true;
}

bool InRange(const LineRule& rule, const TestConfig& config, int64_t stored) {
    const int64_t lowest = rule.above ? config.*rule.above + 1 : rule.lowest;
    return stored >= lowest && stored <= rule.highest;
}

// The part of a line between "=" and "%", without the blanks and tabs around it: files made by
// hand have always had them there. Empty when the line has no "%", so that the value fails.
std::string_view ValueOf(std::string_view rest) {
    const size_t percent = rest.find('%');
    if (percent == std::string_view::npos) {
        return {};
    }
    std::string_view field = rest.substr(0, percent);
    const size_t first = field.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return field.substr(first, field.find_last_not_of(" \t") - first + 1);
}

// One line; the rule it matched, or null when the line fails. A value that is not exactly in
// the format, or does not fit its field, is not stored; one that fits but is out of its range
// is stored and fails, as it always has been.
const LineRule* ReadLine(std::string_view line, TestConfig& config) {
    if (line.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return nullptr;  // an empty key is never in the table
    }
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = ValueOf(line.substr(equals + 1));

    for (const LineRule& rule : kLines) {
        if (rule.key != key) {
            continue;
        }
        bool ok = false;
        switch (rule.kind) {
            case Kind::Scalar8:
                if (const auto number = ParseField(value, 0xFF)) {
                    config.*rule.scalar8 = static_cast<uint8_t>(*number);
                    ok = InRange(rule, config, config.*rule.scalar8);
                }
                break;
            case Kind::Scalar16:
                if (const auto number = ParseField(value, 0xFFFF)) {
                    config.*rule.scalar16 = static_cast<uint16_t>(*number);
                    ok = InRange(rule, config, config.*rule.scalar16);
                }
                break;
            case Kind::Flags52:
                ok = ReadFlags(value, (config.*rule.flags52).data(), TestConfig::kChannels);
                break;
            case Kind::Flags8:
                ok = ReadFlags(value, (config.*rule.flags8).data(), TestConfig::kMatrixSize);
                break;
        }
        return ok ? &rule : nullptr;
    }
    return nullptr;
}

// error_line has 8 bits; a number that wrapped would send the operator to a good line.
uint8_t LineNumber(int64_t line) {
    return static_cast<uint8_t>(std::clamp<int64_t>(line, 0, 255));
}

void RebuildMatrix(TestConfig& config) {
    for (size_t c = 0; c < TestConfig::kMatrixSize; ++c) {
        for (size_t r = 0; r < TestConfig::kMatrixSize; ++r) {
            config.multikey_matrix[r][c] = (config.*kColumns[c])[r];
        }
    }
}

template <typename Flags>
std::string FlagsText(const Flags& flags, size_t used) {
    std::string text = "{";
    for (size_t j = 0; j < flags.size(); ++j) {
        text += j < used && flags[j] != 0 ? '1' : '0';
        text += j + 1 < flags.size() ? ',' : '}';
    }
    return text;
}

std::string ColumnText(const TestConfig& config, size_t column) {
    TestConfig::ColumnFlags flags{};
    for (size_t r = 0; r < TestConfig::kMatrixSize; ++r) {
        flags[r] = config.multikey_matrix[r][column];
    }
    return FlagsText(flags, flags.size());
}

int64_t CountSet(const TestConfig::ChannelFlags& flags, size_t used) {
    int64_t count = 0;
    for (size_t j = 0; j < used; ++j) {
        count += flags[j] != 0 ? 1 : 0;
    }
    return count;
}

std::string ValueText(const LineRule& rule, const TestConfig& config) {
    if (rule.scalar8 == &TestConfig::test_key_number_x) {
        return FormatDecimal(CountSet(config.test_key_area_x, kXChannels));
    }
    if (rule.scalar8 == &TestConfig::test_key_number_y) {
        return FormatDecimal(CountSet(config.test_key_area_y, TestConfig::kChannels));
    }
    switch (rule.kind) {
        case Kind::Scalar8:
            return FormatDecimal(config.*rule.scalar8);
        case Kind::Scalar16:
            return FormatDecimal(config.*rule.scalar16);
        case Kind::Flags52:
            return FlagsText(config.*rule.flags52, rule.written);
        case Kind::Flags8:
            break;
    }
    for (size_t c = 0; c < TestConfig::kMatrixSize; ++c) {
        if (kColumns[c] == rule.flags8) {
            return ColumnText(config, c);
        }
    }
    return {};
}

}  // namespace

NodeClass ClassifyNode(const TestConfig& config, uint8_t x, uint8_t y) {
    if (x >= config.x_channel_valid || y >= config.y_channel_valid || x >= kXChannels ||
        y >= TestConfig::kChannels) {
        return NodeClass::Outside;
    }
    if (config.test_va_area_x[x] != 0 && config.test_va_area_y[y] != 0) {
        return NodeClass::VisibleArea;
    }
    if (config.test_key_area_x[x] == 0 || config.test_key_area_y[y] == 0) {
        return NodeClass::Untested;
    }
    if (config.test_key_number_x <= 1 || config.test_key_number_y <= 1) {
        return NodeClass::Key;
    }
    const auto [column, row] = KeyMatrixPosition(config, x, y);
    if (column >= TestConfig::kMatrixSize || row >= TestConfig::kMatrixSize) {
        return NodeClass::Untested;
    }
    return config.multikey_matrix[row][column] != 0 ? NodeClass::Key : NodeClass::Untested;
}

ConfigCoverage CheckCoverage(const TestConfig& config) {
    ConfigCoverage coverage;
    const bool multiRow = config.test_key_number_x > 1 && config.test_key_number_y > 1;
    const int xCount = std::min<int>(config.x_channel_valid, static_cast<int>(kXChannels));
    const int yCount =
        std::min<int>(config.y_channel_valid, static_cast<int>(TestConfig::kChannels));
    for (int x = 0; x < xCount; ++x) {
        for (int y = 0; y < yCount; ++y) {
            const NodeClass node =
                ClassifyNode(config, static_cast<uint8_t>(x), static_cast<uint8_t>(y));
            if (node == NodeClass::VisibleArea || node == NodeClass::Key) {
                ++coverage.testedNodes;
            } else if (node == NodeClass::Untested && multiRow && config.test_key_area_x[x] != 0 &&
                       config.test_key_area_y[y] != 0) {
                const auto [column, row] =
                    KeyMatrixPosition(config, static_cast<size_t>(x), static_cast<size_t>(y));
                coverage.keysBeyondEight = coverage.keysBeyondEight ||
                                           column >= TestConfig::kMatrixSize ||
                                           row >= TestConfig::kMatrixSize;
            }
        }
    }
    return coverage;
}

bool ReadTestConfigText(std::istream& in, TestConfig& live, uint8_t& error_line) {
    bool ok = true;
    int64_t counter = 0;
    // The line each limit was last read from, 0 when the file has not given it.
    int64_t limitLines[4] = {};
    const Scalar16 limits[4] = {&TestConfig::rawdata_va_min, &TestConfig::rawdata_va_max,
                                &TestConfig::rawdata_key_min, &TestConfig::rawdata_key_max};
    // A key given twice would leave another one out, its field at whatever it held.
    bool seen[kLineCount] = {};
    std::string line;
    while (std::getline(in, line)) {
        ++counter;
        if (!ok) {
            break;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const LineRule* rule = ReadLine(line, live);
        bool& given = seen[rule == nullptr ? 0 : rule - kLines];
        if (rule == nullptr || given) {
            ok = false;
            error_line = LineNumber(counter);
            continue;
        }
        given = true;
        for (size_t i = 0; i < 4; ++i) {
            if (rule->scalar16 == limits[i]) {
                limitLines[i] = counter;
            }
        }
    }
    if (ok && counter != static_cast<int64_t>(kLineCount)) {
        ok = false;
        error_line = LineNumber(counter - 2);
    }
    // A maximum is checked against the minimum held when its line is read; a minimum read
    // after its maximum is checked here, at the later of the two lines.
    for (size_t i = 0; ok && i < 4; i += 2) {
        if (live.*limits[i] >= live.*limits[i + 1]) {
            ok = false;
            error_line = LineNumber(std::max(limitLines[i], limitLines[i + 1]));
        }
    }
    RebuildMatrix(live);
    return ok;
}

bool LoadTestConfig(const std::string& path, TestConfig& live, uint8_t& error_line,
                    Prompter& prompter) {
    const WholeFileResult read = ReadWholeFile(PathFromUtf8(path), kConfigFileLimit);
    if (!read.ok()) {
        prompter.ShowMessage("step2:打开文件 \"" + path + " \"失败！" + FileProblemNote(read), "",
                             MessageButtons::Ok, MessageIcon::None);
        return false;
    }
    std::istringstream in(read.text);
    return ReadTestConfigText(in, live, error_line);
}

std::string ReadTestConfigFile(const std::string& path, TestConfig& config) {
    const WholeFileResult read = ReadWholeFile(PathFromUtf8(path), kConfigFileLimit);
    if (!read.ok()) {
        return "cannot open " + path + ": " + read.reason;
    }
    std::istringstream in(read.text);
    uint8_t errorLine = 0;
    if (!ReadTestConfigText(in, config, errorLine)) {
        return path + " line " + std::to_string(errorLine);
    }
    return {};
}

std::string FormatTestConfig(const TestConfig& config) {
    std::string text;
    for (const LineRule& rule : kLines) {
        text += rule.key;
        text += '=';
        text += ValueText(rule, config);
        text += '\t';
        text += rule.comment;
        text += "\r\n";
    }
    return text;
}

bool SaveTestConfig(const std::string& path, const TestConfig& config, Prompter& prompter) {
    const WholeFileResult saved = SaveWholeFile(PathFromUtf8(path), FormatTestConfig(config));
    if (saved.problem == FileProblem::WriteFailed) {
        prompter.ShowMessage(saved.reason, "", MessageButtons::Ok, MessageIcon::None);
        return false;
    }
    if (!saved.ok()) {
        prompter.ShowMessage(path + "打开失败！" + FileProblemNote(saved), "", MessageButtons::Ok,
                             MessageIcon::None);
        return false;
    }
    return true;
}
