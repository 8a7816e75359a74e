#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextDocument>
#include <algorithm>
#include <ctime>
#include <string>

#include "app/CStationPanel.h"
#include "base/StatusLog.h"
#include "ui/UiTestApp.h"

namespace {

// The view shows the log as it stands after every kind of change: lines added, a progress
// line replaced, repeats counted, the oldest dropped once the log is full, a line without its
// end, the log cleared. Once full, a change lays out the lines it changed, not the whole log.
TEST(StationLogView, ShowsTheLogAfterEveryChangeAndLaysOutOnlyWhatChanged) {
    UiTestApp();
    QPlainTextEdit view;
    std::string shown;
    StatusLog log([] { return std::tm{}; });
    int largest = 0;
    QObject::connect(view.document(), &QTextDocument::contentsChange,
                     [&](int, int, int added) { largest = std::max(largest, added); });
    const auto show = [&](const std::string& step) {
        largest = 0;
        ShowStationLog(&view, log.Text(), shown, false);
        QString expected = QString::fromStdString(log.Text());
        expected.remove('\r');
        ASSERT_EQ(view.toPlainText(), expected) << step;
    };
    show("empty");
    for (int test = 0; test < 90; ++test) {
        const std::string name = "test " + std::to_string(test);
        log.AppendLog("开始测试 " + std::to_string(test), 1, 1);
        show(name + " start");
        for (int page = 1; page <= 26; ++page) {
            log.AppendProgress("读取第 " + std::to_string(page) + " 页，共 26 页");
            show(name + " page " + std::to_string(page));
        }
        for (int error = 0; error < 3; ++error) {
            log.AppendCollapsing("板卡回报错误");
            show(name + " error");
        }
        log.AppendLog("测试完成：PASS", 1, 1);
        show(name + " verdict");
        if (test >= 80) {
            EXPECT_LT(largest, 200) << name << ": the whole log laid out again";
        }
    }
    log.AppendLog("没有行尾", 0, 0);
    show("a line without its end");
    log.AppendLog("，行尾到了", 0, 1);
    show("its end");
    log.Clear();
    show("cleared");
    log.AppendLog("再次开始", 1, 1);
    show("after the clear");
}

}  // namespace
