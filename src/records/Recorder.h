#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/RecordForwarder.h"
#include "records/RecordStore.h"
#include "records/RecordWriter.h"

class SqliteRecordStore;
struct StationKey;

// Where and how a station keeps its records.
struct RecorderOptions {
    std::string databasePath;  // the local store, UTF-8
    std::string spoolFolder;   // records the store could not take yet
    std::string serverUrl;     // "postgresql://..." of the line's server; empty: none
    std::string station;       // the station's name in every record
    // Signs every record (numbered from the highest this station numbered), and is enrolled
    // in the local store as the station's; null: records are chained only.
    std::shared_ptr<const StationKey> key;
    RecordWriter::Options writer;
    RecordForwarder::Options forwarder;
    // A store up to this size is checked for damage before the Recorder is made; a larger one
    // on a thread of its own, usable meanwhile, so that a start never waits for a whole
    // store to be read.
    uint64_t checkBeforeStartBytes = 32u << 20;
};

// The file name of a station's production store.
inline constexpr const char* kProductionStoreName = "records.db";
// The station's local store in workingFolder: "Records/records.db" and "Records/spool".
RecorderOptions DefaultRecorderOptions(const std::string& workingFolder, std::string station,
                                       std::string serverUrl = {});
// The store of tests on the simulated board, kept apart from production and never forwarded:
// "Records/training.db" and "Records/training-spool" in workingFolder.
RecorderOptions TrainingRecorderOptions(const std::string& workingFolder, std::string station);
// Why records, a store a trainee named for tests on the simulated board, cannot take them: a
// line's server (never sent to) or a file named as a station's production store; empty when
// it can.
std::string TrainingStoreRefusal(const std::string& records);

// The station's records: every record stored locally by a RecordWriter and, with a server
// URL, forwarded by a RecordForwarder. Made and used on the UI thread; nothing here waits for
// a disk, a lock or the server except Flush and the destructor, which are bounded.
class Recorder {
public:
    static constexpr std::chrono::milliseconds kQueuedRecordWait{500};

    // log receives one line per problem and per recovery, on any thread; it must not block.
    // A local store that fails SQLite's check, at the start or when a write reports it
    // damaged, is set aside whole under a name with the time, and a new one begins; what was
    // stored in it since the start is stored again in the new one, and what it held unsent is
    // still forwarded. A store found empty (0 bytes), or missing where one was begun, is said
    // (StartProblem), never silently begun again.
    Recorder(RecorderOptions options, RecordLog log);
    // Stores what is queued within the writer's stop bound (the rest is spooled) and ends the
    // forwarder after its batch under way; records the server has not taken stay pending.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // How long Commit waits for the store before it spools the record itself.
    static constexpr std::chrono::milliseconds kCommitWait{1000};

    // Every record is made fit to keep (NormalizeRecord), chained to the station's previous
    // one (prevSha256, recordSha256), numbered and signed (with a key) here, in the order it is
    // submitted.
    //
    // Never blocks on the store (see RecordWriter::Submit).
    void Submit(TestRecord record);
    // Any thread: stores record (or spools it) before returning, within kCommitWait and a
    // spool write. False when neither could take it: it is held in memory (UnsavedCount).
    bool Commit(TestRecord record);
    // Commit, saying where the record is kept: Stored (in the store, on disk), Spooled (in a
    // spool file, on disk, stored later) or InMemory (neither could take it: lost if the
    // process ends; the verdict must not be shown as recorded).
    RecordWriter::Kept Keep(TestRecord record);
    // What the start found wrong with the store (empty, missing), in one line; empty when
    // nothing.
    const std::string& StartProblem() const { return startProblem_; }
    // Records kept in memory only because neither the store nor the spool took them; they
    // are lost if the process ends now.
    size_t UnsavedCount() { return UnsavedIds().size(); }
    std::vector<std::string> UnsavedIds();
    // The counters of this station's current shift, from the local store, read on the
    // calling thread within the store's busy time-out. Records still queued are not counted.
    StoreStatus CurrentShiftCounters(ShiftCounters& counters) const;
    // "统计清零": a shift record, submitted like a test's.
    void StartNewShift(const std::string& operatorName);
    // Waits at most timeout until every record submitted so far is in the local store (or
    // spooled); true when it is. The server is not waited for.
    bool WaitStored(std::chrono::milliseconds timeout);
    // Whether this station's local store holds a PASS of serial, read on the calling thread
    // after waiting at most kQueuedRecordWait for queued records, within the store's busy
    // time-out.
    StoreStatus SerialPassed(const std::string& serial, bool& passed);
    // Waits at most timeout for the damage check of a store too large to check before the
    // start (and for what it set in motion); true when it is done. Nothing else waits for it.
    bool WaitChecked(std::chrono::milliseconds timeout);
    // Waits at most timeout until every record is in the local store and, with a server, on
    // the server. True when all are.
    bool Flush(std::chrono::milliseconds timeout);

    const RecorderOptions& options() const { return options_; }

private:
    StoreStatus OpenForReading(std::unique_ptr<SqliteRecordStore>& store) const;
    // The digest of the station's newest record, in the store or in the spool, and the
    // highest number this station gave (also kept beside the store, should it be lost).
    std::string ReadChainEnd(int64_t& lastSeq) const;
    std::string HeadFile() const { return options_.databasePath + ".seq"; }
    // Sets the local store aside when it fails SQLite's check, with one log line; true when
    // it did.
    bool SetAsideIfDamaged();
    // Sets the store aside as damaged; once running, stores again in the new one what this
    // run stored in the old (from startSeq_ on).
    bool SetAsideDamaged();
    // An empty (0-byte) store set aside, a missing one said; the marker of a begun store.
    void CheckPresence();
    std::string BegunMarker() const { return options_.databasePath + ".begun"; }
    void Seal(TestRecord& record);

    RecorderOptions options_;
    RecordLog log_;
    std::mutex chainMutex_;
    std::string chainEnd_;         // guarded by chainMutex_
    int64_t lastSeq_ = 0;          // guarded by chainMutex_
    bool headFileFailed_ = false;  // guarded by chainMutex_: said once until it works again
    // Declared before the writer, whose worker notifies it, so that it outlives the writer.
    std::unique_ptr<RecordForwarder> forwarder_;
    std::unique_ptr<RecordWriter> writer_;
    std::string startProblem_;
    int64_t startSeq_ = 0;  // the newest row when this run began
    bool running_ = false;  // records of this run may be in the store (set before the writer)
    // The damage check of a large store, off the caller's thread.
    std::atomic<bool> stopChecking_{false};
    std::atomic<bool> damageFound_{false};
    std::mutex checkMutex_;
    std::condition_variable checkDone_;
    bool checked_ = true;  // guarded by checkMutex_
    std::thread checker_;
};

// A store to read records from: a server URL, or the path of a SQLite file (opened read-only).
StoreStatus OpenRecordStore(const std::string& where, std::unique_ptr<RecordStore>& store);
