// Every path that puts judging in use meets the station's one check: the configuration
// window, --config, the start-up restore and the sample organiser over the same refused
// inputs. What is refused never judges: the station keeps what it had and Start says why.
// (The command line's test and engineer approve meet the same inputs in the CLI tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/Sleeper.h"
#include "base/Utf8Path.h"
#include "config/ConfigurationSession.h"
#include "judging/JudgingState.h"
#include "samples/SampleClock.h"
#include "samples/SampleOrganiser.h"
#include "sim/SimOptions.h"
#include "station/Station.h"
#include "support/FakeOrganiserForm.h"
#include "support/FakeStationView.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string ConfigFile(const std::string& name) {
    return std::string(PANELIX_TEST_DATA_DIR) + "/config/" + name;
}

// The configuration window's controls as the session reads them; every field "0".
class BlankConfigForm : public ConfigurationForm {
public:
    std::string FieldText(int fieldId) const override {
        const auto it = texts.find(fieldId);
        return it == texts.end() ? "0" : it->second;
    }
    void SetFieldText(int fieldId, const std::string& text) override { texts[fieldId] = text; }
    void FocusField(int) override {}
    int CheckedCriterion() const override { return criterion; }
    void CheckCriterion(int value) override { criterion = value == 0 || value == 1 ? value : -1; }
    void SetItemChecked(int, size_t, bool) override {}
    void EnableButton(int, bool) override {}

    std::map<int, std::string> texts;
    int criterion = -1;
};

struct Rig {
    Rig()
        : backend(MakeSimBackend({})), station(view, *backend, sleeper, Utf8FromPath(work.path())) {
        station.CreateFolders();
    }

    TempFolder work;
    FakeStationView view;
    CountingSleeper sleeper{false};
    std::unique_ptr<HidBackend> backend;
    Station station;
};

enum class EntryPoint { ConfigFile, ConfigWindow, Restore };

void PutInUseThrough(EntryPoint entry, Rig& rig, const std::string& path) {
    Station& station = rig.station;
    switch (entry) {
        case EntryPoint::ConfigFile:
            EXPECT_FALSE(station.judging.AcceptTestConfigFile(path));
            break;
        case EntryPoint::ConfigWindow: {
            BlankConfigForm form;
            ConfigurationSession session(
                ConfigurationHost{station.testConfig, station.configState, station.log,
                                  station.linkOk, rig.view, station.workingFolder,
                                  station.liveConfigComplete, station.sampleLimitsInUse},
                form, rig.view);
            session.Open();
            rig.view.openAnswers.push_back(path);
            session.Import();
            // Closed with its close box; a question to go on editing is answered "放弃".
            rig.view.messageAnswers.push_back(MessageAnswer::Cancel);
            session.Close();
            station.judging.AcceptWindowChoice(session.Accepted());
            break;
        }
        case EntryPoint::Restore: {
            TestConfig config;
            JudgingState state;
            state.configPath = path;
            // A file that no longer loads is named by any digest: it is refused unread.
            state.configSha256 = ReadTestConfigFile(path, config).empty() ? ConfigDigest(config)
                                                                          : std::string(64, '0');
            ASSERT_EQ(SaveJudgingState(JudgingStatePath(rig.work.path()), state), "");
            station.RestoreSavedState(true);
            break;
        }
    }
}

TEST(JudgingDoor, EveryEntryPointRefusesWhatCannotJudge) {
    const struct {
        const char* name;
        std::string path;
    } inputs[] = {
        {"noTestedNode", ConfigFile("no-tested-node.txt")},
        // rawdata_va_min's line holds a second rawdata_va_max.
        {"repeatedKey", ConfigFile("missing-va-min.txt")},
    };
    const struct {
        const char* name;
        EntryPoint entry;
    } entries[] = {
        {"configFile", EntryPoint::ConfigFile},
        {"configWindow", EntryPoint::ConfigWindow},
        {"restore", EntryPoint::Restore},
    };
    for (const auto& input : inputs) {
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(input.name) + " through " + entry.name);
            Rig rig;
            rig.station.OnShowWindow();
            PutInUseThrough(entry.entry, rig, input.path);
            EXPECT_EQ(rig.station.testConfig, TestConfig{});
            EXPECT_FALSE(rig.station.configState.configValid);
            EXPECT_FALSE(rig.station.StartBlockedReason().empty());
            EXPECT_EQ(rig.view.StartEnabled(), false);
            EXPECT_EQ(rig.view.startReason, rig.station.StartBlockedReason());
        }
    }
}

// Limits that cannot judge (0~0 from a sample of a blank panel) are refused by the sample
// organiser's path as by every other: the station stays without a sample in use.
TEST(JudgingDoor, OrganiserRefusesSampleLimitsThatCannotJudge) {
    Rig rig;
    Station& station = rig.station;
    station.OnShowWindow();
    Judging judging;
    ASSERT_EQ(
        ReadJudgingFiles(std::string(PANELIX_TEST_DATA_DIR) + "/../../examples/panel-32x52.txt", "",
                         {}, judging),
        "");
    judging.criterion = 1;
    ASSERT_TRUE(station.judging.Accept(judging));
    EXPECT_EQ(station.StartBlockedReason(), "未使用样本");

    SampleRecord blank;
    const SampleFolders folders{rig.work.path(), rig.work.path() / "TemporarySamples"};
    ASSERT_TRUE(WriteSampleFile(folders, judging.config, SampleMatrix{}, SampleSource::CurrentData,
                                blank, LocalTimeNow)
                    .ok);

    FakeOrganiserForm form;
    SampleOrganiser organiser(station, form, rig.view);
    organiser.Initialise();
    rig.view.openAnswers.push_back(blank.path);
    organiser.Import();
    ASSERT_EQ(organiser.RowCount(), 1u);
    organiser.SetRowChecked(0, true);
    organiser.UseChecked();

    EXPECT_FALSE(station.sampleLimitsInUse);
    EXPECT_EQ(station.StartBlockedReason(), "未使用样本");
    EXPECT_NE(station.log.Text().find("样本限值无效：节点 X 0 Y 0 的范围为 0~0"), std::string::npos)
        << station.log.Text();
    EXPECT_FALSE(
        fs::exists(JudgingStatePath(rig.work.path()).parent_path() / "SampleRawDataLow.ini"));
}

}  // namespace
