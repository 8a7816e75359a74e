#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "records/RecordReport.h"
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
    ASSERT_EQ(statistics.failureMap.nodes.size(), map.size());
    for (const NodeFailureCount& cell : statistics.failureMap.nodes) {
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
    for (const NodeFailureCount& cell : all.failureMap.nodes) {
        failing.emplace_back(cell.x, cell.y);
    }
    EXPECT_EQ(failing, (std::vector<std::pair<int, int>>{{generated::kWeakX, 10},
                                                         {generated::kWeakX, 11},
                                                         {generated::kWeakX, 12},
                                                         {generated::kKeyX, generated::kKeyY}}));
    EXPECT_TRUE(all.failureMap.nodes.back().key);
    EXPECT_EQ(all.failureMap.nodes.back().high, generated::kKeyHigh);
    const auto pinFaults = std::count_if(records.begin(), records.end(), [](const TestRecord& r) {
        return r.reasonCode == generated::kPinFault;
    });
    EXPECT_EQ(all.summary.byReason[generated::kPinFault], pinFaults);
    RecordFilter s3;
    s3.station = "S3";
    RecordStatistics station;
    ASSERT_TRUE(store->Statistics(s3, station).ok);
    EXPECT_EQ(station.summary.byReason[generated::kPinFault], pinFaults);

    // The pin fault marks its channel's edge and nothing else.
    FailureMap::Channels pinX{};
    pinX[generated::kPinFaultX] = pinFaults;
    EXPECT_EQ(all.failureMap.pinFaultX, pinX);
    EXPECT_EQ(all.failureMap.pinFaultY, FailureMap::Rows{});
    // Each cause maps its own failures only.
    const auto with = [&](bool key) {
        return std::count_if(records.begin(), records.end(), [&](const TestRecord& r) {
            return std::any_of(r.failures.begin(), r.failures.end(),
                               [&](const NodeFailure& node) { return node.key == key; });
        });
    };
    const auto weakRecords = with(false);
    const auto keyRecords = with(true);
    const auto pinKeyRecords = std::count_if(records.begin(), records.end(), [](const auto& r) {
        return r.reasonCode == generated::kPinFault && !r.failures.empty();
    });
    const std::pair<int, int> weakTop{generated::kWeakX, generated::kWeakFirstY};
    const std::pair<int, int> key{generated::kKeyX, generated::kKeyY};
    const struct {
        std::string cause;
        int64_t tests;
        std::vector<std::pair<std::pair<int, int>, int64_t>> nodes;
        int64_t pinX;
    } causes[] = {
        {generated::kPinFaultCause, pinFaults, {{key, pinKeyRecords}}, pinFaults},
        {"visible area low", weakRecords, {{weakTop, weakRecords}}, 0},
        {"visible area high", 0, {}, 0},
        {"key low", 0, {}, 0},
        {"key high", keyRecords, {{key, keyRecords}}, 0},
        {"not measured", all.summary.byVerdict["NOT_MEASURED"], {}, 0},
    };
    const auto ng = NgCauses(all);
    ASSERT_EQ(ng.size(), std::size(causes));
    for (size_t i = 0; i < ng.size(); ++i) {
        const auto& c = causes[i];
        SCOPED_TRACE(c.cause);
        EXPECT_EQ(ng[i], std::pair(c.cause, c.tests));
        FailureMap map;
        ASSERT_TRUE(store->MapFailures({}, c.cause, map).ok);
        for (const auto& [node, count] : c.nodes) {
            const NodeFailureCount* cell = map.Find(node.first, node.second);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->count, count);
        }
        EXPECT_EQ(map.nodes.size(), c.cause == "visible area low" ? 3 : c.nodes.size());
        EXPECT_EQ(map.pinFaultX[generated::kPinFaultX], c.pinX);
    }

    std::vector<std::string> configs;
    ASSERT_TRUE(store->ConfigNames(panelA, configs).ok);
    EXPECT_EQ(configs, (std::vector<std::string>{"panel-a.ini", "panel-b.ini"}));
    std::vector<TestRecord> newestNg;
    RecordFilter ngFilter;
    ngFilter.verdict = Verdict::Ng;
    ngFilter.newest = 2;
    ASSERT_TRUE(store->Query(ngFilter, newestNg).ok);
    ASSERT_EQ(newestNg.size(), 2u);
    EXPECT_LT(newestNg[0].timeUtc, newestNg[1].timeUtc);
    EXPECT_EQ(newestNg[1].recordId, "gen-1999");

    std::vector<NodeValueMatrix> newest;
    RecordFilter s1;
    s1.station = "S1";
    ASSERT_TRUE(store->NewestNodes(s1, 3, newest).ok);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0], records[1998].nodes);
    EXPECT_EQ(newest[2], records[1992].nodes);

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

// The values of attribute names on each element that has all of them, in page order.
std::vector<std::vector<std::string>> Attributes(const std::string& html,
                                                 const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> found;
    const std::regex element("<(rect|circle)[^>]*>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), element);
         it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        std::vector<std::string> values;
        for (const std::string& name : names) {
            std::smatch match;
            if (std::regex_search(tag, match, std::regex(" " + name + "=\"([^\"]*)\""))) {
                values.push_back(match[1]);
            }
        }
        if (values.size() == names.size()) {
            found.push_back(values);
        }
    }
    return found;
}

// Acquisitions stored with failures (older stations judged them against 0~0) count as
// acquisitions and in nothing else: the figures are those of the line without them.
TEST(RecordStatistics, AcquisitionsAreInNoFailureFigure) {
    TempFolder folder;
    std::unique_ptr<SqliteRecordStore> with;
    std::unique_ptr<SqliteRecordStore> without;
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "with.db").string(), with).ok);
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "without.db").string(), without).ok);
    const std::vector<TestRecord> records = generated::Records(300);
    for (const TestRecord& record : records) {
        ASSERT_TRUE(with->Append(record).ok);
        ASSERT_TRUE(without->Append(record).ok);
    }
    for (int n = 0; n < 300; n += 100) {
        ASSERT_TRUE(with->Append(generated::OldAcquisition(n, 300)).ok);
    }
    RecordStatistics line;
    RecordStatistics clean;
    ASSERT_TRUE(with->Statistics({}, line).ok);
    ASSERT_TRUE(without->Statistics({}, clean).ok);
    EXPECT_EQ(line.summary.byVerdict["SAMPLE"], 3);
    EXPECT_EQ(line.total, clean.total + 3);
    EXPECT_EQ(line.summary.byReason, clean.summary.byReason);
    EXPECT_EQ(line.summary.yieldPercent, clean.summary.yieldPercent);
    EXPECT_EQ(line.byNodeCause, clean.byNodeCause);
    EXPECT_EQ(NgCauses(line), NgCauses(clean));
    EXPECT_EQ(line.failureMap.pinFaultX, clean.failureMap.pinFaultX);
    ASSERT_EQ(line.failureMap.nodes.size(), clean.failureMap.nodes.size());
    for (size_t i = 0; i < line.failureMap.nodes.size(); ++i) {
        EXPECT_EQ(line.failureMap.nodes[i].count, clean.failureMap.nodes[i].count) << i;
    }
    for (const std::string& cause : {std::string(generated::kPinFaultCause),
                                     std::string("visible area high"), std::string("key low")}) {
        FailureMap narrowed;
        FailureMap expected;
        ASSERT_TRUE(with->MapFailures({}, cause, narrowed).ok);
        ASSERT_TRUE(without->MapFailures({}, cause, expected).ok);
        EXPECT_EQ(narrowed.nodes.size(), expected.nodes.size()) << cause;
        EXPECT_EQ(narrowed.pinFaultX, expected.pinFaultX) << cause;
    }
    RecordSummary summary;
    ASSERT_TRUE(with->Summarize({}, summary).ok);
    EXPECT_EQ(summary.byReason, clean.summary.byReason);
}

TEST(RecordReport, ShowsTheStoresFiguresAndMarksExactlyTheFailingNodes) {
    TempFolder folder;
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), store).ok);
    for (const TestRecord& record : generated::Records(1500)) {
        ASSERT_TRUE(store->Append(record).ok);
    }
    RecordFilter filter;
    filter.since = "2026-12-01T01";
    filter.configName = "<panel & \"a\">";
    RecordStatistics none;
    ASSERT_TRUE(store->Statistics(filter, none).ok);
    const std::string empty = RecordReportHtml(none, filter, "records.db", "now", {});
    EXPECT_NE(empty.find("&lt;panel &amp; &quot;a&quot;&gt;"), std::string::npos);
    EXPECT_EQ(empty.find("<panel"), std::string::npos);
    EXPECT_TRUE(Attributes(empty, {"data-x"}).empty());

    filter.configName.clear();
    RecordStatistics statistics;
    ASSERT_TRUE(store->Statistics(filter, statistics).ok);
    const std::string html = RecordReportHtml(statistics, filter, "records.db", "now", {});
    // Nothing is fetched from elsewhere.
    for (const char* outside : {"<script", "<link", "src=", "href=", "url("}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }

    std::vector<std::vector<std::string>> expectedCells;
    for (const NodeFailureCount& cell : statistics.failureMap.nodes) {
        expectedCells.push_back(
            {std::to_string(cell.x), std::to_string(cell.y), std::to_string(cell.count)});
    }
    EXPECT_EQ(Attributes(html, {"data-x", "data-y", "data-count"}), expectedCells);
    EXPECT_EQ(expectedCells.size(), 4u);

    std::vector<std::vector<std::string>> expectedCauses;
    for (const auto& [cause, count] : NgCauses(statistics)) {
        expectedCauses.push_back({cause, std::to_string(count)});
    }
    EXPECT_EQ(Attributes(html, {"data-cause", "data-count"}), expectedCauses);
    EXPECT_EQ(Attributes(html, {"data-pin-x", "data-count"}),
              (std::vector<std::vector<std::string>>{
                  {std::to_string(generated::kPinFaultX),
                   std::to_string(statistics.failureMap.pinFaultX[generated::kPinFaultX])}}));
    EXPECT_TRUE(Attributes(html, {"data-pin-y"}).empty());

    std::vector<std::vector<std::string>> expectedHours;
    for (const HourYield& hour : statistics.hourly) {
        expectedHours.push_back({hour.hour, std::to_string(hour.pass), std::to_string(hour.ng)});
    }
    EXPECT_EQ(Attributes(html, {"data-hour", "data-pass", "data-ng"}), expectedHours);

    std::vector<std::vector<std::string>> expectedBins;
    for (size_t i = 0; i < statistics.cycleHistogram.size(); ++i) {
        expectedBins.push_back({std::to_string(i), std::to_string(statistics.cycleHistogram[i])});
    }
    EXPECT_EQ(Attributes(html, {"data-bin", "data-count"}), expectedBins);
    EXPECT_NE(html.find("<td id=\"Tests\">" + std::to_string(statistics.total) + "</td>"),
              std::string::npos);
    EXPECT_NE(
        html.find("<td id=\"NG\">" + std::to_string(statistics.summary.byVerdict["NG"]) + "</td>"),
        std::string::npos);
}

}  // namespace

namespace {

// A value no station writes (a cycle time that is no duration, a verdict in another case) is
// a damaged record: read as none and counted as damaged, never as a figure; the rest of the
// store sums up as before.
TEST(RecordStatistics, ValuesNoStationWritesAreDamageNotFigures) {
    TempFolder folder;
    const std::string path = (folder.path() / "records.db").string();
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open(path, store).ok);
    std::vector<TestRecord> records = generated::Records(60);
    for (const TestRecord& record : records) {
        ASSERT_TRUE(store->Append(record).ok);
    }
    RecordStatistics clean;
    ASSERT_TRUE(store->Statistics({}, clean).ok);
    const struct {
        const char* name;
        const char* set;
        bool damaged;  // counted as damaged rather than by its verdict
    } cases[] = {
        {"NaN cycle", "cycle_seconds = 'NaN'", false},
        {"infinite cycle", "cycle_seconds = 9e999", false},
        {"negative cycle", "cycle_seconds = -1", false},
        {"verdict in lower case", "verdict = 'ng'", true},
        {"attempts not a number", "attempts = 'two'", false},
    };
    std::vector<std::string> victims;
    for (const TestRecord& record : records) {
        if (victims.size() < std::size(cases) && record.kind == RecordKind::Test &&
            (record.verdict == Verdict::Pass || record.verdict == Verdict::Ng)) {
            victims.push_back(record.recordId);
        }
    }
    ASSERT_EQ(victims.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const std::string sql = std::string("UPDATE records SET ") + cases[i].set +
                                " WHERE record_id = '" + victims[i] + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    RecordStatistics damaged;
    const StoreStatus status = store->Statistics({}, damaged);
    ASSERT_TRUE(status.ok) << status.message;
    EXPECT_EQ(damaged.summary.damaged, 1);
    EXPECT_EQ(damaged.total, clean.total - 1);
    for (const double figure : {damaged.cycleMin, damaged.cycleMax, damaged.cycleMean,
                                damaged.summary.medianCycleSeconds}) {
        EXPECT_TRUE(std::isfinite(figure) && figure >= 0.0) << figure;
    }
    int64_t binned = 0;
    int64_t binnedBefore = 0;
    for (size_t i = 0; i < damaged.cycleHistogram.size(); ++i) {
        binned += damaged.cycleHistogram[i];
        binnedBefore += clean.cycleHistogram[i];
    }
    EXPECT_EQ(binned, binnedBefore - 4) << "three cycle times that are no duration, one verdict";
    // Listed, every readable record comes and each damaged one is named.
    std::vector<std::string> named;
    store->SetUnreadable([&](const std::string& id, const std::string&) { named.push_back(id); });
    int64_t listed = 0;
    ASSERT_TRUE(store->QueryEach({}, [&](const TestRecord&) { return ++listed > 0; }).ok);
    std::sort(named.begin(), named.end());
    std::sort(victims.begin(), victims.end());
    EXPECT_EQ(named, victims);
    EXPECT_EQ(listed, clean.total - static_cast<int64_t>(victims.size()));
}

}  // namespace
