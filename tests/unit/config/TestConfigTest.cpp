/*
 * Tests the panel test-configuration text format, the classification of nodes and the coverage
 * check. Load cases start from the station fixture: FixtureLines splits it into lines, a case
 * edits one or more lines, and Join rebuilds the text before Load passes it to ReadTestConfigText.
 * Load also reports whether the reader wrote the error line. Writer tests compare FormatTestConfig
 * and SaveTestConfig output with the fixture bytes and round-trip it through LoadTestConfig.
 * ClassifyNode and CheckCoverage are checked against the small 10 x 12 panel built by SmallPanel.
 */
#include "config/TestConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "unit/config/ConfigTestSupport.h"

namespace {

// The record behind tests/data/config/panel-32x52.txt: a 32 x 52 panel, visible area Y 0..47,
// keys on X 4, 9, 17 x Y 50, 51 where (4,50), (4,51), (9,50) and (17,51) are keys.
TestConfig PanelConfig() {
    // Every field not set below keeps its default, and the whole-record EXPECT_EQ comparisons
    // check those defaults too.
    TestConfig config;
    config.x_channel_valid = 32;
    config.y_channel_valid = 52;
    config.rawdata_va_min = 18000;
    config.rawdata_va_max = 38000;
    config.rawdata_key_min = 17000;
    config.rawdata_key_max = 39000;
    // X flags cover only the 32 valid X channels. display_area_y is set on all 52 rows, and the
    // visible Y range stops at row 48.
    for (size_t i = 0; i < 52; ++i) {
        config.display_area_x[i] = i < 32;
        config.display_area_y[i] = 1;
        config.test_va_area_x[i] = i < 32;
        config.test_va_area_y[i] = i < 48;
    }
    // Three key X flags and two key Y flags, which agree with the key counts set next.
    config.test_key_area_x[4] = config.test_key_area_x[9] = config.test_key_area_x[17] = 1;
    config.test_key_area_y[50] = config.test_key_area_y[51] = 1;
    config.test_key_number_x = 3;
    config.test_key_number_y = 2;
    // Each column list mirrors a matrix column, col c[r] == multikey_matrix[r][c]. For example,
    // col0 {1,1} matches [0][0] and [1][0], which are the keys at X 4 on Y 50 and Y 51.
    config.multikey_matrix_col0 = {1, 1};
    config.multikey_matrix_col1 = {1, 0};
    config.multikey_matrix_col2 = {0, 1};
    config.multikey_matrix[0][0] = config.multikey_matrix[1][0] = 1;
    config.multikey_matrix[0][1] = 1;
    config.multikey_matrix[1][2] = 1;
    return config;
}

// Gives the fixture as a list of lines, so a case can replace a line by its 1-based number.
std::vector<std::string> FixtureLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(ConfigData("panel-32x52.txt")));
    for (std::string line; std::getline(in, line);) {
        // getline removes the LF, and this removes the CR before it. This relies on every fixture
        // line ending in CRLF.
        line.pop_back();  // CR
        lines.push_back(line);
    }
    return lines;
}

// Appends the end after every line, the last one included. For example, {"a","b"} becomes
// "a\r\nb\r\n".
std::string Join(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += end;
    }
    return text;
}

// line is an int rather than the reader's uint8_t, so -1 can stand for "not written".
struct LoadResult {
    bool ok;
    int line;  // error_line, or -1 when untouched
    TestConfig config;
};

// start is taken by value and passed to the reader as the record it fills. It is returned even on
// failure, so a case can see which fields were stored before the refusal.
LoadResult Load(const std::string& text, TestConfig start = {}) {
    std::istringstream in(text);
    // Sentinel for the error line. If the reader leaves it as it is, the result reports -1. The
    // 22-line fixture never produces a real line number that large.
    uint8_t line = 0xAB;
    const bool ok = ReadTestConfigText(in, start, line);
    return {ok, line == 0xAB ? -1 : line, start};
}

TEST(TestConfigFile, WriterProducesTheStationBytes) {
    TempFolder folder;
    const auto out = folder.path() / "out.txt";
    RecordingPrompter prompter;
    // The written file must match the fixture byte for byte, and a successful save must show no
    // prompt.
    ASSERT_TRUE(SaveTestConfig(out.string(), PanelConfig(), prompter));
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(ReadBytes(out), ReadBytes(ConfigData("panel-32x52.txt")));
}

// The writer takes key counts from the area flags, columns from the matrix, and never
// lets X entries 32..51 reach the file.
TEST(TestConfigFile, WriterDerivesCountsColumnsAndHidesUnusedX) {
    // None of these edits may change the output. The key counts come back as 3 and 2 from the area
    // flags, the columns are rebuilt from multikey_matrix, and every edited X index is 32 or
    // higher.
    TestConfig config = PanelConfig();
    config.test_key_number_x = 9;
    config.test_key_number_y = 0;
    config.multikey_matrix_col0 = {};
    config.multikey_matrix_col5 = {1, 1, 1, 1, 1, 1, 1, 1};
    config.display_area_x[40] = config.test_va_area_x[32] = config.test_key_area_x[51] = 1;
    EXPECT_EQ(FormatTestConfig(config), ReadBytes(ConfigData("panel-32x52.txt")));
}

TEST(TestConfigFile, RoundTripRestoresTheRecord) {
    TempFolder folder;
    const auto file = (folder.path() / "panel.txt").string();
    TestConfig written = PanelConfig();
    written.display_area_x[45] = 1;
    RecordingPrompter prompter;
    ASSERT_TRUE(SaveTestConfig(file, written, prompter));

    TestConfig read;
    // These stray values are not in the written record. They vanish only if loading overwrites
    // every field and rebuilds the matrix from the file's columns.
    read.rawdata_key_min = 1234;
    read.multikey_matrix[7][7] = 1;
    uint8_t line = 0;
    ASSERT_TRUE(LoadTestConfig(file, read, line, prompter));
    written.display_area_x[45] = 0;
    EXPECT_EQ(read, written);
    EXPECT_TRUE(prompter.messages.empty());
}

// check runs on the returned record whether or not loading succeeded, and start is the record
// handed to the reader.
struct LoadCase {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    bool ok;
    int line;  // reported line, -1 when error_line must stay untouched
    std::function<void(const TestConfig&)> check = [](const TestConfig&) {};
    TestConfig start = {};
};

// number is 1-based, the same way the reader counts error lines.
void Set(std::vector<std::string>& lines, size_t number, const std::string& text) {
    lines[number - 1] = text;
}

// text is captured by value, so the lambda stays valid after the table entry is built.
auto Line(size_t number, std::string text) {
    return [number, text](std::vector<std::string>& lines) { Set(lines, number, text); };
}

// A start record that differs from the default only in rawdata_va_min. It is used to show the
// max-versus-min check comparing with a minimum the file has not yet set.
TestConfig WithVaMin(uint16_t value) {
    TestConfig config;
    config.rawdata_va_min = value;
    return config;
}

// Counts accept 1..32 for X and up to 52 for Y. Limits accept 16000..40000, a maximum must exceed
// its minimum, and each line must end its value with a percent comment. A value too wide for its
// field leaves the field unchanged. A value that fits but breaks a range rule is stored, then
// refused. Fields read earlier keep their file values and later fields keep the start record's
// values, as NoRollback shows.
const LoadCase kLoadCases[] = {
    {"Fixture", [](auto&) {}, true, -1, [](const TestConfig& c) { EXPECT_EQ(c, PanelConfig()); }},
    {"XCountZero", Line(1, "x_channel_valid=0\t%"), false, 1},
    {"XCountOne", Line(1, "x_channel_valid=1\t%"), true, -1},
    {"XCount33", Line(1, "x_channel_valid=33\t%"), false, 1},
    {"YCount52", Line(2, "y_channel_valid=52\t%"), true, -1},
    {"YCount53", Line(2, "y_channel_valid=53\t%"), false, 2},
    {"VaMinBelowRange", Line(3, "rawdata_va_min=15999\t%"), false, 3},
    {"VaMinAtLowEnd", Line(3, "rawdata_va_min=16000\t%"), true, -1},
    {"VaMinAboveRange", Line(3, "rawdata_va_min=40001\t%"), false, 3},
    {"VaMaxAtHighEnd", Line(4, "rawdata_va_max=40000\t%"), true, -1},
    {"VaMaxEqualsMin", Line(4, "rawdata_va_max=18000\t%"), false, 4},
    {"KeyMaxEqualsMin", Line(6, "rawdata_key_max=17000\t%"), false, 6},
    // A value that does not fit its field is refused and never stored cut to the width.
    {"LimitBeyond16BitsIsNotStored", Line(3, "rawdata_va_min=85536\t%"), false, 3,
     [](const TestConfig& c) { EXPECT_EQ(c.rawdata_va_min, 0); }},
    {"KeyNumberBeyond8BitsIsNotStored", Line(13, "test_key_number_x=300\t%"), false, 13,
     [](const TestConfig& c) { EXPECT_EQ(c.test_key_number_x, 0); }},
    {"KeyNumberAtFieldTop", Line(13, "test_key_number_x=255\t%"), true, -1,
     [](const TestConfig& c) { EXPECT_EQ(c.test_key_number_x, 255); }},
    {"NegativeCount", Line(1, "x_channel_valid=-224\t%"), false, 1,
     [](const TestConfig& c) { EXPECT_EQ(c.x_channel_valid, 0); }},
    // Hand-made files have them; only what is no number is refused.
    {"BlanksAroundValue", Line(1, "x_channel_valid=  30  \t%X"), true, -1,
     [](const TestConfig& c) { EXPECT_EQ(c.x_channel_valid, 30); }},
    {"BlankInsideValue", Line(1, "x_channel_valid=3 0\t%X"), false, 1},
    {"DigitsThenText", Line(1, "x_channel_valid=7abc\t%X"), false, 1},
    // Harmless to the value: it reads exactly as it always has.
    {"LeadingZeroOfAScalar", Line(1, "x_channel_valid=032\t%X"), true, -1,
     [](const TestConfig& c) { EXPECT_EQ(c.x_channel_valid, 32); }},
    {"SeveralTabsBeforeTheComment", Line(1, "x_channel_valid=32\t\t\t% X count"), true, -1,
     [](const TestConfig& c) { EXPECT_EQ(c.x_channel_valid, 32); }},
    {"AnyBytesInTheComment", Line(2, "y_channel_valid=52\t%\x01\xFF\x80 = { } , % \t x"), true, -1,
     [](const TestConfig& c) { EXPECT_EQ(c.y_channel_valid, 52); }},
    {"NoTabBeforeTheComment", Line(1, "x_channel_valid=32%X"), true, -1},
    {"OnlyBlanksBeforeTheComment", Line(1, "x_channel_valid= \t%X"), false, 1},
    {"BlankBeforeEquals", Line(1, "x_channel_valid =32\t%"), false, 1},
    {"KeyCaseMatters", Line(2, "Y_channel_valid=52\t%"), false, 2},
    {"CountWithoutPercent", Line(1, "x_channel_valid=32"), false, 1},
    {"KeyNumberWithoutPercent", Line(13, "test_key_number_x=3"), false, 13},
    {"ArrayWithoutPercent", Line(8, "display_area_y[52]={1,1,1}"), false, 8},
    {"BlankLine", Line(5, ""), false, 5},
    {"CommentOnlyLine", Line(5, "%按键区测试值下限"), false, 5},
    {"LastLineFails", Line(22, "multikey_matrix_col7[8]={0,0,0,0,0,0,0,2}\t%"), false, 22},
    {"ArrayEntryTwo", Line(15, "multikey_matrix_col0[8]={1,2,0,0,0,0,0,0}\t%"), false, 15,
     // Nothing of a refused list is stored, and the matrix still follows the columns.
     [](const TestConfig& c) {
         // The refused col0 line leaves col0 as it was in start, which is empty. matrix[0][0] then
         // follows that empty column.
         EXPECT_EQ(c.multikey_matrix_col0, TestConfig::ColumnFlags{});
         EXPECT_EQ(c.multikey_matrix_col1, (TestConfig::ColumnFlags{1, 0, 0, 0, 0, 0, 0, 0}));
         EXPECT_EQ(c.multikey_matrix[0][0], 0);
         EXPECT_EQ(c.multikey_matrix[0][1], 1);  // line 16 is not read: column 1 as it was
     },
     [] {
         TestConfig start;
         start.multikey_matrix_col1 = {1};
         return start;
     }()},
    {"ArrayEntryLetter", Line(15, "multikey_matrix_col0[8]={1,a,1,0,0,0,0,1}\t%"), false, 15},
    {"ShortArray", Line(15, "multikey_matrix_col0[8]={1,1,1}\t%"), false, 15},
    {"EmptyLineAfterLast", [](auto& lines) { lines.push_back(""); }, false, 23},
    {"TwentyOneLines", [](auto& lines) { lines.pop_back(); }, false, 19},
    {"TwentyThreeLines", [](auto& lines) { lines.push_back(lines[0]); }, false, 23},
    {"TwentyThreeDistinctLines", [](auto& lines) { lines.push_back("%"); }, false, 23},
    {"EmptyFileReportsLineZero", [](auto& lines) { lines.clear(); }, false, 0},
    {"ThreeHundredGoodLinesSaturate",
     [](auto& lines) {
         while (lines.size() < 300)
             lines.push_back(lines[0]);
     },
     false, 23},
    // The second x_channel_valid stood where test_key_number_x belonged: refused at the
    // repeat, so no field the file lacks keeps what the record held.
    {"RepeatedKeyRefusedAtTheRepeat", Line(13, "x_channel_valid=5\t%"), false, 13},
    {"RepeatedIdenticalLine", Line(10, "x_channel_valid=32\t%"), false, 10},
    {"AnyOrderPasses", [](auto& lines) { std::reverse(lines.begin(), lines.end()); }, true, -1,
     [](const TestConfig& c) { EXPECT_EQ(c, PanelConfig()); }},
    // Reversed, the maximum (line 19) is read before the file's minimum.
    {"MaxBeforeMinMeetsTheOldMin", [](auto& lines) { std::reverse(lines.begin(), lines.end()); },
     false, 19, [](const TestConfig&) {}, WithVaMin(38000)},
    {"NoRollback", Line(5, "rawdata_key_min=100\t%"), false, 5,
     [](const TestConfig& c) {
         EXPECT_EQ(c.rawdata_va_max, 38000);
         EXPECT_EQ(c.rawdata_key_min, 100);
         EXPECT_EQ(c.rawdata_key_max, 0);
     }},
};

// gtest prints the parameter with this function. It prints the name instead of the raw bytes of a
// struct that holds std::function members.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadRules : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadRules, AcceptsOrReportsTheLine) {
    const LoadCase& c = GetParam();
    std::vector<std::string> lines = FixtureLines();
    c.edit(lines);
    // Cases are joined with CRLF, like the fixture. The LF-only form is covered by Refused and
    // AcceptsLineFeedEnds.
    const LoadResult result = Load(Join(lines), c.start);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.line, c.line);
    c.check(result.config);
}

// The generated test names come from the case names, so the names within a table must be unique
// and usable as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(TestConfigFile, LoadRules, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged files that were once accepted and tested another panel than they said, each with
// the line the refusal must name. Built from the station's own file, one line changed.
struct RefusedCase {
    const char* name;
    // 1-based line that is replaced, which is also the line the refusal must report.
    size_t line;
    std::string text;
};

// Builds a brace-wrapped list of count copies of entry. For example, Flags(3) gives "{1,1,1}". A
// count of 0 gives only "{".
std::string Flags(size_t count, std::string_view entry = "1") {
    std::string text = "{";
    for (size_t j = 0; j < count; ++j) {
        text += entry;
        text += j + 1 < count ? "," : "}";
    }
    return text;
}

// NULs are built with std::string(1, '\0') because a literal would end at the NUL.
// Flags(48).substr(1) drops its brace so the list holds 3 + 1 + 48 = 52 entries. replace(5, 1,
// "x") turns the third entry into x. insert(1, "2,") puts a 2 in front of 51 zeros. Flags(52) is
// 105 characters, so substr(1, 103) removes both braces. The "ReadAs" names give the values after
// wrapping: 288 − 256 = 32, 308 − 256 = 52 and 83536 − 65536 = 18000.
const RefusedCase kRefusedCases[] = {
    // One NUL in test_va_area_x shrank the visible area from 1540 nodes to 144.
    {"NulInAFlagList", 9,
     "test_va_area_x[52]={1,1,1," + std::string(1, '\0') + "," + Flags(48).substr(1) + "\t%"},
    {"NulInTheComment", 2, "y_channel_valid=52\t%Y" + std::string(1, '\0')},
    {"NulAfterTheValue", 1, "x_channel_valid=32" + std::string(1, '\0') + "\t%"},
    {"StrayByteInAValue", 3, "rawdata_va_min=18x000\t%"},
    {"StrayByteInAFlagList", 10, "test_va_area_y[52]=" + Flags(52).replace(5, 1, "x") + "\t%"},
    {"XCount288ReadAs32", 1, "x_channel_valid=288\t%"},
    {"YCount308ReadAs52", 2, "y_channel_valid=308\t%"},
    {"VaMin83536ReadAs18000", 3, "rawdata_va_min=83536\t%"},
    {"KeyMaxBeyond16Bits", 6, "rawdata_key_max=4294967295\t%"},
    {"KeyCountBeyond8Bits", 14, "test_key_number_y=258\t%"},
    {"FlagList51", 7, "display_area_x[52]=" + Flags(51) + "\t%"},
    {"FlagList53", 8, "display_area_y[52]=" + Flags(53) + "\t%"},
    {"ColumnOf7", 16, "multikey_matrix_col1[8]=" + Flags(7) + "\t%"},
    {"ColumnOf9", 17, "multikey_matrix_col2[8]=" + Flags(9) + "\t%"},
    {"FlagTwo", 11, "test_key_area_x[52]=" + Flags(51, "0").insert(1, "2,") + "\t%"},
    {"FlagZeroOne", 18, "multikey_matrix_col3[8]={01,0,0,0,0,0,0,0}\t%"},
    {"FlagListWithoutBraces", 12, "test_key_area_y[52]=" + Flags(52).substr(1, 103) + "\t%"},
    {"EmptyFlag", 19, "multikey_matrix_col4[8]={,0,0,0,0,0,0,0}\t%"},
    {"NegativeCount", 1, "x_channel_valid=-32\t%"},
    {"NegativeLimit", 5, "rawdata_key_min=-17000\t%"},
    {"PlusSign", 2, "y_channel_valid=+52\t%"},
    {"EmptyKeyCount", 13, "test_key_number_x=\t%"},
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, NamesTheLine) {
    const RefusedCase& c = GetParam();
    std::vector<std::string> lines = FixtureLines();
    Set(lines, c.line, c.text);
    // Each damaged file must be refused at the same line with CRLF and with LF ends, so the result
    // cannot depend on the CR.
    for (const std::string_view end : {"\r\n", "\n"}) {
        const LoadResult result = Load(Join(lines, end));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.line, static_cast<int>(c.line));
    }
}

INSTANTIATE_TEST_SUITE_P(TestConfigFile, Refused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The minimum read after its maximum and above it: each line alone is in range.
TEST(TestConfigFile, RefusesAMinimumAboveItsMaximumAtTheLaterLine) {
    for (const bool keys : {false, true}) {
        std::vector<std::string> lines = FixtureLines();
        const size_t min = keys ? 5 : 3;
        const std::string area = keys ? "key" : "va";
        Set(lines, min, "rawdata_" + area + "_max=20000\t%");
        Set(lines, min + 1, "rawdata_" + area + "_min=30000\t%");
        const LoadResult result = Load(Join(lines));
        EXPECT_FALSE(result.ok) << area;
        EXPECT_EQ(result.line, static_cast<int>(min + 1)) << area;
    }
    std::vector<std::string> lines = FixtureLines();
    Set(lines, 3, "rawdata_va_max=30000\t%");
    Set(lines, 4, "rawdata_va_min=30000\t%");
    EXPECT_EQ(Load(Join(lines)).line, 4);
}

// Every file the station, `config save` or an engineer's editor produced that the station
// accepted still loads, to the same record.
TEST(TestConfigFile, FilesTheStationAcceptedStillLoad) {
    const std::filesystem::path data = PANELIX_TEST_DATA_DIR;
    // The examples folder lies two levels above the test data folder.
    const std::filesystem::path examples = data.parent_path().parent_path() / "examples";
    for (const auto& file :
         {data / "config" / "panel-32x52.txt", data / "config" / "panel-32x52-hand.txt",
          data / "config" / "keys-beyond-eight.txt", data / "config" / "no-tested-node.txt",
          data / "samples" / "small-3x2.txt",
          data / "fuzz" / "fuzz_test_config" / "panel-32x52.txt", examples / "panel-32x52.txt"}) {
        SCOPED_TRACE(file.string());
        RecordingPrompter prompter;
        TestConfig config;
        uint8_t line = 0;
        // Each accepted file must load without any prompt.
        EXPECT_TRUE(LoadTestConfig(file.string(), config, line, prompter));
        EXPECT_TRUE(prompter.messages.empty());
    }
    TestConfig hand;
    std::istringstream in(ReadBytes(ConfigData("panel-32x52-hand.txt")));
    uint8_t line = 0;
    // The hand-edited file is parsed straight from memory and must give exactly the fixture's
    // record.
    ASSERT_TRUE(ReadTestConfigText(in, hand, line));
    EXPECT_EQ(hand, PanelConfig());
}

// Whatever the window lets an engineer set, within the ranges the reader checks, comes back
// from the file exactly: the channel counts at both ends, the limits at both ends, any flags.
TEST(TestConfigFile, EveryRecordTheWriterWritesReadsBack) {
    // A fixed seed makes every round reproducible, so a failing round number can be rerun.
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t below) {
        // Linear congruential step that wraps modulo 2^32 as a uint32_t. The shift drops the low
        // bits before the modulo, and next(below) returns a value in [0, below).
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 200; ++round) {
        TestConfig written;
        // Each round tests channel count 1, the upper limit (32 for X, 52 for Y) or a random count
        // in between. This covers both ends of the accepted range.
        written.x_channel_valid = static_cast<uint8_t>(round % 4 == 0   ? 1
                                                       : round % 4 == 1 ? 32
                                                                        : 1 + next(32));
        written.y_channel_valid = static_cast<uint8_t>(round % 4 == 0   ? 1
                                                       : round % 4 == 1 ? 52
                                                                        : 1 + next(52));
        // Even rounds use the 16000 and 40000 ends. Otherwise min is in 16000..39998 and max = min
        // + 1 + next(40000 − min), which lies in [min + 1, 40000]. For example, min 39998 gives
        // 39999 or 40000.
        written.rawdata_va_min =
            static_cast<uint16_t>(round % 2 == 0 ? 16000 : 16000 + next(23999));
        written.rawdata_va_max = static_cast<uint16_t>(
            round % 2 == 0 ? 40000
                           : written.rawdata_va_min + 1 + next(40000 - written.rawdata_va_min));
        // In even rounds key_min is 39999, and next(1) is always 0, so key_max is exactly 40000.
        written.rawdata_key_min =
            static_cast<uint16_t>(round % 2 == 0 ? 39999 : 16000 + next(23999));
        written.rawdata_key_max = static_cast<uint16_t>(written.rawdata_key_min + 1 +
                                                        next(40000 - written.rawdata_key_min));
        // All 52 entries are randomised, including X entries 32..51, which the writer drops and
        // which are cleared below before comparing.
        for (auto* flags :
             {&written.display_area_x, &written.display_area_y, &written.test_va_area_x,
              &written.test_va_area_y, &written.test_key_area_x, &written.test_key_area_y}) {
            for (size_t j = 0; j < TestConfig::kChannels; ++j) {
                (*flags)[j] = static_cast<uint8_t>(next(2));
            }
        }
        for (auto& row : written.multikey_matrix) {
            for (auto& flag : row) {
                flag = static_cast<uint8_t>(next(2));
            }
        }
        TestConfig read;
        std::istringstream in(FormatTestConfig(written));
        uint8_t line = 0;
        ASSERT_TRUE(ReadTestConfigText(in, read, line))
            << "round " << round << " line " << int{line};

        // What the writer leaves out or derives: X entries 32..51, the key counts, the columns.
        for (auto* flags :
             {&written.display_area_x, &written.test_va_area_x, &written.test_key_area_x}) {
            // These are the X entries past the 32 channels, which the writer never puts in the
            // file.
            std::fill(flags->begin() + 32, flags->end(), 0);
        }
        written.test_key_number_x = static_cast<uint8_t>(
            std::count(written.test_key_area_x.begin(), written.test_key_area_x.end(), 1));
        written.test_key_number_y = static_cast<uint8_t>(
            std::count(written.test_key_area_y.begin(), written.test_key_area_y.end(), 1));
        // Columns are rebuilt as the transpose of the matrix, col c[r] = matrix[r][c], the same
        // relation PanelConfig keeps.
        TestConfig::ColumnFlags* columns[] = {
            &written.multikey_matrix_col0, &written.multikey_matrix_col1,
            &written.multikey_matrix_col2, &written.multikey_matrix_col3,
            &written.multikey_matrix_col4, &written.multikey_matrix_col5,
            &written.multikey_matrix_col6, &written.multikey_matrix_col7};
        for (size_t c = 0; c < TestConfig::kMatrixSize; ++c) {
            for (size_t r = 0; r < TestConfig::kMatrixSize; ++r) {
                (*columns[c])[r] = written.multikey_matrix[r][c];
            }
        }
        EXPECT_EQ(read, written) << "round " << round;
        // And written again, the same bytes.
        EXPECT_EQ(FormatTestConfig(read), FormatTestConfig(written)) << "round " << round;
    }
}

// The fixtures panelix-cli is refused with (tests/unit/config/CMakeLists.txt), by line.
TEST(TestConfigFile, RefusedFixturesNameTheirLine) {
    // Each file is paired with the line its refusal must report. These match the NUL-in-flags, X
    // count 288, va min 83536 and min-above-max cases above.
    const struct {
        const char* file;
        int line;
    } cases[] = {{"nul-in-flags.txt", 9},
                 {"x-count-288.txt", 1},
                 {"va-min-83536.txt", 3},
                 {"min-above-max.txt", 4}};
    for (const auto& c : cases) {
        RecordingPrompter prompter;
        TestConfig config;
        uint8_t line = 0;
        EXPECT_FALSE(LoadTestConfig(ConfigData(c.file).string(), config, line, prompter)) << c.file;
        EXPECT_EQ(line, c.line) << c.file;
    }
}

TEST(TestConfigFile, AcceptsLineFeedEnds) {
    const LoadResult result = Load(Join(FixtureLines(), "\n"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.config, PanelConfig());
}

TEST(TestConfigFile, UnopenableFileChangesNothing) {
    TempFolder folder;
    // The first path is a missing file and the second is the folder itself. Neither can be opened
    // as a file for reading.
    for (const auto& path : {(folder.path() / "missing.txt").string(), folder.path().string()}) {
        RecordingPrompter prompter;
        TestConfig config = PanelConfig();
        uint8_t line = 77;
        EXPECT_FALSE(LoadTestConfig(path, config, line, prompter));
        EXPECT_EQ(config, PanelConfig());
        // A failed open leaves both the record and the error line untouched.
        EXPECT_EQ(line, 77);
        ASSERT_EQ(prompter.messages.size(), 1u);
        // The expected text is exact, including the blank before the closing quote. One Ok-only
        // message with an empty caption is required.
        EXPECT_EQ(prompter.messages[0].text, "step2:打开文件 \"" + path + " \"失败！");
        EXPECT_EQ(prompter.messages[0].caption, "");
        EXPECT_EQ(prompter.messages[0].buttons, MessageButtons::Ok);
    }
}

TEST(TestConfigFile, WriterReportsFilesItCannotWrite) {
    TempFolder folder;
    // The parent folder does not exist, so the open fails and the message is the path followed by
    // the fixed suffix.
    const std::string path = (folder.path() / "no-such-folder" / "out.txt").string();
    RecordingPrompter prompter;
    EXPECT_FALSE(SaveTestConfig(path, PanelConfig(), prompter));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, path + "打开失败！");
    EXPECT_EQ(prompter.messages[0].caption, "");

    // On Linux, /dev/full opens but every write to it fails. This checks that a failed write is
    // also reported, with a non-empty message.
    if (std::filesystem::exists("/dev/full")) {
        RecordingPrompter full;
        EXPECT_FALSE(SaveTestConfig("/dev/full", PanelConfig(), full));
        ASSERT_EQ(full.messages.size(), 1u);
        EXPECT_FALSE(full.messages[0].text.empty());
    }
}

struct ClassifyCase {
    const char* name;
    std::function<void(TestConfig&)> edit;
    uint8_t x;
    uint8_t y;
    NodeClass expected;
};

// 10 x 12 channels: visible area X 0..5 x Y 0..5, keys on X 1, 3, 5, 6, 7 x Y 8, 9, 10
// (key columns 0..4, rows 0..2), multi-row because both key counts exceed 1.
TestConfig SmallPanel() {
    TestConfig config;
    config.x_channel_valid = 10;
    config.y_channel_valid = 12;
    for (size_t i = 0; i < 6; ++i) {
        config.test_va_area_x[i] = config.test_va_area_y[i] = 1;
    }
    for (size_t x : {1, 3, 5, 6, 7}) {
        config.test_key_area_x[x] = 1;
    }
    for (size_t y : {8, 9, 10}) {
        config.test_key_area_y[y] = 1;
    }
    config.test_key_number_x = 5;
    config.test_key_number_y = 3;
    return config;
}

// A key's column index is the number of key X flags before it, and its row index is the number of
// key Y flags before it. (5,9) is key column 2 and row 1, so matrix[1][2] selects it. With a
// single key column or row the matrix is not consulted. Coordinates equal to or past the channel
// counts are Outside. Both visible-area flags win over key flags.
const ClassifyCase kClassifyCases[] = {
    {"XAtCountIsOutside", [](TestConfig&) {}, 10, 0, NodeClass::Outside},
    {"YAtCountIsOutside", [](TestConfig&) {}, 0, 12, NodeClass::Outside},
    {"BeyondTheControllerIsOutside",
     [](TestConfig& c) { c.x_channel_valid = c.y_channel_valid = 255; }, 200, 60,
     NodeClass::Outside},
    {"VisibleArea", [](TestConfig&) {}, 5, 5, NodeClass::VisibleArea},
    {"AllFourFlagsIsVisibleArea", [](TestConfig& c) { c.test_key_area_y[2] = 1; }, 3, 2,
     NodeClass::VisibleArea},
    {"NoAreaIsUntested", [](TestConfig&) {}, 8, 11, NodeClass::Untested},
    {"KeyWithMatrixEntry", [](TestConfig& c) { c.multikey_matrix[1][2] = 1; }, 5, 9,
     NodeClass::Key},
    {"KeyWithoutMatrixEntry", [](TestConfig& c) { c.multikey_matrix[2][1] = 1; }, 5, 9,
     NodeClass::Untested},
    {"SingleKeyColumnIgnoresMatrix", [](TestConfig& c) { c.test_key_number_x = 1; }, 5, 9,
     NodeClass::Key},
    {"SingleKeyRowIgnoresMatrix", [](TestConfig& c) { c.test_key_number_y = 0; }, 7, 10,
     NodeClass::Key},
    {"KeyColumnBeyondMatrixIsUntested",
     [](TestConfig& c) {
         // X 10..12 take key columns 5..7, so X 13 is column 8, past the 8 x 8 matrix, even though
         // every matrix entry is 1.
         c.x_channel_valid = 32;
         for (size_t x = 10; x < 20; ++x)
             c.test_key_area_x[x] = 1;
         for (auto& row : c.multikey_matrix)
             row.fill(1);
     },
     13, 8, NodeClass::Untested},
    {"KeyRowBeyondMatrixIsUntested",
     [](TestConfig& c) {
         // Y 20..24 take key rows 3..7, so Y 27 is row 10, past the matrix.
         c.y_channel_valid = 52;
         for (size_t y = 20; y < 30; ++y)
             c.test_key_area_y[y] = 1;
         for (auto& row : c.multikey_matrix)
             row.fill(1);
     },
     1, 27, NodeClass::Untested},
};

void PrintTo(const ClassifyCase& c, std::ostream* os) {
    *os << c.name;
}

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, GivesTheNodeClass) {
    TestConfig config = SmallPanel();
    // Each case edits a fresh SmallPanel, so edits never carry over between cases.
    GetParam().edit(config);
    EXPECT_EQ(ClassifyNode(config, GetParam().x, GetParam().y), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(TestConfigFile, Classify, ::testing::ValuesIn(kClassifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the configuration window and `config check` refuse or warn about: no node to test at
// all, and multi-row keys past the eighth key column or row, which are never tested.
TEST(TestConfigCoverage, CountsTestedNodesAndKeysBeyondEight) {
    // Adding X 10..13 to the five key columns gives nine key columns, and all matrix entries are
    // set.
    const auto nineKeyColumns = [](TestConfig& c) {
        c.x_channel_valid = 32;
        for (size_t x = 10; x < 14; ++x) {
            c.test_key_area_x[x] = 1;
        }
        c.test_key_number_x = 9;
        for (auto& row : c.multikey_matrix) {
            row.fill(1);
        }
    };
    const struct {
        const char* name;
        std::function<void(TestConfig&)> edit;
        int testedNodes;
        bool keysBeyondEight;
    } cases[] = {
        {"visibleAreaOnly", [](TestConfig&) {}, 36, false},
        {"keysFromTheMatrix",
         [](TestConfig& c) { c.multikey_matrix[0][0] = c.multikey_matrix[2][4] = 1; }, 38, false},
        {"noAreaAtAll", [](TestConfig& c) { c.test_va_area_x.fill(0); }, 0, false},
        {"areasBeyondTheChannels",
         [](TestConfig& c) {
             c.x_channel_valid = 1;
             c.test_va_area_x.fill(0);
             c.test_va_area_x[1] = 1;
         },
         0, false},
        {"nineKeyColumns", nineKeyColumns, 36 + 8 * 3, true},
        {"nineKeyRowsOutsideTheChannels",
         [](TestConfig& c) {
             for (size_t y = 11; y < 30; ++y) {
                 c.test_key_area_y[y] = 1;
             }
         },
         36, false},
        {"nineKeysInOneRowAreAllTested",
         [&](TestConfig& c) {
             nineKeyColumns(c);
             c.test_key_area_y.fill(0);
             c.test_key_area_y[8] = 1;
             c.test_key_number_y = 1;
         },
         36 + 9, false},
    };
    for (const auto& c : cases) {
        TestConfig config = SmallPanel();
        c.edit(config);
        // Each case starts from a fresh SmallPanel, so the edits of one case do not affect the
        // next.
        const ConfigCoverage coverage = CheckCoverage(config);
        EXPECT_EQ(coverage.testedNodes, c.testedNodes) << c.name;
        EXPECT_EQ(coverage.keysBeyondEight, c.keysBeyondEight) << c.name;
    }
}

}  // namespace
