/*
 * Ties the judging a station uses to the judging an engineer accepted. It does this by recording
 * SHA-256 digests of each input and checking them again at start-up. CaptureJudging digests the
 * configuration record and derived limits from memory, and the sample and limit files from disk.
 * FormatJudgingState turns that state into INI text, which serves both as the saved file body and
 * as the hash inside the signed approval statement. MakeApproval numbers approvals from the
 * LastApproval file and saves that number before signing. ReadJudgingState refuses any file that
 * is not whole, RestoreJudging reloads every input and rechecks every digest, and
 * JudgingDifference names the first input that changed.
 */
#include "judging/JudgingState.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include "base/Format.h"
#include "base/IniProfile.h"
#include "base/Sha256.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "provenance/ApprovalStatement.h"

namespace {

// Both writing and reading use this section name, so a file written under another section name
// reads as missing keys and is refused as damaged.
constexpr std::string_view kSection = "JudgingState";
// Its own text is a few hundred bytes; paths make up the rest.
constexpr size_t kStateFileLimit = 16 * 1024;

// CaptureJudging and RestoreJudging both take the limit files from here, so the saved digests and
// the rechecked ones always cover the same two files.
std::filesystem::path LimitFile(const std::filesystem::path& configFolder, bool high) {
    return configFolder / (high ? "SampleRawDataHigh.ini" : "SampleRawDataLow.ini");
}

// Approval numbers stay within what an approval statement carries (15 digits).
constexpr int64_t kMaxApprovalNumber = 999'999'999'999'999;

// A decimal number without sign or padding, within 0..max.
std::optional<int64_t> ParseBounded(std::string_view text, int64_t max) {
    // Refuses an empty string, more than 15 characters, a sign and leading zeros: "007" and "-1"
    // are refused, while "0" and "42" pass. The 15-digit cap keeps every accepted value within
    // int64_t.
    if (text.empty() || text.size() > 15 || text.front() < '0' || text.front() > '9' ||
        (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters that from_chars stops at, so "12a" fails instead
    // of reading as 12. With max 1, "2" is refused.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

// The digest of a file's bytes, read within limit; empty with why in problem.
std::string DigestOf(const std::filesystem::path& file, size_t limit, std::string_view what,
                     std::string& problem) {
    // On failure the digest is empty and problem names the file, so callers must test problem
    // rather than the returned digest.
    const WholeFileResult read = ReadWholeFile(file, limit);
    if (!read.ok()) {
        problem = std::string(what) + "无法读取：" + Utf8FromPath(file) + FileProblemNote(read);
        return {};
    }
    return Sha256Hex(read.text);
}

// Each flag becomes one character offset from '0', and each array ends with ';', so {1,0,1} gives
// "101;". The separator keeps neighbouring arrays from running together.
template <typename Flags>
void AppendFlags(std::string& bytes, const Flags& flags) {
    for (const auto flag : flags) {
        bytes += static_cast<char>('0' + flag);
    }
    bytes += ';';
}

}  // namespace

// Serialises the record in a fixed order and hashes it. Changing that order or a separator changes
// every digest, and states saved before the change would no longer match.
std::string ConfigDigest(const TestConfig& c) {
    std::string bytes;
    for (const int value : {int(c.x_channel_valid), int(c.y_channel_valid), int(c.rawdata_va_min),
                            int(c.rawdata_va_max), int(c.rawdata_key_min), int(c.rawdata_key_max),
                            int(c.test_key_number_x), int(c.test_key_number_y)}) {
        // The separator keeps the numbers distinct: 1 then 23 gives "1;23;", while 12 then 3 gives
        // "12;3;".
        bytes += std::to_string(value) + ';';
    }
    for (const auto* flags : {&c.display_area_x, &c.display_area_y, &c.test_va_area_x,
                              &c.test_va_area_y, &c.test_key_area_x, &c.test_key_area_y}) {
        AppendFlags(bytes, *flags);
    }
    // Each row of the multikey matrix gets its own closing ';'.
    for (const auto& row : c.multikey_matrix) {
        AppendFlags(bytes, row);
    }
    return Sha256Hex(bytes);
}

// Each limit is followed by ',' and each matrix is closed by ';', with low before high. Swapped
// low and high matrices therefore produce a different digest.
std::string LimitsDigest(const SampleMatrix& low, const SampleMatrix& high) {
    std::string bytes;
    for (const SampleMatrix* matrix : {&low, &high}) {
        for (const auto& column : *matrix) {
            for (const int32_t limit : column) {
                bytes += std::to_string(limit) + ',';
            }
        }
        bytes += ';';
    }
    return Sha256Hex(bytes);
}

std::filesystem::path JudgingStatePath(const std::filesystem::path& workingFolder) {
    return workingFolder / "Config" / "JudgingState.ini";
}

// The text is hashed into ApprovalText, so any change to key names, key order or CRLF line ends
// invalidates every saved signature. Criterion 0 writes three keys. Criterion 1 adds SampleFile,
// and with a sample in use nine more keys. ReadJudgingState asks for keys under the same
// conditions.
std::string FormatJudgingState(const JudgingState& state) {
    std::string text = "[" + std::string(kSection) + "]\r\n";
    const auto line = [&text](std::string_view key, const std::string& value) {
        text += std::string(key) + "=" + value + "\r\n";
    };
    line("Criterion", std::to_string(state.criterion));
    line("ConfigFile", state.configPath);
    line("ConfigSha256", state.configSha256);
    // For criterion 1, SampleFile is written even when empty; the reader accepts it empty and
    // takes that to mean no sample is in use yet.
    if (state.criterion == 1) {
        line("SampleFile", state.samplePath);
    }
    if (state.criterion == 1 && !state.samplePath.empty()) {
        line("SampleSha256", state.sampleSha256);
        line("DeviationMethod", std::to_string(state.standard.DeviationMethod));
        line("AbsoluteDeviationNegative", std::to_string(state.standard.AbsoluteDeviationNegative));
        line("AbsoluteDeviationPositive", std::to_string(state.standard.AbsoluteDeviationPositive));
        line("RelativeDeviationNegative", std::to_string(state.standard.RelativeDeviationNegative));
        line("RelativeDeviationPositive", std::to_string(state.standard.RelativeDeviationPositive));
        line("LimitsSha256", state.limitsSha256);
        line("LimitLowSha256", state.limitLowSha256);
        line("LimitHighSha256", state.limitHighSha256);
    }
    return text;
}

// Uses gmtime so that stations in different time zones write comparable times. The 19-character
// result fits the 32-byte buffer, and a failed conversion yields a fixed all-zero time instead of
// an empty string.
std::string ApprovalTimeNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm* utc = std::gmtime(&now);
    char text[32] = {};
    if (!utc || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", utc) == 0) {
        return "0000-00-00 00:00:00";
    }
    return text;
}

// The statement carries only the SHA-256 of the state's text. The signature still covers every key
// that FormatJudgingState writes, though EngineerKey and Signature are not among them.
std::string ApprovalText(const JudgingState& state, const JudgingApproval& approval) {
    return FormatApprovalStatement({approval.station, approval.number, approval.engineer,
                                    approval.time, Sha256Hex(FormatJudgingState(state))});
}

std::filesystem::path LastApprovalPath(const std::filesystem::path& workingFolder) {
    return workingFolder / "Config" / "LastApproval";
}

// A file that exists() reports absent without error reads as number 0 and ok. If exists() itself
// fails, the read is still attempted, and its failure is reported as a problem.
LastApprovalRead ReadLastApproval(const std::filesystem::path& file) {
    LastApprovalRead result;
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) {
        result.ok = true;
        return result;
    }
    // The largest valid content is 15 digits and a newline, so 64 bytes is ample.
    const WholeFileResult read = ReadWholeFile(file, 64);
    if (!read.ok()) {
        result.problem = "批准序号文件无法读取：" + Utf8FromPath(file) + FileProblemNote(read);
        return result;
    }
    // Only digits followed by exactly one '\n' are accepted: "7\n" passes, while "7" and "7\r\n"
    // are refused.
    const std::string_view text = read.text;
    const std::optional<int64_t> number =
        text.ends_with('\n') ? ParseBounded(text.substr(0, text.size() - 1), kMaxApprovalNumber)
                             : std::nullopt;
    // SaveLastApproval is only given numbers from 1 up, so "0\n" is treated as damage rather than
    // as no approval yet.
    if (!number || *number == 0) {
        result.problem = "批准序号文件损坏：" + Utf8FromPath(file) + "，不能批准或接受批准";
        return result;
    }
    result.ok = true;
    result.number = *number;
    return result;
}

std::string SaveLastApproval(const std::filesystem::path& file, int64_t number) {
    // Writes the number with one trailing newline, the only form ReadLastApproval accepts.
    const WholeFileResult saved = SaveWholeFile(file, std::to_string(number) + "\n");
    if (!saved.ok()) {
        return "批准序号无法保存：" + Utf8FromPath(file) + "（" + saved.reason + "）";
    }
    return {};
}

NewApproval MakeApproval(const std::filesystem::path& workingFolder, const JudgingState& state,
                         const std::string& station, const std::string& engineer,
                         const std::string& engineerKey,
                         const std::function<std::string(std::string_view)>& sign) {
    NewApproval result;
    if (station.empty()) {
        result.problem = "本工位没有工位密钥";
        return result;
    }
    const std::filesystem::path file = LastApprovalPath(workingFolder);
    const LastApprovalRead last = ReadLastApproval(file);
    if (!last.ok) {
        result.problem = last.problem;
        return result;
    }
    // Refuses at the cap so the next number still fits the 15 digits that ParseBounded accepts on
    // reading.
    if (last.number >= kMaxApprovalNumber) {
        result.problem = "批准序号已用尽：" + Utf8FromPath(file);
        return result;
    }
    JudgingApproval approval;
    approval.station = station;
    approval.number = last.number + 1;
    approval.engineer = engineer;
    // The time is part of the signed statement, so it is taken before signing and kept unchanged
    // in the approval.
    approval.time = ApprovalTimeNow();
    approval.engineerKey = engineerKey;
    // Saved first: an approval whose number was not kept could be followed by another of the
    // same number.
    if (std::string problem = SaveLastApproval(file, approval.number); !problem.empty()) {
        result.problem = std::move(problem);
        return result;
    }
    // The statement is built from the numbered approval, so the signature covers this station,
    // this number and the time taken above.
    approval.signature = sign(ApprovalText(state, approval));
    result.approval = std::move(approval);
    return result;
}

// Bound() depends only on station. An approval with an engineer but no station is named without a
// number.
std::string ApprovalName(const JudgingApproval& approval) {
    if (approval.engineer.empty()) {
        return "未经批准";
    }
    const std::string who = "（" + approval.engineer + "，" + approval.time + "）";
    return approval.Bound() ? "批准 #" + std::to_string(approval.number) + who : "批准" + who;
}

// Every key reader records only the first missing or malformed key in bad but still returns a
// value, so the read continues. The operator is then told of the first problem found.
JudgingStateRead ReadJudgingState(const std::filesystem::path& file) {
    JudgingStateRead result;
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) {
        result.missing = true;
        result.problem = "没有已确认的判定设置";
        return result;
    }
    const WholeFileResult read = ReadWholeFile(file, kStateFileLimit);
    if (!read.ok()) {
        result.problem = "判定设置文件无法读取：" + Utf8FromPath(file) + FileProblemNote(read);
        return result;
    }
    const std::string& text = read.text;
    std::string bad;
    const auto value = [&](std::string_view key) -> std::string {
        const std::optional<std::string> found = FindProfileValue(text, kSection, key);
        if (!found && bad.empty()) {
            bad = std::string(key);
        }
        return found.value_or(std::string());
    };
    // When the key is missing, value has already set bad. The failed parse of the empty text then
    // leaves that earlier key named.
    const auto number = [&](std::string_view key, int64_t max) -> int64_t {
        const std::string found = value(key);
        const std::optional<int64_t> parsed = ParseBounded(found, max);
        if (!parsed && bad.empty()) {
            bad = std::string(key);
        }
        return parsed.value_or(0);
    };
    const auto digest = [&](std::string_view key) -> std::string {
        std::string found = value(key);
        if (!IsLowerHex(found, 64) && bad.empty()) {
            bad = std::string(key);
        }
        return found;
    };
    // A path as SaveJudgingState writes one: never a line break, which it refuses to write.
    const auto path = [&](std::string_view key, bool mayBeEmpty) -> std::string {
        std::string found = value(key);
        if (((found.empty() && !mayBeEmpty) || found.find_first_of("\r\n") != std::string::npos) &&
            bad.empty()) {
            bad = std::string(key);
        }
        return found;
    };

    JudgingState& state = result.state;
    // With a maximum of 1, any criterion other than 0 or 1 marks the file damaged.
    state.criterion = static_cast<int32_t>(number("Criterion", 1));
    state.configPath = path("ConfigFile", false);
    state.configSha256 = digest("ConfigSha256");
    // Keys are asked for only where FormatJudgingState writes them. A criterion 0 file is
    // therefore complete without sample keys, and keys not asked for are never checked.
    if (state.criterion == 1) {
        state.samplePath = path("SampleFile", true);
    }
    if (state.criterion == 1 && !state.samplePath.empty()) {
        state.sampleSha256 = digest("SampleSha256");
        // Each maximum is its field's type limit, so the narrowing casts never truncate an
        // accepted value.
        state.standard.DeviationMethod = static_cast<int32_t>(number("DeviationMethod", 1));
        state.standard.AbsoluteDeviationNegative =
            static_cast<uint32_t>(number("AbsoluteDeviationNegative", UINT32_MAX));
        state.standard.AbsoluteDeviationPositive =
            static_cast<uint32_t>(number("AbsoluteDeviationPositive", UINT32_MAX));
        state.standard.RelativeDeviationNegative =
            static_cast<uint8_t>(number("RelativeDeviationNegative", UINT8_MAX));
        state.standard.RelativeDeviationPositive =
            static_cast<uint8_t>(number("RelativeDeviationPositive", UINT8_MAX));
        state.limitsSha256 = digest("LimitsSha256");
        state.limitLowSha256 = digest("LimitLowSha256");
        state.limitHighSha256 = digest("LimitHighSha256");
    }
    // The Approval section is optional; without it the approval stays empty and ok may still be
    // set.
    if (HasProfileSection(text, "Approval")) {
        JudgingApproval& approval = result.approval;
        const auto approvalValue = [&](std::string_view key) {
            const std::optional<std::string> found = FindProfileValue(text, "Approval", key);
            if (!found && bad.empty()) {
                bad = std::string(key);
            }
            return found.value_or(std::string());
        };
        // An approval from before approvals named their station has none of these keys; it is
        // read as it stands, for the keeper to say it must be approved again.
        const bool bound = FindProfileValue(text, "Approval", "Station").has_value() ||
                           FindProfileValue(text, "Approval", "Number").has_value() ||
                           FindProfileValue(text, "Approval", "EngineerKey").has_value();
        // Any one of the three keys marks the approval as bound. From then on, all three are
        // required through approvalValue.
        if (bound) {
            approval.station = approvalValue("Station");
            const std::optional<int64_t> number =
                ParseBounded(approvalValue("Number"), kMaxApprovalNumber);
            if (!number && bad.empty()) {
                bad = "Number";
            }
            approval.number = number.value_or(0);
        }
        approval.engineer = approvalValue("Engineer");
        approval.time = approvalValue("Time");
        if (bound) {
            approval.engineerKey = approvalValue("EngineerKey");
        }
        approval.signature = approvalValue("Signature");
        // Bound, it must make the statement the engineer signed, every field well formed.
        if (bad.empty() && (approval.engineer.empty() || !IsLowerHex(approval.signature, 128) ||
                            (bound && (!ParseApprovalStatement(ApprovalText(state, approval)) ||
                                       !IsLowerHex(approval.engineerKey, 64))))) {
            // "Approval" names the whole section when its keys exist but do not form a usable
            // approval. The signature's validity is not verified here.
            bad = "Approval";
        }
    }
    // The key named is the first one found bad, in reading order.
    if (!bad.empty()) {
        result.problem = "判定设置文件损坏（" + bad + "）：" + Utf8FromPath(file);
        return result;
    }
    result.ok = true;
    return result;
}

std::string SaveJudgingState(const std::filesystem::path& file, const JudgingState& state,
                             const JudgingApproval& approval) {
    // A line break in a path would end its INI line and be read back as something else.
    for (const std::string* path : {&state.configPath, &state.samplePath}) {
        // Checks both paths even for criterion 0, where samplePath is empty and passes.
        if (path->find_first_of("\r\n") != std::string::npos) {
            return "判定设置无法保存：路径含换行符";
        }
    }
    std::string text = FormatJudgingState(state);
    // An empty engineer writes no Approval section, which ReadJudgingState reads back as an empty
    // approval.
    if (!approval.engineer.empty()) {
        text += "[Approval]\r\n";
        // Station, Number and EngineerKey are written only when bound, matching the reader's test
        // for whether an approval is bound.
        if (approval.Bound()) {
            text += "Station=" + approval.station +
                    "\r\nNumber=" + std::to_string(approval.number) + "\r\n";
        }
        text += "Engineer=" + approval.engineer + "\r\nTime=" + approval.time + "\r\n";
        if (approval.Bound()) {
            text += "EngineerKey=" + approval.engineerKey + "\r\n";
        }
        text += "Signature=" + approval.signature + "\r\n";
    }
    const WholeFileResult saved = SaveWholeFile(file, text);
    if (!saved.ok()) {
        return "判定设置无法保存：" + Utf8FromPath(file) + "（" + saved.reason + "）";
    }
    return {};
}

JudgingState CaptureJudging(const JudgingInUse& inUse, const std::filesystem::path& configFolder,
                            std::string& problem) {
    // Cleared first because DigestOf only sets problem; the chain below reads it as "no failure
    // yet".
    problem.clear();
    JudgingState state;
    state.criterion = inUse.criterion;
    state.configPath = inUse.configPath;
    state.configSha256 = ConfigDigest(inUse.config);
    // Returns with only the three fields that FormatJudgingState writes for this case. A state
    // read back from file then compares equal.
    if (inUse.criterion != 1 || inUse.samplePath.empty()) {
        return state;
    }
    state.samplePath = inUse.samplePath;
    state.standard = inUse.standard;
    state.limitsSha256 = LimitsDigest(inUse.low, inUse.high);
    state.sampleSha256 =
        DigestOf(PathFromUtf8(inUse.samplePath), kSampleFileLimit, "样本文件", problem);
    // The state stops at the first unreadable file, leaving the later digests empty.
    if (problem.empty()) {
        state.limitLowSha256 =
            DigestOf(LimitFile(configFolder, false), kSampleFileLimit, "样本下限文件", problem);
    }
    if (problem.empty()) {
        state.limitHighSha256 =
            DigestOf(LimitFile(configFolder, true), kSampleFileLimit, "样本上限文件", problem);
    }
    return state;
}

// Fields are compared in order, from criterion down to the limit files, and the first difference
// is reported. When every compared field is equal, a general wording is returned.
std::string JudgingDifference(const JudgingState& approved, const JudgingState& now) {
    if (approved.criterion != now.criterion) {
        return "判定依据不同";
    }
    if (approved.configPath != now.configPath) {
        return "配置文件不同：" + now.configPath;
    }
    if (approved.configSha256 != now.configSha256) {
        return "配置内容已改变：" + now.configPath;
    }
    if (approved.samplePath != now.samplePath) {
        // A sample that was approved but is no longer in use is reported as no sample in use.
        return now.samplePath.empty() ? "未使用样本" : "样本不同：" + now.samplePath;
    }
    if (approved.sampleSha256 != now.sampleSha256) {
        return "样本文件已被修改：" + now.samplePath;
    }
    // The standard and the derived limits share one message, since the limits follow from the
    // standard.
    if (!(approved.standard == now.standard) || approved.limitsSha256 != now.limitsSha256) {
        return "样本偏差设置不同";
    }
    if (approved.limitLowSha256 != now.limitLowSha256) {
        return "样本下限文件已被修改";
    }
    if (approved.limitHighSha256 != now.limitHighSha256) {
        return "样本上限文件已被修改";
    }
    return "判定设置不同";
}

// Each step returns the first problem it finds. The configuration is read, parsed, compared with
// its digest and checked for tested nodes. For criterion 1 with a sample, each file's bytes are
// then compared before the limits are derived and compared.
RestoredJudging RestoreJudging(const JudgingState& state,
                               const std::filesystem::path& configFolder) {
    RestoredJudging result;
    const WholeFileResult config = ReadWholeFile(PathFromUtf8(state.configPath), kConfigFileLimit);
    if (!config.ok()) {
        result.problem = "配置文件无法读取：" + state.configPath + FileProblemNote(config);
        return result;
    }
    std::istringstream in(config.text);
    uint8_t errorLine = 0;
    if (!ReadTestConfigText(in, result.config, errorLine)) {
        result.problem =
            "配置文件错误，位置在第" + std::to_string(errorLine) + "行：" + state.configPath;
        return result;
    }
    if (ConfigDigest(result.config) != state.configSha256) {
        result.problem = "配置文件已被修改：" + state.configPath;
        return result;
    }
    // A configuration matching its digest is still refused when it tests no node.
    if (CheckCoverage(result.config).testedNodes == 0) {
        result.problem = "配置文件内没有任何测试节点：" + state.configPath;
        return result;
    }
    // Criterion 0, or criterion 1 without a sample, succeeds with the configuration alone, and low
    // and high stay zero.
    if (state.criterion != 1 || state.samplePath.empty()) {
        result.ok = true;
        return result;
    }
    // The digests are held by reference into state, so this table is valid only while state is.
    const struct {
        std::filesystem::path file;
        const std::string& digest;
        const char* what;
    } files[] = {
        {PathFromUtf8(state.samplePath), state.sampleSha256, "样本文件"},
        {LimitFile(configFolder, false), state.limitLowSha256, "样本下限文件"},
        {LimitFile(configFolder, true), state.limitHighSha256, "样本上限文件"},
    };
    // An unreadable file and a changed file get different messages; both stop the restore.
    for (const auto& [file, digest, what] : files) {
        std::string problem;
        const std::string now = DigestOf(file, kSampleFileLimit, what, problem);
        if (!problem.empty()) {
            result.problem = problem;
            return result;
        }
        if (now != digest) {
            result.problem = std::string(what) + "已被修改：" + Utf8FromPath(file);
            return result;
        }
    }
    // The limits are derived again from the sample with the restored configuration and the saved
    // standard.
    const SampleFileResult derived = DeriveSampleLimits(state.samplePath, result.config,
                                                        state.standard, result.low, result.high);
    if (!derived.ok) {
        result.problem = derived.message;
        return result;
    }
    // The sample and limit files already matched, so a mismatch here means the same inputs now
    // derive different limits.
    if (LimitsDigest(result.low, result.high) != state.limitsSha256) {
        result.problem = "样本上下限与确认时不符：" + state.samplePath;
        return result;
    }
    result.ok = true;
    return result;
}
