#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <sqlite3.h>

#include <filesystem>

#include "base/Sha256.h"
#include "records/PostgresRecordStore.h"
#include "records/RecordSpool.h"
#include "records/SqliteRecordStore.h"
#include "support/TempFolder.h"
#include "unit/records/ExecuteSql.h"

namespace {

TestRecord MakeRecord(const std::string& station, Verdict verdict, const std::string& time,
                      double seconds = 1.0, const std::string& serial = {}) {
    TestRecord record;
    record.recordId = NewRecordId(station);
    record.timeUtc = time;
    record.station = station;
    record.verdict = verdict;
    record.serial = serial;
    record.cycleSeconds = seconds;
    record.attempts = 1;
    if (verdict == Verdict::Ng) {
        record.reasonCode = "node out of limits";
        record.reason = "X1 Y2 = 9 (100..200)";
    }
    record.nodes[31][51] = 0xBEEF;
    record.nodes[0][1] = static_cast<uint16_t>(seconds * 100);
    return record;
}

RecordFilter Filter(std::string since, std::string serial, std::optional<Verdict> verdict,
                    std::string station) {
    RecordFilter filter;
    filter.since = std::move(since);
    filter.serial = std::move(serial);
    filter.verdict = verdict;
    filter.station = std::move(station);
    return filter;
}

std::string PathOf(const TempFolder& folder) {
    return (folder.path() / "records.db").string();
}

std::unique_ptr<SqliteRecordStore> OpenOrFail(const std::string& path) {
    std::unique_ptr<SqliteRecordStore> store;
    const StoreStatus status = SqliteRecordStore::Open(path, store);
    EXPECT_TRUE(status.ok) << status.message;
    return store;
}

int UserVersion(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    const int version =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

TEST(Sha256, KnownVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 55, 56 and 64 bytes: the padding's edge cases.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
    }
}

TEST(Sha256, FileAndMissingFile) {
    TempFolder folder;
    WriteBytes(folder.path() / "c.txt", "abc");
    EXPECT_EQ(Sha256OfFile((folder.path() / "c.txt").string()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256OfFile((folder.path() / "none.txt").string()), "");
}

TEST(TestRecord, IdsAndTimesHaveTheirShape) {
    const std::string a = NewRecordId("L1-S2");
    EXPECT_EQ(a.size(), 6 + 32u);
    EXPECT_TRUE(a.starts_with("L1-S2-"));
    EXPECT_NE(a, NewRecordId("L1-S2"));
    const std::string time = UtcNowIso8601();
    ASSERT_EQ(time.size(), 24u) << time;
    EXPECT_EQ(time[10], 'T');
    EXPECT_EQ(time[19], '.');
    EXPECT_EQ(time.back(), 'Z');
}

TEST(TestRecord, BuiltFromAStationsTest) {
    TempFolder folder;
    WriteBytes(folder.path() / "panel.txt", "abc");
    NodeValueMatrix nodes{};
    nodes[3][7] = 1234;
    TestRecordInputs inputs;
    inputs.station = "S1";
    inputs.configPath = (folder.path() / "panel.txt").string();
    inputs.criterion = 1;
    inputs.samplePath = (folder.path() / "none.ini").string();
    inputs.nodes = &nodes;
    inputs.summary = {TestOutcome::Ng, 2, 1.5};
    inputs.reason.code = "node out of limits";
    inputs.reason.text = "X4 Y8 = 1234 (0..10)";
    inputs.serial = "SN1";
    const TestRecord record = BuildTestRecord(inputs);
    EXPECT_EQ(record.configName, "panel.txt");
    EXPECT_EQ(record.configSha256.substr(0, 8), "ba7816bf");
    EXPECT_EQ(record.sampleName, "none.ini");
    EXPECT_EQ(record.sampleSha256, "");
    EXPECT_EQ(record.verdict, Verdict::Ng);
    EXPECT_EQ(record.nodes[3][7], 1234);
    EXPECT_EQ(record.attempts, 2);

    inputs.summary.outcome = TestOutcome::Unmeasured;
    EXPECT_EQ(BuildTestRecord(inputs).verdict, Verdict::NotMeasured);
    EXPECT_EQ(BuildTestRecord(inputs).nodes[3][7], 0) << "an unmeasured panel has no values";
    inputs.summary.outcome = TestOutcome::Pass;
    inputs.sampleAcquisition = true;
    EXPECT_EQ(BuildTestRecord(inputs).verdict, Verdict::Sample);
}

TEST(RecordSpool, TextRoundTripsEveryField) {
    TestRecord record = MakeRecord("S\\1", Verdict::Ng, "2026-01-02T03:04:05.006Z", 2.25, "a=b");
    record.reason = "line one\r\nline \\two";
    record.board = {0x1132, 0xA6, 0x2C, 0x10, 0xAB};
    record.criterion = 1;
    record.configSha256 = Sha256Hex("x");
    record.failures = {{1, 2, 9, 100, 200, false}, {31, 51, 48879, 500, 1500, true}};
    record.pinFaultX = 32;
    record.pinFaultY = 52;
    TestRecord back;
    ASSERT_TRUE(RecordFromSpoolText(SpoolText(record), back));
    EXPECT_EQ(back.pinFaultX, 32);
    EXPECT_EQ(back.pinFaultY, 52);
    ASSERT_EQ(back.failures.size(), 2u);
    EXPECT_EQ(back.failures[1].value, 48879);
    EXPECT_TRUE(back.failures[1].key);
    EXPECT_EQ(SpoolText(back), SpoolText(record));
    EXPECT_EQ(back.reason, record.reason);
    EXPECT_EQ(back.nodes, record.nodes);
    EXPECT_EQ(back.board.build, 0xAB);
    EXPECT_EQ(back.cycleSeconds, 2.25);

    // A record spooled before records kept a pin fault's channels.
    std::string older = SpoolText(record);
    for (const char* column : {"pin_fault_x=", "pin_fault_y="}) {
        const size_t line = older.find(column);
        older.erase(line, older.find('\n', line) + 1 - line);
    }
    ASSERT_TRUE(RecordFromSpoolText(older, back));
    EXPECT_EQ(back.pinFaultX, 0);
    EXPECT_EQ(back.reason, record.reason);
}

TEST(RecordSpool, DamagedTextIsNoRecord) {
    const std::string whole =
        SpoolText(MakeRecord("S1", Verdict::Pass, "2026-01-01T00:00:00.000Z"));
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"torn", whole.substr(0, whole.size() / 2)},
        {"no last line end", whole.substr(0, whole.size() - 1)},
        {"bad escape", "record_id=a\\q\n" + whole},
        {"no nodes", whole.substr(0, whole.find("nodes="))},
        {"bad verdict", "verdict=MAYBE\n" + whole.substr(0, whole.find("verdict=")) +
                            whole.substr(whole.find('\n', whole.find("verdict=")) + 1)},
        {"odd hex", whole.substr(0, whole.size() - 3) + "zz\n"},
        {"failure without end", whole + "failures=1,2,3,4,5,0\n"},
        {"failure short", whole + "failures=1,2,3,4,5;\n"},
        {"failure not a number", whole + "failures=1,2,x,4,5,0;\n"},
        {"failure off the matrix", whole + "failures=32,2,3,4,5,0;\n"},
    };
    for (const auto& c : cases) {
        TestRecord record;
        EXPECT_FALSE(RecordFromSpoolText(c.text, record)) << c.name;
    }
}

TEST(SqliteRecordStore, KeepsRecordsAndAnswersQueries) {
    TempFolder folder;
    auto store = OpenOrFail(PathOf(folder));
    ASSERT_TRUE(store);
    const TestRecord first = MakeRecord("S1", Verdict::Pass, "2026-01-01T08:00:00.000Z", 1.0, "A");
    ASSERT_TRUE(store->Append(first).ok);
    ASSERT_TRUE(store->Append(first).ok) << "the same record again is not an error";
    ASSERT_TRUE(
        store->Append(MakeRecord("S1", Verdict::Ng, "2026-01-02T08:00:00.000Z", 3.0, "B")).ok);
    ASSERT_TRUE(
        store->Append(MakeRecord("S1", Verdict::Pass, "2026-01-03T08:00:00.000Z", 2.0, "A")).ok);
    ASSERT_TRUE(
        store->Append(MakeRecord("S1", Verdict::NotMeasured, "2026-01-03T09:00:00.000Z")).ok);

    const struct {
        const char* name;
        RecordFilter filter;
        size_t count;
    } cases[] = {
        {"all", Filter("", "", std::nullopt, ""), 4},
        {"since a day", Filter("2026-01-02", "", std::nullopt, ""), 3},
        {"serial", Filter("", "A", std::nullopt, ""), 2},
        {"verdict", Filter("", "", Verdict::Ng, ""), 1},
        {"serial and verdict", Filter("", "A", Verdict::Ng, ""), 0},
        {"other station", Filter("", "", std::nullopt, "S2"), 0},
    };
    for (const auto& c : cases) {
        std::vector<TestRecord> records;
        ASSERT_TRUE(store->Query(c.filter, records).ok) << c.name;
        EXPECT_EQ(records.size(), c.count) << c.name;
    }
    std::vector<TestRecord> records;
    ASSERT_TRUE(store->Query({}, records).ok);
    EXPECT_EQ(SpoolText(records[0]), SpoolText(first)) << "a stored record reads back whole";

    RecordSummary summary;
    ASSERT_TRUE(store->Summarize({}, summary).ok);
    EXPECT_EQ(summary.byVerdict["PASS"], 2);
    EXPECT_EQ(summary.byVerdict["NG"], 1);
    EXPECT_EQ(summary.byVerdict["NOT_MEASURED"], 1);
    EXPECT_EQ(summary.byReason["node out of limits"], 1);
    EXPECT_NEAR(summary.yieldPercent, 66.6667, 0.001);
    EXPECT_EQ(summary.medianCycleSeconds, 2.0);
    ASSERT_TRUE(store->Summarize(Filter("", "A", std::nullopt, ""), summary).ok);
    EXPECT_EQ(summary.medianCycleSeconds, 1.5) << "the mean of the middle two";
}

TEST(SqliteRecordStore, ANewShiftCountsFromZeroAndDeletesNothing) {
    TempFolder folder;
    auto store = OpenOrFail(PathOf(folder));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Append(MakeRecord("S1", Verdict::Pass, UtcNowIso8601())).ok);
    ASSERT_TRUE(store->Append(MakeRecord("S2", Verdict::Ng, UtcNowIso8601())).ok);
    ShiftCounters counters;
    ASSERT_TRUE(store->CurrentShift("S1", counters).ok);
    EXPECT_EQ(counters.okCount, 1);
    EXPECT_EQ(counters.ngCount, 0) << "another station's test";
    EXPECT_EQ(counters.shiftStartedUtc, "");

    ASSERT_TRUE(store->StartNewShift("S1", "op").ok);
    ASSERT_TRUE(store->Append(MakeRecord("S1", Verdict::Ng, "9999-01-01T00:00:00.000Z")).ok);
    ASSERT_TRUE(store->CurrentShift("S1", counters).ok);
    EXPECT_EQ(counters.okCount, 0);
    EXPECT_EQ(counters.ngCount, 1);
    EXPECT_EQ(counters.yieldPercent, 0.0);
    EXPECT_FALSE(counters.shiftStartedUtc.empty());
    std::vector<TestRecord> records;
    ASSERT_TRUE(store->Query({}, records).ok);
    EXPECT_EQ(records.size(), 3u) << "shift records are not listed; tests stay";
}

// Pages that end inside a run of records of the same millisecond: every record once, in
// Query's order, and the filter still applies.
TEST(SqliteRecordStore, QueryEachReadsPageByPageWithoutLosingOrRepeating) {
    TempFolder folder;
    auto store = OpenOrFail(PathOf(folder));
    ASSERT_TRUE(store);
    std::vector<TestRecord> records;
    for (int n = 0; n < 1234; ++n) {
        records.push_back(MakeRecord("S1", n % 5 == 0 ? Verdict::Ng : Verdict::Pass,
                                     "2026-12-01T00:00:0" + std::to_string(n / 400) + ".000Z"));
    }
    for (const TestRecord& record : records) {
        ASSERT_TRUE(store->Append(record).ok);
    }
    for (const std::optional<Verdict> verdict : {std::optional<Verdict>(), {Verdict::Ng}}) {
        RecordFilter filter;
        filter.verdict = verdict;
        std::vector<TestRecord> whole;
        ASSERT_TRUE(store->Query(filter, whole).ok);
        std::vector<std::string> streamed;
        ASSERT_TRUE(store
                        ->QueryEach(filter,
                                    [&](const TestRecord& record) {
                                        streamed.push_back(record.recordId);
                                        return true;
                                    })
                        .ok);
        ASSERT_EQ(streamed.size(), verdict ? 247u : 1234u);
        for (size_t i = 0; i < whole.size(); ++i) {
            ASSERT_EQ(streamed[i], whole[i].recordId) << i;
        }
    }
}

TEST(SqliteRecordStore, MigratesTheFirstSchemaAndKeepsItsRecords) {
    TempFolder folder;
    const std::string path = PathOf(folder);
    {
        auto store = OpenOrFail(path);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->Append(MakeRecord("S1", Verdict::Pass, "2026-01-01T00:00:00.000Z")).ok);
    }
    // Back to the first schema, as an earlier program left it.
    ExecuteSql(
        path,
        "DROP TABLE station_keys; DROP TABLE engineer_keys; DROP INDEX records_pending;"
        "ALTER TABLE records DROP COLUMN station_seq; ALTER TABLE records DROP COLUMN signer;"
        "ALTER TABLE records DROP COLUMN signature; ALTER TABLE records DROP COLUMN approval;"
        "ALTER TABLE records DROP COLUMN approval_signature;"
        "DROP TABLE chain_checkpoints; DROP INDEX records_figures; DROP INDEX records_shift;"
        "DROP INDEX records_chain; ALTER TABLE records DROP COLUMN board_source;"
        "ALTER TABLE records DROP COLUMN prev_sha256;"
        "ALTER TABLE records DROP COLUMN record_sha256;"
        "ALTER TABLE records DROP COLUMN os_user; ALTER TABLE records DROP COLUMN engineer;"
        "DROP INDEX records_pin_faults; ALTER TABLE records DROP COLUMN pin_fault_x;"
        "ALTER TABLE records DROP COLUMN pin_fault_y;"
        "DROP TABLE failures;"
        "ALTER TABLE records DROP COLUMN forwarded;"
        "PRAGMA user_version = 1;");
    auto store = OpenOrFail(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(UserVersion(path), SqliteRecordStore::kSchemaVersion);
    int64_t pending = 0;
    ASSERT_TRUE(store->CountPending(pending).ok);
    EXPECT_EQ(pending, 1);
    RecordStatistics statistics;
    ASSERT_TRUE(store->Statistics({}, statistics).ok);
    EXPECT_EQ(statistics.total, 1);
}

TEST(SqliteRecordStore, RefusesWhatItCannotUse) {
    TempFolder folder;
    const std::string newer = (folder.path() / "newer.db").string();
    ExecuteSql(newer, "CREATE TABLE future(x); PRAGMA user_version = 99;");
    const std::string newerBytes = ReadBytes(newer);
    const std::string corrupt = (folder.path() / "corrupt.db").string();
    WriteBytes(corrupt, std::string(8192, 'x'));

    const struct {
        const char* name;
        std::string path;
        bool readOnly;
        const char* message;
    } cases[] = {
        {"newer schema", newer, false, "newer program (schema 99"},
        {"newer schema, reading", newer, true, "newer program"},
        {"corrupt", corrupt, false, "file is not a database"},
        {"missing, reading", (folder.path() / "none.db").string(), true, "no records at"},
        {"folder in the way", folder.path().string(), false, "cannot open"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<SqliteRecordStore> store;
        SqliteRecordStore::Options options;
        options.readOnly = c.readOnly;
        const StoreStatus status = SqliteRecordStore::Open(c.path, options, store);
        EXPECT_FALSE(status.ok) << c.name;
        EXPECT_FALSE(store) << c.name;
        EXPECT_NE(status.message.find(c.message), std::string::npos)
            << c.name << ": " << status.message;
    }
    EXPECT_EQ(ReadBytes(newer), newerBytes) << "a newer file is never changed";
#ifndef _WIN32
    // A FIFO is refused before anything reads it, which would wait for ever.
    const std::string journalled = (folder.path() / "journalled.db").string();
    ExecuteSql(journalled, "CREATE TABLE t(x);");
    for (const std::string& fifo : {(folder.path() / "fifo.db").string(), journalled + "-wal"}) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
        const std::string store = fifo.ends_with("-wal") ? journalled : fifo;
        for (const bool readOnly : {false, true}) {
            std::unique_ptr<SqliteRecordStore> opened;
            SqliteRecordStore::Options options;
            options.readOnly = readOnly;
            const StoreStatus status = SqliteRecordStore::Open(store, options, opened);
            EXPECT_FALSE(status.ok) << fifo;
            EXPECT_EQ(status.message, fifo + " is not a plain file");
        }
    }
#endif
}

TEST(SqliteRecordStore, ALockHeldElsewhereEndsInAnErrorInTime) {
    TempFolder folder;
    const std::string path = PathOf(folder);
    ASSERT_TRUE(OpenOrFail(path));
    sqlite3* other = nullptr;
    sqlite3_open(path.c_str(), &other);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::unique_ptr<SqliteRecordStore> store;
    SqliteRecordStore::Options options;
    options.busyTimeoutMs = 100;
    ASSERT_TRUE(SqliteRecordStore::Open(path, options, store).ok);
    const auto start = std::chrono::steady_clock::now();
    const StoreStatus status = store->Append(MakeRecord("S1", Verdict::Pass, UtcNowIso8601()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.message.find("locked"), std::string::npos) << status.message;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(store->Append(MakeRecord("S1", Verdict::Pass, UtcNowIso8601())).ok);
}

}  // namespace

namespace {

// Whatever way a server address spells its password, the shown form never holds it.
TEST(ServerAddress, ThePasswordIsMaskedInEveryForm) {
    const struct {
        const char* name;
        const char* url;
        const char* secret;
        const char* shows;
    } cases[] = {
        {"in the URL", "postgresql://u:s3cret@db-host:5432/line", "s3cret", "host=db-host"},
        {"as a parameter", "postgresql://u@db-host/line?password=s3cret", "s3cret", "user=u"},
        {"percent-encoded", "postgresql://u:p%40ss@db-host/line", "p@ss", "dbname=line"},
        {"unencoded @", "postgresql://u:p@ss@db-host/line", "p@ss", ""},
        {"unencoded /", "postgresql://u:se/cret@db-host/line", "cret", ""},
        {"key=value", "host=db-host user=u password=s3cret dbname=line", "s3cret", "user=u"},
        {"not an address", "postgresql://u:s3cret@[db-host/line", "s3cret", ""},
    };
    for (const auto& c : cases) {
        const std::string shown = UrlWithoutPassword(c.url);
        EXPECT_EQ(shown.find(c.secret), std::string::npos) << c.name << ": " << shown;
        EXPECT_EQ(shown.find("p%40ss"), std::string::npos) << c.name << ": " << shown;
        EXPECT_NE(shown.find(c.shows), std::string::npos) << c.name << ": " << shown;
        EXPECT_TRUE(UrlHasPassword(c.url)) << c.name;
    }
    // The password file holds it: nothing to protect in the address.
    EXPECT_FALSE(UrlHasPassword("postgresql://u@db-host/line?sslmode=verify-full"));
    EXPECT_FALSE(UrlHasPassword("host=db-host user=u passfile=/etc/panelix/pgpass"));
}

// libpq quotes a token it cannot percent-decode, a password too; no message shows it.
TEST(ServerAddress, LibpqsMessagesNeverShowThePassword) {
    const struct {
        const char* url;
        const char* secret;
    } cases[] = {
        {"postgresql://u:se%zzcret@127.0.0.1:1/line", "se%zzcret"},
        {"postgresql://u@127.0.0.1:1/line?password=x%zzsecret", "x%zzsecret"},
        {"postgresql://u:s3cret@127.0.0.1:1/line?password=%zzy&sslmode=disable", "%zzy"},
        {"host=127.0.0.1 port=1 user=u password='p%zz secret' dbname=line", "p%zz secret"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<PostgresRecordStore> store;
        const StoreStatus status = PostgresRecordStore::Connect(c.url, store);
        ASSERT_FALSE(status.ok) << c.url;
        EXPECT_EQ(status.message.find(c.secret), std::string::npos) << status.message;
        EXPECT_EQ(status.message.find("s3cret"), std::string::npos) << status.message;
    }
    EXPECT_EQ(TextWithoutPassword("token \"p%41ss\" and pAss", "postgresql://u:p%41ss@h/d"),
              "token \"***\" and ***");
}

}  // namespace
