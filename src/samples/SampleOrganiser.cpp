/*
 * Runs the sample organiser window's operations: acquiring, importing, averaging, exporting,
 * clearing and putting a listed sample to use, plus reading and storing the deviation standard.
 * The list is rows_ (texts and check box) alongside samplePaths_, both indexed by list row, with
 * rowCount_ marking where the live list ends. AddRow is the only place rows are added, and Clear
 * the only place paths are emptied. Acquisition runs through the station and ends later, so
 * Acquire stops following the board and the callback, guarded by alive_, adds the row and resumes
 * following. Field values pass between form and params_ only through ReadFields and ShowFields.
 */
#include "samples/SampleOrganiser.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "base/Format.h"
#include "base/Sha256.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "config/ReplaceQuestion.h"
#include "samples/SampleClock.h"
#include "station/Station.h"

namespace {

constexpr std::string_view kEmptyList = "列表为空，请先获取样本或者导入样本文件";
constexpr std::string_view kFullList = "列表已满，请清空！";
constexpr std::string_view kPositivePrompt = "“请填入一个正整数。”";
// Upper bounds for ReadFields: 20000 for the absolute negative deviation, 100 for a percentage,
// and 255 as the outer bound past which percentage text is treated like no number and the earlier
// value is kept.
constexpr uint32_t kAbsoluteNegativeMax = 20000;
constexpr uint32_t kPercentMax = 100;
constexpr uint32_t kByteMax = 255;

// Digits with blanks around them, within 32 bits; nothing for any other text.
std::optional<uint32_t> ParseFieldNumber(std::string_view text) {
    // Empty or blank-only text gives nothing; otherwise the text is cut to its first and last
    // non-blank character, and the last one is always found once the first is.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    uint32_t value = 0;
    // from_chars accepts no sign for an unsigned value, so "-1" and "+1" fail, and a value past 32
    // bits fails with result_out_of_range. Requiring end to reach the text's end rejects trailing
    // text: " 42 " gives 42, but "4 2" and "42x" give nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string RangePrompt(uint32_t low, uint32_t high) {
    return "“请填入一个在" + FormatDecimal(low) + "和" + FormatDecimal(high) + "之间的整数。”";
}

SampleFileResult CopySample(const std::string& source, const std::string& target) {
    const std::filesystem::path from = PathFromUtf8(source);
    const std::filesystem::path to = PathFromUtf8(target);
    // The source is read whole, within kSampleFileLimit, before anything else, so an unreadable
    // source is reported even when source and target are the same file.
    const WholeFileResult read = ReadWholeFile(from, kSampleFileLimit);
    if (!read.ok()) {
        return {false, "打开文件 \"" + source + "\" 失败！" + FileProblemNote(read)};
    }
    // It is already where the operator wants it.
    std::error_code error;
    // equivalent with an error_code does not throw; a target that does not exist yet makes it
    // false, so the copy goes ahead. For the same file it returns success without saving over the
    // file just read.
    if (std::filesystem::equivalent(from, to, error)) {
        return {};
    }
    if (!SaveWholeFile(to, read.text).ok()) {
        return {false, "写入文件 \"" + target + "\" 失败！"};
    }
    return {};
}

}  // namespace

const std::array<std::string_view, kOrganiserColumns> kOrganiserHeadings = {
    "序号", "时间", "来源", "VAmax", "VAmin", "VAaver", "KEYmax", "KEYmin", "KEYaver"};
const std::array<int, kOrganiserColumns> kOrganiserColumnWidths = {50, 75, 75, 75, 75,
                                                                   75, 75, 75, 75};

// Index is the list row the record goes into; AddRow passes rowCount_ before incrementing it, so
// the first row shows 0.
std::array<std::string, kOrganiserColumns> OrganiserRowTexts(size_t index,
                                                             const SampleRecord& record) {
    return {Right(FormatPadded(static_cast<int32_t>(index), 10), 2),
            record.Time,
            std::string(SampleSourceText(record.Source)),
            FormatDecimal(record.VAmax),
            FormatDecimal(record.VAmin),
            FormatDecimal(record.VAaverage),
            FormatDecimal(record.KEYmax),
            FormatDecimal(record.KEYmin),
            FormatDecimal(record.KEYaverage)};
}

std::string WithSampleExtension(const std::string& path) {
    // Only the file-name part is tested, so a folder ending in ".ini" does not count: "out.ini/a"
    // becomes "out.ini/a.ini", while "a.ini" stays as it is.
    const std::string name = Utf8FromPath(PathFromUtf8(path).filename());
    if (name.size() < 4 || !name.ends_with(".ini")) {
        return path + ".ini";
    }
    return path;
}

std::string SampleFileInitialName(const std::string& workingFolder) {
    return Utf8FromPath(PathFromUtf8(workingFolder) / "Sample" / ".ini");
}

SampleOrganiser::SampleOrganiser(Station& station, SampleOrganiserForm& form, Prompter& prompter)
    : station_(station), form_(form), prompter_(prompter) {
    // Method 1 holds until Initialise reads the parameters file.
    params_.DeviationMethod = 1;
}

SampleOrganiser::~SampleOrganiser() {
    *alive_ = false;
    FollowBoard(false);
}

// A nonzero boardWatch_ means a watch is registered, so repeated calls with the same flag do
// nothing. Following registers a watch that sets 1063 from linkOk on each board notification, and
// also sets it once right away. Stopping unregisters the watch and resets the handle to 0 in one
// step.
void SampleOrganiser::FollowBoard(bool follow) {
    if (follow && boardWatch_ == 0) {
        boardWatch_ = station_.WatchBoard(
            [this] { form_.EnableControl(organiserids::kButtonAcquire, station_.linkOk); });
        form_.EnableControl(organiserids::kButtonAcquire, station_.linkOk);
    } else if (!follow && boardWatch_ != 0) {
        station_.UnwatchBoard(std::exchange(boardWatch_, 0));
    }
}

void SampleOrganiser::Initialise() {
    ReadOrganiserParams(AdditionalParamsPath(PathFromUtf8(station_.workingFolder)), params_,
                        prompter_);
    // samplePaths_ is not cleared here; AddRow overwrites the slots from index 0 as the list
    // refills.
    rows_.clear();
    rowCount_ = 0;
    form_.ShowRows();
    EnableMethodRows();
    FollowBoard(true);
    for (const int button : {organiserids::kButtonAverage, organiserids::kButtonClear,
                             organiserids::kButtonImport, organiserids::kButtonExport}) {
        form_.EnableControl(button, true);
    }
    form_.EnableControl(organiserids::kSelectAll, false);
    ShowFields();
}

void SampleOrganiser::FinishAcquisition(const AcquisitionEnd& end) {
    // Cleared first, so Reshow and Clear treat the acquisition as over even if adding the row
    // warns.
    acquisitionPending_ = false;
    // No sample when the configuration was missing, the panel could not be measured or the
    // file could not be written: the record then still holds an older sample.
    if (end.sampleWritten) {
        AddRow(station_.sampleRecord);
        station_.NoteChange("获取样本：" + station_.sampleRecord.path + "（" +
                            FileDigestText(station_.sampleRecord.path) + "）");
    }
    // Resuming following re-enables 1063 from linkOk after Acquire disabled it.
    FollowBoard(true);
}

void SampleOrganiser::Acquire() {
    // The capacity is the smaller of the configured maximum and 32. With NumberOfSamplesListMAX 10
    // and 10 rows the list counts as full, and a maximum of 0 or less makes every press full.
    const int64_t capacity = std::min<int64_t>(params_.NumberOfSamplesListMAX, kMaxListedSamples);
    if (static_cast<int64_t>(rowCount_) >= capacity) {
        Warn(kFullList);
        form_.EnableControl(organiserids::kButtonAcquire, false);
        // Only the count resets. rows_ keeps its rows, so the old rows stay in view and AddRow
        // inserts later rows ahead of them.
        rowCount_ = 0;
    } else {
        // Following stops so that a board notification cannot re-enable the button during the
        // acquisition.
        FollowBoard(false);
        form_.EnableControl(organiserids::kButtonAcquire, false);
        acquisitionPending_ = true;
        // The callback holds its own copy of alive_, so it can still test the flag after the
        // organiser is gone.
        station_.AcquireSample([this, alive = alive_](const AcquisitionEnd& end) {
            if (*alive) {
                FinishAcquisition(end);
            }
        });
    }
    form_.EnableControl(organiserids::kButtonAverage, true);
    form_.EnableControl(organiserids::kSelectAll, true);
}

void SampleOrganiser::Average() {
    if (rowCount_ == 0) {
        Warn(kEmptyList);
        return;
    }
    // CheckedRows looks only below rowCount_, so stale checked rows left after a full list are not
    // averaged.
    const std::vector<size_t> checked = CheckedRows();
    if (checked.size() < 3) {
        Warn("请先在“□”打钩选中至少3个样本，再点击“生成平均样本”");
        return;
    }
    // Room is checked before averaging, so a full list refuses before AverageSampleFiles runs or a
    // sample clock is taken.
    if (!HasRoom()) {
        return;
    }
    std::vector<std::string> paths;
    for (const size_t row : checked) {
        paths.push_back(samplePaths_[row]);
    }
    const SampleFolders folders = Folders();
    SampleRecord record;
    // AverageSampleFiles fills average_ (kept for AverageMatrix) and the new record, using the
    // source paths in ascending row order.
    const SampleFileResult result =
        AverageSampleFiles(folders, station_.testConfig, paths, average_, record,
                           FreshSampleClock(folders.tempSampleFolder, station_.sampleClock));
    if (!result.ok) {
        Warn(result.message);
        return;
    }
    station_.sampleRecord = record;
    AddRow(record);
    // The note gives the new file's digest and each source's digest, so the log shows which files
    // made up the average.
    std::string change =
        "生成平均样本：" + record.path + "（" + FileDigestText(record.path) + "），由";
    for (const std::string& path : paths) {
        change += " " + path + "（" + FileDigestText(path) + "）";
    }
    station_.NoteChange(change);
}

void SampleOrganiser::Clear() {
    // Only what the list shows goes, and only from the temporary folder: a sample imported
    // from elsewhere, a file never listed and the sample in use stay.
    std::vector<std::filesystem::path> doomed;
    bool inUseKept = false;
    std::error_code error;
    const std::filesystem::path temporary = PathFromUtf8(station_.tempSampleFolder);
    for (const std::string& path : samplePaths_) {
        if (path.empty()) {
            continue;
        }
        const std::filesystem::path file = PathFromUtf8(path);
        // symlink_status does not follow links, so a symbolic link is skipped rather than deleted
        // through. A status or equivalence check that sets error also yields false, so the file is
        // kept.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)) ||
            !std::filesystem::equivalent(file.parent_path(), temporary, error)) {
            continue;
        }
        // The sample in use is kept and only noted, so that the prompt can say it stays.
        if (!station_.sampleInUse.empty() &&
            std::filesystem::equivalent(file, PathFromUtf8(station_.sampleInUse), error)) {
            inUseKept = true;
            continue;
        }
        // A path listed in two rows is counted and deleted once.
        if (std::find(doomed.begin(), doomed.end(), file) == doomed.end()) {
            doomed.push_back(file);
        }
    }
    // There is no prompt when nothing would be deleted; the list is then cleared at once. Cancel
    // is the default, and any answer other than OK leaves both the list and the files untouched.
    if (!doomed.empty() &&
        prompter_.ShowMessage("清空列表将删除临时样本文件夹中列表所示的 " +
                                  std::to_string(doomed.size()) + " 个样本文件" +
                                  (inUseKept ? "（正在使用的样本保留）" : "") + "，确定吗？",
                              "提示", MessageButtons::OkCancelDefaultCancel,
                              MessageIcon::Exclamation) != MessageAnswer::Ok) {
        return;
    }
    rows_.clear();
    rowCount_ = 0;
    form_.ShowRows();
    form_.EnableControl(organiserids::kButtonAverage, false);
    form_.EnableControl(organiserids::kSelectAll, false);

    // The note is built before deletion, so each digest is taken from the file as it was.
    std::string change = "清空列表：删除 " + std::to_string(doomed.size()) + " 个临时样本文件";
    for (const std::filesystem::path& file : doomed) {
        change += " " + Utf8FromPath(file) + "（" + FileDigestText(Utf8FromPath(file)) + "）";
    }
    std::optional<std::string> failed;
    for (const std::filesystem::path& file : doomed) {
        std::error_code removal;
        // remove returns false without an error when the file is already gone, and that is not a
        // failure; only the first real failure is kept and reported.
        if (!std::filesystem::remove(file, removal) && removal && !failed) {
            failed = Utf8FromPath(file);
        }
    }
    // All 32 paths are emptied, including those of stale rows beyond rowCount_.
    samplePaths_.fill(std::string());
    if (failed) {
        change += "；删除 " + *failed + " 失败";
    }
    station_.NoteChange(change);
    if (failed) {
        Warn("删除文件 \"" + *failed + "\" 失败！");
    }
    // A full list disabled "获取一个样本"; the cleared list must be able to take samples again.
    if (!acquisitionPending_) {
        // While an acquisition is pending, its end re-enables the button through FollowBoard
        // instead.
        form_.EnableControl(organiserids::kButtonAcquire, station_.linkOk);
    }
}

void SampleOrganiser::UseChecked() {
    // A value the operator was just told is out of range must not judge panels; the row of
    // the method not in use judges nothing and blocks nothing.
    const bool fieldsValid = ReadFields(FieldCheck::ChosenMethod);
    // The button stays disabled while the sample is put to use. ShowFields then rewrites the
    // fields from params_, so an out-of-range number that ReadFields stored is shown as stored.
    form_.EnableControl(organiserids::kButtonUse, false);
    if (fieldsValid) {
        PutCheckedToUse();
    }
    form_.EnableControl(organiserids::kButtonUse, true);
    ShowFields();
}

void SampleOrganiser::PutCheckedToUse() {
    if (rowCount_ == 0) {
        Warn(kEmptyList);
        return;
    }
    const std::vector<size_t> checked = CheckedRows();
    if (checked.empty()) {
        Warn("请先在“□”打钩选中1个样本，再点击“使用选中样本”");
        return;
    }
    if (checked.size() > 1) {
        Warn("最多只能选择1个样本用于测试");
        return;
    }
    // Limits over no channel would let every panel pass unjudged, and a record left half
    // loaded by a rejected file is no configuration to judge by.
    if (!station_.HasTestConfiguration() || !station_.liveConfigComplete) {
        Warn("请先导入测试配置，再使用选中样本");
        return;
    }
    // Changes are made to a copy of the live judging and committed only by Accept; a failed
    // derivation returns before Accept and leaves the limits as they were.
    Judging judging = station_.judging.LiveJudging();
    judging.samplePath = samplePaths_[checked.front()];
    judging.standard = Standard();
    const SampleFileResult result = DeriveSampleLimits(judging.samplePath, judging.config,
                                                       judging.standard, judging.low, judging.high);
    if (!result.ok) {
        Warn(result.message);
        return;
    }
    const std::string change =
        "使用样本：" + judging.samplePath + "（" + FileDigestText(judging.samplePath) + "）";
    // The log line is written only when Accept reports acceptance.
    if (station_.judging.Accept(judging, JudgingKeeper::AcceptMode::Accepted, change)) {
        station_.log.AppendLog("配置文件正确", 0, 1);
    }
}

void SampleOrganiser::Import() {
    // Room is checked before the chooser opens, so a full list does not ask for a file it cannot
    // take; AddRow checks again.
    if (!HasRoom()) {
        return;
    }
    const std::string path = prompter_.ChooseFileToOpen(
        kSampleFileFilter, SampleFileInitialName(station_.workingFolder));
    if (path.empty()) {
        return;
    }
    SampleRecord record;
    const SampleFileResult result = ReadSampleHeader(path, record);
    if (!result.ok) {
        Warn(result.message);
        return;
    }
    station_.sampleRecord = record;
    AddRow(record);
}

void SampleOrganiser::Export() {
    if (rowCount_ == 0) {
        Warn(kEmptyList);
        return;
    }
    const std::vector<size_t> checked = CheckedRows();
    if (checked.empty()) {
        Warn("请先在“□”打钩选中至少1个样本，再点击“导出样本文件”");
        return;
    }
    std::vector<std::string> written;
    // There is one save chooser per checked row, in ascending row order. A cancelled chooser or a
    // refused replacement skips that row but still unchecks it.
    for (const size_t row : checked) {
        const std::string chosen = prompter_.ChooseFileToSave(
            kSampleFileFilter, SampleFileInitialName(station_.workingFolder));
        if (!chosen.empty()) {
            const std::string target = WithSampleExtension(chosen);
            // The replace question gets both the chosen name and the name with ".ini" added, since
            // the written name may differ from the chosen one.
            if (MayReplaceFinalName(prompter_, chosen, target)) {
                // Taken before copying, so the note records what the target held before it was
                // replaced.
                const std::string before = FileBeforeText(target);
                const SampleFileResult result = CopySample(samplePaths_[row], target);
                if (result.ok) {
                    written.push_back(target);
                    station_.NoteChange("导出样本：" + samplePaths_[row] + " → " + target + "（" +
                                        FileDigestText(target) + "；" + before + "）");
                } else {
                    Warn(result.message);
                }
            }
        }
        rows_[row].checked = false;
    }
    form_.ShowRows();
    if (!written.empty()) {
        std::string text = "样本已导出到：";
        for (const std::string& path : written) {
            text += "\n" + path;
        }
        prompter_.ShowMessage(text, "提示", MessageButtons::Ok, MessageIcon::None);
    }
}

void SampleOrganiser::SelectAll(bool checked) {
    // Only list rows change; stale rows beyond rowCount_ keep their check marks.
    for (size_t row = 0; row < rowCount_; ++row) {
        rows_[row].checked = checked;
    }
    form_.SetSelectAllCaption(checked ? "全部取消" : "全选");
    form_.ShowRows();
}

void SampleOrganiser::ChooseMethod(int method) {
    params_.DeviationMethod = method;
    EnableMethodRows();
}

void SampleOrganiser::SetRowChecked(size_t row, bool checked) {
    // Any row in rows_ may be set, stale ones included.
    if (row < rows_.size()) {
        rows_[row].checked = checked;
    }
}

void SampleOrganiser::Close() {
    // The result is unused: a bad field was already prompted, and params_ is written with whatever
    // it then holds.
    ReadFields(FieldCheck::All);
    const std::filesystem::path file = AdditionalParamsPath(PathFromUtf8(station_.workingFolder));
    if (!WriteOrganiserParams(file, params_, station_.configState.config_file_path)) {
        Warn("写入文件 \"" + Utf8FromPath(file) + "\" 失败！");
    }
    ShowFields();
    // Following stops while the window is hidden; Reshow resumes it.
    FollowBoard(false);
}

void SampleOrganiser::Reshow() {
    // A pending acquisition resumes following on its own when it ends.
    if (!acquisitionPending_) {
        FollowBoard(true);
    }
}

bool SampleOrganiser::ReadFields(FieldCheck check) {
    // -1 (neither button checked) keeps the previous method.
    const int method = form_.CheckedMethod();
    if (method == 0 || method == 1) {
        params_.DeviationMethod = method;
    }
    std::string prompt;
    // silent: a field of the method not in use; only a valid number is taken, never a prompt.
    const auto unsignedField = [&](int fieldId, uint32_t& member, uint32_t max, bool silent) {
        const std::optional<uint32_t> number = ParseFieldNumber(form_.FieldText(fieldId));
        if (silent) {
            if (number && *number <= max) {
                member = *number;
            }
            return true;
        }
        if (!number) {
            prompt = kPositivePrompt;
            return false;
        }
        member = *number;
        // The number is stored before the range test, so an out-of-range value stays in params_
        // while the prompt is shown.
        if (*number > max) {
            prompt = RangePrompt(0, max);
            return false;
        }
        return true;
    };
    const auto percentField = [&](int fieldId, uint8_t& member, bool silent) {
        const std::optional<uint32_t> number = ParseFieldNumber(form_.FieldText(fieldId));
        if (silent) {
            if (number && *number <= kPercentMax) {
                member = static_cast<uint8_t>(*number);
            }
            return true;
        }
        // A value above 255 is handled like no number and keeps the old value; 101..255 is stored
        // and then prompted. For example, "150" stores 150 and prompts 0..100, while "300" keeps
        // the old value and prompts 0..255.
        if (!number || *number > kByteMax) {
            prompt = RangePrompt(0, kByteMax);
            return false;
        }
        member = static_cast<uint8_t>(*number);
        if (*number > kPercentMax) {
            prompt = RangePrompt(0, kPercentMax);
            return false;
        }
        return true;
    };
    // With ChosenMethod, the fields of the method not in use are read silently: method 1 makes
    // both absolute fields silent and checks only the percentages. With All, no field is silent.
    const bool absoluteSilent = check == FieldCheck::ChosenMethod && params_.DeviationMethod != 0;
    const bool percentSilent = check == FieldCheck::ChosenMethod && params_.DeviationMethod != 1;
    // && stops at the first failing field, so the fields after it are not read. The positive
    // absolute deviation has no bound short of 32 bits, so only a non-number fails it.
    const bool valid =
        unsignedField(organiserids::kFieldAbsoluteNegative, params_.AbsoluteDeviationNegative,
                      kAbsoluteNegativeMax, absoluteSilent) &&
        unsignedField(organiserids::kFieldAbsolutePositive, params_.AbsoluteDeviationPositive,
                      std::numeric_limits<uint32_t>::max(), absoluteSilent) &&
        percentField(organiserids::kFieldRelativeNegative, params_.RelativeDeviationNegative,
                     percentSilent) &&
        percentField(organiserids::kFieldRelativePositive, params_.RelativeDeviationPositive,
                     percentSilent);
    if (!valid) {
        prompter_.ShowMessage(prompt, "", MessageButtons::Ok, MessageIcon::Exclamation);
    }
    return valid;
}

void SampleOrganiser::ShowFields() {
    form_.CheckMethod(params_.DeviationMethod);
    form_.SetFieldText(organiserids::kFieldAbsoluteNegative,
                       FormatDecimal(params_.AbsoluteDeviationNegative));
    form_.SetFieldText(organiserids::kFieldAbsolutePositive,
                       FormatDecimal(params_.AbsoluteDeviationPositive));
    form_.SetFieldText(organiserids::kFieldRelativeNegative,
                       FormatDecimal(params_.RelativeDeviationNegative));
    form_.SetFieldText(organiserids::kFieldRelativePositive,
                       FormatDecimal(params_.RelativeDeviationPositive));
}

TestStandard SampleOrganiser::Standard() const {
    return {params_.DeviationMethod, params_.AbsoluteDeviationNegative,
            params_.AbsoluteDeviationPositive, params_.RelativeDeviationNegative,
            params_.RelativeDeviationPositive};
}

bool SampleOrganiser::HasRoom() {
    // Only the fixed 32 is tested here; NumberOfSamplesListMAX limits Acquire alone.
    if (rowCount_ < kMaxListedSamples) {
        return true;
    }
    Warn(kFullList);
    return false;
}

void SampleOrganiser::AddRow(const SampleRecord& record) {
    if (!HasRoom()) {
        return;
    }
    // The path slot and the row are written at rowCount_. After a full list has reset rowCount_ to
    // 0, insert puts the new row before the stale ones, which move down. For example, with 32
    // stale rows the first new row becomes row 0 and rows_ holds 33.
    samplePaths_[rowCount_] = record.path;
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(rowCount_),
                 OrganiserRow{OrganiserRowTexts(rowCount_, record), false});
    ++rowCount_;
    form_.ShowRows();
    // A listed sample can be averaged and selected, however it came into the list.
    form_.EnableControl(organiserids::kButtonAverage, true);
    form_.EnableControl(organiserids::kSelectAll, true);
}

std::vector<size_t> SampleOrganiser::CheckedRows() const {
    std::vector<size_t> checked;
    // Ascending list rows below rowCount_ whose box is checked.
    for (size_t row = 0; row < rowCount_; ++row) {
        if (rows_[row].checked) {
            checked.push_back(row);
        }
    }
    return checked;
}

void SampleOrganiser::EnableMethodRows() {
    // A method other than 0 or 1 disables both rows.
    for (const int id : organiserids::kAbsoluteRow) {
        form_.EnableControl(id, params_.DeviationMethod == 0);
    }
    for (const int id : organiserids::kPercentageRow) {
        form_.EnableControl(id, params_.DeviationMethod == 1);
    }
}

void SampleOrganiser::Warn(std::string_view text) {
    prompter_.ShowMessage(text, "提示", MessageButtons::Ok, MessageIcon::Exclamation);
}

SampleFolders SampleOrganiser::Folders() const {
    return {PathFromUtf8(station_.workingFolder), PathFromUtf8(station_.tempSampleFolder)};
}
