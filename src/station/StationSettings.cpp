/*
 * Keeps the station's counters and sample-list capacity in an INI-style profile file between runs.
 * Counters are read and written as two keys of the statistics section, and the capacity key is
 * written only when it is missing.
 */
#include "station/StationSettings.h"

#include <string_view>

#include "base/Format.h"
#include "base/IniProfile.h"

namespace {

constexpr std::string_view kStatistics = "Statistics";
constexpr std::string_view kSamples = "SampleInformation";
// Read back when a key is absent, so a missing count can be told apart from a saved zero.
constexpr int32_t kMissing = -1;

}  // namespace

std::optional<TestCounters> ReadSavedCounters(const std::filesystem::path& file) {
    const int32_t ok = ReadProfileInt(file, kStatistics, "OKCount", kMissing);
    const int32_t ng = ReadProfileInt(file, kStatistics, "NGCount", kMissing);
    // A missing key or a negative count gives nullopt rather than counters built from partial
    // data.
    if (ok < 0 || ng < 0) {
        return std::nullopt;
    }
    return CountersOf(ok, ng);
}

bool SaveCounters(const std::filesystem::path& file, const TestCounters& counters) {
    // The NG count is written only if the OK count was written; the first failure returns false at
    // once.
    return WriteProfileString(file, kStatistics, "OKCount", FormatDecimal(counters.okCount)) &&
           WriteProfileString(file, kStatistics, "NGCount", FormatDecimal(counters.ngCount));
}

bool EnsureSampleListCapacity(const std::filesystem::path& file) {
    const std::optional<std::string> text = ReadProfileText(file);
    // An unreadable or missing file falls through to the write, which can create the file with the
    // default capacity.
    if (text && FindProfileValue(*text, kSamples, "NumberOfSamplesListMAX")) {
        return true;
    }
    return WriteProfileString(file, kSamples, "NumberOfSamplesListMAX",
                              FormatDecimal(kDefaultSampleListCapacity));
}
