/*
 * Checks that a station's stored records form a chain whose verify names each deleted, altered,
 * inserted or restarted link, and that a damaged store is set aside for a new one. Records are
 * written through Recorder, read back through OpenRecordStore or SqliteRecordStore, and passed to
 * VerifyChains or VerifyStoredChains. Between writing and verifying, the tests tamper with the
 * stores directly, in SQL or in the file's bytes. Findings turns each report into "name id"
 * strings, so a whole list of findings can be compared in order.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/Account.h"
#include "records/RecordChain.h"
#include "records/RecordSpool.h"
#include "records/Recorder.h"
#include "records/SqliteRecordStore.h"
#include "support/TempFolder.h"
#include "unit/records/ExecuteSql.h"
#include "unit/records/RecordLogLines.h"

namespace {

using namespace std::chrono_literals;

// Builds an S1 record with a fresh id and the current time. Successive calls therefore differ in
// id and, with a 2 ms sleep between them, in time.
TestRecord Tested(const std::string& serial, Verdict verdict) {
    TestRecord record;
    record.recordId = NewRecordId("S1");
    record.station = "S1";
    record.timeUtc = UtcNowIso8601();
    record.serial = serial;
    record.verdict = verdict;
    record.cycleSeconds = 1.0 / 3.0;  // kept to the millisecond, so the digest survives storing
    record.failures = {{3, 4, 100, 200, 300, false}, {1, 2, 100, 200, 300, true}};
    return record;
}

// A filter holds one kind, so the three kinds are queried one after another and appended kind by
// kind. VerifyChains receives them in that grouping.
ChainReport VerifyStore(const std::string& path) {
    std::unique_ptr<RecordStore> store;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and only
    // compile where the function returns void.
    EXPECT_TRUE(OpenRecordStore(path, store).ok);
    std::vector<TestRecord> records;
    for (const RecordKind kind : {RecordKind::Test, RecordKind::ShiftStart, RecordKind::Audit}) {
        RecordFilter filter;
        filter.kind = kind;
        std::vector<TestRecord> ofKind;
        EXPECT_TRUE(store->Query(filter, ofKind).ok);
        records.insert(records.end(), ofKind.begin(), ofKind.end());
    }
    return VerifyChains(records);
}

// A finding's name may itself hold spaces, as in "gap before " followed by the record id.
std::vector<std::string> Findings(const ChainReport& report) {
    std::vector<std::string> lines;
    for (const ChainFinding& finding : report.findings) {
        lines.push_back(std::string(ChainFindingName(finding.kind)) + " " + finding.recordId);
    }
    return lines;
}

// Each kind of tampering with a station's file is named, and nothing else is: the chain goes on
// across a restart of the station, over tests, shifts and audit records alike.
TEST(RecordChain, NamesEveryDeletedAlteredAndForgedRecord) {
    TempFolder folder;
    RecordLogLines log;
    const RecorderOptions options = DefaultRecorderOptions(folder.path().string(), "S1");
    std::vector<std::string> ids;
    // Two Recorder lifetimes on one database and spool show the chain going on across a restart.
    // Each run adds three NG tests, a shift start and an audit record.
    for (int run = 0; run < 2; ++run) {
        Recorder station(options, log.Sink());
        for (int n = 0; n < 3; ++n) {
            TestRecord record = Tested("P" + std::to_string(3 * run + n), Verdict::Ng);
            ids.push_back(record.recordId);
            ASSERT_TRUE(station.Commit(record));
            std::this_thread::sleep_for(2ms);  // times apart, as tests are
        }
        station.StartNewShift("op");
        // The audit record goes through Submit, not Commit. Flush must then succeed within 5 s,
        // and the collected log is printed if it does not.
        station.Submit(BuildAuditRecord("S1", "engineer", "配置已更改"));
        ASSERT_TRUE(station.Flush(5s)) << log.All();
    }
    const std::string& path = options.databasePath;
    ChainReport clean = VerifyStore(path);
    EXPECT_TRUE(clean.findings.empty()) << ::testing::PrintToString(Findings(clean));
    // 10 = 2 runs × (3 tests + 1 shift start + 1 audit record).
    EXPECT_EQ(clean.chained, 10);
    {
        std::unique_ptr<RecordStore> store;
        ASSERT_TRUE(OpenRecordStore(path, store).ok);
        RecordFilter audit;
        audit.kind = RecordKind::Audit;
        std::vector<TestRecord> audits;
        ASSERT_TRUE(store->Query(audit, audits).ok);
        ASSERT_EQ(audits.size(), 2u);
        // The first audit record carries the operating-system account name, beside the engineer
        // role given to BuildAuditRecord.
        EXPECT_EQ(audits[0].osUser, CurrentAccountName()) << "who, not only the role";
    }

    // The script makes four edits: ids[1] is deleted, so ids[2] follows a missing link; ids[3]'s
    // verdict changes under its stored digest; a row copies ids[4]'s kind, time and both hashes
    // with another id, verdict and serial; and a row is added with no hashes at all. ids[4] itself
    // stays whole and is never named.
    ExecuteSql(path, "DELETE FROM records WHERE record_id = '" + ids[1] +
                         "';"
                         "UPDATE records SET verdict = 'PASS' WHERE record_id = '" +
                         ids[3] +
                         "';"
                         // A PASS for a panel never tested, made from a real record's row.
                         "INSERT INTO records (record_id, kind, time_utc, station, verdict, serial,"
                         " prev_sha256, record_sha256)"
                         " SELECT 'S1-forged', kind, time_utc, station, 'PASS', 'NEVER',"
                         " prev_sha256, record_sha256 FROM records WHERE record_id = '" +
                         ids[4] +
                         "';"
                         "INSERT INTO records (record_id, kind, time_utc, station, verdict, serial)"
                         " VALUES ('S1-bare', 'test', '9999-01-01', 'S1', 'PASS', 'NEVER');");
    // Findings must come in exactly this order, one for each affected row, with S1-forged named
    // both altered and inserted.
    const ChainReport tampered = VerifyStore(path);
    EXPECT_EQ(
        Findings(tampered),
        (std::vector<std::string>{"gap before " + ids[2], "altered " + ids[3], "altered S1-forged",
                                  "inserted S1-forged", "inserted S1-bare"}));
}

// A station's second chain (its store set aside, or a chain forged whole) is named where it
// begins; the records of both chains are whole.
TEST(RecordChain, NamesASecondChainOfAStation) {
    // Two stores of the same station S1 are verified as one list of records.
    TempFolder folder;
    RecordLogLines log;
    std::vector<TestRecord> records;
    std::vector<std::string> firsts;
    for (const char* store : {"a", "b"}) {
        RecorderOptions options = DefaultRecorderOptions(folder.path().string(), "S1");
        // Each store gets its own database file and spool folder, so the second Recorder begins a
        // fresh chain instead of continuing the first.
        options.databasePath = (folder.path() / store).string() + ".db";
        options.spoolFolder = (folder.path() / store).string();
        Recorder station(options, log.Sink());
        for (int n = 0; n < 3; ++n) {
            TestRecord record = Tested("P" + std::to_string(n), Verdict::Pass);
            if (n == 0) {
                firsts.push_back(record.recordId);
            }
            ASSERT_TRUE(station.Commit(record));
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(station.Flush(5s)) << log.All();
        std::unique_ptr<RecordStore> stored;
        ASSERT_TRUE(OpenRecordStore(options.databasePath, stored).ok);
        std::vector<TestRecord> ofStore;
        // An empty filter is used. Only tests were committed, three per store.
        ASSERT_TRUE(stored->Query({}, ofStore).ok);
        records.insert(records.end(), ofStore.begin(), ofStore.end());
    }
    const ChainReport report = VerifyChains(records);
    // The first record of the second store is the only finding, and all 6 records still count as
    // chained.
    EXPECT_EQ(Findings(report), (std::vector<std::string>{"chain starts again at " + firsts[1]}));
    EXPECT_EQ(report.chained, 6);
}

// Damage in the middle of the file, which opening it does not notice: the next start sets the
// file aside whole, a new store begins, and what waited in the spool is stored there.
TEST(Recorder, SetsADamagedStoreAsideAndGoesOnInANewOne) {
    TempFolder folder;
    RecordLogLines log;
    const RecorderOptions options = DefaultRecorderOptions(folder.path().string(), "S1");
    {
        Recorder station(options, log.Sink());
        for (int n = 0; n < 20; ++n) {
            ASSERT_TRUE(station.Commit(Tested("P" + std::to_string(n), Verdict::Pass)));
        }
    }
    const std::filesystem::path file = options.databasePath;
    // Damaged reports false here, before the file is touched.
    ASSERT_FALSE(SqliteRecordStore::Damaged(options.databasePath));
    {
        // Opening with both in and out keeps the file's contents; out alone would truncate it.
        std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
        // Writes 4096 bytes starting at half the file's size. Damaged must report true afterwards.
        bytes.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) / 2));
        const std::string junk(4096, '\x5A');
        bytes.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ASSERT_TRUE(SqliteRecordStore::Damaged(options.databasePath));
    // The spool is filled while no Recorder runs, so this record is still waiting when the next
    // Recorder starts on the damaged file.
    RecordSpool spool(options.spoolFolder);
    std::string error;
    TestRecord waiting = Tested("SPOOLED", Verdict::Ng);
    ASSERT_TRUE(spool.Put(waiting, error)) << error;

    {
        Recorder station(options, log.Sink());
        EXPECT_TRUE(station.Flush(5s)) << log.All();
    }
    EXPECT_EQ(log.Containing("is damaged; it was set aside as"), 1) << log.All();
    int aside = 0;
    // Counts files whose names start with records.db.damaged-, leaving out the -wal and -shm files
    // SQLite keeps beside a database. Only set-aside database files are counted.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        aside += entry.path().filename().string().starts_with("records.db.damaged-") &&
                 !entry.path().filename().string().ends_with("-wal") &&
                 !entry.path().filename().string().ends_with("-shm");
    }
    EXPECT_EQ(aside, 1);
    std::unique_ptr<RecordStore> store;
    ASSERT_TRUE(OpenRecordStore(options.databasePath, store).ok);
    std::vector<TestRecord> records;
    ASSERT_TRUE(store->Query({}, records).ok);
    // The new store holds only the spooled record; the twenty earlier records stayed in the
    // set-aside file.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].recordId, waiting.recordId);
}

}  // namespace

namespace {

// A clean verify keeps each station's head as its checkpoint; the next reads only what came
// after it, and still names a new record altered or missing, an unchained one, and a head
// that is no longer the record verified. --full reads everything again.
TEST(RecordChain, AVerifyFromTheCheckpointReadsOnlyWhatIsNewAndMissesNothingNew) {
    TempFolder folder;
    RecordLogLines log;
    const RecorderOptions options = DefaultRecorderOptions(folder.path().string(), "S1");
    std::vector<std::string> ids;
    // Each call runs a fresh Recorder and numbers serials by ids.size(). test(6) then test(3) give
    // P0…P5 and P6…P8, with ids indexing all nine records.
    const auto test = [&](int count) {
        Recorder station(options, log.Sink());
        for (int n = 0; n < count; ++n) {
            TestRecord record = Tested("P" + std::to_string(ids.size()), Verdict::Pass);
            ids.push_back(record.recordId);
            ASSERT_TRUE(station.Commit(record));
            std::this_thread::sleep_for(2ms);
        }
    };
    test(6);
    const std::string& path = options.databasePath;
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open(path, store).ok);
    ChainReport report;
    // The last argument true asks for a verify from the checkpoint. None is saved yet, so all six
    // records are read.
    ASSERT_TRUE(VerifyStoredChains(*store, {}, report, true).ok);
    EXPECT_EQ(report.chained, 6);
    // Saves S1's head, ids[5], as the checkpoint.
    ASSERT_TRUE(SaveCheckpoints(*store, report).ok);

    test(3);
    ASSERT_TRUE(VerifyStoredChains(*store, {}, report, true).ok);
    EXPECT_TRUE(report.findings.empty()) << ::testing::PrintToString(Findings(report));
    EXPECT_EQ(report.chained, 3) << "only the new ones read";
    // The six records covered by the checkpoint count as vouched and the three new ones as
    // chained. The head now covers nine records and ends at ids[8].
    EXPECT_EQ(report.vouched, 6);
    EXPECT_EQ(report.heads.at("S1").records, 9);
    EXPECT_EQ(report.heads.at("S1").recordId, ids.back());

    // Altered before the checkpoint: for the whole verify; after it or at its head: found.
    ExecuteSql(path, "UPDATE records SET serial = 'X' WHERE record_id IN ('" + ids[2] + "', '" +
                         ids[7] +
                         "');"
                         "DELETE FROM records WHERE record_id = '" +
                         ids[6] + "';");
    ASSERT_TRUE(VerifyStoredChains(*store, {}, report, true).ok);
    // The change to ids[2] goes unseen from the checkpoint, while the deletion of ids[6] shows as
    // a gap before ids[7].
    EXPECT_EQ(Findings(report),
              (std::vector<std::string>{"altered " + ids[7], "gap before " + ids[7]}));
    // Alters the checkpoint head itself, so the last finding is that the verified head changed.
    ExecuteSql(path, "UPDATE records SET verdict = 'NG' WHERE record_id = '" + ids[5] + "'");
    ASSERT_TRUE(VerifyStoredChains(*store, {}, report, true).ok);
    EXPECT_EQ(Findings(report).back(), "verified head changed " + ids[5]);
    // With false, every record is read again: ids[2] is named too, and ids[5] shows as an ordinary
    // altered record.
    ASSERT_TRUE(VerifyStoredChains(*store, {}, report, false).ok);
    EXPECT_EQ(Findings(report),
              (std::vector<std::string>{"altered " + ids[2], "altered " + ids[5],
                                        "altered " + ids[7], "gap before " + ids[7]}));
    // Saving is expected to fail while the report holds findings.
    EXPECT_FALSE(SaveCheckpoints(*store, report).ok);
}

}  // namespace
