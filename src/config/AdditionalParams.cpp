/*
 * Reads and writes the settings file under the working folder's Config folder. Criterion goes
 * through the single-key profile functions in both directions. The organiser's keys are read one
 * by one after a whole-file probe. They are written by editing the file's text in memory and
 * saving it once. The three section constants keep the spelling of reads and writes the same.
 */
#include "config/AdditionalParams.h"

#include <optional>
#include <string_view>
#include <system_error>

#include "base/Format.h"
#include "base/IniProfile.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"

namespace {

constexpr std::string_view kBasic = "BasicParameters";
constexpr std::string_view kStandards = "TestStandards";
constexpr std::string_view kSamples = "SampleInformation";

// Formats the value in decimal and writes that one key straight to the file; the result is the
// profile write's own.
bool WriteNumber(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 int64_t value) {
    return WriteProfileString(file, section, key, FormatDecimal(value));
}

}  // namespace

std::filesystem::path AdditionalParamsPath(const std::filesystem::path& workingFolder) {
    return workingFolder / "Config" / "AdditionalPara1.ini";
}

// A missing file or key reads as 0, the struct's default.
int32_t ReadCriterion(const std::filesystem::path& file) {
    return ReadProfileInt(file, kBasic, "Criterion", 0);
}

bool WriteCriterion(const std::filesystem::path& file, int32_t criterion) {
    return WriteNumber(file, kBasic, "Criterion", criterion);
}

bool ReadOrganiserParams(const std::filesystem::path& file, AdditionalParams& params,
                         Prompter& prompter) {
    // The probe's text is not used: it only decides whether the file can be opened at all, and the
    // keys are then read from the file by the profile functions; on failure params is left
    // untouched.
    const WholeFileResult read = ReadWholeFile(file, kIniFileLimit);
    if (!read.ok()) {
        prompter.ShowMessage(
            "打开文件 \"" + Utf8FromPath(file) + " \"失败！" + FileProblemNote(read), "",
            MessageButtons::Ok, MessageIcon::None);
        return false;
    }
    params.BasicParametersFullDirectory =
        ReadProfileString(file, kBasic, "BasicParametersFullDirectory", "");
    params.DeviationMethod = ReadProfileInt(file, kStandards, "DeviationMethod", 0);
    // The casts narrow what the file holds: a negative number wraps to a large unsigned value, and
    // a relative deviation keeps its low 8 bits, so 300 reads as 44.
    params.AbsoluteDeviationNegative =
        static_cast<uint32_t>(ReadProfileInt(file, kStandards, "AbsoluteDeviationNegative", 0));
    params.AbsoluteDeviationPositive =
        static_cast<uint32_t>(ReadProfileInt(file, kStandards, "AbsoluteDeviationPositive", 0));
    params.RelativeDeviationNegative =
        static_cast<uint8_t>(ReadProfileInt(file, kStandards, "RelativeDeviationNegative", 0));
    params.RelativeDeviationPositive =
        static_cast<uint8_t>(ReadProfileInt(file, kStandards, "RelativeDeviationPositive", 0));
    // Read here although the writer below never sets this key.
    params.NumberOfSamplesListMAX = ReadProfileInt(file, kSamples, "NumberOfSamplesListMAX", 0);
    params.NumberOfSamplesListed = ReadProfileInt(file, kSamples, "NumberOfSamplesListed", 0);
    return true;
}

bool WriteOrganiserParams(const std::filesystem::path& file, const AdditionalParams& params,
                          const std::string& configFilePath) {
    std::error_code error;
    std::string text;
    // A missing file starts from empty text, so the save creates it; an error while deciding
    // existence returns false before anything is written.
    if (std::filesystem::exists(file, error)) {
        // An existing file that cannot be read returns false and is left as it was.
        std::optional<std::string> old = ReadProfileText(file);
        if (!old) {
            return false;
        }
        text = std::move(*old);
    } else if (error) {
        return false;
    }
    // All keys go in one save: a failure part-way must not leave some of them new.
    bool ok = true;
    // A refused key leaves text as it was and clears ok, but the keys after it are still applied.
    auto set = [&](std::string_view section, std::string_view key, std::string_view value) {
        std::optional<std::string> updated = SetProfileValue(text, section, key, value);
        if (updated) {
            text = std::move(*updated);
        }
        ok &= updated.has_value();
    };
    set(kBasic, "BasicParametersFullDirectory", configFilePath);
    set(kStandards, "DeviationMethod", FormatDecimal(params.DeviationMethod));
    set(kStandards, "AbsoluteDeviationNegative", FormatDecimal(params.AbsoluteDeviationNegative));
    set(kStandards, "AbsoluteDeviationPositive", FormatDecimal(params.AbsoluteDeviationPositive));
    set(kStandards, "RelativeDeviationNegative", FormatDecimal(params.RelativeDeviationNegative));
    set(kStandards, "RelativeDeviationPositive", FormatDecimal(params.RelativeDeviationPositive));
    set(kSamples, "NumberOfSamplesListed", FormatDecimal(params.NumberOfSamplesListed));
    // SaveWholeFile runs first, so the file is saved even when a key was refused; the result is
    // false if either the save or any key failed.
    return SaveWholeFile(file, text).ok() && ok;
}
