/*
 * Tests StatisticsSession over a SQLite store of generated records, with TZ set to UTC+8 for each
 * ChinaTime test and restored after it. A session is built from the store, a station, the
 * configuration in use and a limits loader; SetPeriod or SetConfigName followed by Refresh
 * recomputes its figures, which are checked against the store's own Statistics for the session's
 * Filter. Further tests cover local time texts, picking a cause, report export, chain verification
 * texts, cycle histogram labels and which names ConfigFolderLimits will read.
 */
#include "statistics/StatisticsSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "records/SqliteRecordStore.h"
#include "support/Environment.h"
#include "support/GeneratedRecords.h"
#include "support/TempFolder.h"

namespace {

// The station's clock at UTC+8, without the time zone database.
class ChinaTime : public ::testing::Test {
protected:
    // Keeps the prior TZ, or its absence, so TearDown can restore or unset it; in the POSIX form
    // the sign is inverted, so "CST-8" is eight hours ahead of UTC.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        oldTz_ = old == nullptr ? std::nullopt : std::optional<std::string>(old);
        SetTestEnvironment("TZ", "CST-8");
    }
    void TearDown() override {
        if (oldTz_) {
            SetTestEnvironment("TZ", *oldTz_);
        } else {
            UnsetTestEnvironment("TZ");
        }
    }

private:
    std::optional<std::string> oldTz_;
};

// A temporary folder with records.db holding 1200 generated records; folder is declared before
// store, so it exists before the store opens a file in it and is destroyed after the store.
struct GeneratedLine {
    TempFolder folder;
    std::unique_ptr<SqliteRecordStore> store;
    std::vector<TestRecord> records = generated::Records(1200);

    GeneratedLine() {
        // EXPECT rather than ASSERT, so a failed open or append is reported and construction still
        // finishes.
        EXPECT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), store).ok);
        for (const TestRecord& record : records) {
            EXPECT_TRUE(store->Append(record).ok);
        }
    }
};

// The loader counts every call in loads, held by reference so the caller's int must outlive it,
// and yields the generated panel only for "panel-a.ini", nothing for any other name.
StatisticsSession::LimitsLoader PanelA(int& loads) {
    return [&loads](const std::string& name) -> std::optional<TestConfig> {
        ++loads;
        return name == "panel-a.ini" ? std::optional(generated::Panel()) : std::nullopt;
    };
}

TEST_F(ChinaTime, LocalDaysAndTimesAgainstRecordTimes) {
    // Local midnight is 16:00 UTC the day before; day 32 of December rolls over to January 1,
    // whose start is 2026-12-31T16:00Z.
    EXPECT_EQ(LocalDayStartUtc({2026, 12, 13}), "2026-12-12T16:00:00.000Z");
    EXPECT_EQ(LocalDayStartUtc({2026, 12, 32}), "2026-12-31T16:00:00.000Z");
    // 16:30:59.999Z plus eight hours is 00:30 on the 13th, seconds dropped; a text cut after the
    // hour still reads as 23:00Z, i.e. 07:00 next day, shown without the year.
    EXPECT_EQ(LocalTimeText("2026-12-12T16:30:59.999Z"), "2026-12-13 00:30");
    EXPECT_EQ(LocalTimeText("2026-12-12T23"), "12-13 07:00");
    // Texts that do not parse as a time come back unchanged.
    for (const char* junk : {"", "yesterday", "2026-12", "2026-12-12T2"}) {
        EXPECT_EQ(LocalTimeText(junk), junk);
    }
}

TEST_F(ChinaTime, ShowsTheStoresFiguresForThePeriodAndNarrowsTheMapByCause) {
    GeneratedLine line;
    int loads = 0;
    StatisticsSession session(*line.store, "S1", "panel-a.ini", PanelA(loads));
    // The generated tests run from 08:00 to 18:00 local time on 2026-12-01.
    session.SetPeriod(StatisticsPeriod::Days, {2026, 12, 1}, {2026, 12, 1});
    ASSERT_TRUE(session.Refresh().ok);
    EXPECT_EQ(session.PeriodText(), "2026-12-01 至 2026-12-01");
    // The day's total counts every generated record, not only station S1's.
    EXPECT_EQ(session.Statistics().total, static_cast<int64_t>(line.records.size()));
    RecordStatistics direct;
    ASSERT_TRUE(line.store->Statistics(session.Filter(), direct).ok);
    EXPECT_EQ(session.Causes(), NgCauses(direct));
    EXPECT_EQ(session.Map().nodes.size(), direct.failureMap.nodes.size());
    EXPECT_EQ(session.ConfigNames(), (std::vector<std::string>{"panel-a.ini", "panel-b.ini"}));

    // Newest first, NG only, as many as listed at most.
    ASSERT_FALSE(session.NgRecords().empty());
    EXPECT_LE(session.NgRecords().size(), static_cast<size_t>(StatisticsSession::kListedNg));
    // ISO UTC texts compare as text in time order, so front being greater means newest first.
    EXPECT_GT(session.NgRecords().front().timeUtc, session.NgRecords().back().timeUtc);
    for (const TestRecord& record : session.NgRecords()) {
        EXPECT_EQ(record.verdict, Verdict::Ng);
    }

    // The areas of the configuration in use, against its limits.
    ASSERT_TRUE(session.Areas());
    EXPECT_EQ(session.AreasConfig(), "panel-a.ini");
    EXPECT_EQ(session.Areas()->keys.high, generated::kKeyHigh);
    EXPECT_GT(session.Areas()->keys.max, generated::kKeyHigh);

    // Picking a cause narrows the map to its one node, marked key; picking the same cause again
    // clears the pick and brings back the full map.
    ASSERT_TRUE(session.PickCause("key high").ok);
    EXPECT_EQ(session.PickedCause(), "key high");
    ASSERT_EQ(session.Map().nodes.size(), 1u);
    EXPECT_TRUE(session.Map().nodes[0].key);
    ASSERT_TRUE(session.Refresh().ok);
    EXPECT_EQ(session.Map().nodes.size(), 1u) << "a refresh keeps the cause";
    ASSERT_TRUE(session.PickCause("key high").ok);
    EXPECT_EQ(session.PickedCause(), "");
    EXPECT_EQ(session.Map().nodes.size(), direct.failureMap.nodes.size());

    // A configuration without limits to read has no areas; one day later has no tests.
    session.SetConfigName("panel-b.ini");
    ASSERT_TRUE(session.Refresh().ok);
    EXPECT_FALSE(session.Areas());
    EXPECT_LT(session.Statistics().total, static_cast<int64_t>(line.records.size()));
    session.SetPeriod(StatisticsPeriod::Days, {2026, 12, 2}, {2026, 12, 2});
    ASSERT_TRUE(session.Refresh().ok);
    EXPECT_EQ(session.Statistics().total, 0);
    EXPECT_TRUE(session.Map().Empty());
}

TEST_F(ChinaTime, ThisShiftIsTheStationsOwnSinceItsLatestShiftRecord) {
    GeneratedLine line;
    TestRecord shift = BuildShiftRecord("S1", "op");
    // 05:00Z is 13:00 local, the start shown in the period text.
    shift.timeUtc = "2026-12-01T05:00:00.000Z";
    ASSERT_TRUE(line.store->Append(shift).ok);
    int loads = 0;
    StatisticsSession session(*line.store, "S1", "", PanelA(loads));
    // No period is set, so the session uses this shift: only S1's records at or after its latest
    // shift record.
    ASSERT_TRUE(session.Refresh().ok);
    EXPECT_EQ(session.PeriodText(), "本班次（自 2026-12-01 13:00）");
    int64_t expected = 0;
    for (const TestRecord& record : line.records) {
        // The bool adds one for each S1 record not older than the shift record.
        expected += record.station == "S1" && record.timeUtc >= shift.timeUtc;
    }
    EXPECT_EQ(session.Statistics().total, expected);
    EXPECT_FALSE(session.Areas()) << "no configuration in use, none chosen";
    // With no configuration name the loader is never called.
    EXPECT_EQ(loads, 0);
}

TEST_F(ChinaTime, ExportsTheReportOrSaysWhyNot) {
    GeneratedLine line;
    int loads = 0;
    StatisticsSession session(*line.store, "S1", "panel-a.ini", PanelA(loads));
    session.SetPeriod(StatisticsPeriod::Days, {2026, 12, 1}, {2026, 12, 1});
    ASSERT_TRUE(session.Refresh().ok);
    std::string message;
    const auto folder = line.folder.path() / "report";
    // The report folder does not exist yet; on success the message names report.html.
    ASSERT_TRUE(session.ExportReport(folder.string(), "records.db", message)) << message;
    EXPECT_NE(message.find("report.html"), std::string::npos);
    std::ifstream file(folder / "report.html");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("<td id=\"Tests\">1200</td>"), std::string::npos);
    EXPECT_NE(text.str().find("data-area=\"key\""), std::string::npos);

    // A plain file where a folder would be needed, so the export beneath it must fail and the
    // message must name it.
    std::ofstream(line.folder.path() / "a-file") << "x";
    EXPECT_FALSE(
        session.ExportReport((line.folder.path() / "a-file" / "in").string(), "db", message));
    EXPECT_NE(message.find("a-file"), std::string::npos);
}

// The areas' limits come from the configuration in use or the working folder's Config, and
// never from a path a record names.
// A chart shows equal category labels as one bar: each bin's label must differ from the next.
// The period's chains are walked over every configuration: a record deleted and one changed
// after it was chained are said in the window's words and in the report, the figures still
// shown.
TEST_F(ChinaTime, SaysWhetherThePeriodsChainsVerified) {
    std::vector<TestRecord> records = generated::Records(60);
    std::map<std::string, std::string> ends;
    for (TestRecord& record : records) {
        // Chains each station's records: prevSha256 is the station's last digest, empty for its
        // first record since the map starts empty, and recordSha256 its own digest.
        record.prevSha256 = ends[record.station];
        record.recordSha256 = RecordDigest(record);
        ends[record.station] = record.recordSha256;
    }
    for (const bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "tampered" : "intact");
        TempFolder folder;
        std::unique_ptr<SqliteRecordStore> store;
        ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), store).ok);
        for (size_t n = 0; n < records.size(); ++n) {
            TestRecord record = records[n];
            // Dropping record 5 leaves a gap that, per the checks below, is reported at
            // records[8], the next on that chain; flipping record 9's verdict after hashing makes
            // its stored digest wrong.
            if (tampered && n == 5) {
                continue;  // S3's, deleted
            }
            if (tampered && n == 9) {
                record.verdict = record.verdict == Verdict::Pass ? Verdict::Ng : Verdict::Pass;
            }
            ASSERT_TRUE(store->Append(record).ok);
        }
        int loads = 0;
        StatisticsSession session(*store, "S1", "", PanelA(loads));
        session.SetPeriod(StatisticsPeriod::Days, {2026, 12, 1}, {2026, 12, 1});
        ASSERT_TRUE(session.Refresh().ok);
        EXPECT_GT(session.Statistics().total, 0);
        const std::string html = session.ReportHtml("records.db", "now");
        if (!tampered) {
            EXPECT_TRUE(session.Chains().findings.empty());
            EXPECT_EQ(session.ChainsText(),
                      "记录链校验通过（60 条已链接，0 条未链接，未校验签名：没有登记的密钥）");
            EXPECT_NE(html.find("<p id=\"chains\">记录链校验通过（60 条已链接"), std::string::npos);
            continue;
        }
        // One missing and one altered; 59 of the 60 records remain and all are linked.
        EXPECT_EQ(session.ChainsText(),
                  "记录链校验未通过：缺失 1 处，篡改 1 条，插入 0 条（59 条已链接，0 条未链接，"
                  "未校验签名：没有登记的密钥）");
        EXPECT_NE(html.find("<p id=\"chains\">记录链校验未通过"), std::string::npos);
        EXPECT_NE(html.find(records[8].recordId), std::string::npos) << "the gap's next record";
        EXPECT_NE(html.find(records[9].recordId), std::string::npos) << "the altered one";
        session.SetConfigName("panel-b.ini");
        ASSERT_TRUE(session.Refresh().ok);
        // Both findings remain under panel-b.ini, as the chain walk is not limited to the
        // configuration chosen.
        EXPECT_EQ(session.Chains().findings.size(), 2u)
            << "a chain runs through every configuration";
    }
}

// A period kept mostly before the stations chained their records passes, and says how little
// of it the chain vouches for.
TEST_F(ChinaTime, SaysHowMuchOfThePeriodIsUnchained) {
    std::vector<TestRecord> records = generated::Records(60);
    std::map<std::string, std::string> ends;
    // Only the last five records are chained; the first 55 keep empty hashes and are counted as
    // unlinked, not as faults.
    for (size_t n = 55; n < records.size(); ++n) {
        records[n].prevSha256 = ends[records[n].station];
        records[n].recordSha256 = RecordDigest(records[n]);
        ends[records[n].station] = records[n].recordSha256;
    }
    TempFolder folder;
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), store).ok);
    for (const TestRecord& record : records) {
        ASSERT_TRUE(store->Append(record).ok);
    }
    int loads = 0;
    StatisticsSession session(*store, "S1", "", PanelA(loads));
    session.SetPeriod(StatisticsPeriod::Days, {2026, 12, 1}, {2026, 12, 1});
    ASSERT_TRUE(session.Refresh().ok);
    EXPECT_EQ(session.ChainsText(),
              "记录链校验通过（5 条已链接，55 条未链接，未校验签名：没有登记的密钥）");
}

// With a bin of 0.0025, two decimals would show 0.90 for both 0.900 and 0.9025, so three are used;
// a bin of 0.05 needs only two, and a single bin keeps two.
TEST(CycleBinLabels, AsFewDecimalsAsKeepEveryBinApart) {
    const struct {
        const char* name;
        double min;
        double bin;
        size_t bins;
        std::vector<std::string> firstTwo;
    } cases[] = {
        {"wide", 0.5, 0.05, 20, {"0.50", "0.55"}},
        {"clustered", 0.9, 0.0025, 20, {"0.900", "0.902"}},
        {"oneBin", 0.912, 1.0, 1, {"0.91"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordStatistics statistics;
        statistics.cycleMin = c.min;
        statistics.cycleBinSeconds = c.bin;
        statistics.cycleHistogram.assign(c.bins, 1);
        const std::vector<std::string> labels = CycleBinLabels(statistics);
        ASSERT_EQ(labels.size(), c.bins);
        // A set of the labels as large as the bin count proves no two labels are equal.
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), c.bins);
        EXPECT_EQ(
            std::vector<std::string>(labels.begin(), labels.begin() + std::min<size_t>(2, c.bins)),
            c.firstTwo);
    }
}

// A name is read only as the live configuration's file or a file directly in the working folder's
// Config that parses; bad content, a missing file, a path stepping out, an empty name and ".." are
// all refused.
TEST(ConfigFolderLimits, ReadsTheNamedConfigurationOnlyFromItsPlaces) {
    TempFolder folder;
    const std::string data = PANELIX_TEST_DATA_DIR "/config/";
    std::filesystem::create_directories(folder.path() / "Config");
    std::filesystem::copy_file(data + "panel-32x52.txt", folder.path() / "Config" / "saved.txt");
    std::filesystem::copy_file(data + "bad-line-4.txt", folder.path() / "Config" / "bad.txt");
    const std::string working = folder.path().string();
    const std::string live = data + "panel-32x52-hand.txt";
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {"panel-32x52-hand.txt", true},  // the one in use
        {"saved.txt", true},             // in Config
        {"bad.txt", false},
        {"missing.txt", false},
        {"../Config/saved.txt", false},
        {"", false},
        {"..", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConfigFolderLimits(working, live, c.name).has_value(), c.found) << c.name;
    }
    const std::optional<TestConfig> saved = ConfigFolderLimits(working, live, "saved.txt");
    ASSERT_TRUE(saved);
    // The saved copy's limits were actually read, not just found.
    EXPECT_GT(saved->x_channel_valid, 0);
}

}  // namespace
