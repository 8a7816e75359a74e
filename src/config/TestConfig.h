#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>

#include "base/Prompter.h"

// One type of panel under test: channel counts, pass limits, per-channel areas and the
// multi-row key layout. Channels count from 0: X 0..31, Y 0..51; node (x, y).
//
// Every flag array has 52 entries, the X arrays too; entries 32..51 of an X array travel
// through the file but no rule consults them. A flag is set when it is not 0 (a load stores
// only 0 and 1). A default-constructed record is all zero.
struct TestConfig {
    static constexpr size_t kChannels = 52;
    static constexpr size_t kMatrixSize = 8;
    using ChannelFlags = std::array<uint8_t, kChannels>;
    using ColumnFlags = std::array<uint8_t, kMatrixSize>;

    uint8_t x_channel_valid = 0;  // X channels 0..n-1 in use; a loaded file holds 1..32
    uint8_t y_channel_valid = 0;  // Y channels in use; a loaded file holds 1..52
    uint16_t rawdata_va_min = 0;  // inclusive raw-value limits of visible-area nodes
    uint16_t rawdata_va_max = 0;
    uint16_t rawdata_key_min = 0;  // inclusive raw-value limits of key nodes
    uint16_t rawdata_key_max = 0;
    ChannelFlags display_area_x{};  // shown in the result grid; each entry 0 or 1
    ChannelFlags display_area_y{};
    ChannelFlags test_va_area_x{};  // belongs to the visible test area
    ChannelFlags test_va_area_y{};
    ChannelFlags test_key_area_x{};  // belongs to the key area
    ChannelFlags test_key_area_y{};
    uint8_t test_key_number_x = 0;  // key X channels as last saved or loaded; never checked
    uint8_t test_key_number_y = 0;
    // Column c, entry r: the node at key row r of key column c is a key.
    ColumnFlags multikey_matrix_col0{};
    ColumnFlags multikey_matrix_col1{};
    ColumnFlags multikey_matrix_col2{};
    ColumnFlags multikey_matrix_col3{};
    ColumnFlags multikey_matrix_col4{};
    ColumnFlags multikey_matrix_col5{};
    ColumnFlags multikey_matrix_col6{};
    ColumnFlags multikey_matrix_col7{};
    // [key row r][key column c]; equals entry r of column array c after every load.
    std::array<ColumnFlags, kMatrixSize> multikey_matrix{};

    friend bool operator==(const TestConfig&, const TestConfig&) = default;
};

// The configuration has X and Y channels, so it names nodes a test can measure and judge.
inline bool HasTestChannels(const TestConfig& config) {
    return config.x_channel_valid > 0 && config.y_channel_valid > 0;
}

// What the station keeps next to its live record. UI thread only.
struct ConfigState {
    bool configValid = false;      // a test may start
    std::string config_file_path;  // last file imported or exported in the config window
    uint8_t error_line = 0;        // line reported by the last failed load
    int32_t Criterion = 0;         // 0 judges by the record's limits, else by sample deviation
};

enum class NodeClass { Outside = 1, VisibleArea, Key, Untested };

// Class of node (x, y) under config; pure, any x and y.
// - Outside: x >= x_channel_valid or y >= y_channel_valid, and every x >= 32 or y >= 52
//   whatever the counts say (no such node exists on the controller).
// - VisibleArea: both visible-area flags set (wins over the key area).
// - Key: both key-area flags set; with more than one key X and more than one key Y channel
//   (test_key_number_x/_y > 1) only where multikey_matrix[key row][key column] is 1, key
//   column and row counting the set key flags below x and below y.
// - Untested otherwise, including key-area nodes in key column or row 8 and beyond: the
//   matrix says nothing about them, so they are never judged.
NodeClass ClassifyNode(const TestConfig& config, uint8_t x, uint8_t y);

// A configuration file is 22 short lines, about 3 KB; anything longer is refused unread.
constexpr size_t kConfigFileLimit = 64 * 1024;

// What makes a configuration test less than it seems, found by ClassifyNode over its
// channels. A configuration with no tested node passes every panel; one with multi-row keys
// in a key column or row beyond the eighth leaves those keys untested.
struct ConfigCoverage {
    int testedNodes = 0;           // VisibleArea and Key nodes
    bool keysBeyondEight = false;  // a key-area node left Untested by the 8 x 8 key matrix
};
ConfigCoverage CheckCoverage(const TestConfig& config);

// The texts the configuration window and `config check` show for those two findings.
inline constexpr const char* kNoTestedNodeText =
    "测试区域内没有任何节点：请在VA区或按键区选择X和Y通道";
inline constexpr const char* kKeysBeyondEightText =
    "多行按键的按键通道超过8个：第9个及以后按键行或列上的按键不会被测试";

// Reads a configuration text file straight into live: 22 lines "key=value<TAB>%comment",
// CR LF or LF, keys exact and in any order, each exactly once. Strict where the station's own
// reading was loose, because a loose reading turned a damaged file into another, smaller test
// that passed:
// - a line is the key, "=", the value, "%" and the comment (free GBK text, ignored); blanks
//   and tabs around the value are dropped; a NUL anywhere, or any other byte outside the
//   comment (a blank inside the value, a sign, a letter), fails the line;
// - a key already read fails its second line: the file would lack another, which would keep
//   whatever the record held;
// - a scalar is decimal digits and must fit its field (x_channel_valid, y_channel_valid and
//   the key counts 0..255, the limits 0..65535), then lie in its range: channel counts
//   1..32 and 1..52, limits 16000..40000, a maximum above its minimum;
// - a flag list is "{", exactly 52 (or 8) single "0" or "1" separated by ",", and "}";
// - after the last line each minimum must lie below its maximum; a minimum read after its
//   maximum that breaks this fails at the later of the two lines.
// Each accepted value is stored as it is read, and nothing is rolled back: on a rejected line
// the fields before it keep their new values, a scalar that fits its field but not its range
// is stored too, and a value that is malformed or does not fit is not stored.
// multikey_matrix is rebuilt from the column arrays whatever the outcome. Every file
// SaveTestConfig writes reads back.
// Returns true when the whole file was accepted. On false, error_line holds the first
// failing line (from 1) or, with no failing line and a line count other than 22, the count
// minus 2, kept within 0..255. When the file cannot be opened, prompter shows
// step2:打开文件 "PATH "失败！ (application caption, OK) and live and error_line stay
// untouched; a device or pipe, or a file over kConfigFileLimit, gets the same text with its
// reason in brackets and is never read past the limit. path is UTF-8. UI thread.
bool LoadTestConfig(const std::string& path, TestConfig& live, uint8_t& error_line,
                    Prompter& prompter);

// The line rules of LoadTestConfig over text already open; no prompt, never fails to open.
bool ReadTestConfigText(std::istream& in, TestConfig& live, uint8_t& error_line);

// LoadTestConfig without a prompt: empty when path (UTF-8) loaded into config, else why not:
// "cannot open PATH: REASON" or "PATH line N".
std::string ReadTestConfigFile(const std::string& path, TestConfig& config);

// Writes config as the 22-line file at path (UTF-8) through SaveWholeFile: CR LF, fixed GBK
// comments, X entries 32..51 as 0, test_key_number_x/_y counted from test_key_area_x[0..31]
// and test_key_area_y[0..51], column c from multikey_matrix[0..7][c].
// Returns false after a message through prompter (application caption, OK): "PATH打开失败！"
// when the file cannot be created or replaced, the platform's text for the error when
// writing fails; either way a file already at path stays whole. UI thread.
bool SaveTestConfig(const std::string& path, const TestConfig& config, Prompter& prompter);

// The file's exact bytes for config, as SaveTestConfig writes them.
std::string FormatTestConfig(const TestConfig& config);
