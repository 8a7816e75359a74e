/*
 * Drives ConfigurationSession the way the configuration window does and checks what reaches the
 * station. The fixture owns the station's side: the running TestConfig, ConfigState, StatusLog,
 * link flag, completeness and sample flags, the audit list and the parameters file. Host() hands
 * all of these to the session, and FakeForm records the texts, checks, focus and buttons the
 * session sets. Each test calls Open() first, then imports, types or checks items, then ends with
 * Close, Export or EndOnEnter. Answers for prompts and choosers are queued on the view before the
 * call that asks. The running record, state, log and parameters file change only when the window
 * is accepted.
 */
#include "config/ConfigurationSession.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Sha256.h"
#include "base/Utf8Path.h"
#include "config/AdditionalParams.h"
#include "config/ConfigAcceptance.h"
#include "support/FakeStationView.h"
#include "unit/config/ConfigTestSupport.h"

namespace {

// The window's controls as the session sees them: texts typed, radio buttons, check boxes.
class FakeForm : public ConfigurationForm {
public:
    // Only the six numeric fields get a starting text of "0". FieldText uses at(), so reading any
    // other field id throws std::out_of_range instead of quietly yielding an empty text.
    FakeForm() {
        for (const int id :
             {configids::kFieldXCount, configids::kFieldYCount, configids::kFieldVaMin,
              configids::kFieldVaMax, configids::kFieldKeyMin, configids::kFieldKeyMax}) {
            texts[id] = "0";
        }
    }

    std::string FieldText(int fieldId) const override { return texts.at(fieldId); }
    void SetFieldText(int fieldId, const std::string& text) override { texts[fieldId] = text; }
    void FocusField(int fieldId) override { focused.push_back(fieldId); }
    int CheckedCriterion() const override { return checkedCriterion; }
    // Any criterion other than 0 or 1 leaves both radio buttons unchecked (-1).
    // OpensOnTheCriterionInUse relies on this: criterion 5 shows no button.
    void CheckCriterion(int criterion) override {
        checkedCriterion = criterion == 0 || criterion == 1 ? criterion : -1;
    }
    // The first call for a list creates its 52 entries, all false. at() throws for any item at 52
    // or above, so a session that addresses a channel past the list fails the test.
    void SetItemChecked(int listId, size_t item, bool checked) override {
        checks[listId].at(item) = checked;
    }
    void EnableButton(int buttonId, bool enabled) override { buttons[buttonId] = enabled; }

    std::map<int, std::string> texts;
    std::vector<int> focused;
    int checkedCriterion = -1;
    std::map<int, std::array<bool, 52>> checks;
    std::map<int, bool> buttons;
};

// The basis lines are the last log line written when the window is accepted, naming the criterion
// that judges. The two questions are the texts of the prompts shown on an invalid close and on a
// close with unsaved changes.
constexpr const char* kLimitsBasis = "判定依据：测试值上下限范围\r\n";
constexpr const char* kSampleBasis = "判定依据：样本偏差\r\n";
constexpr const char* kGoOnQuestion = "当前配置错误，继续更改(确定)，还是放弃(取消)？";
constexpr const char* kSaveQuestion = "当前配置已经更改，是否保存？";

class ConfigurationSessionTest : public ::testing::Test {
protected:
    // Export's initial file name and the files the tests write all live in a Config subfolder of
    // the station folder, so it must exist before any session opens.
    ConfigurationSessionTest() { std::filesystem::create_directories(folder.path() / "Config"); }

    // The session acts on the fixture's own members; the assertions read live, state, log and the
    // other flags afterwards to see what accepting did. Every audited change string lands in
    // changes.
    ConfigurationHost Host() {
        return {live,
                state,
                log,
                linkOk,
                view,
                Utf8FromPath(folder.path()),
                liveComplete,
                sampleInUse,
                [this](const std::string& change) {
                    changes.push_back(change); }};
    }

    // A session opened as the menu command opens the window.
    ConfigurationSession& Open() {
        // emplace destroys any earlier session first, so a test that loops over cases gets a new
        // window for each Open.
        session.emplace(Host(), form, view);
        session->Open();
        return *session;
    }

    void ImportFile(const std::string& name) {
        // The chooser's answer is queued before Import, so the session's open dialog returns this
        // file's path.
        view.openAnswers.push_back(Utf8FromPath(ConfigData(name)));
        session->Import();
    }

    void Type(int fieldId, const std::string& text) { form.texts[fieldId] = text; }

    // The station tests with the example, accepted earlier, judging by limits.
    void RunExample() {
        // Puts the station back to running the example as if it had been accepted earlier: full
        // record loaded, complete, valid, path running.txt, judged by limits (criterion 0), no
        // sample. The log, prompts and grid counter are cleared and the parameters file removed,
        // so each case starts with nothing recorded.
        live = {};
        uint8_t errorLine = 0;
        // ASSERT_TRUE inside a void helper only returns from the helper; the calling test goes on,
        // with the failure recorded.
        ASSERT_TRUE(
            LoadTestConfig(Utf8FromPath(ConfigData("panel-32x52.txt")), live, errorLine, view));
        liveComplete = true;
        state = {};
        state.configValid = true;
        state.config_file_path = "running.txt";
        sampleInUse = false;
        log.Clear();
        view.startReason.reset();
        view.messages.clear();
        view.rebuildGridCalls = 0;
        std::filesystem::remove(IniPath());
    }

    // Each value is chosen to pass validation: 20 is within 1~32, 30 within 1~52, 18000 and 17000
    // are at least 16000, and each maximum is above its minimum and at most 40000.
    void TypeValid() {
        Type(configids::kFieldXCount, "20");
        Type(configids::kFieldYCount, "30");
        Type(configids::kFieldVaMin, "18000");
        Type(configids::kFieldVaMax, "38000");
        Type(configids::kFieldKeyMin, "17000");
        Type(configids::kFieldKeyMax, "39000");
        // One visible-area node: a configuration that tests nothing is refused.
        session->SetItemChecked(configids::kListVaX, 0, true);
        session->SetItemChecked(configids::kListVaY, 0, true);
    }

    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& message : view.messages) {
            texts.push_back(message.text);
        }
        return texts;
    }

    // The same parameters file the session reads and writes the criterion in, found from the
    // station folder.
    std::filesystem::path IniPath() const { return AdditionalParamsPath(folder.path()); }

    TempFolder folder;
    TestConfig live;
    ConfigState state;
    StatusLog log;
    bool linkOk = true;
    bool liveComplete = false;
    std::vector<std::string> changes;  // audited
    bool sampleInUse = false;
    FakeStationView view;
    FakeForm form;
    // Held in an optional so that Open can build a new session in place for each case.
    std::optional<ConfigurationSession> session;
};

// ChannelItemText shows the letter and the number in two columns: 5 is padded with a space, 51
// fills both, and 123 keeps only 23.
TEST(ConfigurationText, ChannelItemsAndExportNames) {
    EXPECT_EQ(ChannelItemText('X', 5), "X 5");
    EXPECT_EQ(ChannelItemText('Y', 51), "Y51");
    EXPECT_EQ(ChannelItemText('Y', 123), "Y23");

    const struct {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"/cfg/panel", "/cfg/panel.txt"},
        {"/cfg/panel.txt", "/cfg/panel.txt"},
        {"/cfg/panel.TXT", "/cfg/panel.TXT.txt"},  // case-sensitive
        {"/cfg/panel.txt.bak", "/cfg/panel.txt.bak.txt"},
        {"/cfg/ab", "/cfg/ab.txt"},
        {"/cfg/txt", "/cfg/txt.txt"},
        {"/cfg.txt/a", "/cfg.txt/a.txt"},  // only the file name counts
        {"/cfg/面板", "/cfg/面板.txt"},
    };
    // WithTextExtension adds ".txt" unless the file name already ends in exactly lowercase ".txt".
    // ".TXT", ".txt.bak" and a name that is just "txt" all get it added. A ".txt" folder does not
    // count.
    for (const auto& c : cases) {
        EXPECT_EQ(WithTextExtension(c.chosen), c.saved) << c.chosen;
    }
    // The initial name offered is a bare ".txt" inside the station's Config folder.
    EXPECT_EQ(ConfigFileInitialName("/station"),
              (std::filesystem::path("/station") / "Config" / ".txt").string());
}

// A window opened over an accepted record shows zeros and no checks, not the running
// configuration. Closing it unedited therefore fails the first rule (X count 0).
TEST_F(ConfigurationSessionTest, OpensBlankAfterAConfigurationWasApplied) {
    live.x_channel_valid = 32;
    live.y_channel_valid = 52;
    live.display_area_y.fill(1);
    live.test_key_area_x[4] = 1;
    state.configValid = true;
    const TestConfig before = live;
    Open();

    for (const auto& [id, text] : form.texts) {
        EXPECT_EQ(text, "0") << id;
    }
    for (const int list : kChannelLists) {
        for (size_t i = 0; i < ChannelListItems(list); ++i) {
            ASSERT_FALSE(form.checks[list][i]) << list << " " << i;
        }
    }
    EXPECT_EQ(form.buttons[configids::kButtonMultiKeys], false);
    EXPECT_EQ(form.checkedCriterion, 0);

    // Closing at once: the X count fails; OK keeps the window open, Cancel closes it.
    view.messageAnswers = {MessageAnswer::Ok, MessageAnswer::Ok};
    EXPECT_FALSE(session->Close());
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0].text, "X有效通道数量 错误，范围应该是1~32");
    EXPECT_EQ(view.messages[0].caption, "配置错误");
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Stop);
    EXPECT_EQ(view.messages[1].text, kGoOnQuestion);
    EXPECT_EQ(view.messages[1].caption, "配置错误");
    EXPECT_EQ(view.messages[1].buttons, MessageButtons::OkCancel);

    // Cancel on the go-on question abandons the window. Nothing is applied: record, validity, log,
    // grid and parameters file are as before.
    view.messageAnswers = {MessageAnswer::Ok, MessageAnswer::Cancel};
    EXPECT_TRUE(session->Close());
    EXPECT_EQ(live, before);
    EXPECT_TRUE(state.configValid);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(view.rebuildGridCalls, 0);
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

// The window shows the criterion that judges now; the parameters file's may be another
// (written by a window whose acceptance never reached the station).
TEST_F(ConfigurationSessionTest, OpensOnTheCriterionInUse) {
    // The file says 1 while the station judges by state.Criterion. The window must follow the
    // state, and opening or reading must not rewrite the file.
    WriteBytes(IniPath(), "[BasicParameters]\r\nCriterion=1\r\n");
    const struct {
        int32_t inUse;
        int radio;
    } cases[] = {{0, 0}, {1, 1}, {5, -1}};
    for (const auto& c : cases) {
        state.Criterion = c.inUse;
        form.checkedCriterion = 0;
        Open();
        EXPECT_EQ(session->Working().criterion, c.inUse) << c.inUse;
        EXPECT_EQ(form.checkedCriterion, c.radio) << c.inUse;
        EXPECT_EQ(state.Criterion, c.inUse) << c.inUse;
        // Reading a window with neither button checked keeps the criterion.
        EXPECT_TRUE(session->ReadWindow()) << c.inUse;
        EXPECT_EQ(session->Working().criterion, c.inUse) << c.inUse;
    }
    EXPECT_EQ(ReadCriterion(IniPath()), 1);
}

// Escape, Enter and Cancel after an invalid close end the window without accepting it:
// whatever was imported, chosen or typed, the station goes on as it was.
TEST_F(ConfigurationSessionTest, LeavingWithoutAcceptingChangesNothing) {
    // "escape" calls nothing and leaves the session to be replaced. "enter" reads a valid window
    // and ends. The third types an X count of 0, so Close shows the error, the first queued answer
    // (OK) dismisses it and Cancel abandons the window.
    const struct {
        const char* name;
        const char* xCount;  // typed last
        std::function<bool(ConfigurationSession&)> leave;
    } cases[] = {
        {"escape", "20", [](ConfigurationSession&) { return true; }},
        {"enter", "20", [](ConfigurationSession& s) { return s.EndOnEnter(); }},
        {"cancelAfterInvalidClose", "0", [](ConfigurationSession& s) { return s.Close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunExample();
        const TestConfig running = live;
        Open();
        ImportFile("keys-beyond-eight.txt");
        form.checkedCriterion = 1;
        // The form's radio is set before ChooseCriterion, as a click would check it first, so the
        // session reads criterion 1.
        session->ChooseCriterion(1);
        Type(configids::kFieldXCount, c.xCount);
        view.messageAnswers = {MessageAnswer::Ok, MessageAnswer::Cancel};
        EXPECT_TRUE(c.leave(*session));

        // Despite an import, a criterion of 1 and an edit, the station still runs the example by
        // limits from running.txt. The log is empty and no parameters file exists.
        EXPECT_EQ(live, running);
        EXPECT_TRUE(liveComplete);
        EXPECT_EQ(state.Criterion, 0);
        EXPECT_TRUE(state.configValid);
        EXPECT_EQ(state.config_file_path, "running.txt");
        EXPECT_EQ(view.StartEnabled(), std::nullopt);
        EXPECT_EQ(view.rebuildGridCalls, 0);
        EXPECT_EQ(log.Text(), "");
        EXPECT_FALSE(std::filesystem::exists(IniPath()));
    }
}

TEST_F(ConfigurationSessionTest, ImportOfAGoodFileFillsTheWindow) {
    Open();
    ImportFile("panel-32x52.txt");
    // Import reads the file into a candidate record and fills the window from it. The running
    // record is untouched until the window is accepted.
    ASSERT_TRUE(session->Candidate());
    const TestConfig& imported = *session->Candidate();

    EXPECT_TRUE(view.messages.empty());
    ASSERT_EQ(view.openRequests.size(), 1u);
    EXPECT_EQ(view.openRequests[0].filter, "文本文件(*.txt)|*.txt||");
    // The open dialog starts at the name ConfigFileInitialName gives: a bare ".txt" in the
    // station's Config folder.
    EXPECT_EQ(view.openRequests[0].initialName, Utf8FromPath(folder.path() / "Config" / ".txt"));
    EXPECT_EQ(form.texts[configids::kFieldXCount], "32");
    EXPECT_EQ(form.texts[configids::kFieldYCount], "52");
    EXPECT_EQ(form.texts[configids::kFieldVaMin], "18000");
    EXPECT_EQ(form.texts[configids::kFieldVaMax], "38000");
    EXPECT_EQ(form.texts[configids::kFieldKeyMin], "17000");
    EXPECT_EQ(form.texts[configids::kFieldKeyMax], "39000");
    const struct {
        int list;
        const TestConfig::ChannelFlags& flags;
    } lists[] = {
        {configids::kListDisplayX, imported.display_area_x},
        {configids::kListDisplayY, imported.display_area_y},
        {configids::kListVaX, imported.test_va_area_x},
        {configids::kListVaY, imported.test_va_area_y},
        {configids::kListKeyX, imported.test_key_area_x},
        {configids::kListKeyY, imported.test_key_area_y},
    };
    for (const auto& l : lists) {
        for (size_t i = 0; i < ChannelListItems(l.list); ++i) {
            // Each item's check shows whether the imported flag for that channel is nonzero,
            // across every item the list holds.
            ASSERT_EQ(form.checks[l.list][i], l.flags[i] != 0) << l.list << " " << i;
        }
    }
    const WorkingConfig& working = session->Working();
    // The file has three key X and two key Y channels checked, so these counts come straight from
    // the imported flags.
    EXPECT_EQ(working.keyCountX, 3);
    EXPECT_EQ(working.keyCountY, 2);
    EXPECT_EQ(working.multikey_matrix, imported.multikey_matrix);
    EXPECT_EQ(working.path, Utf8FromPath(ConfigData("panel-32x52.txt")));
    // Right after an import the working copy equals the candidate, so closing now has nothing
    // unsaved to ask about.
    EXPECT_FALSE(session->DiffersFromCandidate());
    // Only accepting the window puts it in use.
    EXPECT_EQ(live, TestConfig{});
    EXPECT_FALSE(liveComplete);

    // 1059 follows the key lists: at least two key X and two key Y channels.
    EXPECT_EQ(form.buttons[configids::kButtonMultiKeys], true);
    const struct {
        int list;
        size_t item;
        bool checked;
        bool multiKeys;
    } steps[] = {
        {configids::kListKeyY, 51, false, false},  // key Y 50 only
        {configids::kListKeyY, 10, true, true},
        {configids::kListKeyX, 9, false, true},  // key X 4, 17
        {configids::kListKeyX, 17, false, false},
        {configids::kListDisplayX, 0, false, false},  // other lists leave the counts alone
    };
    // Traced from key X 3 and key Y 2. Unchecking Y item 51 leaves Y 1 (off); checking Y 10 makes
    // 2 (on). Unchecking X 9 leaves 2 (on); unchecking X 17 leaves 1 (off). A display item changes
    // neither count, ending at X 1, Y 2.
    for (const auto& s : steps) {
        session->SetItemChecked(s.list, s.item, s.checked);
        EXPECT_EQ(form.buttons[configids::kButtonMultiKeys], s.multiKeys)
            << s.list << " " << s.item;
    }
    EXPECT_EQ(working.keyCountX, 1);
    EXPECT_EQ(working.keyCountY, 2);
}

TEST_F(ConfigurationSessionTest, ImportThatDoesNotHappenChangesNothing) {
    const std::string folderPath = Utf8FromPath(folder.path());
    // A cancelled chooser (empty answer), a path that does not exist and a folder all leave the
    // window as opened. There is no prompt, no log line and no working path.
    for (const std::string& answer :
         {std::string(), std::string("/no/such/folder/panel.txt"), folderPath}) {
        Open();
        view.openAnswers.push_back(answer);
        session->Import();
        EXPECT_TRUE(view.messages.empty()) << answer;
        EXPECT_EQ(log.Text(), "") << answer;
        EXPECT_EQ(session->Working().path, "") << answer;
    }
}

// A refused file is reported by file, line and (when that line is what the reader refused)
// key; the station, the window and what an earlier import made ready stay as they were.
TEST_F(ConfigurationSessionTest, RejectedImportKeepsWhatRuns) {
    const std::string shortFile = Utf8FromPath(folder.path() / "Config" / "short.txt");
    {
        // 21 good lines: the reader reports line 19, which is not at fault.
        const std::string whole = ReadBytes(ConfigData("panel-32x52.txt"));
        // The copy is cut just before the multikey_matrix_col7 line, so the file is too short and
        // the reader names no key.
        WriteBytes(shortFile, whole.substr(0, whole.rfind("multikey_matrix_col7")));
    }
    const struct {
        const char* name;
        std::string path;
        const char* line;
        const char* key;  // nullptr: not named
    } cases[] = {
        {"arrayEntry", Utf8FromPath(ConfigData("bad-line-7.txt")), " 7", "display_area_x[52]"},
        {"maximumNotAboveMinimum", Utf8FromPath(ConfigData("bad-line-4.txt")), " 4",
         "rawdata_va_max"},
        {"wrongLength", shortFile, "19", nullptr},
        // rawdata_va_min's line holds a second rawdata_va_max: the minimum would stay 0.
        {"repeatedKey", Utf8FromPath(ConfigData("missing-va-min.txt")), " 4",
         "rawdata_va_max（重复）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunExample();
        const TestConfig running = live;
        Open();
        ImportFile("keys-beyond-eight.txt");
        // The candidate from the good import is kept so that the failed second import can be shown
        // to leave it alone.
        const TestConfig imported = *session->Candidate();
        // A typed X count that the failed import must not overwrite in the window.
        Type(configids::kFieldXCount, "7");
        view.openAnswers.push_back(c.path);
        session->Import();

        // The key part is added to the log and to the message only when the reader named a key.
        const std::string key = c.key != nullptr ? std::string("，键：") + c.key : "";
        // Line numbers are printed two columns wide (" 7", " 4", "19"), both in the log line and
        // in the Stop message.
        EXPECT_EQ(log.Text(), "配置文件错误>_<,位置在第" + std::string(c.line) + "行。文件：" +
                                  c.path + key + "\r\n");
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text,
                  "配置文件错误，位置在第" + std::string(c.line) + "行\n文件：" + c.path +
                      (c.key != nullptr ? std::string("\n键：") + c.key : ""));
        EXPECT_EQ(view.messages[0].caption, "配置错误");
        EXPECT_EQ(view.messages[0].icon, MessageIcon::Stop);
        // Nothing of the station, the window or its candidate changed.
        EXPECT_EQ(live, running);
        EXPECT_TRUE(state.configValid);
        EXPECT_EQ(view.StartEnabled(), std::nullopt);
        EXPECT_EQ(form.texts[configids::kFieldXCount], "7");
        EXPECT_EQ(*session->Candidate(), imported);
        EXPECT_EQ(session->Working().path, Utf8FromPath(ConfigData("keys-beyond-eight.txt")));

        // Accepting the window now puts the file imported before in use.
        Type(configids::kFieldXCount, "32");
        log.Clear();
        view.messages.clear();
        EXPECT_TRUE(session->Close());
        EXPECT_EQ(live, imported);
        EXPECT_TRUE(state.configValid);
        EXPECT_EQ(state.config_file_path, Utf8FromPath(ConfigData("keys-beyond-eight.txt")));
    }
}

// Without a configuration ever accepted, declining to save what the window shows must not
// make the station ready.
TEST_F(ConfigurationSessionTest, DecliningToSaveNeverReadiesAnIncompleteRecord) {
    // The typed window passes validation but was never exported. Cancel declines saving, and with
    // no accepted record before, nothing may become ready.
    Open();
    TypeValid();
    view.messageAnswers = {MessageAnswer::Cancel};
    EXPECT_TRUE(session->Close());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kSaveQuestion});
    EXPECT_FALSE(state.configValid);
    // Start is the station's: it follows configValid there.
    EXPECT_EQ(view.StartEnabled(), std::nullopt);
    // Not ready, and the operator is told why and what to do.
    EXPECT_EQ(log.Text(),
              std::string("配置未保存，不能开始测试：请在“测试配置”中导出配置或导入配置文件\r\n") +
                  kLimitsBasis);
}

// What the window refuses (no node to test) and what it warns of on closing (keys past the
// eighth key column or row of a multi-row block).
TEST_F(ConfigurationSessionTest, ClosingChecksWhatTheConfigurationTests) {
    // Each case starts from an empty station. An invalid window answers OK to both the error and
    // the go-on question, so Close stays open. A warning about keys past the eighth is one
    // message, and the window still closes and readies.
    const struct {
        const char* name;
        const char* import;  // nullptr: typed, no area checked
        std::vector<std::string> messages;
        bool closes;
        bool ready;
    } cases[] = {
        {"noTestedNode",
         nullptr,
         {kNoTestedNodeText, "当前配置错误，继续更改(确定)，还是放弃(取消)？"},
         false,
         false},
        {"noTestedNodeInAFile",
         "no-tested-node.txt",
         {kNoTestedNodeText, "当前配置错误，继续更改(确定)，还是放弃(取消)？"},
         false,
         false},
        {"keysBeyondEight", "keys-beyond-eight.txt", {kKeysBeyondEightText}, true, true},
        {"wholeExample", "panel-32x52.txt", {}, true, true},
    };
    for (const auto& c : cases) {
        live = {};
        liveComplete = false;
        state = {};
        log.Clear();
        Open();
        if (c.import != nullptr) {
            ImportFile(c.import);
        } else {
            Type(configids::kFieldXCount, "20");
            Type(configids::kFieldYCount, "30");
            Type(configids::kFieldVaMin, "18000");
            Type(configids::kFieldVaMax, "38000");
            Type(configids::kFieldKeyMin, "17000");
            Type(configids::kFieldKeyMax, "39000");
        }
        view.messages.clear();
        view.messageAnswers = {MessageAnswer::Ok, MessageAnswer::Ok};
        EXPECT_EQ(session->Close(), c.closes) << c.name;
        EXPECT_EQ(MessageTexts(), c.messages) << c.name;
        EXPECT_EQ(state.configValid, c.ready) << c.name;
    }

    // An export is refused the same way: nothing written, nothing applied.
    live = {};
    Open();
    TypeValid();
    session->SetItemChecked(configids::kListVaX, 0, false);
    view.messages.clear();
    view.saveAnswers.push_back(Utf8FromPath(folder.path() / "Config" / "empty"));
    EXPECT_FALSE(session->Export());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kNoTestedNodeText});
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Config" / "empty.txt"));
}

// Every case ends with the imported record in use. A typed edit makes the working copy differ from
// the candidate, so the save question is asked. Cancel declines it, and the log says the imported
// file still rules. With no link the record is readied just the same.
TEST_F(ConfigurationSessionTest, ClosingAfterImportReadiesTheImportedRecord) {
    const struct {
        const char* name;
        const char* vaMin;  // typed before closing, nullptr for no edit
        bool linkOk;
        size_t messages;
    } cases[] = {
        {"noEdit", nullptr, true, 0},
        {"editCancelled", "20000", true, 1},
        {"noLink", nullptr, false, 0},
    };
    for (const auto& c : cases) {
        live = {};
        state = {};
        log.Clear();
        view.messages.clear();
        linkOk = c.linkOk;
        Open();
        ImportFile("panel-32x52.txt");
        const TestConfig imported = *session->Candidate();
        if (c.vaMin != nullptr) {
            Type(configids::kFieldVaMin, c.vaMin);
        }
        view.messageAnswers = {MessageAnswer::Cancel};
        EXPECT_TRUE(session->Close()) << c.name;
        ASSERT_EQ(view.messages.size(), c.messages) << c.name;
        if (c.messages != 0) {
            EXPECT_EQ(view.messages[0].text, kSaveQuestion);
            EXPECT_EQ(view.messages[0].caption, "保存当前配置");
            EXPECT_EQ(view.messages[0].buttons, MessageButtons::OkCancel);
            EXPECT_EQ(view.messages[0].icon, MessageIcon::Exclamation);
        }
        // No save dialog opens, since the question was either not asked or answered Cancel.
        EXPECT_TRUE(view.saveRequests.empty()) << c.name;
        EXPECT_EQ(live, imported) << c.name;
        EXPECT_TRUE(state.configValid) << c.name;
        // A declined edit is named: the station tests by the file as imported.
        EXPECT_EQ(log.Text(), std::string("配置文件正确\r\n") +
                                  (c.messages != 0 ? "更改未保存：测试仍按原配置进行\r\n" : "") +
                                  kLimitsBasis)
            << c.name;
        EXPECT_EQ(view.StartEnabled(), std::nullopt) << c.name;
        EXPECT_EQ(state.config_file_path, Utf8FromPath(ConfigData("panel-32x52.txt"))) << c.name;
    }
}

// Judging by sample deviation is ready only with a sample's limits derived for the record in
// use: never against limits no sample gave.
TEST_F(ConfigurationSessionTest, JudgingBySampleNeedsASampleInUse) {
    // A sample is in use for the example. In "anotherRecord" a different file is imported, so the
    // sample does not match the applied record. The station is then not ready and the sample flag
    // is cleared, which is why sampleInUse is compared with ready.
    const struct {
        const char* name;
        bool sampleInUse;
        const char* import;
        bool ready;
    } cases[] = {
        {"noSample", false, "panel-32x52.txt", false},
        {"sampleInUse", true, "panel-32x52.txt", true},
        {"anotherRecord", true, "keys-beyond-eight.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunExample();
        sampleInUse = c.sampleInUse;
        Open();
        ImportFile(c.import);
        form.checkedCriterion = 1;  // the click checks the button before the session hears of it
        session->ChooseCriterion(1);
        // Choosing the criterion changes only the working copy; state and file follow on close.
        EXPECT_EQ(state.Criterion, 0);  // not before the window is accepted

        view.messages.clear();
        EXPECT_TRUE(session->Close());
        EXPECT_EQ(state.Criterion, 1);
        EXPECT_EQ(state.configValid, c.ready);
        EXPECT_EQ(sampleInUse, c.ready);
        EXPECT_EQ(view.StartEnabled(), std::nullopt);
        EXPECT_EQ(log.Text(), std::string(c.ready ? "配置文件正确" : kNoSampleInUseText) + "\r\n" +
                                  kSampleBasis);
        // The parameters file takes criterion 1 on each close, even when the station is left not
        // ready for want of a sample.
        EXPECT_EQ(ReadCriterion(IniPath()), 1);
    }

    // Back to limits: ready again.
    Open();
    ImportFile("panel-32x52.txt");
    form.checkedCriterion = 0;
    session->ChooseCriterion(0);
    EXPECT_TRUE(session->Close());
    EXPECT_TRUE(state.configValid);
    EXPECT_EQ(ReadCriterion(IniPath()), 0);
}

// Reading goes field by field and stops at the first prompt, focusing that field. A text that is
// no number, or past 255 (or past 32 bits for limits), keeps the old value: "abc" leaves 20. A
// number over the field's range is stored before prompting: "40" becomes 40. The rows show the
// order: key minimum, then the X count, then visible-area minimum, then visible-area maximum.
TEST_F(ConfigurationSessionTest, ReadingTheWindowStopsAtTheFirstPrompt) {
    const struct {
        int field;
        const char* text;
        const char* prompt;
        uint32_t stored;  // the working value of field afterwards (it held 20 or 20000)
    } cases[] = {
        {configids::kFieldXCount, "abc", "“请填入一个在0和255之间的整数。”", 20},
        {configids::kFieldXCount, "300", "“请填入一个在0和255之间的整数。”", 20},
        {configids::kFieldXCount, "", "“请填入一个在0和255之间的整数。”", 20},
        {configids::kFieldXCount, "40", "“请填入一个在0和32之间的整数。”", 40},
        {configids::kFieldYCount, "53", "“请填入一个在0和52之间的整数。”", 53},
        {configids::kFieldKeyMin, "-5", "“请填入一个正整数。”", 20000},
        {configids::kFieldKeyMin, "4294967296", "“请填入一个正整数。”", 20000},
        {configids::kFieldKeyMin, "30001", "“请填入一个在0和30000之间的整数。”", 30001},
        {configids::kFieldVaMax, "40001", "“请填入一个在0和40000之间的整数。”", 40001},
        {configids::kFieldVaMax, "1 2", "“请填入一个正整数。”", 20000},
    };
    // Maps a field id to the working member it fills. The visible-area maximum falls to the
    // default.
    const auto value = [this](int field) -> uint32_t {
        const WorkingConfig& w = session->Working();
        switch (field) {
            case configids::kFieldXCount:
                return w.x_channel_valid;
            case configids::kFieldYCount:
                return w.y_channel_valid;
            case configids::kFieldKeyMin:
                return w.rawdata_key_min;
            default:
                return w.rawdata_va_max;
        }
    };
    for (const auto& c : cases) {
        Open();
        for (const auto& [id, text] : form.texts) {
            Type(id,
                 id == configids::kFieldXCount || id == configids::kFieldYCount ? "20" : "20000");
        }
        form.checkedCriterion = 0;
        // A first, prompt-free read sets every field to 20 or 20000 and the criterion to 0, giving
        // known old values.
        ASSERT_TRUE(session->ReadWindow());
        // Every field changes, so what is left unread shows.
        for (const auto& [id, text] : form.texts) {
            Type(id,
                 id == configids::kFieldXCount || id == configids::kFieldYCount ? " 10 " : "25000");
        }
        // Radio 1 is checked, but a prompt stops reading before the radio group, so the working
        // criterion must stay 0.
        form.checkedCriterion = 1;
        Type(c.field, c.text);
        view.messages.clear();
        form.focused.clear();
        EXPECT_FALSE(session->ReadWindow()) << c.text;
        ASSERT_EQ(view.messages.size(), 1u) << c.text;
        EXPECT_EQ(view.messages[0].text, c.prompt) << c.text;
        EXPECT_EQ(view.messages[0].caption, "") << c.text;
        EXPECT_EQ(view.messages[0].icon, MessageIcon::Exclamation) << c.text;
        EXPECT_EQ(form.focused, std::vector<int>{c.field}) << c.text;
        EXPECT_EQ(value(c.field), c.stored) << c.text;
        // The radio group is read last, so a prompt always leaves it unread.
        EXPECT_EQ(session->Working().criterion, 0) << c.text;
        const WorkingConfig& w = session->Working();
        // Fields read before the prompt took the new texts (blanks around digits allowed).
        if (c.field != configids::kFieldKeyMin) {
            EXPECT_EQ(w.rawdata_key_min, 25000u) << c.text;
        }
        if (c.field == configids::kFieldVaMax) {
            EXPECT_EQ(w.x_channel_valid, 10) << c.text;
            EXPECT_EQ(w.rawdata_va_min, 25000u) << c.text;
        } else {
            EXPECT_EQ(w.rawdata_va_min, 20000u) << c.text;
        }
    }
}

// TypeValid gives a passing window and one field is then changed, so each message is from the
// single rule that field breaks. vaMaxEqual shows a maximum equal to its minimum (18000) fails.
// keyMaxBelow shows 16999 under the key minimum of 17000 fails. 16000 and 40000 are the inclusive
// bounds.
TEST_F(ConfigurationSessionTest, ValidationShowsTheFirstFailingRule) {
    const struct {
        const char* name;
        int field;
        const char* text;
        const char* message;  // nullptr: valid
    } cases[] = {
        {"valid", configids::kFieldXCount, "32", nullptr},
        {"xZero", configids::kFieldXCount, "0", "X有效通道数量 错误，范围应该是1~32"},
        {"yZero", configids::kFieldYCount, "0", "Y有效通道数量 错误，范围应该是1~52"},
        {"yFull", configids::kFieldYCount, "52", nullptr},
        {"vaMinLow", configids::kFieldVaMin, "15999", "VA区测试值下限 错误，范围应该是16000~40000"},
        {"vaMinLowest", configids::kFieldVaMin, "16000", nullptr},
        {"vaMaxEqual", configids::kFieldVaMax, "18000",
         "VA区测试值上限 错误，范围应该是 VA区测试值下限~40000"},
        {"vaMaxHighest", configids::kFieldVaMax, "40000", nullptr},
        {"keyMinLow", configids::kFieldKeyMin, "0", "按键区测试值下限 错误，范围应该是16000~40000"},
        {"keyMaxBelow", configids::kFieldKeyMax, "16999",
         "按键区测试值上限 错误，范围应该是 按键区测试值下限~40000"},
    };
    for (const auto& c : cases) {
        Open();
        TypeValid();
        Type(c.field, c.text);
        view.messages.clear();
        EXPECT_EQ(session->Validate(), c.message == nullptr) << c.name;
        // Validate also records its verdict in the working copy's valid flag.
        EXPECT_EQ(session->Working().valid, c.message == nullptr) << c.name;
        if (c.message == nullptr) {
            EXPECT_TRUE(view.messages.empty()) << c.name;
        } else {
            ASSERT_EQ(view.messages.size(), 1u) << c.name;
            EXPECT_EQ(view.messages[0].text, c.message) << c.name;
            EXPECT_EQ(view.messages[0].caption, "配置错误") << c.name;
            EXPECT_EQ(view.messages[0].icon, MessageIcon::Stop) << c.name;
        }
    }
}

// 35000 is over the 30000 entry range, so reading prompts but stores it and stops before the
// maximum. The maximum stays at the imported 38000, which the session writes back into its field
// over the typed 39000. 35000 is below 38000 and within 16000~40000, so validation still passes.
TEST_F(ConfigurationSessionTest, LowerLimitAboveItsEntryRangeStillValidatesAndExports) {
    Open();
    ImportFile("panel-32x52.txt");
    Type(configids::kFieldVaMin, "35000");
    Type(configids::kFieldVaMax, "39000");  // not read: the prompt ends the reading first
    EXPECT_TRUE(session->Validate());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"“请填入一个在0和30000之间的整数。”"});
    EXPECT_EQ(form.texts[configids::kFieldVaMin], "35000");
    EXPECT_EQ(form.texts[configids::kFieldVaMax], "38000");

    const std::filesystem::path out = folder.path() / "Config" / "limits.txt";
    view.saveAnswers.push_back(Utf8FromPath(out));
    EXPECT_TRUE(session->Export());
    // The exported line holds the stored 35000 followed by a tab.
    EXPECT_NE(ReadBytes(out).find("rawdata_va_min=35000\t"), std::string::npos);
    EXPECT_EQ(session->Candidate()->rawdata_va_min, 35000);
}

TEST_F(ConfigurationSessionTest, ExportWritesTheWorkingCopyAndAcceptingPutsItInUse) {
    // The window edits only the first 32 X entries. Entry 40 of the running record is carried into
    // the applied record (985) but is not in the exported file (992).
    live.display_area_x[40] = 1;  // X entries 32..51 of the record survive
    const TestConfig before = live;
    Open();
    TypeValid();
    session->SetItemChecked(configids::kListVaY, 50, true);
    session->SetItemChecked(configids::kListKeyX, 4, true);
    session->SetItemChecked(configids::kListKeyX, 9, true);
    form.checkedCriterion = 1;
    session->ChooseCriterion(1);
    // The working copy is changed directly. The applied record's per-column array (col1) follows
    // the matrix on accepting.
    session->Working().multikey_matrix[1][1] = 1;
    view.saveAnswers.push_back(Utf8FromPath(folder.path() / "Config" / "exported"));
    EXPECT_TRUE(session->Export());

    const std::filesystem::path written = folder.path() / "Config" / "exported.txt";
    ASSERT_TRUE(std::filesystem::exists(written));
    ASSERT_EQ(view.saveRequests.size(), 1u);
    EXPECT_EQ(view.saveRequests[0].filter, "文本文件(*.txt)|*.txt||");
    EXPECT_EQ(session->Working().path, Utf8FromPath(written));
    EXPECT_FALSE(session->DiffersFromCandidate());
    // Written, not yet in use.
    EXPECT_EQ(live, before);
    EXPECT_EQ(state.Criterion, 0);

    EXPECT_TRUE(session->Close());
    EXPECT_EQ(live, *session->Candidate());
    EXPECT_EQ(live.x_channel_valid, 20);
    EXPECT_EQ(live.test_va_area_y[50], 1);
    EXPECT_EQ(live.display_area_x[40], 1);
    EXPECT_EQ(live.multikey_matrix[1][1], 1);
    EXPECT_EQ(live.multikey_matrix_col1[1], 1);
    // Two key X items (4 and 9) are checked, giving a key X count of 2.
    EXPECT_EQ(live.test_key_number_x, 2);
    EXPECT_EQ(state.Criterion, 1);
    EXPECT_EQ(state.config_file_path, Utf8FromPath(written));
    TestConfig expected = live;
    expected.display_area_x[40] = 0;
    // The file holds exactly what FormatTestConfig makes of the applied record without the carried
    // X entry 40.
    EXPECT_EQ(ReadBytes(written), FormatTestConfig(expected));
}

// An invalid window is refused before the chooser opens. A cancelled chooser (empty answer) ends
// silently. A path that cannot be opened is reported by name. In none of them is a candidate, path
// or record set.
TEST_F(ConfigurationSessionTest, ExportThatStopsAppliesNothing) {
    const struct {
        const char* name;
        bool valid;
        const char* answer;
        const char* message;
    } cases[] = {
        {"invalid", false, nullptr, "X有效通道数量 错误，范围应该是1~32"},
        {"cancelled", true, "", nullptr},
        {"unwritable", true, "/no/such/folder/out.txt", "/no/such/folder/out.txt打开失败！"},
    };
    for (const auto& c : cases) {
        live = {};
        Open();
        if (c.valid) {
            TypeValid();
        }
        view.messages.clear();
        view.saveRequests.clear();
        if (c.answer != nullptr) {
            view.saveAnswers.push_back(c.answer);
        }
        EXPECT_FALSE(session->Export()) << c.name;
        // The save dialog opens only once the window has validated.
        EXPECT_EQ(view.saveRequests.size(), c.answer != nullptr ? 1u : 0u) << c.name;
        EXPECT_EQ(MessageTexts(), c.message != nullptr ? std::vector<std::string>{c.message}
                                                       : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(live, TestConfig{}) << c.name;
        EXPECT_EQ(session->Working().path, "") << c.name;
        EXPECT_FALSE(session->Candidate()) << c.name;
        EXPECT_FALSE(liveComplete) << c.name;
    }
}

// The chooser asked about "exp"; the file written is "exp.txt": that is the name to ask about.
// Each file written is audited with what it held before and holds now.
TEST_F(ConfigurationSessionTest, ExportAsksAboutTheFinalName) {
    // Typing "exp" over an existing exp.txt asks before replacing: Cancel keeps the file and OK
    // replaces it. Typing "exp.txt" is taken as already asked by the chooser, and a new file needs
    // no question.
    const struct {
        const char* name;
        const char* typed;
        bool existing;
        MessageAnswer answer;
        bool asked;
        bool written;
    } cases[] = {
        {"extensionAddedOverAFile", "exp", true, MessageAnswer::Cancel, true, false},
        {"replaceConfirmed", "exp", true, MessageAnswer::Ok, true, true},
        {"chooserAskedAlready", "exp.txt", true, MessageAnswer::Cancel, false, true},
        {"newFile", "exp", false, MessageAnswer::Cancel, false, true},
    };
    const std::filesystem::path target = folder.path() / "Config" / "exp.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        if (c.existing) {
            WriteBytes(target, "the engineer's own file");
        }
        live = {};
        Open();
        TypeValid();
        view.messages.clear();
        view.messageAnswers = {c.answer};
        view.saveAnswers.push_back(Utf8FromPath(folder.path() / "Config" / c.typed));
        changes.clear();
        EXPECT_EQ(session->Export(), c.written);
        // The audit names the file, the SHA-256 of what it holds now and either the SHA-256 it
        // held before or a note that there was no file.
        const std::string before =
            c.existing ? "原 SHA-256 " + Sha256Hex("the engineer's own file") : "原无此文件";
        EXPECT_EQ(changes,
                  c.written ? std::vector<std::string>{"导出配置：" + Utf8FromPath(target) +
                                                       "（SHA-256 " + Sha256Hex(ReadBytes(target)) +
                                                       "；" + before + "）"}
                            : std::vector<std::string>{});
        ASSERT_EQ(view.messages.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(view.messages[0].text, Utf8FromPath(target) + " 已存在。\n要替换它吗？");
            EXPECT_EQ(view.messages[0].buttons, MessageButtons::OkCancel);
        }
        // The engineer's file survives exactly when nothing was written.
        EXPECT_EQ(ReadBytes(target) == "the engineer's own file", !c.written);
        EXPECT_EQ(session->Working().path, c.written ? Utf8FromPath(target) : "");
    }
}

// OK to the save question opens the save dialog, writes typed.txt, and only then applies the
// record. The station's config path becomes the exported file.
TEST_F(ConfigurationSessionTest, SavingOnCloseExportsBeforeReadying) {
    Open();
    TypeValid();
    const std::filesystem::path out = folder.path() / "Config" / "typed.txt";
    view.saveAnswers.push_back(Utf8FromPath(out));
    view.messageAnswers = {MessageAnswer::Ok};
    EXPECT_TRUE(session->Close());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kSaveQuestion});
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(live.x_channel_valid, 20);
    EXPECT_TRUE(state.configValid);
    EXPECT_EQ(state.config_file_path, Utf8FromPath(out));
    EXPECT_EQ(log.Text(), std::string("配置文件正确\r\n") + kLimitsBasis);
}

// A fresh window's zeros read without a prompt, so Enter ends it; no validation runs, as 0 would
// fail it. A non-number in the Y field prompts and keeps the window open, with nothing written and
// nothing made ready.
TEST_F(ConfigurationSessionTest, EnterEndsOnlyWithoutAPrompt) {
    Open();
    EXPECT_TRUE(session->EndOnEnter());
    Type(configids::kFieldYCount, "x");
    EXPECT_FALSE(session->EndOnEnter());
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
    EXPECT_FALSE(state.configValid);
}

}  // namespace
