#include "base/StatusLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::tm At(int h, int m, int s) {
    std::tm t{};
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

TEST(StatusLog, LineFormat) {
    StatusLog log([] { return At(9, 5, 3); });
    log.AppendLog("calib & clear", 0, 1);
    log.AppendLog("设备未找到", 1, 1);
    log.AppendLog("配置文件错误>_<,", 0, 0);
    log.AppendLog("位置在第 7行。", 0, 1);
    log.AppendLog("no line end", 1, 0);
    EXPECT_EQ(log.Text(),
              "calib & clear\r\n"
              "设备未找到 (09:05:03)\r\n"
              "配置文件错误>_<,位置在第 7行。\r\n"
              "no line end (09:05:03)");
    log.Clear();
    EXPECT_EQ(log.Text(), "");
}

// A step under way is one line that counts up; anything logged in between keeps the count so
// far and the next progress starts a line of its own.
TEST(StatusLog, ProgressReplacesOnlyItsOwnLastLine) {
    StatusLog log;
    int changes = 0;
    log.SetChangeListener([&] { ++changes; });
    log.AppendLog("校准控制器", 0, 1);
    log.AppendProgress("读取节点数据 1/26 页");
    log.AppendProgress("读取节点数据 2/26 页");
    log.AppendLog("页错位", 0, 1);
    log.AppendProgress("读取节点数据 3/26 页");
    log.AppendProgress("读取节点数据 26/26 页");
    log.AppendLog("显示节点数据", 0, 1);
    EXPECT_EQ(log.Text(),
              "校准控制器\r\n读取节点数据 2/26 页\r\n页错位\r\n读取节点数据 26/26 页\r\n"
              "显示节点数据\r\n");
    EXPECT_EQ(changes, 7);
    log.Clear();
    log.AppendProgress("读取节点数据 1/26 页");
    EXPECT_EQ(log.Text(), "读取节点数据 1/26 页\r\n") << "a cleared log keeps no progress line";
}

// A mirror of the log that applies each line as told (a progress line replacing the progress
// line before it) reads as the log itself: what the station service's clients rely on.
TEST(StatusLog, LineListenerMirrorsTheLog) {
    StatusLog log([] { return At(9, 5, 3); });
    std::vector<std::string> mirror;
    bool lastWasProgress = false;
    log.SetLineListener([&](const std::string& line, bool progress) {
        if (progress && lastWasProgress) {
            mirror.back() = line;
        } else {
            mirror.push_back(line);
        }
        lastWasProgress = progress;
    });
    log.AppendLog("校准控制器", 1, 1);
    log.AppendLog("两行\r\n一条", 0, 1);
    log.AppendLog("未结束的", 0, 0);
    log.AppendLog("一行", 0, 1);
    log.AppendProgress("读取节点数据 1/26 页");
    log.AppendProgress("读取节点数据 2/26 页");
    log.AppendCollapsing("板错误");
    log.AppendCollapsing("板错误");
    log.AppendCollapsing("板错误");
    log.AppendProgress("读取节点数据 26/26 页");
    std::string mirrored;
    for (const std::string& line : mirror) {
        mirrored += line + "\r\n";
    }
    EXPECT_EQ(mirrored, log.Text());
}

TEST(StatusLog, FlagsCountOnlyWhenOne) {
    StatusLog log([] { return At(23, 59, 59); });
    log.AppendLog("a", 2, 2);
    EXPECT_EQ(log.Text(), "a");
}

// The reader thread appends while the UI thread does; no line may be torn or lost, and the
// listener runs without the log's lock held (it may read the text itself).
TEST(StatusLog, AppendsFromTwoThreads) {
    StatusLog log;
    std::atomic<int> notified{0};
    log.SetChangeListener([&] {
        (void)log.Text();
        ++notified;
    });
    constexpr int kLines = StatusLog::kMaxLines / 2;
    auto writer = [&](const std::string& text) {
        for (int i = 0; i < kLines; ++i) {
            log.AppendLog(text + std::to_string(i), 0, 1);
        }
    };
    std::thread reader(writer, "reader-thread-line");
    writer("ui-thread-line");
    reader.join();
    const std::string text = log.Text();
    size_t lines = 0;
    size_t pos = 0;
    while ((pos = text.find("\r\n", pos)) != std::string::npos) {
        ++lines;
        pos += 2;
    }
    EXPECT_EQ(lines, 2u * kLines);
    EXPECT_EQ(text.find("line-line"), std::string::npos);
    EXPECT_EQ(notified.load(), 2 * kLines);
}

// A board streaming error reports must not grow the log without end.
TEST(StatusLog, KeepsTheNewestLinesAndCountsTheDropped) {
    StatusLog log;
    const size_t total = StatusLog::kMaxLines + 250;
    for (size_t i = 0; i < total; ++i) {
        log.AppendLog("line " + std::to_string(i), 0, 1);
    }
    const std::string text = log.Text();
    EXPECT_TRUE(text.starts_with("(已丢弃较早的 250 行)\r\nline 250\r\n")) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("line " + std::to_string(total - 1) + "\r\n"));
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')),
              StatusLog::kMaxLines + 1);
    // A dump of two lines counts as two.
    log.AppendLog("命令出错=\r\n01 02", 0, 1);
    EXPECT_TRUE(log.Text().starts_with("(已丢弃较早的 252 行)\r\nline 252\r\n"));
    log.Clear();
    EXPECT_EQ(log.Text(), "");
}

struct RepeatCase {
    const char* name;
    // text, and how it is appended: 0 and 1 AppendLog with that lineEnd, 2 AppendCollapsing
    std::vector<std::pair<std::string, int>> entries;
    std::string text;
};

void PrintTo(const RepeatCase& c, std::ostream* out) {
    *out << c.name;
}

class StatusLogRepeats : public testing::TestWithParam<RepeatCase> {};

TEST_P(StatusLogRepeats, CollapseIntoACount) {
    StatusLog log;
    for (const auto& [text, how] : GetParam().entries) {
        if (how == 2) {
            log.AppendCollapsing(text);
        } else {
            log.AppendLog(text, 0, how);
        }
    }
    EXPECT_EQ(log.Text(), GetParam().text);
}

const std::string kDump = "命令出错=\r\n01 7F 00 ";

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLogRepeats,
    testing::Values(
        RepeatCase{"dumpRepeated",
                   {{kDump, 2}, {kDump, 2}, {kDump, 2}},
                   kDump + "\r\n(上一条重复 2 次)\r\n"},
        RepeatCase{"countStaysWhereItWas",
                   {{kDump, 2}, {kDump, 2}, {"测试完成", 1}, {kDump, 2}},
                   kDump + "\r\n(上一条重复 1 次)\r\n测试完成\r\n" + kDump + "\r\n"},
        RepeatCase{"alternatingDumpsStay", {{"a", 2}, {"b", 2}, {"a", 2}}, "a\r\nb\r\na\r\n"},
        // The trace of a test says each thing as often as it happened.
        RepeatCase{"plainLinesStay",
                   {{"设备未找到", 1}, {"设备未找到", 1}},
                   "设备未找到\r\n设备未找到\r\n"},
        // A dump inside a line another entry began is never a repeat.
        RepeatCase{"piecesAreNoRepeat",
                   {{"位置在第 7行。", 2}, {"配置文件错误>_<,", 0}, {"位置在第 7行。", 2}},
                   "位置在第 7行。\r\n配置文件错误>_<,位置在第 7行。\r\n"},
        RepeatCase{"unendedEntryIsNoRepeat", {{"x", 2}, {"x", 0}}, "x\r\nx"}),
    [](const testing::TestParamInfo<RepeatCase>& info) { return info.param.name; });

}  // namespace
