// The sample organiser's decisions over a scripted window, without a board: the list and its
// capacity, import, export, averaging, clearing, putting a sample to use, the fields and the
// parameters file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SampleTestSupport.h"
#include "base/IniProfile.h"
#include "base/Sha256.h"
#include "base/Sleeper.h"
#include "records/Recorder.h"
#include "samples/SampleClock.h"
#include "samples/SampleOrganiser.h"
#include "station/Station.h"
#include "support/FakeHidBackend.h"
#include "support/FakeOrganiserForm.h"
#include "support/FakeStationView.h"

namespace {

using sample_test::FixedClock;
using sample_test::FixedTime;
using sample_test::ReadBytes;
using sample_test::SmallConfig;
using sample_test::TempFolder;
using sample_test::WriteBytes;
namespace fs = std::filesystem;

// Reference samples: small-3x2.ini and the three avg files are imported, none.ini is expected to
// be absent and cut-short.ini is a truncated sample.
const fs::path kData = fs::path(PANELIX_TEST_DATA_DIR) / "samples";
// Shown when an action needs rows and the list has none.
const std::string kEmptyList = "列表为空，请先获取样本或者导入样本文件";
// Shown when the list can take no more rows, whether by import or by acquisition.
const std::string kFullList = "列表已满，请清空！";
// The parameters file most tests open with: a list capacity of five and no TestStandards section.
constexpr const char* kListMaxFive = "[SampleInformation]\r\nNumberOfSamplesListMAX=5\r\n";

class OrganiserTest : public ::testing::Test {
protected:
    // The station is built over the fake main view, backend and sleeper declared before it, so
    // member order matters. It gets its folders, the small configuration marked as fully loaded,
    // and the fixed clock, which puts every sample written in a test on one second.
    OrganiserTest() : station(mainView, backend, sleeper, work.path().string()) {
        station.CreateFolders();
        station.testConfig = SmallConfig();
        station.liveConfigComplete = true;
        station.sampleClock = FixedClock();
    }

    // The parameters file the organiser reads on creation and writes on Close.
    fs::path ParamsFile() const { return work.path() / "Config" / "AdditionalPara1.ini"; }
    fs::path Temp() const { return work.path() / "TemporarySamples"; }

    // The window's creation, over a parameters file with params (none when nullptr).
    SampleOrganiser& Open(const char* params = kListMaxFive) {
        // nullptr leaves whatever file is there, so a test can write its own beforehand or have
        // none.
        if (params != nullptr) {
            WriteBytes(ParamsFile(), params);
        }
        // The previous window is destroyed before the next is built over the same station, form
        // and prompter; Initialise performs the creation work the tests check.
        organiser.reset();
        organiser = std::make_unique<SampleOrganiser>(station, form, prompter);
        organiser->Initialise();
        return *organiser;
    }

    // The fake prompter answers the next file chooser with this path.
    void Import(const fs::path& file) {
        prompter.openAnswers.push_back(file.string());
        organiser->Import();
    }

    // Ticks rows by index, as the operator would.
    void Check(std::initializer_list<size_t> rows) {
        for (size_t row : rows) {
            organiser->SetRowChecked(row, true);
        }
    }

    // Collects the texts of the prompts the organiser showed.
    std::vector<std::string> MessageTexts() const { return ::MessageTexts(prompter); }

    // Declared before station, which is built over them; organiser is declared last, so it is
    // destroyed first.
    TempFolder work;
    FakeStationView mainView;
    FakeHidBackend backend;
    CountingSleeper sleeper{false};
    Station station;
    FakeOrganiserForm form;
    // A separate fake view takes the organiser's prompts and choosers, so mainView holds only the
    // station's own messages.
    FakeStationView prompter;
    std::unique_ptr<SampleOrganiser> organiser;
};

TEST_F(OrganiserTest, CreationReadsTheParametersFileAndEnablesTheMethodsRow) {
    struct Case {
        const char* name;
        const char* params;  // nullptr: no file
        int method;
        std::vector<std::string> fields;  // 1068..1071
        std::vector<std::string> messages;
    };
    const std::string missing = "打开文件 \"" + ParamsFile().string() + " \"失败！";
    // In the second case 2000 and 3000 come through whole, while RelativeDeviationPositive 300 is
    // shown as 44, its low byte (300 − 256).
    const Case cases[] = {
        {"no file: percentage, all zero", nullptr, 1, {"0", "0", "0", "0"}, {missing}},
        {"absolute, 300 keeps its low byte",
         "[TestStandards]\r\nDeviationMethod=0\r\nAbsoluteDeviationNegative=2000\r\n"
         "AbsoluteDeviationPositive=3000\r\nRelativeDeviationNegative=10\r\n"
         "RelativeDeviationPositive=300\r\n",
         0,
         {"2000", "3000", "10", "44"},
         {}},
    };
    for (const Case& c : cases) {
        fs::remove(ParamsFile());
        form = FakeOrganiserForm();
        prompter.messages.clear();
        Open(c.params);
        EXPECT_EQ(form.method, c.method) << c.name;
        // Only the chosen method's row of fields is enabled.
        for (int id : organiserids::kAbsoluteRow) {
            EXPECT_EQ(form.ControlEnabled(id), c.method == 0) << c.name << " " << id;
        }
        for (int id : organiserids::kPercentageRow) {
            EXPECT_EQ(form.ControlEnabled(id), c.method == 1) << c.name << " " << id;
        }
        EXPECT_EQ((std::vector<std::string>{form.fields[1068], form.fields[1069], form.fields[1070],
                                            form.fields[1071]}),
                  c.fields)
            << c.name;
        EXPECT_EQ(MessageTexts(), c.messages) << c.name;
        // Select All starts disabled because the list is empty, while the four action buttons
        // start enabled.
        EXPECT_EQ(form.ControlEnabled(organiserids::kSelectAll), false);
        for (int id : {organiserids::kButtonAverage, organiserids::kButtonClear,
                       organiserids::kButtonImport, organiserids::kButtonExport}) {
            EXPECT_EQ(form.ControlEnabled(id), true) << c.name << " " << id;
        }
    }
}

// "获取一个样本" follows the board's link while the window is open, and again once it is
// shown again (a window first closed while the board was away would keep the button dead).
TEST_F(OrganiserTest, TheAcquireButtonFollowsTheLinkWhileTheWindowIsOpen) {
    Open();
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), false);
    // A ready controller: no bring-up runs, only the board's state is told.
    station.controllerReady = true;
    station.linkOk = true;
    // ConnectBoard tells the open window the link state, and the acquire button follows it.
    station.ConnectBoard();
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), true);

    // Once closed, the window no longer follows the link, so the button keeps its last state.
    organiser->Close();
    station.linkOk = false;
    station.ConnectBoard();
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), true) << "closed: left alone";

    // Reshow follows the link again at once and takes up the current state.
    organiser->Reshow();
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), false);
    station.linkOk = true;
    station.ConnectBoard();
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), true);
}

TEST_F(OrganiserTest, ImportListsTheFilesHeader) {
    Open();
    // An empty answer stands for a cancelled chooser.
    prompter.openAnswers.push_back("");
    organiser->Import();
    EXPECT_TRUE(organiser->Rows().empty()) << "a cancelled chooser adds nothing";
    ASSERT_EQ(prompter.openRequests.size(), 1u);
    EXPECT_EQ(prompter.openRequests[0].filter, "文本文件(*.ini)|*.ini||");
    // The chooser opens in the working folder's Sample subfolder.
    EXPECT_EQ(prompter.openRequests[0].initialName, (work.path() / "Sample" / ".ini").string());

    Import(kData / "small-3x2.ini");
    ASSERT_EQ(organiser->RowCount(), 1u);
    // The index is padded to two characters, then come Time and the source label, the VA max, min
    // and average, and the three KEY figures; an imported row starts unticked.
    EXPECT_EQ(organiser->Rows()[0].texts,
              (std::array<std::string, 9>{" 0", "0305070809", "样本文件", "1523", "7", "765",
                                          "65535", "65535", "65535"}));
    EXPECT_FALSE(organiser->Rows()[0].checked);
    EXPECT_EQ(organiser->SamplePath(0), (kData / "small-3x2.ini").string());
    // An import also becomes the station's current sample record.
    EXPECT_EQ(station.sampleRecord.path, (kData / "small-3x2.ini").string());
    EXPECT_EQ(form.ControlEnabled(organiserids::kSelectAll), true);

    // A failed import leaves both the list and the station's record as they were.
    const SampleRecord before = station.sampleRecord;
    Import(kData / "none.ini");
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{
                                  "打开文件 \"" + (kData / "none.ini").string() + "\" 失败！"});
    EXPECT_EQ(prompter.messages.back().caption, "提示");
    EXPECT_EQ(prompter.messages.back().icon, MessageIcon::Exclamation);
    EXPECT_EQ(organiser->RowCount(), 1u);
    EXPECT_EQ(station.sampleRecord, before);
}

// The list has 32 paths: a 33rd row must be refused, never written past the list.
TEST_F(OrganiserTest, TheListHoldsThirtyTwoSamples) {
    // The file allows 40, but the list itself holds only 32 paths.
    Open("[SampleInformation]\r\nNumberOfSamplesListMAX=40\r\n");
    for (int i = 0; i < 32; ++i) {
        Import(kData / "small-3x2.ini");
    }
    ASSERT_EQ(organiser->RowCount(), 32u);
    EXPECT_EQ(organiser->Rows()[31].texts[0], "31");
    const size_t choosers = prompter.openRequests.size();
    // The 33rd import is refused before any chooser opens.
    Import(kData / "small-3x2.ini");
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kFullList});
    EXPECT_EQ(prompter.openRequests.size(), choosers);
    EXPECT_EQ(organiser->RowCount(), 32u);
    // The unused answer is dropped so no later chooser takes it.
    prompter.openAnswers.clear();

    // An acquisition meets the same limit, even below NumberOfSamplesListMAX.
    organiser->Acquire();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{kFullList, kFullList}));
    EXPECT_FALSE(organiser->AcquisitionPending());
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), false);
    // The refusal sets the list's count to zero while the 32 rows stay displayed, so the next
    // import takes path slot 0 and appends a 33rd displayed row.
    EXPECT_EQ(organiser->RowCount(), 0u);
    EXPECT_EQ(organiser->Rows().size(), 32u) << "the rows stay in view";

    Import(kData / "avg-a.ini");
    EXPECT_EQ(organiser->RowCount(), 1u);
    EXPECT_EQ(organiser->Rows().size(), 33u);
    EXPECT_EQ(organiser->SamplePath(0), (kData / "avg-a.ini").string());
}

TEST_F(OrganiserTest, AverageNeedsThreeCheckedRows) {
    Open();
    // With no rows the empty-list prompt comes first; later, with only rows 0 and 2 ticked, two
    // are not enough.
    organiser->Average();
    Import(kData / "avg-a.ini");
    Import(kData / "avg-b.ini");
    Import(kData / "avg-c.ini");
    Check({0, 2});
    organiser->Average();
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{kEmptyList,
                                        "请先在“□”打钩选中至少3个样本，再点击“生成平均样本”"}));
    EXPECT_EQ(organiser->RowCount(), 3u);
}

TEST_F(OrganiserTest, AverageAddsARowAndKeepsAnEarlierSampleOfTheSameSecond) {
    Open();
    Import(kData / "avg-a.ini");
    Import(kData / "avg-b.ini");
    Import(kData / "avg-c.ini");
    Check({0, 1, 2});
    // Averaging rows 0..2 adds row 3, labelled as an average, writes it into the temporary folder
    // under the fixed clock's name and makes it the station's current record.
    organiser->Average();
    ASSERT_EQ(organiser->RowCount(), 4u);
    EXPECT_EQ(organiser->Rows()[3].texts[0], " 3");
    EXPECT_EQ(organiser->Rows()[3].texts[1], "0305070809");
    EXPECT_EQ(organiser->Rows()[3].texts[2], "平均样本");
    EXPECT_EQ(organiser->AverageMatrix()[0][0], 101);
    const fs::path first = Temp() / "20240305070809.ini";
    EXPECT_EQ(organiser->SamplePath(3), first.string());
    EXPECT_EQ(station.sampleRecord.path, first.string());
    const std::string firstText = ReadBytes(first);
    EXPECT_NE(firstText.find("Y0=  101, 1001,    0,\r\n"), std::string::npos) << firstText;

    // The clock still reads the same second: the new average must not replace the first.
    organiser->Average();
    ASSERT_EQ(organiser->RowCount(), 5u);
    // The new average takes the name one second later instead.
    EXPECT_EQ(organiser->SamplePath(4), (Temp() / "20240305070810.ini").string());
    EXPECT_EQ(ReadBytes(first), firstText);
    EXPECT_TRUE(prompter.messages.empty());
}

// "清空列表" asks, naming the files it deletes, and deletes only what the list shows in the
// temporary folder: never a file it does not list, an imported sample from elsewhere or the
// sample in use. Cancel keeps everything.
TEST_F(OrganiserTest, ClearAsksAndDeletesOnlyTheListedTemporarySamples) {
    // Each answer starts from a fresh window and four files: a listed temporary sample, a listed
    // temporary sample that is in use, a temporary file never listed, and a listed sample outside
    // the temporary folder.
    for (const MessageAnswer answer : {MessageAnswer::Cancel, MessageAnswer::Ok}) {
        SCOPED_TRACE(answer == MessageAnswer::Ok ? "ok" : "cancel");
        Open();
        WriteBytes(Temp() / "listed.ini", ReadBytes(kData / "avg-a.ini"));
        WriteBytes(Temp() / "in-use.ini", ReadBytes(kData / "avg-c.ini"));
        WriteBytes(Temp() / "never-listed.INI", "x");
        WriteBytes(work.path() / "Sample" / "outside.ini", ReadBytes(kData / "avg-b.ini"));
        Import(Temp() / "listed.ini");
        Import(Temp() / "in-use.ini");
        Import(work.path() / "Sample" / "outside.ini");
        // The second file becomes the sample in use, and the link is up so the acquire button can
        // come back.
        station.sampleInUse = (Temp() / "in-use.ini").string();
        station.linkOk = true;
        prompter.messages.clear();
        prompter.messageAnswers = {answer};

        organiser->Clear();
        ASSERT_EQ(prompter.messages.size(), 1u);
        // The question counts only the one file it would delete, and it defaults to Cancel.
        EXPECT_EQ(prompter.messages[0].text,
                  "清空列表将删除临时样本文件夹中列表所示的 1 "
                  "个样本文件（正在使用的样本保留），确定吗？");
        EXPECT_EQ(prompter.messages[0].buttons, MessageButtons::OkCancelDefaultCancel);
        const bool cleared = answer == MessageAnswer::Ok;
        EXPECT_EQ(organiser->Rows().empty(), cleared);
        EXPECT_EQ(organiser->SamplePath(0).empty(), cleared);
        EXPECT_EQ(fs::exists(Temp() / "listed.ini"), !cleared);
        EXPECT_TRUE(fs::exists(Temp() / "in-use.ini"));
        EXPECT_TRUE(fs::exists(Temp() / "never-listed.INI"));
        EXPECT_TRUE(fs::exists(work.path() / "Sample" / "outside.ini"));
        // Clearing disables Average and Select All along with the list and, with the link up,
        // re-enables acquiring.
        if (cleared) {
            EXPECT_EQ(organiser->RowCount(), 0u);
            EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAverage), false);
            EXPECT_EQ(form.ControlEnabled(organiserids::kSelectAll), false);
            EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), true);
        }
        // The files are removed so the next answer's run starts the same way.
        fs::remove(Temp() / "listed.ini");
        fs::remove(Temp() / "in-use.ini");
        fs::remove(Temp() / "never-listed.INI");
        fs::remove(work.path() / "Sample" / "outside.ini");
        station.sampleInUse.clear();
    }
}

// A full list disables "获取一个样本"; once the window no longer follows the link only
// clearing brings it back.
TEST_F(OrganiserTest, ClearingAFullListLetsTheOperatorAcquireAgain) {
    // A capacity of 0 makes the empty list already full.
    Open("[SampleInformation]\r\nNumberOfSamplesListMAX=0\r\n");
    station.linkOk = true;
    // Closed, so the acquire button no longer follows the link and only the full list decides it.
    organiser->Close();
    organiser->Acquire();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kFullList});
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), false);
    // The full-list refusal leaves Average and Select All enabled.
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAverage), true);
    EXPECT_EQ(form.ControlEnabled(organiserids::kSelectAll), true);
    // Clear brings the button back even though the window is closed.
    organiser->Clear();
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), true);
}

// An acquisition that wrote no sample adds no row: the record's older sample must not become
// one.
TEST_F(OrganiserTest, AnAcquisitionWithoutAConfigurationAddsNoRow) {
    Open();
    Import(kData / "avg-a.ini");
    // An empty configuration stops the acquisition before any test starts, and the refusal goes to
    // the main view, not to the organiser's prompter.
    station.testConfig = TestConfig{};
    organiser->Acquire();
    ASSERT_EQ(mainView.messages.size(), 1u);
    EXPECT_EQ(mainView.messages[0].text, "请先导入测试配置，再获取样本");
    EXPECT_TRUE(mainView.statusCalls.empty()) << "no test ran";
    EXPECT_FALSE(organiser->AcquisitionPending());
    EXPECT_EQ(organiser->RowCount(), 1u);
    EXPECT_EQ(form.ControlEnabled(organiserids::kButtonAcquire), false) << "follows the link";
}

// Asked for while a test runs, an acquisition starts at that test's end.
TEST_F(OrganiserTest, AnAcquisitionWaitsForTheTestUnderWay) {
    Open();
    // The running test has an empty configuration, so the queued acquisition can only end in the
    // configuration prompt, which shows that it ran.
    station.testConfig = TestConfig{};
    station.testsOnWorker = true;
    station.configState.configValid = true;
    // With tests on a worker, the acquisition started here is still under way when Acquire is
    // asked.
    ASSERT_TRUE(station.StartTest(TestKind::Acquisition));
    organiser->Acquire();
    EXPECT_TRUE(organiser->AcquisitionPending());
    EXPECT_TRUE(mainView.messages.empty());
    // Pumps the main view's posted tasks, up to 500 × 10 ms or about five seconds, until the
    // pending acquisition has run.
    for (int i = 0; i < 500 && organiser->AcquisitionPending(); ++i) {
        mainView.RunPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(organiser->AcquisitionPending());
    ASSERT_EQ(mainView.messages.size(), 1u) << "the waiting acquisition ran";
    EXPECT_EQ(mainView.messages[0].text, "请先导入测试配置，再获取样本");
}

TEST_F(OrganiserTest, UseNeedsExactlyOneCheckedRowAndAConfiguration) {
    struct Case {
        const char* name;
        int rows;
        std::vector<size_t> checked;
        bool configured;
        std::string message;
    };
    // Each case fails before anything is used: the configuration stays invalid and the log stays
    // empty.
    const Case cases[] = {
        {"empty list", 0, {}, true, kEmptyList},
        {"none checked", 2, {}, true, "请先在“□”打钩选中1个样本，再点击“使用选中样本”"},
        {"two checked", 2, {0, 1}, true, "最多只能选择1个样本用于测试"},
        {"no configuration", 1, {0}, false, "请先导入测试配置，再使用选中样本"},
    };
    for (const Case& c : cases) {
        station.testConfig = c.configured ? SmallConfig() : TestConfig{};
        prompter.messages.clear();
        Open();
        for (int i = 0; i < c.rows; ++i) {
            Import(kData / "small-3x2.ini");
        }
        for (size_t row : c.checked) {
            organiser->SetRowChecked(row, true);
        }
        organiser->UseChecked();
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_FALSE(station.configState.configValid) << c.name;
        EXPECT_EQ(station.log.Text(), "") << c.name;
        // The Use button stays enabled after each refusal.
        EXPECT_EQ(form.ControlEnabled(organiserids::kButtonUse), true) << c.name;
    }
}

TEST_F(OrganiserTest, UsePutsTheCheckedSampleToUse) {
    // A percentage standard of 15% below and 20% above; Open(nullptr) keeps this file.
    WriteBytes(
        ParamsFile(),
        "[TestStandards]\r\nDeviationMethod=1\r\nRelativeDeviationNegative=15\r\n"
        "RelativeDeviationPositive=20\r\n[SampleInformation]\r\nNumberOfSamplesListMAX=5\r\n");
    Open(nullptr);
    Import(kData / "avg-a.ini");
    Import(kData / "small-3x2.ini");
    // Row 1 is small-3x2.ini.
    Check({1});
    organiser->UseChecked();
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(station.SampleRawDataLow[0][0], 1294);  // 1523 x 85 / 100
    // 1523 × 120 / 100 = 1827.6, truncated to 1827, and 65535 × 120 / 100 = 78642, so a high limit
    // may exceed 16 bits.
    EXPECT_EQ(station.SampleRawDataHigh[0][0], 1827);
    EXPECT_EQ(station.SampleRawDataHigh[2][1], 78642);
    EXPECT_EQ(station.sampleRecord.path, (kData / "small-3x2.ini").string());
    EXPECT_TRUE(station.configState.configValid);
    // Using the sample marks the configuration valid and logs it as correct.
    EXPECT_EQ(station.log.Text(), "配置文件正确\r\n");
    // The limit files go to the working folder's Config; in the high row, 7 × 120 / 100 = 8.4
    // gives 8, and the unmeasured entries are 0.
    const std::string high = ReadBytes(work.path() / "Config" / "SampleRawDataHigh.ini");
    EXPECT_NE(high.find("Y0= 1827,    8,    0,    0,"), std::string::npos);
    EXPECT_TRUE(fs::exists(work.path() / "Config" / "SampleRawDataLow.ini"));
    // Ready to judge: Start now waits only for the board.
    EXPECT_EQ(mainView.StartEnabled(), false);
    EXPECT_EQ(mainView.startReason, "未连接测试板");
}

// Zeroed limits from a lost file would fail every panel while the log said all was well.
TEST_F(OrganiserTest, UseKeepsTheLimitsInUseWhenTheSampleIsGone) {
    Open();
    // The sample is copied into the temporary folder so it can be removed once it is in use.
    WriteBytes(Temp() / "sample.ini", ReadBytes(kData / "small-3x2.ini"));
    Import(Temp() / "sample.ini");
    Check({0});
    organiser->UseChecked();
    ASSERT_TRUE(station.configState.configValid);
    const LimitMatrix low = station.SampleRawDataLow;
    fs::remove(Temp() / "sample.ini");
    station.log.Clear();

    // Using the same row again fails to open the file and leaves both the limits and the log
    // untouched.
    organiser->UseChecked();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{
                                  "打开文件 \"" + (Temp() / "sample.ini").string() + "\" 失败！"});
    EXPECT_EQ(station.SampleRawDataLow, low);
    EXPECT_EQ(station.log.Text(), "");
}

// A sample cut short (a copy that broke off, a failed save elsewhere) is neither listed nor
// put to use: its missing nodes would be judged against limits of 0.
TEST_F(OrganiserTest, PartialSamplesAreNeitherImportedNorUsed) {
    Open();
    WriteBytes(Temp() / "empty.ini", "");
    // An empty file is refused at import with the header message and adds no row.
    Import(Temp() / "empty.ini");
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"样本文件 \"" + (Temp() / "empty.ini").string() +
                                       "\" 不完整：缺少 [Sample_Configuration]"});
    EXPECT_EQ(organiser->RowCount(), 0u);

    WriteBytes(Temp() / "sample.ini", ReadBytes(kData / "small-3x2.ini"));
    Import(Temp() / "sample.ini");
    Check({0});
    organiser->UseChecked();
    ASSERT_TRUE(station.configState.configValid);
    const LimitMatrix low = station.SampleRawDataLow;
    // The listed file is replaced by a truncated sample after use; using it again must be refused
    // with the readers' message, keeping the earlier limits.
    WriteBytes(Temp() / "sample.ini", ReadBytes(kData / "cut-short.ini"));
    station.log.Clear();
    prompter.messages.clear();

    organiser->UseChecked();
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"样本文件 \"" + (Temp() / "sample.ini").string() +
                                       "\" 不完整：Y1 只有 2 个数值，应有 3 个"});
    EXPECT_EQ(station.SampleRawDataLow, low);
    EXPECT_EQ(station.log.Text(), "");
}

// Only the chosen method's fields are checked: the row not in use takes a valid number
// silently and keeps its previous value otherwise.
TEST_F(OrganiserTest, FieldsAreReadInOrderUntilThePrompt) {
    struct Case {
        const char* name;
        int method;
        std::vector<std::string> texts;  // 1068..1071
        std::string prompt;
        TestStandard standard;  // after the reading; the previous values are 1, 2, 3, 4
        size_t fieldsRead;
    };
    // Reading stops at the first bad field of the chosen row, and fieldsRead counts the reads. A
    // non-number keeps the previous value, while 20001 and 150 are kept although prompted, and 256
    // keeps the previous 3. The unused row takes nothing invalid, so 256, 150, 20001 and x leave
    // 3, 4, 1 and 2. With method 0 the first field must lie in 0..20000, yet 4000000000 is
    // accepted in the second.
    const Case cases[] = {
        {"all valid",
         0,
         {"20000", "4000000000", " 15 ", "100"},
         "",
         {0, 20000, 4000000000u, 15, 100},
         4},
        {"not a number", 0, {"12a", "9", "9", "9"}, "“请填入一个正整数。”", {0, 1, 2, 3, 4}, 1},
        {"empty", 0, {"7", "", "9", "9"}, "“请填入一个正整数。”", {0, 7, 2, 3, 4}, 2},
        {"absolute above its range",
         0,
         {"20001", "9", "9", "9"},
         "“请填入一个在0和20000之间的整数。”",
         {0, 20001, 2, 3, 4},
         1},
        {"percentage above a byte",
         1,
         {"5", "6", "256", "9"},
         "“请填入一个在0和255之间的整数。”",
         {1, 5, 6, 3, 4},
         3},
        {"percentage above 100",
         1,
         {"5", "6", "7", "150"},
         "“请填入一个在0和100之间的整数。”",
         {1, 5, 6, 7, 150},
         4},
        {"unused percentage row out of range", 0, {"5", "6", "256", "150"}, "", {0, 5, 6, 3, 4}, 4},
        {"unused absolute row out of range", 1, {"20001", "x", "7", "8"}, "", {1, 1, 2, 7, 8}, 4},
    };
    for (const Case& c : cases) {
        // Every case starts from the percentage method and the previous values 1, 2, 3 and 4 in
        // the file; the form's method is then set per case.
        WriteBytes(ParamsFile(),
                   "[TestStandards]\r\nDeviationMethod=1\r\nAbsoluteDeviationNegative=1\r\n"
                   "AbsoluteDeviationPositive=2\r\nRelativeDeviationNegative=3\r\n"
                   "RelativeDeviationPositive=4\r\n");
        prompter.messages.clear();
        Open(nullptr);
        Import(kData / "small-3x2.ini");
        Check({0});
        form.method = c.method;
        // The fields are set after Open, so UseChecked reads these texts rather than those
        // Initialise filled in.
        form.fields = {
            {1068, c.texts[0]}, {1069, c.texts[1]}, {1070, c.texts[2]}, {1071, c.texts[3]}};
        // fieldReads counts reads from here on, which shows where reading stopped.
        form.fieldReads.clear();
        // Starts invalid, so a passing case shows that UseChecked set it.
        station.configState.configValid = false;

        organiser->UseChecked();
        const TestStandard s = organiser->Standard();
        EXPECT_EQ(s.DeviationMethod, c.standard.DeviationMethod) << c.name;
        EXPECT_EQ(s.AbsoluteDeviationNegative, c.standard.AbsoluteDeviationNegative) << c.name;
        EXPECT_EQ(s.AbsoluteDeviationPositive, c.standard.AbsoluteDeviationPositive) << c.name;
        EXPECT_EQ(s.RelativeDeviationNegative, c.standard.RelativeDeviationNegative) << c.name;
        EXPECT_EQ(s.RelativeDeviationPositive, c.standard.RelativeDeviationPositive) << c.name;
        EXPECT_EQ(form.fieldReads.size(), c.fieldsRead) << c.name;
        EXPECT_EQ(MessageTexts(), c.prompt.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{c.prompt})
            << c.name;
        // A value the operator was told is wrong must not judge panels.
        EXPECT_EQ(station.configState.configValid, c.prompt.empty()) << c.name;
    }
}

// A file rejected part-way leaves its channels in the live record; judging by a sample over
// it would test a configuration no one accepted.
TEST_F(OrganiserTest, UseNeedsAConfigurationThatCameWhole) {
    // halfLoadedRecord has the channels but liveConfigComplete false, and noChannels is marked
    // complete over an empty configuration; only the whole configuration lets Use go ahead.
    const struct {
        const char* name;
        bool channels;
        bool complete;
        bool used;
    } cases[] = {
        {"wholeConfiguration", true, true, true},
        {"halfLoadedRecord", true, false, false},
        {"noChannels", false, true, false},
    };
    for (const auto& c : cases) {
        station.testConfig = c.channels ? SmallConfig() : TestConfig{};
        station.liveConfigComplete = c.complete;
        station.configState.configValid = false;
        prompter.messages.clear();
        Open();
        Import(kData / "small-3x2.ini");
        Check({0});
        organiser->UseChecked();
        EXPECT_EQ(station.configState.configValid, c.used) << c.name;
        EXPECT_EQ(MessageTexts(),
                  c.used ? std::vector<std::string>{}
                         : std::vector<std::string>{"请先导入测试配置，再使用选中样本"})
            << c.name;
    }
}

TEST_F(OrganiserTest, ExportCopiesEachCheckedRowUnderTheIniRule) {
    struct Case {
        const char* typed;
        const char* saved;
    };
    // .ini is matched case-sensitively and only as an extension: sample.INI and a bare ini get
    // .ini appended, while kept.ini stays as typed.
    const Case cases[] = {
        {"sample.INI", "sample.INI.ini"},
        {"plain", "plain.ini"},
        {"ini", "ini.ini"},
        {"kept.ini", "kept.ini"},
    };
    Open();
    // Export with an empty list, then with one unticked row, gives the two prompts.
    organiser->Export();
    Import(kData / "avg-a.ini");
    organiser->Export();
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{kEmptyList,
                                        "请先在“□”打钩选中至少1个样本，再点击“导出样本文件”"}));
    prompter.messages.clear();
    for (const Case& c : cases) {
        Check({0});
        prompter.saveAnswers.push_back((work.path() / c.typed).string());
        // Each export unticks the row and reports the path it saved to.
        organiser->Export();
        EXPECT_EQ(ReadBytes(work.path() / c.saved), ReadBytes(kData / "avg-a.ini")) << c.typed;
        EXPECT_FALSE(organiser->Rows()[0].checked) << c.typed;
        // Where it went, with the extension the station gave it.
        EXPECT_EQ(MessageTexts(),
                  std::vector<std::string>{"样本已导出到：\n" + (work.path() / c.saved).string()})
            << c.typed;
        prompter.messages.clear();
    }
    EXPECT_EQ(prompter.saveRequests.back().filter, "文本文件(*.ini)|*.ini||");
    EXPECT_EQ(prompter.saveRequests.back().initialName, (work.path() / "Sample" / ".ini").string());

    Import(kData / "avg-b.ini");
    Check({0, 1});
    // One chooser opens per ticked row, in row order: row 0's is cancelled and row 1's saves to
    // b.ini.
    prompter.saveAnswers = {"", (work.path() / "b.ini").string()};
    organiser->Export();
    EXPECT_FALSE(organiser->Rows()[0].checked) << "cancelled, and unchecked all the same";
    EXPECT_EQ(ReadBytes(work.path() / "b.ini"), ReadBytes(kData / "avg-b.ini"));
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"样本已导出到：\n" + (work.path() / "b.ini").string()});
}

// The chooser confirmed the name as typed; the name with ".ini" would replace a file unasked.
TEST_F(OrganiserTest, ExportAsksBeforeReplacingTheNameWithIni) {
    Open();
    // golden.ini already exists, and typing golden would export onto it once .ini is added, so the
    // organiser asks with OK and Cancel; Cancel keeps the file.
    WriteBytes(work.path() / "golden.ini", "the golden sample");
    WriteBytes(Temp() / "mine.ini", ReadBytes(kData / "avg-a.ini"));
    Import(Temp() / "mine.ini");
    Check({0});
    prompter.saveAnswers.push_back((work.path() / "golden").string());
    prompter.messageAnswers.push_back(MessageAnswer::Cancel);
    organiser->Export();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(ReadBytes(work.path() / "golden.ini"), "the golden sample");

    // Exporting a file onto itself leaves it whole.
    Check({0});
    // A name already ending in .ini needs no question, and exporting a file onto its own path
    // keeps its content.
    prompter.saveAnswers.push_back((Temp() / "mine.ini").string());
    organiser->Export();
    EXPECT_EQ(ReadBytes(Temp() / "mine.ini"), ReadBytes(kData / "avg-a.ini"));
    ASSERT_EQ(prompter.messages.size(), 2u) << "the question, then where it went";
    EXPECT_EQ(prompter.messages[1].text, "样本已导出到：\n" + (Temp() / "mine.ini").string());
}

// Every change of samples is an audit record that names the files by their content: acquire,
// average (its sources too), export (what the target held before), use and 清空列表 (what it
// deleted).
TEST_F(OrganiserTest, EveryChangeOfSamplesIsAuditedWithTheFilesDigests) {
    // Opens the record store that the organiser's audits go to.
    station.OpenRecords();
    ASSERT_TRUE(station.recorder);
    Open();
    // Audits name each file by the SHA-256 of its bytes.
    const auto digest = [](const fs::path& file) {
        return "SHA-256 " + Sha256Hex(ReadBytes(file));
    };
    const fs::path a = kData / "avg-a.ini";
    const fs::path b = kData / "avg-b.ini";
    const fs::path c = kData / "small-3x2.ini";
    std::vector<std::string> expected;

    // An acquisition's own audit is the simulated board's to show; here a file of the
    // temporary folder stands in for one.
    const fs::path acquired = Temp() / "acquired.ini";
    WriteBytes(acquired, ReadBytes(kData / "avg-c.ini"));
    // Imported from the temporary folder, this file is deleted by Clear later, as an acquired
    // sample would be.
    Import(acquired);

    Import(a);
    Import(b);
    Check({0, 1, 2});
    organiser->Average();
    ASSERT_EQ(organiser->RowCount(), 4u);
    // Unticks everything, so the next Check picks only row 1, avg-a.ini.
    organiser->SelectAll(false);
    const fs::path average = organiser->SamplePath(3);
    // The average's record lists the new file and then each source in row order, each with its
    // digest.
    expected.push_back("生成平均样本：" + average.string() + "（" + digest(average) + "），由 " +
                       acquired.string() + "（" + digest(acquired) + "） " + a.string() + "（" +
                       digest(a) + "） " + b.string() + "（" + digest(b) + "）");

    const fs::path golden = work.path() / "golden.ini";
    WriteBytes(golden, "the golden sample");
    // The golden target's former content is named by its digest; the fresh target had no file.
    const std::string goldenBefore = "原 SHA-256 " + Sha256Hex("the golden sample");
    const fs::path fresh = work.path() / "fresh.ini";
    for (const fs::path& target : {golden, fresh}) {
        Check({1});
        prompter.saveAnswers.push_back(target.string());
        organiser->Export();
        expected.push_back("导出样本：" + a.string() + " → " + target.string() + "（" + digest(a) +
                           "；" + (target == golden ? goldenBefore : "原无此文件") + "）");
    }

    Import(c);
    // Row 4 is small-3x2.ini.
    Check({4});
    organiser->UseChecked();
    expected.push_back("使用样本：" + c.string() + "（" + digest(c) + "）");

    prompter.messageAnswers.push_back(MessageAnswer::Ok);
    // The average's digest is taken before Clear deletes the file.
    const std::string averageDigest = digest(average);
    organiser->Clear();
    EXPECT_FALSE(fs::exists(average));
    // Only the two temporary files are counted and deleted, and the data-folder samples stay; the
    // acquired copy's digest equals that of the avg-c.ini it came from.
    expected.push_back("清空列表：删除 2 个临时样本文件 " + acquired.string() + "（" +
                       digest(kData / "avg-c.ini") + "） " + average.string() + "（" +
                       averageDigest + "）");

    // Flush waits up to five seconds for pending records, so the query sees them all.
    ASSERT_TRUE(station.recorder->Flush(std::chrono::seconds(5)));
    std::unique_ptr<RecordStore> store;
    ASSERT_TRUE(OpenRecordStore(station.recorder->options().databasePath, store).ok);
    RecordFilter audits;
    audits.kind = RecordKind::Audit;
    std::vector<TestRecord> records;
    ASSERT_TRUE(store->Query(audits, records).ok);
    std::vector<std::string> reasons;
    for (const TestRecord& record : records) {
        reasons.push_back(record.reason);
    }
    // Records of one millisecond come back in any order.
    std::sort(reasons.begin(), reasons.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reasons, expected);
}

TEST_F(OrganiserTest, SelectAllChecksTheListedRowsAndRenamesItself) {
    Open();
    // With no rows the caption still switches.
    organiser->SelectAll(true);
    EXPECT_EQ(form.selectAllCaption, "全部取消");
    Import(kData / "avg-a.ini");
    Import(kData / "avg-b.ini");
    organiser->SelectAll(true);
    EXPECT_TRUE(organiser->Rows()[0].checked && organiser->Rows()[1].checked);
    // Unticking all switches the caption back.
    organiser->SelectAll(false);
    EXPECT_EQ(form.selectAllCaption, "全选");
    EXPECT_FALSE(organiser->Rows()[0].checked || organiser->Rows()[1].checked);
}

TEST_F(OrganiserTest, TheMethodButtonsSwitchTheRows) {
    Open();
    for (int method : {0, 1}) {
        // As the enabled states show, 1068 and 1072 belong to the absolute row and 1070 and 1077
        // to the percentage row.
        organiser->ChooseMethod(method);
        EXPECT_EQ(organiser->Standard().DeviationMethod, method);
        EXPECT_EQ(form.ControlEnabled(1068), method == 0);
        EXPECT_EQ(form.ControlEnabled(1072), method == 0);
        EXPECT_EQ(form.ControlEnabled(1070), method == 1);
        EXPECT_EQ(form.ControlEnabled(1077), method == 1);
    }
}

TEST_F(OrganiserTest, CloseWritesTheStandardButNotTheListsCapacity) {
    // The file holds NumberOfSamplesListed but no capacity key.
    Open("[SampleInformation]\r\nNumberOfSamplesListed=7\r\n");
    station.configState.config_file_path = "/lines/a/panel.txt";
    form.method = 0;
    form.fields = {{1068, "100"}, {1069, "200"}, {1070, "15"}, {1071, "20"}};
    organiser->Close();
    const fs::path file = ParamsFile();
    // The configuration's path is written as BasicParametersFullDirectory.
    EXPECT_EQ(ReadProfileString(file, "BasicParameters", "BasicParametersFullDirectory", "?"),
              "/lines/a/panel.txt");
    EXPECT_EQ(ReadProfileInt(file, "TestStandards", "DeviationMethod", -1), 0);
    EXPECT_EQ(ReadProfileInt(file, "TestStandards", "AbsoluteDeviationNegative", -1), 100);
    EXPECT_EQ(ReadProfileInt(file, "TestStandards", "AbsoluteDeviationPositive", -1), 200);
    EXPECT_EQ(ReadProfileInt(file, "TestStandards", "RelativeDeviationNegative", -1), 15);
    EXPECT_EQ(ReadProfileInt(file, "TestStandards", "RelativeDeviationPositive", -1), 20);
    // A key Close does not write keeps its value, and the capacity is not added.
    EXPECT_EQ(ReadProfileInt(file, "SampleInformation", "NumberOfSamplesListed", -1), 7);
    EXPECT_EQ(ReadProfileInt(file, "SampleInformation", "NumberOfSamplesListMAX", -1), -1);
}

TEST(SampleClock, NamesAsTheWriterDoesAndSkipsTakenSeconds) {
    TempFolder work;
    fs::create_directories(work.path() / "Config");
    // Both folders are the same, so the written sample lands where FreshSampleClock looks.
    const SampleFolders folders{work.path(), work.path()};
    SampleRecord record;
    ASSERT_TRUE(WriteSampleFile(folders, SmallConfig(), SampleMatrix{}, SampleSource::CurrentData,
                                record, FixedClock())
                    .ok);
    // SampleFileName gives the same name the writer used for the fixed time.
    EXPECT_EQ(fs::path(record.path).filename(), SampleFileName(FixedTime()));

    // tm counts years from 1900 and months from 0; these fields make the last second of a year.
    std::tm endOfYear{};
    endOfYear.tm_year = 124;
    endOfYear.tm_mon = 11;
    endOfYear.tm_mday = 31;
    endOfYear.tm_hour = 23;
    endOfYear.tm_min = 59;
    endOfYear.tm_sec = 59;
    // That second's name is taken, so the fresh clock moves on across the year boundary.
    WriteBytes(work.path() / "20241231235959.ini", "taken");
    const SampleClock fresh = FreshSampleClock(work.path(), [&] { return endOfYear; });
    EXPECT_EQ(SampleFileName(fresh()), "20250101000000.ini");
    // The fixed clock's name is taken by the sample written above, so the fresh clock gives the
    // next second.
    EXPECT_EQ(SampleFileName(FreshSampleClock(work.path(), FixedClock())()), "20240305070810.ini");
}

}  // namespace
