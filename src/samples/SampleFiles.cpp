/*
 * Reads, checks, averages and writes reference sample INI files, and the per-node limit files
 * derived from them. Writers fill a SampleRecord and its area statistics, then set every key
 * through KeyedText, which edits the text in memory and saves it in one go. Readers load the whole
 * file and check it against the current TestConfig with CheckSampleText: first the sections, then
 * each displayed row through RowProblem. Only after that do they parse rows with
 * ParseSampleRowNodes, so a short row is refused instead of being read as zeros. Node loops keep
 * only Displayed nodes below the counts, and the Measured ones among them.
 */
#include "samples/SampleFiles.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

#include "base/Format.h"
#include "base/IniProfile.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"

namespace {

constexpr std::string_view kConfigurationSection = "Sample_Configuration";
constexpr std::string_view kContextSection = "Sample_Context";
// RowProblem and ParseSampleRow both look only at this many leading characters of a row, so a row
// that passes the check is parsed from the same text.
constexpr size_t kRowBuffer = 511;

// Caps the count at the grid so the loops never index past the arrays; for example, a count of 40
// gives 32.
size_t XCount(const TestConfig& config) {
    return std::min<size_t>(config.x_channel_valid, kSampleXChannels);
}

size_t YCount(const TestConfig& config) {
    return std::min<size_t>(config.y_channel_valid, kSampleYChannels);
}

// Both display flags must be set. Callers keep x below 32 and y below 52.
bool Displayed(const TestConfig& config, size_t x, size_t y) {
    return config.display_area_x[x] != 0 && config.display_area_y[y] != 0;
}

// The classes a sample carries values for.
bool Measured(NodeClass nodeClass) {
    return nodeClass == NodeClass::VisibleArea || nodeClass == NodeClass::Key;
}

// Every caller passes x and y below the counts, so the narrowing to uint8_t keeps both values.
NodeClass Classify(const TestConfig& config, size_t x, size_t y) {
    return ClassifyNode(config, static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

// Clamps to the 32-bit range; for example, 3000000000 gives 2147483647.
int32_t HoldTo32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::string RowKey(size_t y) {
    return "Y" + FormatDecimal(static_cast<int64_t>(y));
}

std::string TwoDigits(int value) {
    return Right(FormatZeroPadded(value, 10), 2);
}

// Covers every element of the array, whatever the counts, and each flag ends with a comma; for
// example, {1, 0, 2} gives "1,0,1,".
std::string FlagList(const TestConfig::ChannelFlags& flags) {
    std::string text;
    for (uint8_t flag : flags) {
        text += flag != 0 ? "1," : "0,";
    }
    return text;
}

std::string OpenFailure(const std::string& path) {
    return "打开文件 \"" + path + "\" 失败！";
}

std::string WriteFailure(const std::filesystem::path& path) {
    return "写入文件 \"" + Utf8FromPath(path) + "\" 失败！";
}

// A sample's whole text, or the reason it cannot be read; only a plain file is a sample.
WholeFileResult ReadSampleText(const std::string& path) {
    return ReadWholeFile(PathFromUtf8(path), kSampleFileLimit);
}

SampleFileResult ReadFailure(const std::string& path, const WholeFileResult& read) {
    return {false, OpenFailure(path) + FileProblemNote(read)};
}

// A missing row reads as empty text, which ParseSampleRow turns into zeros.
std::string ReadRow(std::string_view fileText, size_t y) {
    return FindProfileValue(fileText, kContextSection, RowKey(y)).value_or("");
}

std::string Incomplete(const std::string& path, std::string_view what) {
    return "样本文件 \"" + path + "\" 不完整：" + std::string(what);
}

std::string Faulty(const std::string& path, std::string_view what) {
    return "样本文件 \"" + path + "\" 有误：" + std::string(what);
}

std::string Count(size_t count) {
    return FormatDecimal(static_cast<int64_t>(count));
}

// The largest uint16_t, the type of the node values in SampleNodeMatrix.
constexpr int64_t kLargestNodeValue = 65535;

// What is wrong with row "Y"y of path when it must hold wanted node values, or nothing. As the
// writer leaves them, the first wanted entries within the first 511 characters are each a
// number of 0..65535 (blanks before it allowed) and a ",", and only blanks follow the last:
// a row cut short would judge the nodes it lacks as 0, a value out of the node's range or an
// extra entry means the row is not the sample it says it is.
std::optional<std::string> RowProblem(std::string_view row, size_t y, size_t wanted,
                                      const std::string& path) {
    std::string_view rest = row.substr(0, std::min(row.size(), kRowBuffer));
    for (size_t entries = 0; entries < wanted; ++entries) {
        // Each entry is the text before the next comma, with leading blanks removed. A leading '-'
        // is split off so that "-7" is reported as out of range rather than as a missing value.
        const size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        entry.remove_prefix(std::min(entry.find_first_not_of(" \t"), entry.size()));
        const bool negative = !entry.empty() && entry.front() == '-';
        const std::string_view digits = entry.substr(negative ? 1 : 0);
        // A missing comma, or an entry with no digits or with other characters, counts as a short
        // row. For example, the row "5,6," with wanted 3 has an empty rest after two entries,
        // which gives "只有 2 个数值，应有 3 个".
        if (comma == std::string_view::npos || digits.empty() ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return Incomplete(path, RowKey(y) + " 只有 " + Count(entries) + " 个数值，应有 " +
                                        Count(wanted) + " 个");
        }
        if (negative || ParseLeadingInteger(digits) > kLargestNodeValue) {
            return Faulty(path, RowKey(y) + " 第 " + Count(entries + 1) + " 个数值 " +
                                    std::string(entry) + " 超出 0~65535");
        }
        rest.remove_prefix(comma + 1);
    }
    // consumed is the offset just past the last wanted comma. The remainder of the whole row is
    // tested from there, not only its first 511 characters. For example, "1,2,3," with wanted 2
    // leaves "3,", which is refused as more than 2 values. With wanted 0, any non-blank text is
    // refused.
    const size_t consumed = std::min(row.size(), kRowBuffer) - rest.size();
    if (row.substr(consumed).find_first_not_of(" \t") != std::string_view::npos) {
        return Faulty(path, RowKey(y) + " 的数值多于 " + Count(wanted) + " 个");
    }
    return std::nullopt;
}

// An empty file, or one of another kind, lacks the sections every sample has.
SampleFileResult CheckSampleSections(std::string_view text, const std::string& path) {
    // Sample_Configuration is checked first, so a file that lacks both sections names that one.
    for (std::string_view section : {kConfigurationSection, kContextSection}) {
        if (!HasProfileSection(text, section)) {
            return {false, Incomplete(path, "缺少 [" + std::string(section) + "]")};
        }
    }
    return {};
}

// The sections, and a row of values for every displayed X channel in every displayed Y
// channel of config: a sample cut short would judge or average the nodes it lacks as 0.
SampleFileResult CheckSampleText(std::string_view text, const std::string& path,
                                 const TestConfig& config) {
    SampleFileResult result = CheckSampleSections(text, path);
    if (!result.ok) {
        return result;
    }
    // Each displayed row must hold one entry per displayed X channel below the count, which is the
    // number of entries BuildSampleRow writes.
    size_t wanted = 0;
    for (size_t x = 0; x < XCount(config); ++x) {
        wanted += config.display_area_x[x] != 0 ? 1 : 0;
    }
    for (size_t y = 0; y < YCount(config); ++y) {
        // Undisplayed rows are not checked; the writer leaves them empty.
        if (config.display_area_y[y] == 0) {
            continue;
        }
        // A missing key reports as missing. A key that is present but empty fails in RowProblem
        // unless wanted is 0.
        const std::optional<std::string> row = FindProfileValue(text, kContextSection, RowKey(y));
        if (!row) {
            return {false,
                    Incomplete(path, "缺少 [" + std::string(kContextSection) + "] " + RowKey(y))};
        }
        if (std::optional<std::string> problem = RowProblem(*row, y, wanted, path)) {
            return {false, std::move(*problem)};
        }
    }
    return {};
}

// Keys set in a file's text and saved in one go, so a failure part-way leaves the old file
// whole; after a refused key nothing is saved, since the file would hold no usable sample.
class KeyedText {
public:
    explicit KeyedText(std::string text) : text_(std::move(text)) {}

    void Set(std::string_view section, std::string_view key, std::string_view value) {
        // Once a key has been refused, every later Set does nothing, and Save reports a write
        // failure without touching the file.
        if (!ok_) {
            return;
        }
        std::optional<std::string> updated = SetProfileValue(text_, section, key, value);
        ok_ = updated.has_value();
        if (ok_) {
            text_ = std::move(*updated);
        }
    }

    SampleFileResult Save(const std::filesystem::path& file) const {
        if (!ok_ || !SaveWholeFile(file, text_).ok()) {
            return {false, WriteFailure(file)};
        }
        return {};
    }

private:
    std::string text_;
    bool ok_ = true;
};

// The text a file's keys are set in: what the file holds, empty when there is none, nothing
// when it cannot be read.
std::optional<std::string> ExistingText(const std::filesystem::path& file) {
    std::error_code error;
    // If the existence check errs, the result is nothing, so the writer never starts from empty
    // text over a file it could not inspect. A file that does not exist starts empty, and one that
    // exists is read whole.
    if (!std::filesystem::exists(file, error)) {
        return error ? std::nullopt : std::optional<std::string>(std::string());
    }
    return ReadProfileText(file);
}

// min starts high and max starts low. After each Add, min ≤ value ≤ max, so max < min holds only
// when nothing was added.
struct AreaStatistics {
    int32_t min = 16777215;
    int32_t max = 0;
    int64_t sum = 0;
    int64_t count = 0;

    void Add(int32_t value) {
        max = std::max(max, value);
        min = std::min(min, value);
        sum += value;
        ++count;
    }

    // No node leaves max below min: the area reads as 0 throughout.
    void Store(int32_t& minOut, int32_t& maxOut, int32_t& averageOut) const {
        const bool empty = max < min;
        minOut = empty ? 0 : min;
        maxOut = empty ? 0 : max;
        // The division truncates toward zero; for example, nodes 3 and 4 give 7 / 2 = 3.
        averageOut = count == 0 ? 0 : static_cast<int32_t>(sum / count);
    }
};

}  // namespace

std::string_view SampleSourceText(SampleSource source) {
    switch (source) {
        case SampleSource::CurrentData:
            return "当前数据";
        case SampleSource::SampleFile:
            return "样本文件";
        case SampleSource::AverageSample:
            return "平均样本";
    }
    // Reached only for a value outside the three enumerators.
    return "未知样本";
}

std::string FormatSampleEntry(int32_t value) {
    return FormatPadded(value, 10) + ",";
}

std::string BuildSampleRow(const TestConfig& config, const SampleMatrix& values, uint8_t y) {
    std::string row;
    // An undisplayed or out-of-count row is written as an empty value.
    if (y >= YCount(config) || config.display_area_y[y] == 0) {
        return row;
    }
    for (size_t x = 0; x < XCount(config); ++x) {
        if (!Displayed(config, x, y)) {
            continue;
        }
        // Each displayed X channel gets one entry. For example, with display_area_x {1, 0, 1} and
        // an X count of 3, the row has two entries. The fixed "    0," keeps untested nodes in
        // their positions.
        row += Measured(Classify(config, x, y)) ? FormatSampleEntry(values[x][y]) : "    0,";
    }
    return row;
}

void ComputeSampleStatistics(const TestConfig& config, const SampleMatrix& values,
                             SampleRecord& record) {
    AreaStatistics va;
    AreaStatistics key;
    for (size_t y = 0; y < YCount(config); ++y) {
        for (size_t x = 0; x < XCount(config); ++x) {
            if (!Displayed(config, x, y)) {
                continue;
            }
            const NodeClass nodeClass = Classify(config, x, y);
            if (nodeClass == NodeClass::VisibleArea) {
                va.Add(values[x][y]);
            } else if (nodeClass == NodeClass::Key) {
                key.Add(values[x][y]);
            }
        }
    }
    va.Store(record.VAmin, record.VAmax, record.VAaverage);
    key.Store(record.KEYmin, record.KEYmax, record.KEYaverage);
}

SampleFileResult WriteSampleFile(const SampleFolders& folders, const TestConfig& config,
                                 const SampleMatrix& values, SampleSource source,
                                 SampleRecord& record, const SampleClock& clock) {
    // The clock is read once, so the file name and record.Time cannot fall on different seconds.
    const std::tm now = clock();
    // Each field is two digits; for example, tm_mon 2 gives "03". The file name puts the
    // four-digit year in front of these ten digits.
    const std::string time = TwoDigits(now.tm_mon + 1) + TwoDigits(now.tm_mday) +
                             TwoDigits(now.tm_hour) + TwoDigits(now.tm_min) + TwoDigits(now.tm_sec);
    const std::string year = Right(FormatZeroPadded(now.tm_year + 1900, 10), 4);
    const std::filesystem::path file = folders.tempSampleFolder / (year + time + ".ini");

    // record is cleared before the statistics are computed, so no field from an earlier sample
    // survives.
    record = SampleRecord{};
    record.path = Utf8FromPath(file);
    record.Source = source;
    record.Time = time;
    ComputeSampleStatistics(config, values, record);

    // The template is optional: without one the keys replace those of a file already there.
    std::optional<std::string> start =
        ReadProfileText(folders.workingFolder / "Config" / "SampleTemplate.ini");
    // If the template cannot be read, whether absent or unreadable, the new file starts from the
    // text already at the target name.
    if (!start) {
        start = ExistingText(file);
    }
    // If neither text can be obtained, the write fails and the file is left as it was.
    if (!start) {
        return {false, WriteFailure(file)};
    }
    KeyedText writer(std::move(*start));
    writer.Set(kConfigurationSection, "Time", record.Time);
    writer.Set(kConfigurationSection, "Source", FormatDecimal(static_cast<uint8_t>(record.Source)));
    writer.Set(kConfigurationSection, "x_channel_valid", FormatDecimal(config.x_channel_valid));
    writer.Set(kConfigurationSection, "y_channel_valid", FormatDecimal(config.y_channel_valid));
    writer.Set(kConfigurationSection, "display_area_x", FlagList(config.display_area_x));
    writer.Set(kConfigurationSection, "display_area_y", FlagList(config.display_area_y));
    writer.Set(kConfigurationSection, "test_va_area_x", FlagList(config.test_va_area_x));
    writer.Set(kConfigurationSection, "test_va_area_y", FlagList(config.test_va_area_y));
    writer.Set(kConfigurationSection, "test_key_area_x", FlagList(config.test_key_area_x));
    writer.Set(kConfigurationSection, "test_key_area_y", FlagList(config.test_key_area_y));
    // Every row below the Y count is set, including undisplayed ones, which get the empty value
    // from BuildSampleRow.
    for (size_t y = 0; y < YCount(config); ++y) {
        writer.Set(kContextSection, RowKey(y),
                   BuildSampleRow(config, values, static_cast<uint8_t>(y)));
    }
    writer.Set(kConfigurationSection, "VAaverage", FormatDecimal(record.VAaverage));
    writer.Set(kConfigurationSection, "VAmax", FormatDecimal(record.VAmax));
    writer.Set(kConfigurationSection, "VAmin", FormatDecimal(record.VAmin));
    writer.Set(kConfigurationSection, "KEYaverage", FormatDecimal(record.KEYaverage));
    writer.Set(kConfigurationSection, "KEYmax", FormatDecimal(record.KEYmax));
    writer.Set(kConfigurationSection, "KEYmin", FormatDecimal(record.KEYmin));
    // A single save, so a refused key or a failed write leaves the old file whole.
    return writer.Save(file);
}

SampleFileResult WriteSampleFile(const SampleFolders& folders, const TestConfig& config,
                                 const SampleNodeMatrix& values, SampleSource source,
                                 SampleRecord& record, const SampleClock& clock) {
    // wide starts zeroed, and each 52-value column of 16-bit nodes is widened into it before the
    // shared writer runs.
    SampleMatrix wide{};
    for (size_t x = 0; x < kSampleXChannels; ++x) {
        std::copy(values[x].begin(), values[x].end(), wide[x].begin());
    }
    return WriteSampleFile(folders, config, wide, source, record, clock);
}

std::vector<int32_t> ParseSampleRow(std::string_view text, uint8_t xCount) {
    // Leading white space needs no stripping: the conversion skips it.
    text = text.substr(0, std::min(text.size(), kRowBuffer));
    std::vector<int32_t> entries;
    entries.reserve(xCount);
    // After the first missing comma, text stops changing, so that entry and every later one are 0.
    // For example, "5,7" with xCount 3 gives 5, 0, 0. The last entry also needs its comma, which
    // the writer always adds.
    for (size_t x = 0; x < xCount; ++x) {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos) {
            entries.push_back(0);
            continue;
        }
        entries.push_back(HoldTo32(ParseLeadingInteger(text.substr(0, comma))));
        text.remove_prefix(comma + 1);
    }
    return entries;
}

std::array<int32_t, kSampleXChannels> ParseSampleRowNodes(std::string_view text,
                                                          const TestConfig& config) {
    // channels maps the entry index to the X channel. For example, display_area_x {1, 0, 1, 1}
    // with a count of 4 gives {0, 2, 3}, so channel 1 stays 0.
    std::array<size_t, kSampleXChannels> channels{};
    size_t count = 0;
    for (size_t x = 0; x < XCount(config); ++x) {
        if (config.display_area_x[x] != 0) {
            channels[count++] = x;
        }
    }
    const std::vector<int32_t> entries = ParseSampleRow(text, static_cast<uint8_t>(count));
    std::array<int32_t, kSampleXChannels> nodes{};
    for (size_t n = 0; n < count; ++n) {
        nodes[channels[n]] = entries[n];
    }
    return nodes;
}

SampleFileResult AverageSampleFiles(const SampleFolders& folders, const TestConfig& config,
                                    const std::vector<std::string>& paths, SampleMatrix& average,
                                    SampleRecord& record, const SampleClock& clock) {
    // Zeroed first, so every failure below leaves the average at all zeros.
    average = SampleMatrix{};
    if (paths.empty()) {
        return {false, "没有选中样本"};
    }
    // A sample that cannot be read, or lacks rows, would count as zeros and drag the average
    // down.
    std::vector<std::string> texts;
    // Every file is read and checked before anything is summed, so one bad file among many writes
    // nothing.
    for (const std::string& path : paths) {
        WholeFileResult read = ReadSampleText(path);
        if (!read.ok()) {
            return ReadFailure(path, read);
        }
        SampleFileResult checked = CheckSampleText(read.text, path, config);
        if (!checked.ok) {
            return checked;
        }
        texts.push_back(std::move(read.text));
    }
    // The sums are kept in 64 bits, so adding many checked node values up to 65535 cannot
    // overflow.
    std::array<std::array<int64_t, kSampleYChannels>, kSampleXChannels> sum{};
    for (const std::string& text : texts) {
        for (size_t y = 0; y < YCount(config); ++y) {
            const auto nodes = ParseSampleRowNodes(ReadRow(text, y), config);
            for (size_t x = 0; x < XCount(config); ++x) {
                if (Displayed(config, x, y) && Measured(Classify(config, x, y))) {
                    sum[x][y] += nodes[x];
                }
            }
        }
    }
    // Every path contributed to each sum, so each path counts in the divisor. The quotient
    // truncates; for example, 10 and 11 give 21 / 2 = 10.
    const auto k = static_cast<int64_t>(paths.size());
    for (size_t x = 0; x < XCount(config); ++x) {
        for (size_t y = 0; y < YCount(config); ++y) {
            if (Displayed(config, x, y) && Measured(Classify(config, x, y))) {
                average[x][y] = static_cast<int32_t>(sum[x][y] / k);
            }
        }
    }
    // The average becomes a new sample, which also replaces record.
    return WriteSampleFile(folders, config, average, SampleSource::AverageSample, record, clock);
}

SampleFileResult ReadSampleHeader(const std::string& path, SampleRecord& record) {
    // path and Source are set before the read, so a failed read or section check still leaves them
    // in record.
    record = SampleRecord{};
    record.path = path;
    record.Source = SampleSource::SampleFile;
    const WholeFileResult read = ReadSampleText(path);
    if (!read.ok()) {
        return ReadFailure(path, read);
    }
    SampleFileResult checked = CheckSampleSections(read.text, path);
    if (!checked.ok) {
        return checked;
    }
    const std::filesystem::path file = PathFromUtf8(path);
    // The header keys are read again from the file by path, not from read.text; a missing key
    // gives "" or 0.
    record.Time = ReadProfileString(file, kConfigurationSection, "Time", "");
    auto number = [&](std::string_view key) {
        return ReadProfileInt(file, kConfigurationSection, key, 0);
    };
    record.VAaverage = number("VAaverage");
    record.VAmax = number("VAmax");
    record.VAmin = number("VAmin");
    record.KEYaverage = number("KEYaverage");
    record.KEYmax = number("KEYmax");
    record.KEYmin = number("KEYmin");
    return {};
}

NodeLimits DeriveNodeLimits(int32_t value, const TestStandard& standard) {
    // The arithmetic is done in 64 bits so that sums and products never overflow before clamping.
    // In absolute mode, v 5 with negative 10 gives a low limit of -5, which stands. In percentage
    // mode, v 1000 with 10 and 20 gives 900 and 1200, and v 7 with negative 10 gives 630 / 100 =
    // 6. A relative deviation above 100 makes the low limit negative.
    const int64_t v = value;
    switch (standard.DeviationMethod) {
        case 0:
            return {HoldTo32(v - standard.AbsoluteDeviationNegative),
                    HoldTo32(v + standard.AbsoluteDeviationPositive)};
        case 1:
            return {HoldTo32(v * (100 - int64_t{standard.RelativeDeviationNegative}) / 100),
                    HoldTo32(v * (100 + int64_t{standard.RelativeDeviationPositive}) / 100)};
        default:
            return {};
    }
}

SampleFileResult DeriveSampleLimits(const std::string& path, const TestConfig& config,
                                    const TestStandard& standard, SampleMatrix& low,
                                    SampleMatrix& high) {
    // Both matrices are zeroed first, so every failure leaves them at all zeros.
    low = SampleMatrix{};
    high = SampleMatrix{};
    const WholeFileResult read = ReadSampleText(path);
    if (!read.ok()) {
        return ReadFailure(path, read);
    }
    // A partial sample would put limits of 0 around the nodes it lacks.
    SampleFileResult checked = CheckSampleText(read.text, path, config);
    if (!checked.ok) {
        return checked;
    }
    for (size_t y = 0; y < YCount(config); ++y) {
        const auto nodes = ParseSampleRowNodes(ReadRow(read.text, y), config);
        for (size_t x = 0; x < XCount(config); ++x) {
            // Only displayed visible-area and key nodes get limits; every other node keeps 0 and
            // 0.
            if (Displayed(config, x, y) && Measured(Classify(config, x, y))) {
                const NodeLimits limits = DeriveNodeLimits(nodes[x], standard);
                low[x][y] = limits.low;
                high[x][y] = limits.high;
            }
        }
    }
    return {};
}

SampleFileResult WriteSampleLimitFiles(const std::filesystem::path& folder, const SampleMatrix& low,
                                       const SampleMatrix& high) {
    // The Low file is saved before the High file is built, so if High fails to save, Low already
    // holds the new limits.
    for (const auto& [name, limits] :
         {std::pair{"SampleRawDataLow.ini", &low}, std::pair{"SampleRawDataHigh.ini", &high}}) {
        const std::filesystem::path file = folder / name;
        // Other keys already in the file are kept. A file whose state cannot be read fails before
        // anything is written.
        std::optional<std::string> start = ExistingText(file);
        if (!start) {
            return {false, WriteFailure(file)};
        }
        KeyedText writer(std::move(*start));
        // Every grid row and column is written, whatever the counts and display areas, so each row
        // holds 32 entries.
        for (size_t y = 0; y < kSampleYChannels; ++y) {
            std::string row;
            for (size_t x = 0; x < kSampleXChannels; ++x) {
                row += FormatSampleEntry((*limits)[x][y]);
            }
            writer.Set(kContextSection, RowKey(y), row);
        }
        SampleFileResult result = writer.Save(file);
        if (!result.ok) {
            return result;
        }
    }
    return {};
}
