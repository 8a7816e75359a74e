/*
 * Checks LineModel and its helpers against records placed a fixed number of seconds before kNow,
 * so no result depends on the clock. Tested builds a record, Started gives a model begun on an
 * empty load, and Raised flattens its alarms to "station kind: text" strings so a whole alarm can
 * be compared at once. The cases run from Snapshot's counts (a load, the records after it, then a
 * shift restart) through cause naming and the ng-share, repeat, silent and verification alarms.
 * They go on to which periods TakeUnverified hands out, VerifyStationRecords over a SQLite store
 * of chained and signed records, and the checks ReadLineSettings makes on an INI file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "line/LineModel.h"
#include "line/LineTime.h"
#include "provenance/Signing.h"
#include "records/SqliteRecordStore.h"
#include "support/TempFolder.h"

namespace {

constexpr double kNow = 1796000000.0;  // 2026-11-30T00:53:20Z

LineRecord Tested(const std::string& station, const std::string& verdict, double ago,
                  std::vector<LineFailure> failures = {}, const std::string& pin = {}) {
    // Static across every test in the process, so each record id is unique: the first call gives
    // "<station>-1", the next "-2" whatever its station.
    static int serial = 0;
    LineRecord record;
    record.recordId = station + "-" + std::to_string(++serial);
    record.station = station;
    record.kind = "test";
    record.timeUtc = IsoFromEpoch(kNow - ago);
    record.verdict = verdict;
    record.receivedAt = kNow - ago;
    record.failures = std::move(failures);
    // A pin reason sets reasonCode and pinFaultX; without one, an NG gets the node-limits reason.
    if (!pin.empty()) {
        record.reasonCode = pin;
        record.pinFaultX = 4;
    } else if (verdict == "NG") {
        record.reasonCode = "node out of limits";
    }
    return record;
}

// Start needs a load; this one has no stations, so stations appear only through Apply.
LineModel Started(const LineSettings& settings = {}) {
    LineModel model(settings);
    LineLoad load;
    load.now = kNow;
    model.Start(load);
    return model;
}

std::vector<std::string> Raised(const LineModel& model) {
    std::vector<std::string> raised;
    for (const LineAlarm& alarm : model.Alarms()) {
        raised.push_back(alarm.station + " " + alarm.kind + ": " + alarm.text);
    }
    return raised;
}

TEST(LineTime, WritesTimesAsTheRecordsDo) {
    // The millisecond is cut, not rounded: 0.9996 s past kNow writes .999, where rounding would
    // carry into the next second.
    EXPECT_EQ(IsoFromEpoch(kNow), "2026-11-30T00:53:20.000Z");
    EXPECT_EQ(IsoFromEpoch(kNow + 0.9996), "2026-11-30T00:53:20.999Z");
    EXPECT_EQ(FormatEpoch(1.5), "1.500000");
}

TEST(LineModel, CountsALoadAndTheRecordsAfterItOnce) {
    LineModel model = Started();
    LineLoad load;
    load.now = kNow;
    StationLoad station;
    station.station = "ST01";
    station.periodStartUtc = IsoFromEpoch(kNow - 7200);
    station.pass = 90;
    station.ng = 10;
    station.causes = {{"visible area low", 10}};
    station.nodes = {{{5, 10}, 10}};
    station.lastTestReceived = kNow - 30;
    load.stations.push_back(station);
    // The minute key is the ISO time cut to 16 characters, down to the minute; ten minutes back it
    // lies within the hour, adding 9 passes and 1 NG there.
    load.minutes.push_back({"ST01", IsoFromEpoch(kNow - 600).substr(0, 16), 9, 1});
    // Started's model is started again, now with this load, whose counts the snapshot then shows.
    model.Start(load);

    model.Apply(Tested("ST01", "PASS", 5));
    model.Apply(Tested("ST01", "NG", 4, {{5, 10, false, true}, {6, 10, false, false}}));
    model.Apply(Tested("ST01", "NOT_MEASURED", 3));
    // A test the station kept while the server was away, from before its period.
    model.Apply(Tested("ST01", "NG", 9000, {{5, 10, false, true}}));
    model.SetNow(kNow);

    const nlohmann::json snapshot = model.Snapshot();
    const nlohmann::json& st = snapshot["stations"][0];
    // Trace: pass is the load's 90 plus the one PASS, ng its 10 plus the NG 4 s ago; NOT_MEASURED
    // counts as neither, and the late NG, older than the period's start 7200 s back, stays out of
    // the period's counts.
    EXPECT_EQ(st["pass"], 91);
    EXPECT_EQ(st["ng"], 11);
    // yield is pass / (pass + ng) to one decimal: 91 / 102 gives 89.2.
    EXPECT_EQ(st["yield"], 89.2);
    // The hour: the minute row's 9 passes plus the PASS, and its 1 NG plus the NG.
    EXPECT_EQ(st["hourPass"], 10);
    EXPECT_EQ(st["hourNg"], 2);  // the late test is older than the hour
    EXPECT_EQ(st["state"], "testing");
    // Each row is x, y, count: node 5,10 has the load's 10 plus one, node 6,10 has one.
    EXPECT_EQ(st["map"], nlohmann::json::parse("[[5,10,11],[6,10,1]]"));
    // Causes appear under their report names: the load's plus those of the NG and the NOT_MEASURED
    // test, none from the late NG.
    EXPECT_EQ(st["causes"],
              nlohmann::json::parse(R"([["可视区低于下限",11],["未测",1],["可视区高于上限",1]])"));
    // The strip keeps all four applied tests, the late one included, ordered by the station's own
    // time.
    EXPECT_EQ(st["strip"].size(), 4u);
    EXPECT_EQ(st["strip"][0]["verdict"], "NG");  // by the station's time: the late one first
    EXPECT_EQ(snapshot["line"]["pass"], 91);

    // 统计清零 on the station starts its period again.
    LineRecord shift = Tested("ST01", "PASS", 1);
    // Only the kind differs from a test; the shift record adds no pass itself, so the pass after
    // it is the new period's only count.
    shift.kind = "shift";
    model.Apply(shift);
    model.Apply(Tested("ST01", "PASS", 0.5));
    const nlohmann::json after = model.Snapshot()["stations"][0];
    EXPECT_EQ(after["pass"], 1);
    EXPECT_EQ(after["ng"], 0);
    EXPECT_TRUE(after["map"].empty());
}

// Pin reasons are named by their text before the comma; a test's several failures name each cause
// once, so three failures of two kinds give two; an NG with neither failures nor a pin gives just
// "NG".
TEST(LineModel, NamesTheCausesOfATestAsTheReportDoes) {
    struct Case {
        const char* name;
        LineRecord record;
        std::vector<std::string> causes;
    };
    const Case cases[] = {
        {"pass", Tested("S", "PASS", 0), {}},
        {"not measured", Tested("S", "NOT_MEASURED", 0), {"not measured"}},
        {"pin fault by its kind",
         Tested("S", "NG", 0, {}, "通道对GND短路，位置在X03"),
         {"通道对GND短路"}},
        {"two kinds of node",
         Tested("S", "NG", 0, {{1, 1, false, true}, {2, 2, true, false}, {3, 3, false, true}}),
         {"key high", "visible area low"}},
        {"NG with nothing kept", Tested("S", "NG", 0), {"NG"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LineCauses(c.record), c.causes) << c.name;
    }
}

TEST(LineAlarms, NgShareAgainstTheOtherStations) {
    struct Case {
        const char* name;
        int stationNg;  // of 50
        int othersNg;   // of 50 each, two other stations
        int tests;      // the station's tests
        bool raised;
    };
    // Case 1: 40 % is 36 points above 4 %, past the 15-point margin; case 2: 14 points, within it;
    // case 3: 19 tests are too few to judge; case 4: every station at 50 % leaves no difference.
    const Case cases[] = {
        {"at the margin", 20, 2, 50, true},      // 40 % against 4 %
        {"within the margin", 9, 2, 50, false},  // 18 % against 4 %
        {"too few tests to judge", 10, 0, 19, false},
        {"every station as bad", 25, 25, 50, false},
    };
    for (const Case& c : cases) {
        LineSettings settings;
        settings.ngMarginPercent = 15;
        LineModel model = Started(settings);
        for (int i = 0; i < 50; ++i) {
            if (i < c.tests) {
                // Tests sit 100 - i seconds back, so i = 0 is the oldest and each station's NGs
                // are its oldest tests; all 50 fit the default ngWindow of 50.
                model.Apply(Tested("A", i < c.stationNg ? "NG" : "PASS", 100 - i));
            }
            model.Apply(Tested("B", i < c.othersNg ? "NG" : "PASS", 100 - i));
            model.Apply(Tested("C", i < c.othersNg ? "NG" : "PASS", 100 - i));
        }
        model.SetNow(kNow);
        const std::vector<std::string> raised = Raised(model);
        EXPECT_EQ(raised.size(), c.raised ? 1u : 0u)
            << c.name << ": " << testing::PrintToString(raised);
        if (c.raised && !raised.empty()) {
            EXPECT_EQ(raised[0], "A ng-share: 最近 50 片 NG 40%，其他工位 4%");
        }
    }
}

TEST(LineAlarms, TheSameNodeOrPinFailingInARow) {
    // Each failure is x, y and two flags; a test with further failures still continues a run of
    // the same node.
    const LineFailure node{12, 34, false, true};
    const LineFailure other{1, 2, false, true};
    const std::string pin = "通道对GND短路，位置在X03";
    struct Case {
        const char* name;
        std::vector<LineRecord> tests;  // oldest first
        std::string raised;
    };
    // A run counts only the newest consecutive NGs sharing a node or the pin: a PASS or a
    // different node breaks it, and a run followed by a PASS raises nothing.
    const Case cases[] = {
        {"a node on three in a row",
         {Tested("S", "NG", 4, {node}), Tested("S", "NG", 3, {node, other}),
          Tested("S", "NG", 2, {node})},
         "S repeat: 节点 X12 Y34 连续 3 片失败"},
        {"broken by a pass",
         {Tested("S", "NG", 4, {node}), Tested("S", "PASS", 3), Tested("S", "NG", 2, {node}),
          Tested("S", "NG", 1, {node})},
         ""},
        {"different nodes each time",
         {Tested("S", "NG", 4, {node}), Tested("S", "NG", 3, {other}),
          Tested("S", "NG", 2, {node})},
         ""},
        {"a pin",
         {Tested("S", "NG", 4, {}, pin), Tested("S", "NG", 3, {}, pin),
          Tested("S", "NG", 2, {}, pin)},
         "S repeat: " + pin + " 连续 3 片失败"},
        {"older run, newest passed",
         {Tested("S", "NG", 4, {node}), Tested("S", "NG", 3, {node}), Tested("S", "NG", 2, {node}),
          Tested("S", "PASS", 1)},
         ""},
    };
    for (const Case& c : cases) {
        LineSettings settings;
        settings.repeatTests = 3;
        LineModel model = Started(settings);
        for (const LineRecord& record : c.tests) {
            model.Apply(record);
        }
        // Raised is read without SetNow: the repeat alarm follows from the applied records alone.
        const std::vector<std::string> raised = Raised(model);
        EXPECT_EQ(raised, c.raised.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.raised})
            << c.name;
    }
}

TEST(LineAlarms, SilentOnlyWhileOthersTestAndFailedVerification) {
    LineSettings settings;
    settings.silentMinutes = 10;
    settings.testingSeconds = 60;
    LineModel model = Started(settings);
    model.Apply(Tested("A", "PASS", 11 * 60));
    model.Apply(Tested("B", "PASS", 20 * 60));
    // A and B are past silentMinutes, but no station has tested within testingSeconds of now, so
    // the whole line is idle and nothing is raised.
    model.SetNow(kNow);
    EXPECT_TRUE(Raised(model).empty()) << "the whole line stopped: no one station is at fault";

    // C tested 30 s ago, inside the 60 testingSeconds, so A at 11 minutes and B at 20 minutes,
    // both past 10, are now silent.
    model.Apply(Tested("C", "PASS", 30));
    EXPECT_EQ(Raised(model), (std::vector<std::string>{"A silent: 11 分钟无测试，其他工位在测试",
                                                       "B silent: 20 分钟无测试，其他工位在测试"}));
    // stations[0] is A here.
    EXPECT_EQ(model.Snapshot()["stations"][0]["state"], "silent");

    StationVerification failed;
    failed.checked = true;
    failed.findings = {"altered C-1", "gap before C-9"};
    // The alarm names the first finding and the number of findings.
    model.SetVerification("C", failed);
    EXPECT_EQ(Raised(model).back(), "C verification: 记录链校验未通过：altered C-1 等 2 处");
}

TEST(LineModel, HandsOutWhatIsNotVerifiedOnceFromWhereItStopped) {
    LineModel model = Started();
    LineLoad load;
    load.now = kNow;
    StationLoad station;
    station.station = "A";
    station.periodStartUtc = IsoFromEpoch(kNow - 3600);
    load.stations.push_back(station);
    model.Start(load);
    // TakeUnverified maps each station to the time its next walk starts from, and drops the entry
    // once it is handed out.
    auto unverified = model.TakeUnverified();
    EXPECT_EQ(unverified["A"], IsoFromEpoch(kNow - 3600)) << "the whole period, at first";
    EXPECT_TRUE(model.TakeUnverified().empty()) << "handed out once";

    // A record while that first walk runs: the next walk starts where the first ended, not
    // at the period's start again.
    model.Apply(Tested("A", "PASS", 50));
    StationVerification walked;
    walked.checked = true;
    walked.verifiedUntilUtc = IsoFromEpoch(kNow - 100);
    // The walk stopped at verifiedUntilUtc, 100 s back; the record 50 s back came after it, so the
    // next walk starts there.
    model.SetVerification("A", walked);
    EXPECT_EQ(model.TakeUnverified()["A"], walked.verifiedUntilUtc);

    model.Apply(Tested("A", "PASS", 40));
    // A newer record keeps the start at verifiedUntilUtc.
    EXPECT_EQ(model.TakeUnverified()["A"], walked.verifiedUntilUtc);
    // A record the station kept back arrives with an older time: walked from there.
    model.Apply(Tested("A", "PASS", 500));
    EXPECT_EQ(model.TakeUnverified()["A"], IsoFromEpoch(kNow - 500));
    // A new station is walked from its first record.
    model.Apply(Tested("B", "PASS", 30));
    EXPECT_EQ(model.TakeUnverified()["B"], IsoFromEpoch(kNow - 30));
}

// A station's chained test record, continuing from prev.
TestRecord Chained(const std::string& time, std::string& prev) {
    TestRecord record;
    record.station = "A";
    record.recordId = NewRecordId("A");
    record.timeUtc = time;
    record.verdict = Verdict::Pass;
    NormalizeRecord(record);
    record.prevSha256 = prev;
    record.recordSha256 = RecordDigest(record);
    prev = record.recordSha256;
    return record;
}

TEST(LineVerification, WalksOnFromWhereItStoppedCountingEachRecordOnce) {
    const TempFolder folder;
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), store).ok);
    std::string prev;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(
            store->Append(Chained("2026-12-01T08:00:0" + std::to_string(i) + ".000Z", prev)).ok);
    }
    StationVerification state;
    // From the day's start: all five chained records are counted and the walk stops at the newest.
    ASSERT_TRUE(VerifyStationRecords(*store, "A", "2026-12-01", state).ok);
    EXPECT_EQ(state.chained, 5);
    EXPECT_EQ(state.verifiedUntilUtc, "2026-12-01T08:00:04.000Z");
    // Walked again from the start (a record came while the first walk ran): no new count.
    ASSERT_TRUE(VerifyStationRecords(*store, "A", "2026-12-01", state).ok);
    // state carries what it has counted, so walking the same records again adds none.
    EXPECT_EQ(state.chained, 5);
    EXPECT_TRUE(state.findings.empty());

    ASSERT_TRUE(store->Append(Chained("2026-12-01T08:00:05.000Z", prev)).ok);
    std::string elsewhere = std::string(64, 'a');  // continues no record of the station
    const TestRecord forged = Chained("2026-12-01T08:00:06.000Z", elsewhere);
    ASSERT_TRUE(store->Append(forged).ok);
    // Resumed where the last walk stopped: the sixth and the forged seventh are both counted, the
    // forged one named as a gap and kept as the last record seen.
    ASSERT_TRUE(VerifyStationRecords(*store, "A", state.verifiedUntilUtc, state).ok);
    EXPECT_EQ(state.chained, 7);
    EXPECT_EQ(state.findings, std::vector<std::string>{"gap before " + forged.recordId});
    EXPECT_EQ(state.lastRecordId, forged.recordId);
}

// With the station's key enrolled, the dashboard counts what its station signed and names a
// record the key did not sign; without keys it says nothing was checked.
TEST(LineVerification, ChecksSignaturesAgainstTheEnrolledKeys) {
    const TempFolder folder;
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), store).ok);
    const SigningKeyPair key = *NewSigningKeyPair();
    std::string prev;
    // Signs the digest with by and names its fingerprint as signer; the chain link is genuine, so
    // only the signature can be wrong.
    const auto signedBy = [&](const SigningKeyPair& by, const std::string& time, int64_t seq) {
        TestRecord record;
        record.station = "A";
        record.recordId = NewRecordId("A");
        record.timeUtc = time;
        record.verdict = Verdict::Pass;
        record.stationSeq = seq;
        record.signer = KeyFingerprint(by.publicKey);
        record.prevSha256 = prev;
        record.recordSha256 = RecordDigest(record);
        record.signature = SignWith(by, record.recordSha256);
        prev = record.recordSha256;
        return record;
    };
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(
            store->Append(signedBy(key, "2026-12-01T08:00:0" + std::to_string(i) + ".000Z", i)).ok);
    }
    StationVerification unchecked;
    ASSERT_TRUE(VerifyStationRecords(*store, "A", "2026-12-01", unchecked).ok);
    // Without an enrolled key the signatures go unchecked and nothing is found.
    EXPECT_FALSE(unchecked.keysChecked);
    EXPECT_TRUE(unchecked.findings.empty());

    // Enrolls key for station A; the fourth record continues the chain but is signed by a fresh
    // pair.
    ASSERT_TRUE(store->EnrollKey(false, {"A", key.publicKey, {}, false, {}, {}}, "2026-12-01").ok);
    const TestRecord forged = signedBy(*NewSigningKeyPair(), "2026-12-01T08:00:04.000Z", 4);
    ASSERT_TRUE(store->Append(forged).ok);
    StationVerification state;
    ASSERT_TRUE(VerifyStationRecords(*store, "A", "2026-12-01", state).ok);
    EXPECT_TRUE(state.keysChecked);
    // All four signed records are counted, the forged one included, and it alone is named.
    EXPECT_EQ(state.signedRecords, 4);
    EXPECT_EQ(state.findings,
              std::vector<std::string>{"signed by a key not enrolled for its station " +
                                       forged.recordId});
}

TEST(LineSettings, ReadsEveryKeyAndRefusesWhatIsNotANumberInRange) {
    const TempFolder folder;
    const auto write = [&](const std::string& text) {
        const std::filesystem::path file = folder.path() / "line.ini";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    };
    LineSettings settings;
    // CRLF endings and spaces around '=' are accepted; keys absent from the file keep their
    // defaults, as ngWindow's 50 shows.
    EXPECT_EQ(ReadLineSettings(write("[Line]\r\nPollMilliseconds=300\r\n[Alarms]\r\n"
                                     "RepeatTests=3\r\nNgMarginPercent = 20\r\n"),
                               settings),
              "");
    EXPECT_EQ(settings.pollMilliseconds, 300);
    EXPECT_EQ(settings.repeatTests, 3);
    EXPECT_EQ(settings.ngMarginPercent, 20);
    EXPECT_EQ(settings.ngWindow, 50);

    // Refused: trailing letters, an empty value, a RepeatTests of 1, a poll period too large, and
    // NgMinimumTests above NgWindow.
    for (const char* bad :
         {"[Alarms]\nRepeatTests=3x\n", "[Alarms]\nRepeatTests=\n", "[Alarms]\nRepeatTests=1\n",
          "[Line]\nPollMilliseconds=99999999999\n", "[Alarms]\nNgWindow=10\nNgMinimumTests=20\n"}) {
        LineSettings kept;
        kept.repeatTests = 7;
        EXPECT_NE(ReadLineSettings(write(bad), kept), "") << bad;
        EXPECT_EQ(kept.repeatTests, 7) << "a refused file changes nothing: " << bad;
    }
    LineSettings missing;
    // A file that cannot be read is a problem too, not an empty set of settings.
    EXPECT_NE(ReadLineSettings(folder.path() / "none.ini", missing), "");
}

}  // namespace
