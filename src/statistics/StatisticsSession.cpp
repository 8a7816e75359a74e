/*
 * Turns a chosen period and configuration into the record filters the store answers, and keeps
 * what the statistics window shows. SetPeriod and SetConfigName only store choices; Refresh clears
 * every result, then reads the shift start when needed, the figures, the failure map of the picked
 * cause, the configuration names, the newest NG tests, the chain check and the area distributions,
 * in that order, stopping at the first failure. PickCause later re-reads only the map. The free
 * helpers convert between local calendar days and the UTC record times that filters compare.
 */
#include "statistics/StatisticsSession.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/CalendarTime.h"
#include "base/Format.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "records/RecordReport.h"

namespace {

// Zero-padded, so comparing the texts orders the days: "2026-12-01" sorts before "2026-12-13".
std::string DateText(LocalDate day) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

// Local midnight of day as seconds since the epoch; mktime carries a day past a month's end.
std::time_t LocalMidnight(LocalDate day) {
    std::tm local{};
    local.tm_year = day.year - 1900;
    local.tm_mon = day.month - 1;
    local.tm_mday = day.day;
    // -1 lets mktime work out whether daylight saving is in force at that midnight.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

}  // namespace

LocalDate LocalToday() {
    const std::tm local = LocalCalendar(std::time(nullptr));
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The local midnight is converted to UTC fields: in a UTC+8 zone, 2026-12-13 gives
// "2026-12-12T16:00:00.000Z".
std::string LocalDayStartUtc(LocalDate day) {
    const std::time_t midnight = LocalMidnight(day);
    const std::tm utc = UtcCalendar(midnight);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

std::string LocalTimeText(const std::string& utc) {
    std::tm parsed{};
    // A full time fills all five fields; an hour key such as "2026-12-13T01" fills four, and only
    // counts when it is exactly 13 characters.
    const int read = std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d", &parsed.tm_year,
                                 &parsed.tm_mon, &parsed.tm_mday, &parsed.tm_hour, &parsed.tm_min);
    const bool hourOnly = read == 4 && utc.size() == 13;
    // Any other text is shown unchanged rather than misread.
    if (read != 5 && !hourOnly) {
        return utc;
    }
    // Moves the parsed fields to the tm convention (years from 1900, months from 0) before
    // converting UTC to local.
    parsed.tm_year -= 1900;
    parsed.tm_mon -= 1;
    const std::tm local = LocalCalendar(FromUtcCalendar(parsed));
    char text[40];
    std::strftime(text, sizeof text, hourOnly ? "%m-%d %H:00" : "%Y-%m-%d %H:%M", &local);
    return text;
}

std::vector<std::string> CycleBinLabels(const RecordStatistics& statistics) {
    std::vector<std::string> labels;
    // Starts at two decimals and adds one while neighbouring labels are equal. With a minimum of
    // 1.000 and bins of 0.004 s, both labels read 1.00 at two decimals, so three are tried and
    // give 1.000 and 1.004. If six still repeat, the six-decimal labels are returned.
    for (int decimals = 2; decimals <= 6; ++decimals) {
        labels.clear();
        for (size_t i = 0; i < statistics.cycleHistogram.size(); ++i) {
            labels.push_back(FormatFixed(
                statistics.cycleMin + statistics.cycleBinSeconds * static_cast<double>(i),
                decimals));
        }
        if (std::adjacent_find(labels.begin(), labels.end()) == labels.end()) {
            break;
        }
    }
    return labels;
}

std::optional<TestConfig> ConfigFolderLimits(const std::string& workingFolder,
                                             const std::string& liveConfigPath,
                                             const std::string& name) {
    // Names with a separator or a dot name are refused, so the path cannot leave the Config
    // folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
        name == "..") {
        return std::nullopt;
    }
    const std::filesystem::path live = PathFromUtf8(liveConfigPath);
    // When the live file's name matches, that file is read, so the configuration in use takes
    // precedence over a same-named file in Config.
    const std::filesystem::path file =
        !liveConfigPath.empty() && Utf8FromPath(live.filename()) == name
            ? live
            : PathFromUtf8(workingFolder) / "Config" / PathFromUtf8(name);
    TestConfig config;
    // Any text returned by the reader is taken as a failure.
    if (!ReadTestConfigFile(Utf8FromPath(file), config).empty()) {
        return std::nullopt;
    }
    return config;
}

StatisticsSession::StatisticsSession(RecordStore& store, std::string station,
                                     std::string liveConfig, LimitsLoader limits)
    : store_(store),
      station_(std::move(station)),
      liveConfig_(std::move(liveConfig)),
      limits_(std::move(limits)) {}

void StatisticsSession::SetPeriod(StatisticsPeriod period, LocalDate from, LocalDate to) {
    period_ = period;
    from_ = from;
    to_ = to;
    // Only whole days use from and to; a reversed range is swapped, so choosing 13th to 1st reads
    // 1st to 13th.
    if (period_ == StatisticsPeriod::Days && DateText(to_) < DateText(from_)) {
        std::swap(from_, to_);
    }
}

void StatisticsSession::SetConfigName(std::string name) {
    configName_ = std::move(name);
}

RecordFilter StatisticsSession::Filter() const {
    RecordFilter filter;
    filter.configName = configName_;
    // Only the shift narrows to this station; today and whole days cover the records of every
    // station.
    switch (period_) {
        case StatisticsPeriod::Shift:
            filter.station = station_;
            filter.since = shiftStartedUtc_;
            break;
        case StatisticsPeriod::Today:
            filter.since = LocalDayStartUtc(LocalToday());
            break;
        case StatisticsPeriod::Days:
            filter.since = LocalDayStartUtc(from_);
            // The end is the midnight after to_; a day past the month's end is carried by mktime,
            // so 2026-12-31 ends at 2027-01-01 00:00 local.
            filter.until = LocalDayStartUtc({to_.year, to_.month, to_.day + 1});
            break;
    }
    return filter;
}

std::string StatisticsSession::PeriodText() const {
    switch (period_) {
        case StatisticsPeriod::Shift:
            // Before a Refresh has read the shift, its start is unknown and empty.
            return shiftStartedUtc_.empty()
                       ? "本班次"
                       : "本班次（自 " + LocalTimeText(shiftStartedUtc_) + "）";
        case StatisticsPeriod::Today:
            return "今天";
        case StatisticsPeriod::Days:
            return DateText(from_) + " 至 " + DateText(to_);
    }
    return {};
}

StoreStatus StatisticsSession::Refresh() {
    // Everything is cleared first, so a failed read never leaves the previous period's figures on
    // show.
    statistics_ = {};
    map_ = {};
    causes_.clear();
    configNames_.clear();
    ngRecords_.clear();
    areas_.reset();
    chains_ = {};
    // Settled before any read, so AreasConfig names the configuration even when the areas come out
    // empty.
    areasConfig_ = configName_.empty() ? liveConfig_ : configName_;
    StoreStatus status = StoreStatus::Ok();
    const auto fail = [this](StoreStatus failed) {
        statistics_ = {};
        map_ = {};
        causes_.clear();
        ngRecords_.clear();
        return failed;
    };
    // The shift filter needs the shift's start, so it is read before Filter is built.
    if (period_ == StatisticsPeriod::Shift) {
        ShiftCounters shift;
        if (status = store_.CurrentShift(station_, shift); !status.ok) {
            return fail(status);
        }
        shiftStartedUtc_ = shift.shiftStartedUtc;
    }
    const RecordFilter filter = Filter();
    if (status = store_.Statistics(filter, statistics_); !status.ok) {
        return fail(status);
    }
    causes_ = NgCauses(statistics_);
    // The picked cause survives only if this period still has it; otherwise the map widens to
    // every failure.
    const bool stillThere = std::any_of(causes_.begin(), causes_.end(), [this](const auto& cause) {
        return cause.first == cause_;
    });
    if (!stillThere) {
        cause_.clear();
    }
    // With no cause, the aggregate's own failure map is used without another query.
    if (cause_.empty()) {
        map_ = statistics_.failureMap;
    } else if (status = store_.MapFailures(filter, cause_, map_); !status.ok) {
        return fail(status);
    }
    if (status = store_.ConfigNames(filter, configNames_); !status.ok) {
        return fail(status);
    }
    RecordFilter ng = filter;
    ng.verdict = Verdict::Ng;
    ng.newest = kListedNg;
    if (status = store_.Query(ng, ngRecords_); !status.ok) {
        return fail(status);
    }
    // Reversed so the list runs newest first, as NgRecords gives it.
    std::reverse(ngRecords_.begin(), ngRecords_.end());
    if (status = VerifyStoredChains(store_, filter, chains_, true); !status.ok) {
        return fail(status);
    }
    // With no configuration or no loader, the areas stay empty and the refresh still succeeds.
    if (areasConfig_.empty() || !limits_) {
        return status;
    }
    const std::optional<TestConfig> config = limits_(areasConfig_);
    // Limits that cannot be read leave the areas empty; this is not a failure.
    if (!config) {
        return status;
    }
    // The areas take at most kAreaTests (2000) of the newest tests of areasConfig_ alone.
    RecordFilter areaFilter = filter;
    areaFilter.configName = areasConfig_;
    std::vector<NodeValueMatrix> tests;
    if (status = store_.NewestNodes(areaFilter, kAreaTests, tests); !status.ok) {
        return fail(status);
    }
    areas_ = DistributeAreas(tests, *config);
    return status;
}

StoreStatus StatisticsSession::PickCause(const std::string& cause) {
    // Picking the picked cause again clears it, so a second click on the same bar widens the map.
    cause_ = cause == cause_ ? std::string() : cause;
    if (cause_.empty()) {
        map_ = statistics_.failureMap;
        return StoreStatus::Ok();
    }
    // On failure the map is emptied but the cause stays picked.
    const StoreStatus status = store_.MapFailures(Filter(), cause_, map_);
    if (!status.ok) {
        map_ = {};
    }
    return status;
}

std::string StatisticsSession::ReportHtml(const std::string& source,
                                          const std::string& generatedUtc) const {
    // The areas go in as a pointer, null when none were read.
    return RecordReportHtml(statistics_, Filter(), source, generatedUtc, chains_,
                            areas_ ? &*areas_ : nullptr);
}

std::string StatisticsSession::ChainsText() const {
    return ChainReportText(chains_);
}

bool StatisticsSession::ExportReport(const std::string& folder, const std::string& source,
                                     std::string& message) const {
    const std::filesystem::path directory = PathFromUtf8(folder);
    const std::filesystem::path file = directory / "report.html";
    std::error_code error;
    // An existing folder is no error; create_directories only makes the missing ones.
    std::filesystem::create_directories(directory, error);
    if (error) {
        message = "无法创建文件夹 " + folder + "：" + error.message();
        return false;
    }
    // The report is stamped with the current UTC time.
    const WholeFileResult saved = SaveWholeFile(file, ReportHtml(source, UtcNowIso8601()));
    if (!saved.ok()) {
        message = "无法保存报告 " + Utf8FromPath(file) + "：" + saved.reason;
        return false;
    }
    message = "报告已保存到 " + Utf8FromPath(file);
    return true;
}
