// Golden samples end to end: the sample organiser and the station's timer 4 acquire samples
// from the simulated board through the real link threads, average them, and put one to use;
// panels are then judged by their deviation from it. Sleeps run on virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/IniProfile.h"
#include "base/Sha256.h"
#include "base/Sleeper.h"
#include "records/Recorder.h"
#include "records/SqliteRecordStore.h"
#include "samples/SampleOrganiser.h"
#include "sim/SimOptions.h"
#include "station/Station.h"
#include "support/FakeOrganiserForm.h"
#include "support/FakeStationView.h"
#include "unit/samples/SampleTestSupport.h"

namespace {

namespace fs = std::filesystem;
using sample_test::ReadBytes;
using sample_test::TempFolder;
using sample_test::WriteBytes;

const std::string kExampleConfig =
    std::string(PANELIX_TEST_DATA_DIR) + "/../../examples/panel-32x52.txt";

class SampleRig {
public:
    // folder: the working folder, when it is to outlive the rig.
    explicit SampleRig(const SimOptions& options = {}, int listMax = 5, fs::path folder = {})
        : workPath(folder.empty() ? work.path() : folder),
          backend(MakeSimBackend(options)),
          station(view, *backend, sleeper, workPath.string()) {
        station.CreateFolders();
        uint8_t errorLine = 0;
        EXPECT_TRUE(LoadTestConfig(kExampleConfig, station.testConfig, errorLine, view));
        station.liveConfigComplete = true;
        // The configuration window chose judging by sample; no sample is in use yet.
        station.configState.Criterion = 1;
        WriteBytes(
            workPath / "Config" / "AdditionalPara1.ini",
            "[SampleInformation]\r\nNumberOfSamplesListMAX=" + std::to_string(listMax) + "\r\n");
        organiser = std::make_unique<SampleOrganiser>(station, form, prompter);
        organiser->Initialise();
    }

    // The board brought up, as the window's search does.
    void BringUp() {
        station.StartWatching();
        station.ConnectBoard();
        ASSERT_TRUE(station.controllerReady);
    }

    // "获取一个样本": the station's acquisition runs to its end before it returns.
    void Acquire() {
        organiser->Acquire();
        EXPECT_FALSE(organiser->AcquisitionPending());
    }

    // Three acquisitions averaged into row 3, put to use at 5 % either way.
    void UseAverageOfThree() {
        for (int i = 0; i < 3; ++i) {
            Acquire();
        }
        organiser->SelectAll(true);
        organiser->Average();
        organiser->SelectAll(false);
        organiser->SetRowChecked(3, true);
        form.method = 1;
        form.fields[organiserids::kFieldRelativeNegative] = "5";
        form.fields[organiserids::kFieldRelativePositive] = "5";
        organiser->UseChecked();
    }

    void WithPanel(const std::function<void(PanelModel&)>& change) {
        backend->WithBoard([&](SimBoard& board) { change(board.Controller().Panel()); });
    }

    std::vector<std::string> MessageTexts() const { return ::MessageTexts(prompter); }

    TempFolder work;
    fs::path workPath;
    std::unique_ptr<SimBackend> backend;
    FakeStationView view;
    CountingSleeper sleeper{false};
    Station station;
    FakeOrganiserForm form;
    FakeStationView prompter;
    std::unique_ptr<SampleOrganiser> organiser;
};

TEST(SampleOrganiserE2e, FiveSamplesFillAListOfFive) {
    SampleRig rig;
    rig.station.OpenRecords();
    rig.BringUp();
    for (int i = 0; i < 5; ++i) {
        rig.Acquire();
    }
    ASSERT_EQ(rig.organiser->RowCount(), 5u);
    EXPECT_TRUE(rig.prompter.messages.empty());
    // Five tests within a few seconds: every one keeps a file of its own.
    std::set<std::string> paths;
    for (size_t row = 0; row < 5; ++row) {
        const std::string& path = rig.organiser->SamplePath(row);
        paths.insert(path);
        EXPECT_EQ(ReadProfileInt(path, "Sample_Configuration", "Source", 0), 1) << path;
        EXPECT_EQ(rig.organiser->Rows()[row].texts[2], "当前数据");
    }
    EXPECT_EQ(paths.size(), 5u);
    EXPECT_EQ(rig.form.ControlEnabled(organiserids::kButtonAcquire), true);
    // Each acquisition is audited with its file's digest.
    ASSERT_TRUE(rig.station.recorder->Flush(std::chrono::seconds(5)));
    std::unique_ptr<RecordStore> store;
    ASSERT_TRUE(OpenRecordStore(rig.station.recorder->options().databasePath, store).ok);
    RecordFilter audits;
    audits.kind = RecordKind::Audit;
    std::vector<TestRecord> records;
    ASSERT_TRUE(store->Query(audits, records).ok);
    std::set<std::string> audited;
    for (const TestRecord& record : records) {
        audited.insert(record.reason);
    }
    for (const std::string& path : paths) {
        EXPECT_EQ(
            audited.count("获取样本：" + path + "（SHA-256 " + Sha256Hex(ReadBytes(path)) + "）"),
            1u)
            << path;
    }

    rig.Acquire();
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{"列表已满，请清空！"});
    // Reference acquisitions are not production results.
    EXPECT_EQ(rig.station.counters.okCount + rig.station.counters.ngCount, 0);
    EXPECT_EQ(rig.view.statusCalls.back().first, "样本");
    EXPECT_EQ(rig.organiser->Rows().size(), 5u);
    rig.organiser->Average();
    EXPECT_EQ(rig.MessageTexts().back(), "列表为空，请先获取样本或者导入样本文件");
}

TEST(SampleOrganiserE2e, PanelsAreJudgedByTheirDeviationFromTheAverageSample) {
    SampleRig rig;
    rig.BringUp();
    rig.UseAverageOfThree();
    ASSERT_EQ(rig.organiser->RowCount(), 4u);
    EXPECT_EQ(rig.organiser->Rows()[3].texts[2], "平均样本");
    ASSERT_TRUE(rig.prompter.messages.empty());
    ASSERT_TRUE(rig.station.configState.configValid);
    EXPECT_EQ(rig.view.StartEnabled(), true);

    constexpr uint8_t kX = 3;
    constexpr uint8_t kY = 3;
    ASSERT_EQ(ClassifyNode(rig.station.testConfig, kX, kY), NodeClass::VisibleArea);
    uint16_t good = 0;
    rig.WithPanel([&](PanelModel& panel) { good = panel.NodeValue(kX, kY); });
    const struct {
        const char* name;
        int percent;  // the node's change from its sample value
        TestOutcome outcome;
    } cases[] = {
        {"the good panel", 0, TestOutcome::Pass}, {"3 % low", -3, TestOutcome::Pass},
        {"3 % high", 3, TestOutcome::Pass},       {"10 % low", -10, TestOutcome::Ng},
        {"10 % high", 10, TestOutcome::Ng},
    };
    for (const auto& c : cases) {
        rig.WithPanel([&](PanelModel& panel) {
            panel.SetNodeValue(kX, kY, static_cast<uint16_t>(good + good * c.percent / 100));
        });
        EXPECT_EQ(rig.station.RunTest(), c.outcome) << c.name;
    }
}

// A station started again in a working folder, as the window starts: what judges restored
// from there, then the board brought up.
struct RestartedStation {
    explicit RestartedStation(const fs::path& folder)
        : backend(MakeSimBackend({})), station(view, *backend, sleeper, folder.string()) {
        station.persistState = true;
        station.RestoreSavedState(true);
        station.StartWatching();
        station.ConnectBoard();
    }

    std::unique_ptr<SimBackend> backend;
    FakeStationView view;
    CountingSleeper sleeper{false};
    Station station;
};

// A power cut must not loosen the test: the same weak panel is NG before and after a
// restart, and a sample or limit file changed while the station was off leaves it not ready.
TEST(SampleOrganiserE2e, SampleJudgingSurvivesARestart) {
    TempFolder folder;
    constexpr uint8_t kX = 3;
    constexpr uint8_t kY = 3;
    const auto weaken = [](SimBackend& backend) {
        backend.WithBoard([](SimBoard& board) {
            PanelModel& panel = board.Controller().Panel();
            panel.SetNodeValue(kX, kY, static_cast<uint16_t>(panel.NodeValue(kX, kY) * 913 / 1000));
        });
    };
    std::string sample;
    {
        SampleRig rig({}, 5, folder.path());
        rig.station.persistState = true;
        rig.station.configState.config_file_path = kExampleConfig;
        rig.BringUp();
        rig.UseAverageOfThree();
        ASSERT_TRUE(rig.station.configState.configValid);
        sample = rig.organiser->SamplePath(3);
        weaken(*rig.backend);
        EXPECT_EQ(rig.station.RunTest(), TestOutcome::Ng);
    }
    {
        RestartedStation again(folder.path());
        EXPECT_EQ(again.station.configState.Criterion, 1);
        EXPECT_TRUE(again.station.configState.configValid) << again.station.log.Text();
        EXPECT_EQ(again.station.sampleInUse, sample);
        EXPECT_EQ(again.view.StartEnabled(), true);
        EXPECT_NE(again.station.log.Text().find("判定依据：样本偏差，样本：" + sample),
                  std::string::npos);
        weaken(*again.backend);
        EXPECT_EQ(again.station.RunTest(), TestOutcome::Ng);
    }
    const struct {
        const char* name;
        fs::path file;
        std::string problem;
    } changes[] = {
        {"the sample", sample, "样本文件已被修改"},
        {"the low limits", folder.path() / "Config" / "SampleRawDataLow.ini",
         "样本下限文件已被修改"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const std::string original = ReadBytes(c.file);
        WriteBytes(c.file, original + "\r\n");
        RestartedStation again(folder.path());
        EXPECT_FALSE(again.station.configState.configValid);
        EXPECT_NE(again.view.StartEnabled(), true);
        EXPECT_NE(again.station.log.Text().find("判定设置无法恢复：" + c.problem),
                  std::string::npos)
            << again.station.log.Text();
        WriteBytes(c.file, original);
    }
}

// A panel that was not measured, or whose pins failed their self test, is no reference: no
// file, no row, and the acquire button back for the next panel.
TEST(SampleOrganiserE2e, APanelThatCannotBeASampleLeavesNone) {
    const struct {
        const char* name;
        std::function<void(SimBoard&)> fault;
        const char* logged;
        std::vector<std::string> messages;
    } cases[] = {
        {"board gone for good",
         [](SimBoard& board) {
             board.Faults().unplugAtPage = SimFaults::UnplugAtPage{5, -1};
         },
         "测试失败，原因：",
         {}},
        {"pin fault",
         [](SimBoard& board) {
             board.Controller().Panel().SetSelfTest(SelfTestResult{0x11, 2, 6, 0});
         },
         "样本未保存：引脚自检未通过",
         {"该面板引脚自检未通过，不能作为样本"}},
    };
    for (const auto& c : cases) {
        SampleRig rig;
        rig.BringUp();
        rig.backend->WithBoard(c.fault);
        rig.Acquire();
        EXPECT_NE(rig.station.log.Text().find(c.logged), std::string::npos) << c.name;
        EXPECT_EQ(MessageTexts(rig.view), c.messages) << c.name;
        EXPECT_TRUE(fs::is_empty(rig.station.tempSampleFolder)) << c.name;
        EXPECT_EQ(rig.organiser->RowCount(), 0u) << c.name;
        EXPECT_EQ(rig.station.counters.okCount + rig.station.counters.ngCount, 0) << c.name;
        // Ready for the next panel while the board is there; not after it has gone for good.
        EXPECT_EQ(rig.form.ControlEnabled(organiserids::kButtonAcquire), rig.station.linkOk)
            << c.name;
    }
}

// A sample's values are what later panels are judged against: judged by nothing themselves,
// also before any sample is in use (limits 0~0). No judging or limit line, no cell out of
// limits, no failing node in its record; the record counts as an acquisition and stays out of
// the NG causes, the failure map and the yield, while an NG panel beside it counts as ever.
TEST(SampleOrganiserE2e, AnAcquisitionIsJudgedByNothing) {
    SampleRig rig;
    rig.station.OpenRecords();
    rig.BringUp();
    rig.Acquire();
    ASSERT_EQ(rig.organiser->RowCount(), 1u) << "the sample was written";
    const std::string log = rig.station.log.Text();
    EXPECT_NE(log.find(kSampleNotJudgedLine), std::string::npos) << log;
    EXPECT_EQ(log.find(kJudgedPrefix), std::string::npos) << log;
    EXPECT_EQ(log.find("合格范围"), std::string::npos) << log;
    EXPECT_TRUE(rig.station.nodesOfSample);
    EXPECT_EQ(rig.station.PanelPicture(), nullptr);

    ASSERT_TRUE(rig.station.judging.AcceptTestConfigFile(kExampleConfig));
    rig.WithPanel([](PanelModel& panel) { panel.SetNodeValue(3, 3, 100); });
    ASSERT_EQ(rig.station.RunTest(), TestOutcome::Ng);
    EXPECT_FALSE(rig.station.nodesOfSample);
    ASSERT_TRUE(rig.station.recorder->WaitStored(std::chrono::seconds(10)));

    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open(rig.station.recorder->options().databasePath, store).ok);
    RecordFilter samples;
    samples.verdict = Verdict::Sample;
    std::vector<TestRecord> acquired;
    ASSERT_TRUE(store->Query(samples, acquired).ok);
    ASSERT_EQ(acquired.size(), 1u);
    EXPECT_TRUE(acquired[0].failures.empty());
    EXPECT_EQ(acquired[0].reasonCode, "");
    EXPECT_NE(acquired[0].nodes[0][0], 0) << "its values are kept";

    RecordStatistics statistics;
    ASSERT_TRUE(store->Statistics({}, statistics).ok);
    EXPECT_EQ(statistics.summary.byVerdict["SAMPLE"], 1);
    EXPECT_EQ(statistics.summary.byVerdict["NG"], 1);
    EXPECT_EQ(statistics.summary.yieldPercent, 0.0);
    ASSERT_EQ(statistics.failureMap.nodes.size(), 1u);
    EXPECT_EQ(statistics.failureMap.nodes[0].x, 3);
    EXPECT_EQ(statistics.failureMap.nodes[0].y, 3);
    EXPECT_EQ(statistics.failureMap.nodes[0].count, 1);
    int64_t causes = 0;
    for (const auto& [cause, count] : NgCauses(statistics)) {
        causes += count;
    }
    EXPECT_EQ(causes, 1) << "the NG panel's weak node, and nothing of the sample";
}

}  // namespace
