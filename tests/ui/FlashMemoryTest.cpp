// The programming window on the offscreen platform: its controls, their first states, and
// the wiring of its buttons, radios, progress bar and timer to the session.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "base/Sleeper.h"
#include "programming/CFlashMemory.h"
#include "sim/SimBackend.h"
#include "station/Station.h"
#include "support/FakeStationView.h"
#include "ui/UiTestApp.h"

namespace {

// Saved from the simulated board, so it is a file for its controller.
const std::string kSaved = std::string(PANELIX_TEST_DATA_DIR) + "/xcfg/sim-saved.xcfg";

// Members are built in declaration order: the application first, then the backend and view, then
// the station on them, and last the window on the station.
class FlashMemoryWindow : public ::testing::Test {
protected:
    // Finds a control by id through the window and casts it. A missing id or wrong type records a
    // nonfatal failure and returns nullptr.
    template <typename T>
    T* Get(int id) const {
        T* control = qobject_cast<T*>(window.Control(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    QPushButton* Button(int id) const { return Get<QPushButton>(id); }
    QRadioButton* Radio(int id) const { return Get<QRadioButton>(id); }
    QString EditText(int id) const { return Get<QLineEdit>(id)->text(); }

    // Watching starts before the board is connected. If no controller becomes ready, the station's
    // log is printed with the failure.
    void BringUp() {
        station.StartWatching();
        station.ConnectBoard();
        ASSERT_TRUE(station.controllerReady) << station.log.Text();
    }

    // Before any widget.
    QApplication& app = UiTestApp();
    SimBackend backend;
    FakeStationView view;
    CountingSleeper sleeper{false};
    Station station{view, backend, sleeper, "."};
    CFlashMemory window{station, nullptr, &view};
};

TEST_F(FlashMemoryWindow, OpensWithItsCaptionsAndFirstStates) {
    EXPECT_EQ(window.windowTitle(), "烧录文件");
    EXPECT_EQ(Get<QGroupBox>(ids::kFlashFileGroup)->title(), "文件操作");
    EXPECT_EQ(Get<QGroupBox>(ids::kFlashModeGroup)->title(), "烧录方式");
    const struct {
        int id;
        const char* caption;
        bool enabled;
    } buttons[] = {
        {ids::kFlashImportButton, "导入文件", true},
        {ids::kFlashExportButton, "导出文件", true},
        {ids::kFlashProgramOnce, "执行一次烧录", false},
        {ids::kFlashStartProgramming, "开始烧录", false},
        {ids::kFlashUpdateBoardFile, "更新主板烧录文件", false},
    };
    // Only import and export are enabled at first; the three action buttons wait for a file and a
    // mode.
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.caption);
        EXPECT_EQ(Button(b.id)->text(), b.caption);
        EXPECT_EQ(Button(b.id)->isEnabled(), b.enabled);
    }
    const struct {
        int id;
        const char* caption;
        bool enabled;
        bool checked;
    } radios[] = {
        {ids::kFlashManualRadio, "手动", true, true},
        {ids::kFlashContinuousRadio, "自动连续", false, false},
        {ids::kFlashOfflineRadio, "脱机", false, false},
    };
    // Manual is the only radio enabled and checked at first.
    for (const auto& r : radios) {
        SCOPED_TRACE(r.caption);
        EXPECT_EQ(Radio(r.id)->text(), r.caption);
        EXPECT_EQ(Radio(r.id)->isEnabled(), r.enabled);
        EXPECT_EQ(Radio(r.id)->isChecked(), r.checked);
    }
    for (const int edit : {ids::kFlashImportPath, ids::kFlashExportPath}) {
        EXPECT_EQ(EditText(edit), "");
    }
    // The bar runs from 0 to 100 and starts empty.
    const QProgressBar* bar = Get<QProgressBar>(ids::kFlashProgress);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(FlashMemoryWindow, ImportAndRadiosChooseTheEnabledActionButton) {
    // The greyed radio takes no click; the mode it would choose is still followed.
    Radio(ids::kFlashContinuousRadio)->click();
    EXPECT_FALSE(Radio(ids::kFlashContinuousRadio)->isChecked());
    // Enabled by hand so the click can select continuous mode. With no file yet, the start button
    // stays grey.
    Radio(ids::kFlashContinuousRadio)->setEnabled(true);
    Radio(ids::kFlashContinuousRadio)->click();
    EXPECT_FALSE(Button(ids::kFlashStartProgramming)->isEnabled());

    // Queues the saved file as the answer to the next open-file prompt.
    view.openAnswers.push_back(kSaved);
    Button(ids::kFlashImportButton)->click();
    EXPECT_EQ(EditText(ids::kFlashImportPath), QString::fromStdString(kSaved));
    // In continuous mode the import enables start, not the one-shot button.
    EXPECT_FALSE(Button(ids::kFlashProgramOnce)->isEnabled());
    EXPECT_TRUE(Button(ids::kFlashStartProgramming)->isEnabled());

    // "开始烧录" has no action.
    Button(ids::kFlashStartProgramming)->click();
    EXPECT_TRUE(view.messages.empty());

    // Back in manual mode, program-once is enabled and start is greyed; the board-file button
    // stays grey in both modes.
    Radio(ids::kFlashManualRadio)->click();
    EXPECT_TRUE(Button(ids::kFlashProgramOnce)->isEnabled());
    EXPECT_FALSE(Button(ids::kFlashStartProgramming)->isEnabled());
    EXPECT_FALSE(Button(ids::kFlashUpdateBoardFile)->isEnabled());
}

TEST_F(FlashMemoryWindow, ProgramOnceFillsTheBar) {
    // Programming needs a ready controller, so the board is connected before the file is imported.
    BringUp();
    view.openAnswers.push_back(kSaved);
    Button(ids::kFlashImportButton)->click();
    Button(ids::kFlashProgramOnce)->click();

    // The streamed message is built only when the check fails, so messages[0] exists whenever it
    // is read.
    EXPECT_TRUE(view.messages.empty()) << view.messages[0].text;
    EXPECT_EQ(Get<QProgressBar>(ids::kFlashProgress)->value(), 100);
    // The one-shot button is enabled again once programming has run.
    EXPECT_TRUE(Button(ids::kFlashProgramOnce)->isEnabled());
}

}  // namespace
