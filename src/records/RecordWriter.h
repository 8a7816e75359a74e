#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/RecordSpool.h"
#include "records/RecordStore.h"

// One line for the station's log, called on whichever thread has something to say; it must
// not block.
using RecordLog = std::function<void(const std::string& line)>;
// Opens the store on the writer's own thread; called again after a failure.
using StoreOpener = std::function<StoreStatus(std::unique_ptr<RecordStore>& store)>;

// Stores records on a worker thread so that a test never waits for a disk or a lock.
//
// Submit puts a record in a bounded queue. When the queue is full, or the store cannot be
// opened or written, the record is written to the spool folder instead and one log line says
// so (once per run of failures, and once more when the store works again). Spooled records,
// also those a killed process left behind, are stored when the store works again, each
// once: the store keeps one record per id. A record the spool cannot take either (a full
// disk) is held in memory until the store works; only those are lost if the process ends
// first, and HeldCount says how many there are.
class RecordWriter {
public:
    struct Options {
        size_t queueCapacity = 64;
        // How often a failing store is tried again and the spool emptied into it.
        std::chrono::milliseconds retryPeriod{2000};
        // How long Stop keeps storing queued records; the rest are spooled.
        std::chrono::milliseconds stopBound{3000};
        // Runs on the worker after every record it stored.
        std::function<void()> afterStore;
        // Runs on the worker when the store reports its file damaged; true when it set the
        // file aside, so a new one can be opened at once.
        std::function<bool()> onDamaged;
    };

    RecordWriter(StoreOpener open, std::string spoolFolder, RecordLog log, Options options);
    RecordWriter(StoreOpener open, std::string spoolFolder, RecordLog log)
        : RecordWriter(std::move(open), std::move(spoolFolder), std::move(log), Options{}) {}
    // Stop.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Any thread. Never waits for the store: takes the queue's lock briefly, or writes one
    // small spool file when the queue is full.
    void Submit(TestRecord record);
    // Where a committed record is kept: in the store; in the spool (a file of its own,
    // written and renamed, stored later); or in memory only, lost if the process ends.
    enum class Kept { Stored, Spooled, InMemory };
    // Any thread. Submits record and waits, at most timeout, until it is stored or spooled;
    // past timeout the caller spools it. Says where the record is kept.
    Kept CommitKept(TestRecord record, std::chrono::milliseconds timeout);
    // CommitKept, false when the record is held in memory only.
    bool Commit(TestRecord record, std::chrono::milliseconds timeout) {
        return CommitKept(std::move(record), timeout) != Kept::InMemory;
    }
    // The ids of the records neither the store nor the spool could take, kept in memory only.
    std::vector<std::string> HeldIds();
    // Waits at most timeout for every record submitted so far to be stored or spooled, and
    // for one attempt to store the spool. True when the queue is empty and the spool holds
    // nothing.
    bool Flush(std::chrono::milliseconds timeout);
    // Stores what is queued (within stopBound plus one store operation, the rest spooled)
    // and ends the worker. Later Submits go to the spool.
    void Stop();
    // Any thread: the store was found damaged elsewhere. The worker closes it and calls
    // onDamaged before it stores the next record.
    void StoreDamaged();

private:
    void Run();
    bool Store(const TestRecord& record);
    // One attempt to open the store if needed and append record.
    StoreStatus TryStore(const TestRecord& record);
    // Submit, returning the record's place in the queue's order; 0 when it went to the spool.
    // awaited: the worker notes whether it stored the record (outcomes_).
    uint64_t Enqueue(TestRecord record, bool awaited = false);
    // False when the record was held in memory.
    bool Spool(const TestRecord& record);
    void EmptySpool();
    // Stores the held records; false when the store failed.
    bool StoreHeld();
    void ReportFailure(const std::string& what);

    StoreOpener open_;
    RecordSpool spool_;
    RecordLog log_;
    Options options_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::deque<TestRecord> queue_;
    uint64_t submitted_ = 0;  // tickets of queued records, in order
    uint64_t completed_ = 0;  // the last ticket stored, spooled or held
    bool stopping_ = false;
    bool busy_ = false;
    bool finished_ = false;       // the worker has ended
    bool spoolRequested_ = true;  // a previous run may have left records in the spool
    bool queueFullReported_ = false;
    bool damageFound_ = false;
    // Tickets a Commit waits for, and whether the worker stored each (false: spooled).
    std::map<uint64_t, std::optional<bool>> outcomes_;
    std::mutex spoolMutex_;
    // Records neither the store nor the spool could take; guarded by spoolMutex_.
    std::deque<TestRecord> held_;

    // Worker thread only.
    std::unique_ptr<RecordStore> store_;
    bool failing_ = false;
    std::chrono::steady_clock::time_point nextRetry_{};

    std::thread worker_;
};
