#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "records/SqliteRecordStore.h"
#include "support/GeneratedRecords.h"
#include "support/TempFolder.h"

namespace {

bool Takes(const RecordFilter& filter, const TestRecord& record) {
    return (filter.since.empty() || record.timeUtc >= filter.since) &&
           (filter.until.empty() || record.timeUtc < filter.until) &&
           (filter.configName.empty() || record.configName == filter.configName);
}

std::string Cause(const NodeFailure& node) {
    return std::string(node.key ? "key" : "visible area") +
           (node.value < node.low ? " low" : " high");
}

// The figures worked out record by record, to hold the database's aggregation against.
void ExpectStatisticsOf(const std::vector<TestRecord>& records, const RecordFilter& filter,
                        const RecordStatistics& statistics) {
    std::map<std::string, int64_t> verdicts;
    std::map<std::string, int64_t> causes;
    std::map<std::pair<int, int>, NodeFailureCount> map;
    std::map<std::string, std::pair<int64_t, int64_t>> hours;
    std::vector<double> cycles;
    for (const TestRecord& record : records) {
        if (!Takes(filter, record)) {
            continue;
        }
        ++verdicts[std::string(VerdictName(record.verdict))];
        std::map<std::string, bool> seen;
        for (const NodeFailure& node : record.failures) {
            seen[Cause(node)] = true;
            NodeFailureCount& cell = map[{node.x, node.y}];
            cell.minValue = cell.count == 0 ? node.value : std::min(cell.minValue, node.value);
            cell.maxValue = cell.count == 0 ? node.value : std::max(cell.maxValue, node.value);
            ++cell.count;
        }
        for (const auto& [cause, found] : seen) {
            ++causes[cause];
        }
        if (record.verdict == Verdict::Pass || record.verdict == Verdict::Ng) {
            auto& hour = hours[record.timeUtc.substr(0, 13)];
            ++(record.verdict == Verdict::Pass ? hour.first : hour.second);
            cycles.push_back(record.cycleSeconds);
        }
    }
    EXPECT_EQ(statistics.summary.byVerdict, verdicts);
    EXPECT_EQ(statistics.byNodeCause, causes);
    ASSERT_EQ(statistics.failureMap.size(), map.size());
    for (const NodeFailureCount& cell : statistics.failureMap) {
        const NodeFailureCount& expected = map[{cell.x, cell.y}];
        EXPECT_EQ(cell.count, expected.count) << cell.x << "," << cell.y;
        EXPECT_EQ(cell.minValue, expected.minValue) << cell.x << "," << cell.y;
        EXPECT_EQ(cell.maxValue, expected.maxValue) << cell.x << "," << cell.y;
    }
    ASSERT_EQ(statistics.hourly.size(), hours.size());
    for (const HourYield& hour : statistics.hourly) {
        EXPECT_EQ(hour.pass, hours[hour.hour].first) << hour.hour;
        EXPECT_EQ(hour.ng, hours[hour.hour].second) << hour.hour;
    }
    int64_t binned = 0;
    for (int64_t count : statistics.cycleHistogram) {
        binned += count;
    }
    EXPECT_EQ(binned, static_cast<int64_t>(cycles.size()));
    if (!cycles.empty()) {
        EXPECT_DOUBLE_EQ(statistics.cycleMin, *std::min_element(cycles.begin(), cycles.end()));
        EXPECT_DOUBLE_EQ(statistics.cycleMax, *std::max_element(cycles.begin(), cycles.end()));
        // The shortest opens the first bin, the longest closes the last.
        EXPECT_GT(statistics.cycleHistogram.front(), 0);
        EXPECT_GT(statistics.cycleHistogram.back(), 0);
    }
}

TEST(RecordStatistics, AggregatesTheKnownFaultsOfAGeneratedLine) {
    TempFolder folder;
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), store).ok);
    const std::vector<TestRecord> records = generated::Records(2000);
    for (const TestRecord& record : records) {
        ASSERT_TRUE(store->Append(record).ok);
    }
    // A record delivered twice keeps one set of failures.
    ASSERT_TRUE(store->Append(records[0]).ok);

    RecordFilter afternoon;
    afternoon.since = "2026-12-01T03";
    afternoon.until = "2026-12-01T07:30";
    RecordFilter panelA;
    panelA.configName = "panel-a.ini";
    RecordFilter none;
    none.since = "2027";
    for (const RecordFilter& filter : {RecordFilter{}, afternoon, panelA, none}) {
        SCOPED_TRACE(filter.since + ".." + filter.until + " " + filter.configName);
        RecordStatistics statistics;
        const StoreStatus status = store->Statistics(filter, statistics);
        ASSERT_TRUE(status.ok) << status.message;
        ExpectStatisticsOf(records, filter, statistics);
    }

    // Exactly the weak channel's rows and the drifting key fail.
    RecordStatistics all;
    ASSERT_TRUE(store->Statistics({}, all).ok);
    std::vector<std::pair<int, int>> failing;
    for (const NodeFailureCount& cell : all.failureMap) {
        failing.emplace_back(cell.x, cell.y);
    }
    EXPECT_EQ(failing, (std::vector<std::pair<int, int>>{{generated::kWeakX, 10},
                                                         {generated::kWeakX, 11},
                                                         {generated::kWeakX, 12},
                                                         {generated::kKeyX, generated::kKeyY}}));
    EXPECT_TRUE(all.failureMap.back().key);
    EXPECT_EQ(all.failureMap.back().high, generated::kKeyHigh);
    const auto pinFaults = std::count_if(records.begin(), records.end(), [](const TestRecord& r) {
        return r.reasonCode == generated::kPinFault;
    });
    EXPECT_EQ(all.summary.byReason[generated::kPinFault], pinFaults);
    RecordFilter s3;
    s3.station = "S3";
    RecordStatistics station;
    ASSERT_TRUE(store->Statistics(s3, station).ok);
    EXPECT_EQ(station.summary.byReason[generated::kPinFault], pinFaults);

    // Failures come back with their records, for forwarding.
    std::vector<TestRecord> back;
    ASSERT_TRUE(store->Query({}, back).ok);
    ASSERT_EQ(back.size(), records.size());
    const auto withFailures = std::find_if(
        back.begin(), back.end(), [](const TestRecord& r) { return r.failures.size() > 1; });
    ASSERT_NE(withFailures, back.end());
    const int n = std::stoi(withFailures->recordId.substr(4));
    ASSERT_EQ(withFailures->failures.size(), records[static_cast<size_t>(n)].failures.size());
    EXPECT_EQ(withFailures->failures[0].value, records[static_cast<size_t>(n)].failures[0].value);
}

}  // namespace
