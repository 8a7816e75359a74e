/*
 * Holds the configuration window's logic: the working copy, its checks, import, export and
 * acceptance on close. ReadWindow copies the fields into working_ and WriteWindow writes them
 * back, and most steps run between the two so the fields show the parsed numbers. Import keeps a
 * loaded record as candidate_, and Export keeps the record it saved. Close compares the window
 * with the candidate or live record, validates, offers an export and calls Accept. Accept puts the
 * candidate into the host's live state and writes the criterion to the settings file.
 */
#include "config/ConfigurationSession.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "base/Format.h"
#include "base/Sha256.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "config/AdditionalParams.h"
#include "config/ConfigAcceptance.h"
#include "config/ReplaceQuestion.h"

namespace {

// The range Validate requires of every limit; entry allows other values, which are then refused
// here.
constexpr uint32_t kLimitLow = 16000;
constexpr uint32_t kLimitHigh = 40000;

enum class FieldKind { Channel, Limit };

// entryMax is the largest value reading accepts without a prompt; channel counts are also capped
// at 255 so they fit a uint8_t.
struct FieldRule {
    int id;
    FieldKind kind;
    uint32_t entryMax;
};

// The order in which the window is read; a prompt leaves the later fields unread.
constexpr FieldRule kReadOrder[] = {
    {configids::kFieldKeyMin, FieldKind::Limit, 30000},
    {configids::kFieldKeyMax, FieldKind::Limit, 40000},
    {configids::kFieldXCount, FieldKind::Channel, 32},
    {configids::kFieldYCount, FieldKind::Channel, 52},
    {configids::kFieldVaMin, FieldKind::Limit, 30000},
    {configids::kFieldVaMax, FieldKind::Limit, 40000},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Digits only, blanks around them allowed; nullopt for anything else or more than 32 bits.
std::optional<uint32_t> ParseUnsigned(std::string_view text) {
    // Only spaces and tabs are trimmed: " 42\t" gives 42, "4 2" and "12a" give nullopt.
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value never overflows; "4294967296" gives
        // nullopt.
        if (value > std::numeric_limits<uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

std::string RangePrompt(uint32_t low, uint32_t high) {
    return "“请填入一个在" + FormatDecimal(low) + "和" + FormatDecimal(high) + "之间的整数。”";
}

// Counts nonzero flags among the first items entries only.
uint8_t CountSet(const TestConfig::ChannelFlags& flags, size_t items) {
    return static_cast<uint8_t>(std::count_if(flags.begin(),
                                              flags.begin() + static_cast<std::ptrdiff_t>(items),
                                              [](uint8_t flag) { return flag != 0; }));
}

// Flags are compared by whether they are set, not by value, so 1 and 2 count as the same.
bool SameFlags(const TestConfig::ChannelFlags& working, const TestConfig::ChannelFlags& live,
               size_t items) {
    for (size_t i = 0; i < items; ++i) {
        if ((working[i] != 0) != (live[i] != 0)) {
            return false;
        }
    }
    return true;
}

void CopyFlags(const TestConfig::ChannelFlags& from, TestConfig::ChannelFlags& to, size_t items) {
    std::copy_n(from.begin(), items, to.begin());
}

// matrix[r][c] is copied into column array c at row r, and the whole matrix is also kept as it is.
void SetColumns(TestConfig& config, const WorkingConfig::KeyMatrix& matrix) {
    TestConfig::ColumnFlags* const columns[] = {
        &config.multikey_matrix_col0, &config.multikey_matrix_col1, &config.multikey_matrix_col2,
        &config.multikey_matrix_col3, &config.multikey_matrix_col4, &config.multikey_matrix_col5,
        &config.multikey_matrix_col6, &config.multikey_matrix_col7,
    };
    for (size_t c = 0; c < TestConfig::kMatrixSize; ++c) {
        for (size_t r = 0; r < TestConfig::kMatrixSize; ++r) {
            (*columns[c])[r] = matrix[r][c];
        }
    }
    config.multikey_matrix = matrix;
}

}  // namespace

std::string ChannelItemText(char axis, unsigned channel) {
    return std::string(1, axis) + Right(FormatPadded(static_cast<int32_t>(channel), 10), 2);
}

// Any ID but the three X lists counts as a Y list.
size_t ChannelListItems(int listId) {
    const bool xList = listId == configids::kListDisplayX || listId == configids::kListVaX ||
                       listId == configids::kListKeyX;
    return xList ? kXListItems : kYListItems;
}

std::string ConfigFileInitialName(const std::string& workingFolder) {
    return Utf8FromPath(PathFromUtf8(workingFolder) / "Config" / ".txt");
}

std::string WithTextExtension(const std::string& path) {
    const std::string name = Utf8FromPath(PathFromUtf8(path).filename());
    // The check is case-sensitive: "conf" and "a.TXT" get ".txt" appended, "a.txt" is kept.
    if (name.size() < 4 || !name.ends_with(".txt")) {
        return path + ".txt";
    }
    return path;
}

ConfigurationSession::ConfigurationSession(ConfigurationHost host, ConfigurationForm& form,
                                           Prompter& prompter)
    : host_(std::move(host)), form_(form), prompter_(prompter) {}

void ConfigurationSession::Open() {
    // The fields start at "0", so this read stores zeros without a prompt.
    ReadWindow();
    for (const int list : kChannelLists) {
        for (size_t i = 0; i < ChannelListItems(list); ++i) {
            form_.SetItemChecked(list, i, false);
        }
    }
    // Taken from the station after the read, because no radio is checked yet and the read keeps
    // the old criterion then.
    working_.criterion = host_.state.Criterion;
    form_.EnableButton(configids::kButtonMultiKeys, false);
    working_.keyCountX = 0;
    working_.keyCountY = 0;
    working_.multikey_matrix = {};
    working_.multiKeyChanged = false;
    WriteWindow();
}

bool ConfigurationSession::ReadWindow() {
    for (const FieldRule& rule : kReadOrder) {
        const std::optional<uint32_t> number = ParseUnsigned(form_.FieldText(rule.id));
        const bool channel = rule.kind == FieldKind::Channel;
        std::string prompt;
        // A channel count over 255 or an unparsable field is not stored; the prompt names 0–255 or
        // asks for a positive integer.
        if (!number || (channel && *number > 255)) {
            prompt = channel ? RangePrompt(0, 255) : "“请填入一个正整数。”";
        } else {
            switch (rule.id) {
                case configids::kFieldXCount:
                    working_.x_channel_valid = static_cast<uint8_t>(*number);
                    break;
                case configids::kFieldYCount:
                    working_.y_channel_valid = static_cast<uint8_t>(*number);
                    break;
                case configids::kFieldVaMin:
                    working_.rawdata_va_min = *number;
                    break;
                case configids::kFieldVaMax:
                    working_.rawdata_va_max = *number;
                    break;
                case configids::kFieldKeyMin:
                    working_.rawdata_key_min = *number;
                    break;
                default:
                    working_.rawdata_key_max = *number;
                    break;
            }
            // The number is stored before this check, so a key minimum of 35000 stays in working_
            // while the prompt asks for 0–30000.
            if (*number > rule.entryMax) {
                prompt = RangePrompt(0, rule.entryMax);
            }
        }
        if (!prompt.empty()) {
            prompter_.ShowMessage(prompt, "", MessageButtons::Ok, MessageIcon::Exclamation);
            form_.FocusField(rule.id);
            // A prompt ends the read: later fields and the criterion stay as they were.
            return false;
        }
    }
    const int checked = form_.CheckedCriterion();
    // Only 0 or 1 is taken; −1 for no checked radio keeps working_.criterion.
    if (checked == 0 || checked == 1) {
        working_.criterion = checked;
    }
    return true;
}

void ConfigurationSession::WriteWindow() {
    form_.SetFieldText(configids::kFieldXCount, FormatDecimal(working_.x_channel_valid));
    form_.SetFieldText(configids::kFieldYCount, FormatDecimal(working_.y_channel_valid));
    form_.SetFieldText(configids::kFieldVaMin, FormatDecimal(working_.rawdata_va_min));
    form_.SetFieldText(configids::kFieldVaMax, FormatDecimal(working_.rawdata_va_max));
    form_.SetFieldText(configids::kFieldKeyMin, FormatDecimal(working_.rawdata_key_min));
    form_.SetFieldText(configids::kFieldKeyMax, FormatDecimal(working_.rawdata_key_max));
    form_.CheckCriterion(working_.criterion);
}

void ConfigurationSession::Import() {
    const std::string path =
        prompter_.ChooseFileToOpen(kConfigFileFilter, ConfigFileInitialName(host_.workingFolder));
    // An empty path means the chooser was cancelled.
    if (path.empty()) {
        return;
    }
    // A folder or a file gone since it was chosen changes nothing; a device or an oversized
    // file is named, and changes nothing either.
    const WholeFileResult probe = ReadWholeFile(PathFromUtf8(path), kConfigFileLimit);
    if (!probe.ok()) {
        if (probe.problem != FileProblem::Unopenable) {
            host_.prompter.ShowMessage(
                "step2:打开文件 \"" + path + " \"失败！" + FileProblemNote(probe), "",
                MessageButtons::Ok, MessageIcon::None);
        }
        return;
    }
    // scratch starts as the candidate or live record; after a refusal it is passed on as the
    // failed load left it.
    TestConfig scratch = CandidateOrLive();
    uint8_t errorLine = 0;
    if (!LoadTestConfig(path, scratch, errorLine, host_.prompter)) {
        // The reported line is kept in the station state as well as shown.
        host_.state.error_line = errorLine;
        const ConfigRefusal refusal = DescribeRefusal(path, probe.text, errorLine, scratch);
        LogRefusal(host_.log, refusal);
        prompter_.ShowMessage(RefusalMessage(refusal), "配置错误", MessageButtons::Ok,
                              MessageIcon::Stop);
        return;
    }
    candidate_ = scratch;
    working_.path = path;
    // Read first for the criterion radio; its numbers are then replaced by the file's.
    ReadWindow();
    working_.x_channel_valid = scratch.x_channel_valid;
    working_.y_channel_valid = scratch.y_channel_valid;
    working_.rawdata_va_min = scratch.rawdata_va_min;
    working_.rawdata_va_max = scratch.rawdata_va_max;
    working_.rawdata_key_min = scratch.rawdata_key_min;
    working_.rawdata_key_max = scratch.rawdata_key_max;
    SetListFromLive(configids::kListDisplayX, scratch.display_area_x, kXListItems);
    SetListFromLive(configids::kListVaX, scratch.test_va_area_x, kXListItems);
    SetListFromLive(configids::kListKeyX, scratch.test_key_area_x, kXListItems);
    SetListFromLive(configids::kListDisplayY, scratch.display_area_y, kYListItems);
    SetListFromLive(configids::kListVaY, scratch.test_va_area_y, kYListItems);
    SetListFromLive(configids::kListKeyY, scratch.test_key_area_y, kYListItems);
    // Recounted after the key lists are set, so the multi-key button follows the file.
    RecountKeys();
    // The file's matrix replaces the working one; multiKeyChanged keeps its value.
    working_.multikey_matrix = scratch.multikey_matrix;
    WriteWindow();
}

bool ConfigurationSession::Export() {
    // Validate shows its own message and leaves the window open on failure.
    if (!Validate()) {
        return false;
    }
    const std::string chosen =
        prompter_.ChooseFileToSave(kConfigFileFilter, ConfigFileInitialName(host_.workingFolder));
    if (chosen.empty()) {
        return false;
    }
    const std::string path = WithTextExtension(chosen);
    if (!MayReplaceFinalName(prompter_, chosen, path)) {
        return false;
    }
    // The window is read again after the file dialogs, before the record is built.
    ReadWindow();
    // Taken before the save, so the change note records the file's previous state.
    const std::string before = FileBeforeText(path);
    const bool saved = SaveTestConfig(path, WorkingRecord(), prompter_);
    WriteWindow();
    if (!saved) {
        return false;
    }
    // The note is sent only when the host gave a callback.
    if (host_.noteChange) {
        host_.noteChange("导出配置：" + path + "（" + FileDigestText(path) + "；" + before + "）");
    }
    TestConfig exported = WorkingRecord();
    // Entries 32..51 of the X arrays are the record's own; the window has no items for them.
    const TestConfig& replaced = CandidateOrLive();
    for (const auto member :
         {&TestConfig::display_area_x, &TestConfig::test_va_area_x, &TestConfig::test_key_area_x}) {
        std::copy((replaced.*member).begin() + kXListItems, (replaced.*member).end(),
                  (exported.*member).begin() + kXListItems);
    }
    // The saved record becomes the candidate, so a later Close compares against it and Accept puts
    // it in use.
    candidate_ = exported;
    working_.path = path;
    return true;
}

TestConfig ConfigurationSession::WorkingRecord() const {
    // Everything not copied below keeps TestConfig's defaults, including X entries from 32 upward.
    TestConfig config;
    config.x_channel_valid = working_.x_channel_valid;
    config.y_channel_valid = working_.y_channel_valid;
    // Limits narrow to 16 bits; Validate keeps them at most 40000, within range.
    config.rawdata_va_min = static_cast<uint16_t>(working_.rawdata_va_min);
    config.rawdata_va_max = static_cast<uint16_t>(working_.rawdata_va_max);
    config.rawdata_key_min = static_cast<uint16_t>(working_.rawdata_key_min);
    config.rawdata_key_max = static_cast<uint16_t>(working_.rawdata_key_max);
    CopyFlags(working_.display_area_x, config.display_area_x, kXListItems);
    CopyFlags(working_.test_va_area_x, config.test_va_area_x, kXListItems);
    CopyFlags(working_.test_key_area_x, config.test_key_area_x, kXListItems);
    config.display_area_y = working_.display_area_y;
    config.test_va_area_y = working_.test_va_area_y;
    config.test_key_area_y = working_.test_key_area_y;
    config.test_key_number_x = working_.keyCountX;
    config.test_key_number_y = working_.keyCountY;
    SetColumns(config, working_.multikey_matrix);
    return config;
}

bool ConfigurationSession::DiffersFromCandidate() {
    // Compares counts, limits, the window's items of each list and multiKeyChanged; the criterion
    // is not compared.
    ReadWindow();
    const TestConfig& live = CandidateOrLive();
    const bool differs = working_.x_channel_valid != live.x_channel_valid ||
                         working_.y_channel_valid != live.y_channel_valid ||
                         working_.rawdata_va_min != live.rawdata_va_min ||
                         working_.rawdata_va_max != live.rawdata_va_max ||
                         working_.rawdata_key_min != live.rawdata_key_min ||
                         working_.rawdata_key_max != live.rawdata_key_max ||
                         !SameFlags(working_.display_area_x, live.display_area_x, kXListItems) ||
                         !SameFlags(working_.test_va_area_x, live.test_va_area_x, kXListItems) ||
                         !SameFlags(working_.test_key_area_x, live.test_key_area_x, kXListItems) ||
                         !SameFlags(working_.display_area_y, live.display_area_y, kYListItems) ||
                         !SameFlags(working_.test_va_area_y, live.test_va_area_y, kYListItems) ||
                         !SameFlags(working_.test_key_area_y, live.test_key_area_y, kYListItems) ||
                         working_.multiKeyChanged;
    WriteWindow();
    return differs;
}

bool ConfigurationSession::ShowValidationError(const std::string& text) {
    prompter_.ShowMessage(text, "配置错误", MessageButtons::Ok, MessageIcon::Stop);
    return false;
}

bool ConfigurationSession::Validate() {
    ReadWindow();
    const WorkingConfig& w = working_;
    // Lower limits read "16000~40000" in their messages.
    const std::string range = FormatDecimal(kLimitLow) + "~" + FormatDecimal(kLimitHigh);
    bool valid = true;
    // Checks run in order and only the first failure is shown; with both VA limits 20000 the upper
    // fails, since it must exceed the lower.
    if (w.x_channel_valid < 1 || w.x_channel_valid > 32) {
        valid = ShowValidationError("X有效通道数量 错误，范围应该是1~32");
    } else if (w.y_channel_valid < 1 || w.y_channel_valid > 52) {
        valid = ShowValidationError("Y有效通道数量 错误，范围应该是1~52");
    } else if (w.rawdata_va_min < kLimitLow || w.rawdata_va_min > kLimitHigh) {
        valid = ShowValidationError("VA区测试值下限 错误，范围应该是" + range);
    } else if (w.rawdata_va_max <= w.rawdata_va_min || w.rawdata_va_max > kLimitHigh) {
        valid = ShowValidationError("VA区测试值上限 错误，范围应该是 VA区测试值下限~" +
                                    FormatDecimal(kLimitHigh));
    } else if (w.rawdata_key_min < kLimitLow || w.rawdata_key_min > kLimitHigh) {
        valid = ShowValidationError("按键区测试值下限 错误，范围应该是" + range);
    } else if (w.rawdata_key_max <= w.rawdata_key_min || w.rawdata_key_max > kLimitHigh) {
        valid = ShowValidationError("按键区测试值上限 错误，范围应该是 按键区测试值下限~" +
                                    FormatDecimal(kLimitHigh));
    } else if (CheckCoverage(WorkingRecord()).testedNodes == 0) {
        valid = ShowValidationError(kNoTestedNodeText);
    }
    // The result is kept on the working copy as well as returned.
    working_.valid = valid;
    WriteWindow();
    return valid;
}

void ConfigurationSession::ChooseCriterion(int criterion) {
    // Any value is kept; CheckCriterion shows neither radio for one other than 0 or 1.
    working_.criterion = criterion;
}

TestConfig::ChannelFlags* ConfigurationSession::ListFlags(int listId) {
    switch (listId) {
        case configids::kListDisplayX:
            return &working_.display_area_x;
        case configids::kListDisplayY:
            return &working_.display_area_y;
        case configids::kListVaX:
            return &working_.test_va_area_x;
        case configids::kListVaY:
            return &working_.test_va_area_y;
        case configids::kListKeyX:
            return &working_.test_key_area_x;
        case configids::kListKeyY:
            return &working_.test_key_area_y;
        // Unknown list IDs give null.
        default:
            return nullptr;
    }
}

void ConfigurationSession::SetItemChecked(int listId, size_t item, bool checked) {
    TestConfig::ChannelFlags* const flags = ListFlags(listId);
    // Unknown lists and items past the window's count are ignored.
    if (flags == nullptr || item >= ChannelListItems(listId)) {
        return;
    }
    (*flags)[item] = checked ? 1 : 0;
    // Only the key-area lists change the key counts.
    if (listId == configids::kListKeyX || listId == configids::kListKeyY) {
        RecountKeys();
    }
}

void ConfigurationSession::SetListFromLive(int listId, const TestConfig::ChannelFlags& flags,
                                           size_t items) {
    // Dereferenced without a check, so listId must be one of the six lists.
    TestConfig::ChannelFlags& working = *ListFlags(listId);
    for (size_t i = 0; i < items; ++i) {
        // Flags are stored as 0 or 1 and shown in the window in the same pass.
        working[i] = flags[i] != 0 ? 1 : 0;
        form_.SetItemChecked(listId, i, working[i] != 0);
    }
}

void ConfigurationSession::RecountKeys() {
    working_.keyCountX = CountSet(working_.test_key_area_x, kXListItems);
    working_.keyCountY = CountSet(working_.test_key_area_y, kYListItems);
    // The multi-key button needs at least two key channels on each axis.
    form_.EnableButton(configids::kButtonMultiKeys,
                       working_.keyCountX >= 2 && working_.keyCountY >= 2);
}

bool ConfigurationSession::Close() {
    // Taken before Validate, from the same read of the window.
    const bool differs = DiffersFromCandidate();
    if (!Validate()) {
        // OK returns false and keeps the window open; Cancel closes it without Accept, leaving the
        // station as it was.
        return prompter_.ShowMessage("当前配置错误，继续更改(确定)，还是放弃(取消)？", "配置错误",
                                     MessageButtons::OkCancel,
                                     MessageIcon::Stop) == MessageAnswer::Cancel;
    }
    // Keys beyond eight only warn; closing goes on.
    if (CheckCoverage(WorkingRecord()).keysBeyondEight) {
        prompter_.ShowMessage(kKeysBeyondEightText, "配置警告", MessageButtons::Ok,
                              MessageIcon::Exclamation);
    }
    // A question's Cancel keeps the window's choice; a question closed under an engineer who
    // is gone keeps nothing, so nothing is put in use unsigned.
    if (abandoned_) {
        return true;
    }
    // An unchanged window counts as kept; a changed one only when the question's OK leads to a
    // successful export.
    bool changesKept = !differs;
    if (differs && prompter_.ShowMessage("当前配置已经更改，是否保存？", "保存当前配置",
                                         MessageButtons::OkCancel,
                                         MessageIcon::Exclamation) == MessageAnswer::Ok) {
        changesKept = Export();
    }
    if (abandoned_) {
        return true;
    }
    Accept(changesKept);
    return true;
}

void ConfigurationSession::Accept(bool changesKept) {
    // Without a candidate from Import or Export the live record stays as it was, and only the
    // criterion changes.
    accepted_ = true;
    ConfigState& state = host_.state;
    if (candidate_) {
        // Sample limits hold for the record they were derived with, and no other.
        if (*candidate_ != host_.live) {
            // The sample limits are dropped only when the accepted record differs from the live
            // one.
            host_.sampleLimitsInUse = false;
        }
        host_.live = *candidate_;
        host_.liveConfigComplete = true;
        state.config_file_path = working_.path;
    }
    state.Criterion = working_.criterion;
    // For example, criterion 1 with a complete record but no sample in use is not valid, and the
    // log says why.
    state.configValid =
        MayJudge(state.Criterion, host_.liveConfigComplete, host_.sampleLimitsInUse);
    if (state.configValid) {
        host_.log.AppendLog("配置文件正确", 0, 1);
        if (!changesKept) {
            host_.log.AppendLog("更改未保存：测试仍按原配置进行", 0, 1);
        }
    } else if (!host_.liveConfigComplete) {
        // A record that was never accepted would let a test pass panels unjudged.
        host_.log.AppendLog("配置未保存，不能开始测试：请在“测试配置”中导出配置或导入配置文件", 0,
                            1);
    } else {
        host_.log.AppendLog(kNoSampleInUseText, 0, 1);
    }
    // A criterion other than 0 or 1 logs no line here.
    if (state.Criterion == 0) {
        host_.log.AppendLog("判定依据：测试值上下限范围", 0, 1);
    } else if (state.Criterion == 1) {
        host_.log.AppendLog("判定依据：样本偏差", 0, 1);
    }
    const std::filesystem::path params = AdditionalParamsPath(PathFromUtf8(host_.workingFolder));
    // The criterion is written even when the configuration is not valid; a failed write is only
    // logged.
    if (!WriteCriterion(params, state.Criterion)) {
        host_.log.AppendLog("无法写入参数文件 " + Utf8FromPath(params), 0, 1);
    }
}
