// The programming window's session and the "烧录文件" menu item through the station, the real
// link threads and the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/Sleeper.h"
#include "programming/ProgrammingSession.h"
#include "sim/SimOptions.h"
#include "station/Station.h"
#include "support/FakeProgrammingView.h"
#include "support/FakeStationView.h"

namespace {

namespace fs = std::filesystem;

// Fixed clock so the programming success line in the log always ends in (14:03:59).
std::tm FixedTime() {
    std::tm t{};
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 59;
    return t;
}

// Members are built in declaration order: the folder first, then the backend, view and sleeper,
// then the station that is given references to them and the folder's path.
class ProgrammingRig {
public:
    ProgrammingRig()
        : backend(MakeSimBackend({})),
          station(view, *backend, sleeper, folder.string(), FixedTime) {
        // Start needs something to judge by.
        station.judging.AcceptTestConfigFile(std::string(PANELIX_TEST_DATA_DIR) +
                                             "/../../examples/panel-32x52.txt");
        // Cleared after loading the example configuration so each test sees only the log lines it
        // causes.
        station.log.Clear();
    }
    // Deletes the per-test folder and everything the station wrote into it.
    ~ProgrammingRig() { fs::remove_all(folder); }

    // After the window's first showing: the search's steps, the board opened, then brought up.
    void BringUp() {
        view.RunDelayed();
        ASSERT_TRUE(station.link.connected);
        view.RunDelayed();
        ASSERT_TRUE(station.controllerReady) << station.log.Text();
    }

    // Runs the device events the backend's thread posts; false when none came within 2 s.
    bool RunDeviceEvents() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Polls every millisecond until the backend's thread has posted at least one event, then
        // runs all posted events at once on the test thread.
        while (view.PostedCount() == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        view.RunPosted();
        return true;
    }

    // Reads back the readiness the station last passed to the view.
    std::optional<bool> MenuItem() const { return view.controllerReady; }

    // Reads count bytes at address straight from the simulated controller, bypassing the link.
    std::vector<uint8_t> SimMemory(uint16_t address, size_t count) {
        std::vector<uint8_t> bytes;
        backend->WithBoard(
            [&](SimBoard& board) { bytes = board.Controller().Read(address, count); });
        return bytes;
    }

    // Named after the running test so each test gets its own folder; any leftover from an earlier
    // run is removed, and the Config subfolder is created before the station uses it.
    const fs::path folder = [] {
        const fs::path f =
            fs::path(::testing::TempDir()) /
            ("programming-e2e-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(f);
        fs::create_directories(f / "Config");
        return f;
    }();
    std::unique_ptr<SimBackend> backend;
    FakeStationView view;
    CountingSleeper sleeper{false};
    Station station;
};

TEST(ProgrammingMenu, FollowsTheReadyControllerAcrossBringUpTestAndRemoval) {
    ProgrammingRig rig;
    rig.station.OnShowWindow();
    EXPECT_EQ(rig.MenuItem(), false);
    // A test pressed before the bring-up is refused.
    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Unmeasured);
    EXPECT_EQ(rig.MenuItem(), false);
    rig.BringUp();
    EXPECT_EQ(rig.MenuItem(), true);

    rig.view.controllerReadyCalls.clear();
    rig.station.RunTest();
    // Greyed while the test runs, available again after it.
    EXPECT_EQ(rig.view.controllerReadyCalls, (std::vector<bool>{false, true}));

    // After the removal is posted and run the menu goes grey; on replug it stays grey until a new
    // bring-up marks the controller ready.
    rig.backend->Unplug();
    ASSERT_TRUE(rig.RunDeviceEvents());
    EXPECT_FALSE(rig.station.controllerReady);
    EXPECT_EQ(rig.MenuItem(), false);

    rig.backend->Plug();
    ASSERT_TRUE(rig.RunDeviceEvents());
    EXPECT_EQ(rig.MenuItem(), false);
    rig.BringUp();
    EXPECT_EQ(rig.MenuItem(), true);
}

TEST(ProgrammingMenu, StaysGreyedAfterATestWhoseBoardWasPulledOut) {
    ProgrammingRig rig;
    rig.station.OnShowWindow();
    rig.BringUp();
    rig.backend->WithBoard([](SimBoard& board) {
        // The simulated board disappears partway through the test's page reads, so the test ends
        // unmeasured.
        board.Faults().unplugAtPage = SimFaults::UnplugAtPage{3, -1};
    });

    EXPECT_EQ(rig.station.RunTest(), TestOutcome::Unmeasured);
    // The removal reaches the station once the test has given the UI thread back.
    ASSERT_TRUE(rig.RunDeviceEvents());
    EXPECT_EQ(rig.MenuItem(), false);
}

TEST(ProgrammingSessionWithSim, ProgramOnceRestoresASavedConfigurationAndReaches100) {
    ProgrammingRig rig;
    rig.station.OnShowWindow();
    rig.BringUp();
    FakeProgrammingView view;
    Station& s = rig.station;
    ProgrammingSession session(
        {s.workingFolder, s.controller, s.configRecords, s.log, s.controllerReady}, view, rig.view);
    session.OnInitDialog();
    const std::string saved = (rig.folder / "chip.xcfg").string();
    // The save answer has no extension; the session appends .xcfg, which the exportPath check
    // confirms.
    rig.view.saveAnswers.push_back((rig.folder / "chip").string());
    session.OnExport();
    ASSERT_TRUE(rig.view.messages.empty()) << rig.view.messages[0].text;
    ASSERT_EQ(session.exportPath(), saved);

    // Every configuration object the file holds is overwritten on the controller.
    ConfigRecordSets file;
    ASSERT_EQ(LoadXcfg(saved, file).verdict, XcfgVerdict::Accepted);
    ASSERT_GE(file.fileRecordCount, 3);
    for (int i = 0; i < file.fileRecordCount; ++i) {
        const ConfigRecord& record = file.fileRecords[i];
        const std::vector<uint8_t> junk(record[2], 0x5A);
        rig.backend->WithBoard([&](SimBoard& board) {
            // Each record's address is little-endian in bytes 0 and 1 and its length is byte 2:
            // bytes 0x10, 0x02, 4 give four bytes of 0x5A at 0x0210.
            board.Controller().Write(static_cast<uint16_t>(record[0] | record[1] << 8), junk);
        });
    }

    rig.view.openAnswers.push_back(saved);
    session.OnImport();
    // After the import only the first action button is enabled.
    ASSERT_EQ(view.ActionButtons(), (std::vector<bool>{true, false, false}));
    view.progress.clear();
    rig.station.log.Clear();
    session.OnProgramOnce();

    EXPECT_TRUE(rig.view.messages.empty());
    // One progress value before any record plus one per record: three records give four values
    // rising from 0 to 100.
    ASSERT_EQ(view.progress.size(), 1u + file.fileRecordCount);
    EXPECT_EQ(view.progress.front(), 0);
    EXPECT_TRUE(std::is_sorted(view.progress.begin(), view.progress.end()));
    EXPECT_EQ(view.progress.back(), 100);
    EXPECT_EQ(rig.station.configRecords.programProgress, 100);
    EXPECT_EQ(rig.station.log.Text(), "更新烧录文件成功 (14:03:59)\r\n");
    for (int i = 0; i < file.fileRecordCount; ++i) {
        SCOPED_TRACE(i);
        const ConfigRecord& record = file.fileRecords[i];
        // The controller's memory must now hold the record's data bytes, which start at index 3
        // and run for byte 2's count.
        EXPECT_EQ(rig.SimMemory(static_cast<uint16_t>(record[0] | record[1] << 8), record[2]),
                  std::vector<uint8_t>(record.begin() + 3, record.begin() + 3 + record[2]));
    }
}

}  // namespace
