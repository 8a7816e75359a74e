/*
 * Drives the configuration window (CConfigurate), the multi-key window (CDefineMultiKeys) and the
 * station's "测试配置" menu item on the test application, checking captions, first states, import, and
 * what each way of leaving a window does to the shared state. The fixture owns everything the
 * configuration window is built on: the live config, ConfigState, StatusLog, three flags and a
 * FakeStationView. The tests read those members back after acting on the window. FakeStationView
 * answers prompts from queues filled before the click that raises them: openAnswers for file
 * choices, messageAnswers for message boxes. It also records each message shown in messages. A
 * modal window is inspected from a QTimer::singleShot(0) callback queued before the click that
 * opens it, because that click does not return until the window ends.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>

#include "app/CPanelixDlg.h"
#include "base/Sleeper.h"
#include "base/Utf8Path.h"
#include "config/AdditionalParams.h"
#include "config/CConfigurate.h"
#include "config/CDefineMultiKeys.h"
#include "config/ConfigAcceptance.h"
#include "sim/SimBackend.h"
#include "station/Station.h"
#include "support/FakeStationView.h"
#include "ui/UiTestApp.h"
#include "unit/config/ConfigTestSupport.h"

namespace {

// Turns the UTF-8 captions written in this file into QString, so they compare equal with the
// widgets' text.
QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Looks a child up by object name, the kind followed by the number (for example "field" and 7 give
// "field7"). A miss is recorded as a nonfatal failure naming kind and id, and nullptr is still
// returned to the caller.
template <typename Widget>
Widget* Find(QWidget& window, const char* kind, int id) {
    auto* widget = window.findChild<Widget*>(QString::fromLatin1(kind) + QString::number(id));
    EXPECT_NE(widget, nullptr) << kind << id;
    return widget;
}

// Builds one configuration window per test over members the test can inspect afterwards. Each
// TEST_F gets a fresh fixture, so no state carries over between tests.
class ConfigurateWindowTest : public ::testing::Test {
protected:
    // UiTestApp runs first so an application object exists before any widget is made. The Config
    // subfolder is created before the window is built on the folder's path.
    ConfigurateWindowTest() {
        UiTestApp();
        std::filesystem::create_directories(folder.path() / "Config");
        // The window gets the fixture's config, state, log, flags, view and folder path. The close
        // test later finds state.Criterion and the log changed through these.
        window = std::make_unique<CConfigurate>(
            ConfigurationHost{live, state, log, linkOk, view, Utf8FromPath(folder.path()),
                              liveComplete, sampleInUse},
            nullptr, &view);
        // Shown, so that visibility after closing and item geometry such as visualItemRect can be
        // checked.
        window->show();
    }

    QLineEdit* Field(int id) { return Find<QLineEdit>(*window, "field", id); }
    QListWidget* List(int id) { return Find<QListWidget>(*window, "list", id); }
    QPushButton* Button(int id) { return Find<QPushButton>(*window, "button", id); }

    // Queues the example file as the answer to the next open-file prompt, then clicks Import. The
    // file gives 32 X channels and key X 4, 9 and 17, as the next test checks.
    void ImportExample() {
        view.openAnswers.push_back(Utf8FromPath(ConfigData("panel-32x52.txt")));
        Button(configids::kButtonImport)->click();
    }

    TempFolder folder;
    TestConfig live;
    ConfigState state;
    StatusLog log;
    // linkOk true, with liveComplete and sampleInUse false. The close test depends on sampleInUse
    // being false to get the no-sample message.
    bool linkOk = true;
    bool liveComplete = false;
    bool sampleInUse = false;
    FakeStationView view;
    std::unique_ptr<CConfigurate> window;
};

// A blank window shows "0" in every field, leaves every list item unchecked, checks the limits
// radio and greys the multi-key button.
TEST_F(ConfigurateWindowTest, ShowsItsControlsBlank) {
    EXPECT_EQ(window->windowTitle(), Text("配置参数"));
    const struct {
        int labelId;
        const char* label;
        int fieldId;
    } fields[] = {
        {1045, "X有效通道数量=", configids::kFieldXCount},
        {1046, "Y有效通道数量=", configids::kFieldYCount},
        {1047, "可视区合格下限=", configids::kFieldVaMin},
        {1048, "可视区合格上限=", configids::kFieldVaMax},
        {1049, "按键区合格下限=", configids::kFieldKeyMin},
        {1050, "按键区合格上限=", configids::kFieldKeyMax},
    };
    // Each label is found by its own id, separate from its field's id.
    for (const auto& f : fields) {
        EXPECT_EQ(Find<QLabel>(*window, "label", f.labelId)->text(), Text(f.label));
        EXPECT_EQ(Field(f.fieldId)->text(), QStringLiteral("0"));
    }
    const struct {
        int groupId;
        const char* title;
        int listId;
        int items;
        int sample;
        const char* sampleText;
    } lists[] = {
        {1033, "X通道显示区域", configids::kListDisplayX, 32, 5, "X 5"},
        {1035, "Y通道显示区域", configids::kListDisplayY, 52, 51, "Y51"},
        {1037, "可视区的X通道测试区域", configids::kListVaX, 32, 31, "X31"},
        {1039, "可视区的Y通道测试区域", configids::kListVaY, 52, 0, "Y 0"},
        {1041, "按键区的X通道测试区域", configids::kListKeyX, 32, 9, "X 9"},
        {1043, "按键区的Y通道测试区域", configids::kListKeyY, 52, 40, "Y40"},
    };
    // X lists hold 32 items and Y lists 52.
    for (const auto& l : lists) {
        EXPECT_EQ(Find<QGroupBox>(*window, "group", l.groupId)->title(), Text(l.title));
        QListWidget* list = List(l.listId);
        ASSERT_EQ(list->count(), l.items);
        // Single-digit channels are padded to two places, so item 5 reads "X 5" while item 31
        // reads "X31".
        EXPECT_EQ(list->item(l.sample)->text(), Text(l.sampleText));
        for (int i = 0; i < list->count(); ++i) {
            ASSERT_EQ(list->item(i)->checkState(), Qt::Unchecked) << l.listId << " " << i;
        }
        // Columns of 50 pixels, filled top to bottom, every item in view.
        EXPECT_EQ(list->visualItemRect(list->item(4)).x() - list->visualItemRect(list->item(0)).x(),
                  50);
        // The last item lies inside the viewport, so the whole list is visible without scrolling.
        EXPECT_TRUE(
            list->viewport()->rect().contains(list->visualItemRect(list->item(list->count() - 1))));
    }
    EXPECT_EQ(Find<QGroupBox>(*window, "group", 1034)->title(), Text("基本参数"));
    EXPECT_EQ(Find<QGroupBox>(*window, "group", 1053)->title(), Text("判定依据"));
    EXPECT_TRUE(Find<QRadioButton>(*window, "radio", configids::kRadioLimits)->isChecked());
    EXPECT_EQ(Find<QRadioButton>(*window, "radio", configids::kRadioSample)->text(),
              Text("样本偏差"));
    EXPECT_EQ(Button(configids::kButtonImport)->text(), Text("导入配置"));
    EXPECT_EQ(Button(configids::kButtonExport)->text(), Text("导出配置"));
    EXPECT_EQ(Button(configids::kButtonMultiKeys)->text(), Text("定义多行按键"));
    // Greyed on a blank window. The next test shows it following the key-channel check boxes.
    EXPECT_FALSE(Button(configids::kButtonMultiKeys)->isEnabled());
}

// After import the fields, the key and visible-area lists, and the multi-key button all follow the
// file. Ticking boxes updates the working copy's key counts at once.
TEST_F(ConfigurateWindowTest, ImportFillsTheWindowAndKeyListsFollowTheirCheckBoxes) {
    ImportExample();
    EXPECT_EQ(Field(configids::kFieldXCount)->text(), QStringLiteral("32"));
    EXPECT_EQ(Field(configids::kFieldKeyMax)->text(), QStringLiteral("39000"));
    QListWidget* keyX = List(configids::kListKeyX);
    for (int i = 0; i < keyX->count(); ++i) {
        // Exactly key X 4, 9 and 17 are ticked; every other key X item is unticked.
        EXPECT_EQ(keyX->item(i)->checkState() == Qt::Checked, i == 4 || i == 9 || i == 17) << i;
    }
    EXPECT_EQ(List(configids::kListVaY)->item(47)->checkState(), Qt::Checked);
    EXPECT_EQ(List(configids::kListVaY)->item(48)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(Button(configids::kButtonMultiKeys)->isEnabled());

    // Selecting a channel without touching its check box changes no count.
    keyX->setCurrentRow(0);
    // keyCountX is 3, one for each ticked key X channel. Moving the current row to 0 leaves it
    // unchanged.
    EXPECT_EQ(window->Session().Working().keyCountX, 3);
    keyX->item(0)->setCheckState(Qt::Checked);
    // Ticking X 0 raises the count to 4 before any close or confirm.
    EXPECT_EQ(window->Session().Working().keyCountX, 4);
    // With key Y 51 unticked the button greys. It is ticked again so the multi-key window below
    // opens on the imported key rows.
    List(configids::kListKeyY)->item(51)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(Button(configids::kButtonMultiKeys)->isEnabled());
    List(configids::kListKeyY)->item(51)->setCheckState(Qt::Checked);

    // 1059 opens the multi-key window over the working copy.
    int items = -1;
    // Queued before the click, because the click blocks inside the multi-key window. The callback
    // counts that window's grid cells and leaves it with Escape.
    QTimer::singleShot(0, [&] {
        auto* multiKeys = window->findChild<CDefineMultiKeys*>();
        ASSERT_NE(multiKeys, nullptr);
        items = Find<QListWidget>(*multiKeys, "grid", configids::kMultiKeyGrid)->count();
        QTest::keyClick(multiKeys, Qt::Key_Escape);
    });
    Button(configids::kButtonMultiKeys)->click();
    // 4 key X columns (0, 4, 9, 17) times 8 grid rows per column gives 32 cells. The grid test
    // below shows that each column has 8 rows.
    EXPECT_EQ(items, 32);  // key X 0, 4, 9, 17
}

// Closing with the close box validates first. A blank window is refused and stays open, and after
// an import it closes and writes the criterion.
TEST_F(ConfigurateWindowTest, CloseBoxRunsTheClosingProcedure) {
    // Two Ok answers are queued because two messages are expected for the blank values.
    view.messageAnswers = {MessageAnswer::Ok, MessageAnswer::Ok};
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0].text, "X有效通道数量 错误，范围应该是1~32");
    // A refused close writes no parameters file.
    EXPECT_FALSE(std::filesystem::exists(AdditionalParamsPath(folder.path())));

    ImportExample();
    Find<QRadioButton>(*window, "radio", configids::kRadioSample)->click();
    // Clicking the sample radio alone leaves the shared criterion at 0; it is written only when
    // the window closes.
    EXPECT_EQ(state.Criterion, 0);
    view.messages.clear();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(view.messages.empty());
    // Judging by sample, and no sample in use: not ready, and told why.
    EXPECT_EQ(state.Criterion, 1);
    EXPECT_FALSE(state.configValid);
    // Start is the station's: it follows configValid there.
    EXPECT_EQ(view.StartEnabled(), std::nullopt);
    // The log holds the no-sample text first, then the criterion line, each ending in "\r\n".
    EXPECT_EQ(log.Text(), std::string(kNoSampleInUseText) + "\r\n判定依据：样本偏差\r\n");
    EXPECT_EQ(ReadCriterion(AdditionalParamsPath(folder.path())), 1);
}

// Return and Escape end the window without the close-box procedure: nothing is written, logged or
// rebuilt. Return still checks the field's number first.
TEST_F(ConfigurateWindowTest, EnterAndEscapeEndTheWindowWithoutClosingProcedure) {
    // "abc" is not a number, so Return is refused with the 0..255 message and the text is left as
    // typed.
    Field(configids::kFieldYCount)->setText(QStringLiteral("abc"));
    Field(configids::kFieldYCount)->setFocus();
    QTest::keyClick(Field(configids::kFieldYCount), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "“请填入一个在0和255之间的整数。”");
    EXPECT_EQ(Field(configids::kFieldYCount)->text(), QStringLiteral("abc"));

    Field(configids::kFieldYCount)->setText(QStringLiteral("7"));
    QTest::keyClick(Field(configids::kFieldYCount), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    // Once the field holds a valid number, Return accepts the window.
    EXPECT_EQ(window->result(), QDialog::Accepted);

    window->show();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Still one message: neither the valid Return nor Escape added any.
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(AdditionalParamsPath(folder.path())));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(view.rebuildGridCalls, 0);
}

// Key X 4, 9, 17 and key Y 40, 41.
WorkingConfig ExampleKeys() {
    // The key counts are set by hand to match the number of flags set: 3 for X and 2 for Y.
    WorkingConfig working;
    for (const size_t x : {4, 9, 17}) {
        working.test_key_area_x[x] = 1;
    }
    working.test_key_area_y[40] = working.test_key_area_y[41] = 1;
    working.keyCountX = 3;
    working.keyCountY = 2;
    return working;
}

// The grid has one column per key X channel and 8 rows, filled top to bottom. Labels above the
// columns and beside the rows line up with the cells.
TEST(DefineMultiKeysWindow, LabelsTheGridOfKeyCrossings) {
    UiTestApp();
    WorkingConfig working = ExampleKeys();
    FakeStationView view;
    CDefineMultiKeys window(working, nullptr, &view);
    window.show();
    EXPECT_EQ(window.windowTitle(), Text("定义多行按键"));
    EXPECT_EQ(Find<QLabel>(window, "label", configids::kMultiKeyInstruction)->text(),
              Text("请在下面有效区域打勾，选择按键所在的节点："));

    QListWidget* grid = Find<QListWidget>(window, "grid", configids::kMultiKeyGrid);
    // 3 key X columns times 8 rows gives 24 cells.
    ASSERT_EQ(grid->count(), 24);
    const QRect first = grid->visualItemRect(grid->item(0));
    // Item 7 is the last of column 0, straight below item 0; item 8 starts column 1, one
    // kCellWidth to the right.
    const QRect below = grid->visualItemRect(grid->item(7));
    const QRect next = grid->visualItemRect(grid->item(8));
    EXPECT_EQ(next.topLeft(), first.topLeft() + QPoint(CDefineMultiKeys::kCellWidth, 0));
    EXPECT_EQ(below.x(), first.x());
    EXPECT_EQ(below.y(), first.y() + 7 * first.height());
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualItemRect(grid->item(23))));

    const char* columns[] = {"X 4", "X 9", "X17"};
    // There are 8 column labels; only as many as there are key X channels are shown.
    for (int c = 0; c < 8; ++c) {
        QLabel* label = Find<QLabel>(window, "label", configids::kMultiKeyFirstColumnLabel + c);
        EXPECT_EQ(label->isVisible(), c < 3) << c;
        if (c < 3) {
            EXPECT_EQ(label->text(), Text(columns[c]));
            // Above its column of the grid.
            const QPoint cell = grid->viewport()->mapTo(&window, first.topLeft()) +
                                QPoint(c * CDefineMultiKeys::kCellWidth, 0);
            EXPECT_EQ(label->x(), cell.x()) << c;
        }
    }
    // Two key Y rows are named, and a third row is shown with dashes.
    const char* rows[] = {"Y40", "Y41", "------"};
    for (int r = 0; r < 8; ++r) {
        QLabel* label = Find<QLabel>(window, "label", configids::kMultiKeyFirstRowLabel + r);
        EXPECT_EQ(label->isVisible(), r < 3) << r;
        if (r < 3) {
            EXPECT_EQ(label->text(), Text(rows[r]));
            const QPoint cell =
                grid->viewport()->mapTo(&window, first.topLeft()) + QPoint(0, r * first.height());
            EXPECT_EQ(label->y(), cell.y()) << r;
        }
    }
}

// Ticks outside the valid nodes are refused with a message, both when opening and when ticking. A
// close is refused while a key column is empty. An accepted close writes the ticks back by row and
// column.
TEST(DefineMultiKeysWindow, RefusesTicksAndHandsBackOnlyAnAcceptableLayout) {
    UiTestApp();
    WorkingConfig working = ExampleKeys();
    // multikey_matrix is indexed by row, then column, so [4][0] is row 4 of column 0, which is
    // grid item 4.
    working.multikey_matrix[4][0] = 1;  // below the key rows: refused while opening
    FakeStationView view;
    CDefineMultiKeys window(working, nullptr, &view);
    window.show();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "该节点无效");
    QListWidget* grid = Find<QListWidget>(window, "grid", configids::kMultiKeyGrid);
    EXPECT_EQ(grid->item(4)->checkState(), Qt::Unchecked);

    // Item index = column * 8 + row, so 8 + 2 is column 1, row 2: the dashed row, which is
    // refused.
    grid->item(8 + 2)->setCheckState(Qt::Checked);  // key column 1, row 2
    EXPECT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(grid->item(8 + 2)->checkState(), Qt::Unchecked);

    grid->item(0)->setCheckState(Qt::Checked);
    grid->item(17)->setCheckState(Qt::Checked);  // column 1 stays empty
    // Ok on the error prompt keeps editing, so the window stays open.
    view.messageAnswers = {MessageAnswer::Ok};
    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(view.messages.back().text, "按键配置错误，继续更改(确定)，还是放弃(取消)？");

    // Item 8 is column 1, row 0, which fills the empty column. Item 17 (2 * 8 + 1) is column 2,
    // row 1, and lands at multikey_matrix[1][2].
    grid->item(8)->setCheckState(Qt::Checked);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(working.multiKeyChanged);
    EXPECT_EQ(working.multikey_matrix[0][0], 1);
    EXPECT_EQ(working.multikey_matrix[0][1], 1);
    EXPECT_EQ(working.multikey_matrix[1][2], 1);
    EXPECT_EQ(working.multikey_matrix[4][0], 1);  // outside the key rows: kept
}

// Return ends the window but hands nothing back: the flag stays false and the tick is dropped.
TEST(DefineMultiKeysWindow, EnterHandsNothingBack) {
    UiTestApp();
    WorkingConfig working = ExampleKeys();
    FakeStationView view;
    CDefineMultiKeys window(working, nullptr, &view);
    window.show();
    Find<QListWidget>(window, "grid", configids::kMultiKeyGrid)
        ->item(0)
        ->setCheckState(Qt::Checked);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(working.multiKeyChanged);
    EXPECT_EQ(working.multikey_matrix[0][0], 0);
}

// "测试配置" opens the window modally over the station, on the criterion in use; leaving it
// with Escape changes nothing of the station, whatever was chosen in it.
TEST(ConfigurationMenu, OpensOnTheStationAndEscapeChangesNothing) {
    UiTestApp();
    QTemporaryDir folder;
    SimBackend backend;
    RealSleeper sleeper;
    StationWindowOptions options;
    options.title = "Panelix test";
    options.screenSize = QSize(1920, 1080);
    CPanelixDlg window(backend, sleeper, folder.path().toStdString(), options);
    window.show();
    Station& station = window.station();
    const std::filesystem::path params =
        AdditionalParamsPath(std::filesystem::path(folder.path().toStdString()));
    // The parameters file says Criterion=1 before the configuration is accepted. The loop below
    // checks that its bytes never change.
    WriteBytes(params, "[BasicParameters]\r\nCriterion=1\r\n");
    ASSERT_TRUE(station.judging.AcceptTestConfigFile(Utf8FromPath(ConfigData("panel-32x52.txt"))));
    // Running config and file bytes are taken as they are now, to compare after each abandoned
    // window.
    const TestConfig running = station.testConfig;
    const std::string paramsBefore = ReadBytes(params);

    for (const int inUse : {0, 1}) {
        SCOPED_TRACE(inUse);
        station.configState.Criterion = inUse;
        window.ShowJudging();
        const QString title = window.windowTitle();
        bool opened = false;
        // Queued before the menu item blocks in the modal window. The sample radio's id is
        // kRadioLimits + 1, so + inUse picks the radio in use and + 1 - inUse picks the other one,
        // which is clicked before Escape.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CConfigurate*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->parentWidget(), &window);
            EXPECT_TRUE(
                Find<QRadioButton>(*dialog, "radio", configids::kRadioLimits + inUse)->isChecked());
            Find<QRadioButton>(*dialog, "radio", configids::kRadioLimits + 1 - inUse)->click();
            opened = true;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        window.MenuItem(ids::kMenuTestConfig)->trigger();
        EXPECT_TRUE(opened);
        EXPECT_EQ(station.configState.Criterion, inUse);
        EXPECT_TRUE(station.configState.configValid);
        EXPECT_EQ(station.testConfig, running);
        EXPECT_EQ(window.windowTitle(), title);
        EXPECT_EQ(ReadBytes(params), paramsBefore);
        // "整理样本" follows the criterion in use, not the one chosen and abandoned.
        EXPECT_EQ(window.MenuItem(ids::kMenuSamples)->isEnabled(), inUse == 1);
    }
}

}  // namespace
