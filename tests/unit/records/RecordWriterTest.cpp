/*
 * Tests RecordWriter, which carries records from Submit or CommitKept through a bounded queue to a
 * store made by a StoreOpener. When the queue is full or the store fails it writes them to a spool
 * folder, and when the spool cannot be written it holds them in memory. FakeStore shares a
 * FakeShelf with the test, so the test can make Append fail or block, then count what reached the
 * shelf, the spool files and the log. Flush reports whether everything, spool included, got stored
 * within the wait. The last test opens a real SQLite file instead.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "records/RecordWriter.h"
#include "records/SqliteRecordStore.h"
#include "support/TempFolder.h"
#include "unit/records/RecordLogLines.h"

namespace {

using namespace std::chrono_literals;

// An in-memory store that can be made to fail, or to hold its writer inside Append until
// released.
struct FakeShelf {
    // Guards every field below, because the writer's worker thread and the test thread both read
    // and write them.
    std::mutex mutex;
    // Notified when Append records that it is held, and by the test when it clears holding.
    std::condition_variable changed;
    std::map<std::string, TestRecord> records;
    // Counts every Append call, including ones that fail.
    int appends = 0;
    // Append returns an error while set. It is checked after the hold, so a released call can
    // still fail.
    bool failing = false;
    // While set, Append waits, for at most five seconds, until the test clears it.
    bool holding = false;
    bool held = false;  // the writer is inside a held Append

    // Locks because the worker may be inserting while the test counts.
    size_t Count() {
        std::lock_guard lock(mutex);
        return records.size();
    }
};

class FakeStore : public RecordStore {
public:
    explicit FakeStore(FakeShelf& shelf) : shelf_(shelf) {}
    // Marks held and wakes any waiting test before blocking, so a test can tell that the worker
    // has taken a record out of the queue. The wait predicate returns at once when nothing is
    // holding.
    StoreStatus Append(const TestRecord& record) override {
        std::unique_lock lock(shelf_.mutex);
        ++shelf_.appends;
        shelf_.held = shelf_.holding;
        shelf_.changed.notify_all();
        shelf_.changed.wait_for(lock, 5s, [this] { return !shelf_.holding; });
        shelf_.held = false;
        if (shelf_.failing) {
            return StoreStatus::Error("cannot write shelf: disk full");
        }
        // emplace leaves an existing id untouched, so a record appended twice still counts once.
        shelf_.records.emplace(record.recordId, record);
        return StoreStatus::Ok();
    }
    // The remaining queries return a default status; these tests exercise only Append.
    StoreStatus Query(const RecordFilter&, std::vector<TestRecord>&) override { return {}; }
    StoreStatus QueryEach(const RecordFilter&,
                          const std::function<bool(const TestRecord&)>&) override {
        return {};
    }
    StoreStatus Summarize(const RecordFilter&, RecordSummary&) override { return {}; }
    StoreStatus CurrentShift(const std::string&, ShiftCounters&) override { return {}; }
    StoreStatus Statistics(const RecordFilter&, RecordStatistics&) override { return {}; }
    StoreStatus NewestNodes(const RecordFilter&, int, std::vector<NodeValueMatrix>&) override {
        return {};
    }
    StoreStatus MapFailures(const RecordFilter&, const std::string&, FailureMap&) override {
        return {};
    }
    StoreStatus ConfigNames(const RecordFilter&, std::vector<std::string>&) override { return {}; }

private:
    // The shelf must outlive the store. Each test declares it before the writer, so it is
    // destroyed after the writer.
    FakeShelf& shelf_;
};

// Numbered(3) has id "S1-3" and node [0][0] equal to 3, so a stored copy can be matched to what
// was submitted.
TestRecord Numbered(int n) {
    TestRecord record;
    record.recordId = "S1-" + std::to_string(n);
    record.station = "S1";
    record.timeUtc = UtcNowIso8601();
    record.verdict = Verdict::Pass;
    record.nodes[0][0] = static_cast<uint16_t>(n);
    return record;
}

// Captures the shelf by reference; each store the writer opens writes into the same shelf.
StoreOpener OpenShelf(FakeShelf& shelf) {
    return [&shelf](std::unique_ptr<RecordStore>& store) {
        store = std::make_unique<FakeStore>(shelf);
        return StoreStatus::Ok();
    };
}

// A 50 ms retry period lets a recovered store take the spool well within the Flush waits below.
RecordWriter::Options Quick(size_t capacity) {
    RecordWriter::Options options;
    options.queueCapacity = capacity;
    options.retryPeriod = 50ms;
    return options;
}

// Capacity 2: record 0 blocks in Append, records 1 and 2 fill the queue, and 3 to 5 go to the
// spool. Once released, all 6 are stored.
TEST(RecordWriter, AFullQueueSpoolsAndTheSpoolIsStoredLater) {
    TempFolder folder;
    FakeShelf shelf;
    shelf.holding = true;
    RecordLogLines log;
    RecordSpool spool((folder.path() / "spool").string());
    RecordWriter writer(OpenShelf(shelf), spool.folder(), log.Sink(), Quick(2));
    writer.Submit(Numbered(0));
    {
        std::unique_lock lock(shelf.mutex);
        // Waiting until record 0 is inside Append keeps it from being counted as queued.
        ASSERT_TRUE(shelf.changed.wait_for(lock, 5s, [&] { return shelf.held; }));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n < 6; ++n) {
        writer.Submit(Numbered(n));
    }
    // Submit must not block while the store is stuck, even when the queue is full.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "Submit waited for the store";
    EXPECT_EQ(spool.Files().size(), 3u) << "two queued, three spooled";
    // One log line for the whole run of overflows, not one per spooled record.
    EXPECT_EQ(log.Containing("queue is full"), 1);
    {
        std::lock_guard lock(shelf.mutex);
        shelf.holding = false;
        shelf.changed.notify_all();
    }
    EXPECT_TRUE(writer.Flush(5s));
    EXPECT_EQ(shelf.Count(), 6u);
    EXPECT_TRUE(spool.Files().empty());
    EXPECT_EQ(log.Containing("3 spooled records stored"), 1);
}

// Capacity 16 means nothing spools for lack of queue space; all five spool only because Append
// fails.
TEST(RecordWriter, AFailingStoreSpoolsUntilItWorksAgain) {
    TempFolder folder;
    FakeShelf shelf;
    shelf.failing = true;
    RecordLogLines log;
    RecordSpool spool((folder.path() / "spool").string());
    RecordWriter writer(OpenShelf(shelf), spool.folder(), log.Sink(), Quick(16));
    for (int n = 0; n < 5; ++n) {
        writer.Submit(Numbered(n));
    }
    EXPECT_FALSE(writer.Flush(2s));
    EXPECT_EQ(spool.Files().size(), 5u);
    EXPECT_EQ(log.Containing("disk full"), 1) << "one line for a run of failures";
    {
        std::lock_guard lock(shelf.mutex);
        // No notify is needed: the store is not holding, and the next retry simply sees the flag
        // cleared.
        shelf.failing = false;
    }
    EXPECT_TRUE(writer.Flush(5s));
    EXPECT_EQ(shelf.Count(), 5u);
    EXPECT_EQ(shelf.records.at("S1-3").nodes[0][0], 3);
    EXPECT_EQ(log.Containing("works again"), 1);
}

// A plain file at the spool path means no spool file can be created, so the records can stay only
// in memory.
TEST(RecordWriter, WithoutStoreAndSpoolRecordsAreHeldUntilTheStoreWorks) {
    TempFolder folder;
    FakeShelf shelf;
    shelf.failing = true;
    RecordLogLines log;
    // A file where the spool folder should be: nothing can be spooled.
    WriteBytes(folder.path() / "spool", "");
    RecordWriter writer(OpenShelf(shelf), (folder.path() / "spool").string(), log.Sink(),
                        Quick(16));
    for (int n = 0; n < 3; ++n) {
        writer.Submit(Numbered(n));
    }
    // Flush is false because the store still fails, and the held records survive it.
    EXPECT_FALSE(writer.Flush(1s));
    EXPECT_EQ(log.Containing("held in memory"), 1);
    {
        std::lock_guard lock(shelf.mutex);
        shelf.failing = false;
    }
    EXPECT_TRUE(writer.Flush(5s));
    EXPECT_EQ(shelf.Count(), 3u);
}

// Commit returns only once the record is in the store or the spool, so a verdict shown after
// it is never one that a crash could lose; a record neither takes is said to be unsaved.
TEST(RecordWriter, CommitReturnsOnceTheRecordIsSavedAndNamesWhatIsNot) {
    // Each step changes the shelf or the spool so that CommitKept returns a different Kept value.
    TempFolder folder;
    FakeShelf shelf;
    RecordLogLines log;
    RecordSpool spool((folder.path() / "spool").string());
    RecordWriter writer(OpenShelf(shelf), spool.folder(), log.Sink(), Quick(16));

    using Kept = RecordWriter::Kept;
    EXPECT_EQ(writer.CommitKept(Numbered(0), 2s), Kept::Stored);
    EXPECT_EQ(shelf.Count(), 1u) << "stored before Commit returned";

    {
        std::lock_guard lock(shelf.mutex);
        shelf.failing = true;
    }
    // The store fails, so the record is spooled before CommitKept returns.
    EXPECT_EQ(writer.CommitKept(Numbered(1), 2s), Kept::Spooled);
    EXPECT_EQ(spool.Files().size(), 1u) << "spooled before Commit returned";

    // A store that hangs past the wait: the caller spools the record itself.
    {
        std::lock_guard lock(shelf.mutex);
        shelf.failing = false;
        shelf.holding = true;
    }
    // 100 ms is two retry periods, long enough for the worker to retry and block in Append.
    std::this_thread::sleep_for(100ms);  // past the retry period: the worker tries the store
    const auto start = std::chrono::steady_clock::now();
    // The 200 ms wait runs out while the worker is blocked, so CommitKept spools the record itself
    // and returns well before the store's five-second hold ends.
    EXPECT_EQ(writer.CommitKept(Numbered(2), 200ms), Kept::Spooled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    {
        std::lock_guard lock(shelf.mutex);
        EXPECT_TRUE(shelf.held);
    }
    // The spool file is named after the record id with a .rec suffix.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "spool" / "S1-2.rec"));
    {
        std::lock_guard lock(shelf.mutex);
        shelf.holding = false;
        shelf.changed.notify_all();
    }
    ASSERT_TRUE(writer.Flush(5s));
    EXPECT_EQ(shelf.Count(), 3u);

    // Store and spool both refuse (a full disk): held, and named.
    {
        std::lock_guard lock(shelf.mutex);
        shelf.failing = true;
    }
    // Replacing the spool folder with a file makes the spool refuse, just as the store does.
    std::filesystem::remove(folder.path() / "spool");
    WriteBytes(folder.path() / "spool", "");
    EXPECT_EQ(writer.CommitKept(Numbered(3), 2s), Kept::InMemory);
    // HeldIds names each record kept only in memory.
    EXPECT_EQ(writer.HeldIds(), std::vector<std::string>{"S1-3"});

    // Space comes back: nothing was lost.
    std::filesystem::remove(folder.path() / "spool");
    {
        std::lock_guard lock(shelf.mutex);
        shelf.failing = false;
    }
    EXPECT_TRUE(writer.Flush(5s));
    EXPECT_TRUE(writer.HeldIds().empty());
    EXPECT_EQ(shelf.Count(), 4u);
}

// A good file left by Put and a file cut off mid-field are both in the spool before the writer
// starts.
TEST(RecordWriter, StoresWhatAnEarlierRunLeftInTheSpoolAndSetsJunkAside) {
    TempFolder folder;
    FakeShelf shelf;
    RecordLogLines log;
    RecordSpool spool((folder.path() / "spool").string());
    std::string error;
    ASSERT_TRUE(spool.Put(Numbered(7), error)) << error;
    WriteBytes(folder.path() / "spool" / "torn.rec", "record_id=S1-8\nkind=te");
    RecordWriter writer(OpenShelf(shelf), spool.folder(), log.Sink(), Quick(4));
    EXPECT_TRUE(writer.Flush(5s));
    EXPECT_EQ(shelf.Count(), 1u);
    // The unreadable file is renamed with a .bad suffix rather than deleted, and its name is
    // logged once.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "spool" / "torn.rec.bad"));
    EXPECT_EQ(log.Containing("torn.rec"), 1);
}

// Capacity 64 holds all 50 records, so none spool. Leaving the scope destroys the writer, which
// must store the whole queue before it returns.
TEST(RecordWriter, StopStoresTheQueueWithinItsBound) {
    TempFolder folder;
    FakeShelf shelf;
    RecordLogLines log;
    {
        RecordWriter writer(OpenShelf(shelf), (folder.path() / "spool").string(), log.Sink(),
                            Quick(64));
        for (int n = 0; n < 50; ++n) {
            writer.Submit(Numbered(n));
        }
    }
    EXPECT_EQ(shelf.Count(), 50u);
}

TEST(RecordWriter, ANewerSchemaIsRefusedAndRecordsWaitInTheSpool) {
    TempFolder folder;
    const std::string path = (folder.path() / "records.db").string();
    {
        // A later program's file.
        sqlite3* db = nullptr;
        // The database gets a user_version that SqliteRecordStore::Open refuses as coming from a
        // newer program.
        sqlite3_open(path.c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 9", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    RecordLogLines log;
    RecordSpool spool((folder.path() / "spool").string());
    RecordWriter writer(
        [path](std::unique_ptr<RecordStore>& store) {
            std::unique_ptr<SqliteRecordStore> sqlite;
            const StoreStatus status = SqliteRecordStore::Open(path, sqlite);
            // The store is moved into the writer's out-parameter even when Open fails; the writer
            // decides by the returned status.
            store = std::move(sqlite);
            return status;
        },
        spool.folder(), log.Sink(), Quick(4));
    writer.Submit(Numbered(1));
    EXPECT_FALSE(writer.Flush(1s));
    EXPECT_EQ(spool.Files().size(), 1u);
    EXPECT_EQ(log.Containing("newer program"), 1);
}

}  // namespace
