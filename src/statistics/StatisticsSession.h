#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/TestConfig.h"
#include "records/AreaStatistics.h"
#include "records/RecordChain.h"
#include "records/RecordStore.h"

// Which tests the statistics look at: this station's current shift, today, or whole days.
enum class StatisticsPeriod { Shift, Today, Days };

// A calendar day in the station's local time.
struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
    friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

LocalDate LocalToday();
// The local midnight that starts day, as a record time: "YYYY-MM-DDTHH:MM:SS.000Z" (UTC).
std::string LocalDayStartUtc(LocalDate day);
// A record time ("2026-12-13T01:02:03.456Z", or its first 13 characters for an hour) as
// local time: "2026-12-13 09:02" (an hour: "12-13 09:00").
std::string LocalTimeText(const std::string& utc);

// The start of each cycle-time bin of statistics in seconds, with as few decimals (2 to 6)
// as keep every label apart: a chart's category axis shows equal labels as one.
std::vector<std::string> CycleBinLabels(const RecordStatistics& statistics);

// The limits of a configuration named as records name it: the one in use (liveConfigPath)
// when the name is its file's, else the file of that name in workingFolder's Config.
// Nothing for a name with a folder in it, or a file that cannot be read or is no
// configuration.
std::optional<TestConfig> ConfigFolderLimits(const std::string& workingFolder,
                                             const std::string& liveConfigPath,
                                             const std::string& name);

// What the statistics window decides, without the window: the period and configuration it
// looks at, the figures the store aggregates for them, the cause the failure map is narrowed
// to, the area distributions against the configuration's limits and the NG tests whose
// picture can be opened. Reads the store on the calling thread.
class StatisticsSession {
public:
    // The area distributions take this many of the newest measured tests.
    static constexpr int kAreaTests = 2000;
    // The newest NG tests listed for their picture.
    static constexpr int kListedNg = 200;

    // The limits of a configuration by its name, as records carry it; nothing when it cannot
    // be read.
    using LimitsLoader = std::function<std::optional<TestConfig>(const std::string& name)>;

    // store must outlive the session. station: this station's name, whose shift "this shift"
    // means. liveConfig: the configuration in use, whose tests the areas take when no
    // configuration is chosen; empty: none.
    StatisticsSession(RecordStore& store, std::string station, std::string liveConfig,
                      LimitsLoader limits);

    void SetPeriod(StatisticsPeriod period, LocalDate from = {}, LocalDate to = {});
    // Empty: every configuration.
    void SetConfigName(std::string name);
    // Reads everything for the period and configuration anew, keeping the picked cause.
    // On failure the figures are empty and the status says why.
    StoreStatus Refresh();
    // Narrows the map to cause (one of Causes()); the cause already picked, or an empty one,
    // widens it to every failure again.
    StoreStatus PickCause(const std::string& cause);

    StatisticsPeriod Period() const { return period_; }
    const std::string& ConfigName() const { return configName_; }
    const std::string& PickedCause() const { return cause_; }
    const RecordStatistics& Statistics() const { return statistics_; }
    // The failure map of the picked cause.
    const FailureMap& Map() const { return map_; }
    const std::vector<std::pair<std::string, int64_t>>& Causes() const { return causes_; }
    // The configurations tested in the period, for the choice.
    const std::vector<std::string>& ConfigNames() const { return configNames_; }
    // The newest NG tests of the period, newest first.
    const std::vector<TestRecord>& NgRecords() const { return ngRecords_; }
    // The areas against areasConfig's limits, when its limits could be read.
    const std::optional<AreaDistributions>& Areas() const { return areas_; }
    const std::string& AreasConfig() const { return areasConfig_; }
    // Whether the records of the period verified, over every configuration.
    const ChainReport& Chains() const { return chains_; }
    // Chains() in words (ChainReportText): passed or what failed, and how many records of the
    // period carry a chain and how many do not.
    std::string ChainsText() const;
    // The records the figures are of.
    RecordFilter Filter() const;
    // The period in words: "本班次（自 2026-12-13 08:00）", "今天", "2026-12-01 至 2026-12-13".
    std::string PeriodText() const;

    // The report of the figures shown (its map of every failure), as panelix-cli records
    // report writes it.
    std::string ReportHtml(const std::string& source, const std::string& generatedUtc) const;
    // Saves ReportHtml as report.html in folder (made when missing). message: where it went,
    // or why it did not.
    bool ExportReport(const std::string& folder, const std::string& source,
                      std::string& message) const;

private:
    RecordStore& store_;
    std::string station_;
    std::string liveConfig_;
    LimitsLoader limits_;
    StatisticsPeriod period_ = StatisticsPeriod::Shift;
    LocalDate from_;
    LocalDate to_;
    std::string configName_;
    std::string shiftStartedUtc_;
    std::string cause_;
    RecordStatistics statistics_;
    FailureMap map_;
    std::vector<std::pair<std::string, int64_t>> causes_;
    std::vector<std::string> configNames_;
    std::vector<TestRecord> ngRecords_;
    std::optional<AreaDistributions> areas_;
    std::string areasConfig_;
    ChainReport chains_;
};
