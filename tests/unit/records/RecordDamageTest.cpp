#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "records/Recorder.h"
#include "records/SqliteRecordStore.h"
#include "support/TempFolder.h"
#include "unit/records/ExecuteSql.h"
#include "unit/records/RecordLogLines.h"

namespace {

using namespace std::chrono_literals;

// A test whose node values all read marker, so its row can be found in the file's bytes.
TestRecord Marked(int n, uint16_t marker) {
    TestRecord record;
    record.recordId = "S1-" + std::to_string(n);
    record.station = "S1";
    record.timeUtc = UtcNowIso8601();
    record.serial = "P" + std::to_string(n);
    record.verdict = Verdict::Pass;
    for (auto& column : record.nodes) {
        column.fill(marker);
    }
    return record;
}

// Overwrites the head of the page that holds the node values of marker: that page's rows can
// no longer be read, the rest of the file can.
void DamagePageOf(const std::filesystem::path& file, uint16_t marker) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string pattern;
    for (int i = 0; i < 64; ++i) {
        pattern += static_cast<char>(marker & 0xFF);
        pattern += static_cast<char>(marker >> 8);
    }
    const size_t at = bytes.find(pattern);
    ASSERT_NE(at, std::string::npos);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at / 4096 * 4096));
    const std::string junk(16, '\x5A');
    out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

std::unique_ptr<SqliteRecordStore> FilledStore(const std::string& path, int count) {
    std::unique_ptr<SqliteRecordStore> store;
    EXPECT_TRUE(SqliteRecordStore::Open(path, store).ok);
    for (int n = 0; n < count; ++n) {
        EXPECT_TRUE(store->Append(Marked(n, static_cast<uint16_t>(0x4100 + n))).ok);
    }
    return store;
}

// A file with a damaged page still gives every row that is not on it, and names the rest;
// a row that is no record among the pending ones is named, set aside, and the rest still come.
TEST(RecordDamage, WhatIsReadableIsReadRowByRowAndTheRestNamed) {
    TempFolder folder;
    const std::string path = (folder.path() / "records.db").string();
    FilledStore(path, 40).reset();
    DamagePageOf(path, 0x4100 + 17);
    ASSERT_TRUE(SqliteRecordStore::Damaged(path));

    std::unique_ptr<SqliteRecordStore> store;
    SqliteRecordStore::Options readOnly;
    readOnly.readOnly = true;
    ASSERT_TRUE(SqliteRecordStore::Open(path, readOnly, store).ok);
    std::set<std::string> read;
    std::vector<int64_t> unreadable;
    ASSERT_TRUE(
        store
            ->EachRow(
                false,
                [&](const TestRecord& record) {
                    read.insert(record.recordId);
                    return true;
                },
                [&](const SqliteRecordStore::UnreadableRow& row) { unreadable.push_back(row.seq); })
            .ok);
    EXPECT_FALSE(read.contains("S1-17"));
    EXPECT_GE(read.size(), 38u);
    EXPECT_EQ(read.size() + unreadable.size(), 40u);

    const std::string other = (folder.path() / "pending.db").string();
    std::unique_ptr<SqliteRecordStore> pending = FilledStore(other, 10);
    ExecuteSql(other, "UPDATE records SET verdict = 'ng' WHERE record_id = 'S1-3'");
    std::vector<TestRecord> records;
    std::vector<SqliteRecordStore::UnreadableRow> bad;
    ASSERT_TRUE(pending->Pending(50, records, bad).ok);
    EXPECT_EQ(records.size(), 9u);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].recordId, "S1-3");
    ASSERT_TRUE(pending->SetAsideUnreadable(bad[0].seq).ok);
    int64_t count = 0;
    ASSERT_TRUE(pending->CountPending(count).ok);
    EXPECT_EQ(count, 9);
}

// A store that is found empty or gone where one was kept is said, and a new one begins.
TEST(RecordDamage, AnEmptyOrMissingStoreIsSaidNotBegunAgainSilently) {
    const struct {
        const char* name;
        void (*damage)(const std::filesystem::path& file);
        const char* says;
    } cases[] = {
        {"emptied", [](const auto& file) { std::ofstream(file, std::ios::trunc); },
         "is empty (0 bytes): set aside as"},
        {"deleted",
         [](const auto& file) {
             std::filesystem::remove(file);
             std::filesystem::remove(file.string() + "-wal");
             std::filesystem::remove(file.string() + "-shm");
         },
         "is missing, though a store was begun there"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        RecordLogLines log;
        const RecorderOptions options = DefaultRecorderOptions(folder.path().string(), "S1");
        {
            Recorder station(options, log.Sink());
            ASSERT_TRUE(station.Commit(Marked(1, 1)));
            EXPECT_TRUE(station.StartProblem().empty());
        }
        c.damage(options.databasePath);
        {
            Recorder station(options, log.Sink());
            EXPECT_NE(station.StartProblem().find(c.says), std::string::npos)
                << c.name << ": " << station.StartProblem();
            EXPECT_EQ(log.Containing(c.says), 1) << c.name << ":\n" << log.All();
            EXPECT_EQ(station.Keep(Marked(2, 2)), RecordWriter::Kept::Stored) << c.name;
        }
        // Said once: the new store is the one a next start expects.
        Recorder station(options, log.Sink());
        EXPECT_TRUE(station.StartProblem().empty()) << c.name << ": " << station.StartProblem();
    }
}

// A store too large to check before the start is checked beside the station, which works
// meanwhile; when the check finds damage, the file is set aside and what this run stored in
// it is in the new store.
TEST(RecordDamage, ALargeStoreIsCheckedBesideTheStationAndKeepsWhatItTookMeanwhile) {
    TempFolder folder;
    RecordLogLines log;
    RecorderOptions options = DefaultRecorderOptions(folder.path().string(), "S1");
    options.checkBeforeStartBytes = 0;
    FilledStore(options.databasePath, 40).reset();
    DamagePageOf(options.databasePath, 0x4100 + 20);
    {
        Recorder station(options, log.Sink());
        for (int n = 100; n < 103; ++n) {
            EXPECT_NE(station.Keep(Marked(n, static_cast<uint16_t>(n))),
                      RecordWriter::Kept::InMemory);
        }
        EXPECT_TRUE(station.WaitChecked(10s));
        EXPECT_TRUE(station.WaitStored(10s)) << log.All();
    }
    EXPECT_EQ(log.Containing("is damaged; it was set aside as"), 1) << log.All();
    std::unique_ptr<RecordStore> store;
    ASSERT_TRUE(OpenRecordStore(options.databasePath, store).ok);
    std::vector<TestRecord> records;
    ASSERT_TRUE(store->Query({}, records).ok);
    std::set<std::string> ids;
    for (const TestRecord& record : records) {
        ids.insert(record.recordId);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"S1-100", "S1-101", "S1-102"}));
}

}  // namespace
