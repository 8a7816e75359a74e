/*
 * Builds a station's recording pipeline: the option sets for production and training stores, and a
 * Recorder that seals each record (chained digest, plus number and signature when a key is given)
 * before handing it to a RecordWriter. The writer's opener runs on its worker thread; it creates
 * or opens the SQLite store, enrols the station key and writes a marker for a newly begun store.
 * At construction the Recorder checks whether the store was emptied or went missing, and checks it
 * for damage either at once or on a checker thread. It reads where the chain ends and, with a
 * server URL, makes a forwarder that is notified after each stored record. Damage found later sets
 * the store aside and copies this run's rows into a new one.
 */
#include "records/Recorder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/Account.h"
#include "base/Utf8Path.h"
#include "provenance/StationKey.h"
#include "records/PostgresRecordStore.h"
#include "records/SqliteRecordStore.h"

RecorderOptions DefaultRecorderOptions(const std::string& workingFolder, std::string station,
                                       std::string serverUrl) {
    // Both paths sit under the working folder's "Records"; serverUrl is kept as given, and when it
    // is empty the constructor makes no forwarder.
    const std::filesystem::path records = PathFromUtf8(workingFolder) / "Records";
    RecorderOptions options;
    options.databasePath = Utf8FromPath(records / kProductionStoreName);
    options.spoolFolder = Utf8FromPath(records / "spool");
    options.serverUrl = std::move(serverUrl);
    options.station = std::move(station);
    return options;
}

// No serverUrl is set, so a Recorder made from these options never creates a forwarder.
RecorderOptions TrainingRecorderOptions(const std::string& workingFolder, std::string station) {
    const std::filesystem::path records = PathFromUtf8(workingFolder) / "Records";
    RecorderOptions options;
    options.databasePath = Utf8FromPath(records / "training.db");
    options.spoolFolder = Utf8FromPath(records / "training-spool");
    options.station = std::move(station);
    return options;
}

// Returns an empty string when the target is accepted. Server URLs are checked first; a file is
// refused only by its file name, so "any/folder/records.db" is refused and
// "any/folder/training.db" is accepted.
std::string TrainingStoreRefusal(const std::string& records) {
    if (IsServerUrl(records)) {
        return "tests on the simulated board are never sent to " + UrlWithoutPassword(records) +
               "; leave out --records to train";
    }
    if (PathFromUtf8(records).filename() == PathFromUtf8(kProductionStoreName)) {
        return records +
               " is named as a production store; tests on the simulated board go to a "
               "training store";
    }
    return {};
}

Recorder::Recorder(RecorderOptions options, RecordLog log)
    : options_(std::move(options)), log_(std::move(log)) {
    // CheckPresence runs first, so a 0-byte file it set aside is gone before the size is read. A
    // failed file_size (for example a missing file) also selects the check now.
    CheckPresence();
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(PathFromUtf8(options_.databasePath), error);
    // With the default 32 << 20 bytes, a 10 MiB store is checked here on the calling thread. A 100
    // MiB store is checked on checker_ once the writer exists.
    const bool checkNow = error || size <= options_.checkBeforeStartBytes;
    if (checkNow) {
        SetAsideIfDamaged();
    }
    // Runs before the writer exists, so no other thread touches chainEnd_ or lastSeq_ yet and no
    // record of this run is stored.
    chainEnd_ = ReadChainEnd(lastSeq_);
    // When the store cannot be opened read-only, startSeq_ stays 0 and a later SetAsideDamaged
    // copies from row 1 on.
    if (std::unique_ptr<SqliteRecordStore> store; OpenForReading(store).ok) {
        store->LastSeq(startSeq_);
    }

    if (!options_.serverUrl.empty()) {
        RecordForwarder::Options forwarding = options_.forwarder;
        if (options_.key) {
            forwarding.signer = options_.key->Signer();
            forwarding.publicKey = options_.key->pair.publicKey;
        }
        forwarder_ = std::make_unique<RecordForwarder>(options_.databasePath, options_.serverUrl,
                                                       log_, forwarding);
    }
    RecordWriter::Options writerOptions = options_.writer;
    if (forwarder_) {
        // The raw pointer stays valid because the destructor resets writer_, whose worker runs
        // this, before forwarder_.
        writerOptions.afterStore = [forwarder = forwarder_.get()] { forwarder->Notify(); };
    }
    // Set before the writer is made, so any onDamaged run by its worker sees running_ and carries
    // this run's rows into the new store.
    running_ = true;
    writerOptions.onDamaged = [this] {
        // When the checker thread already found damage, the store is set aside without a second
        // read. exchange(false) clears the flag, so a later report checks the file again.
        return damageFound_.exchange(false) ? SetAsideDamaged() : SetAsideIfDamaged();
    };
    // Copied into the opener by value, because it runs on the worker thread and is called again
    // after each failure.
    const std::string path = options_.databasePath;
    const std::string marker = BegunMarker();
    std::optional<EnrolledKey> own;
    // Enrolled from now: the store may first be opened after this run signed its first record.
    const std::string since = UtcNowIso8601();
    if (options_.key) {
        own = EnrolledKey{options_.station,
                          options_.key->pair.publicKey,
                          options_.key->fingerprint,
                          options_.key->training,
                          {},
                          {}};
    }
    writer_ = std::make_unique<RecordWriter>(
        [path, marker, own, since, log = log_](std::unique_ptr<RecordStore>& store) {
            std::error_code error;
            // Read before Open creates the file, so that begins is true only for a store this call
            // starts, and the marker is written only then.
            const bool begins = !std::filesystem::exists(PathFromUtf8(path), error);
            std::unique_ptr<SqliteRecordStore> sqlite;
            const StoreStatus status = SqliteRecordStore::Open(path, sqlite);
            // The station's key enrolled in its own store, so a verify there checks signatures.
            if (status.ok && own) {
                // A failed enrolment is only logged; the returned status stays Open's, so the
                // store is still used.
                if (const StoreStatus enrolled = sqlite->EnrollKey(false, *own, since);
                    !enrolled.ok) {
                    log("records: cannot enrol this station's key in " + path + ": " +
                        enrolled.message);
                }
            }
            store = std::move(sqlite);
            if (status.ok && begins) {
                // Says at the next start that a store was kept here, should it be gone.
                std::ofstream file(PathFromUtf8(marker), std::ios::binary);
                if (!(file << UtcNowIso8601() << "\n").flush()) {
                    log("records: cannot write " + marker +
                        "; should the store go missing, the next start cannot say so");
                }
            }
            return status;
        },
        options_.spoolFolder, log_, std::move(writerOptions));
    // checked_ stays false until the thread ends, so WaitChecked blocks only in this case.
    if (!checkNow) {
        checked_ = false;
        checker_ = std::thread([this] {
            // stopChecking_ is passed so the destructor can cut the read short; a cut-short result
            // is ignored by the second test.
            const bool damaged = SqliteRecordStore::Damaged(options_.databasePath, &stopChecking_);
            if (damaged && !stopChecking_) {
                // Set before StoreDamaged so that onDamaged on the worker finds it and sets the
                // file aside without checking again.
                damageFound_ = true;
                writer_->StoreDamaged();
            }
            // checked_ is set whether or not damage was found, waking every WaitChecked.
            std::lock_guard lock(checkMutex_);
            checked_ = true;
            checkDone_.notify_all();
        });
    }
}

Recorder::~Recorder() {
    // The checker is stopped and joined first, because it calls writer_->StoreDamaged and the
    // writer must still exist.
    stopChecking_ = true;
    if (checker_.joinable()) {
        checker_.join();
    }
    // What is queued goes into the local store (or the spool); what the server has not taken
    // yet stays pending there and is sent after the next start.
    writer_.reset();
    // The forwarder goes last, since the writer's afterStore calls Notify on it.
    forwarder_.reset();
}

void Recorder::CheckPresence() {
    const std::filesystem::path file = PathFromUtf8(options_.databasePath);
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    // Only an existing file that reads as exactly 0 bytes counts. In either branch the function
    // returns without looking at the begun marker.
    if (exists && std::filesystem::file_size(file, error) == 0 && !error) {
        // SQLite never leaves its file empty once it holds tables, not even when killed: it
        // was emptied. A new store begins beside it, which is said.
        std::error_code walError;
        const auto wal =
            std::filesystem::file_size(PathFromUtf8(options_.databasePath + "-wal"), walError);
        // A non-empty "-wal" file means the content may still sit in SQLite's log, so the file is
        // then left alone without a message.
        if (walError || wal == 0) {
            std::string reason;
            const std::string aside = SqliteRecordStore::SetAside(options_.databasePath, reason);
            startProblem_ = "records: " + options_.databasePath + " is empty (0 bytes): " +
                            (aside.empty() ? reason : "set aside as " + aside) +
                            "; the records it held are not here (the line's server, a backup "
                            "may hold them) and a new store begins";
            log_(startProblem_);
        }
        return;
    }
    std::error_code markerError;
    // The marker's first line holds the time the store was begun. Removing it means the loss is
    // said once; the opener writes a new marker when the new store is created.
    if (!exists && std::filesystem::exists(PathFromUtf8(BegunMarker()), markerError)) {
        std::string begun;
        std::getline(std::ifstream(PathFromUtf8(BegunMarker())), begun);
        startProblem_ = "records: " + options_.databasePath + " is missing, though a store was " +
                        "begun there (" + begun + "); its records are not here (the line's " +
                        "server, a backup may hold them) and a new store begins";
        log_(startProblem_);
        std::filesystem::remove(PathFromUtf8(BegunMarker()), markerError);
    }
}

bool Recorder::SetAsideDamaged() {
    std::string error;
    const std::string aside = SqliteRecordStore::SetAside(options_.databasePath, error);
    // An empty name means the set-aside failed; error holds why, and false makes the caller keep
    // the file.
    if (aside.empty()) {
        log_("records: " + options_.databasePath + " is damaged and " + error);
        return false;
    }
    // Before running_ is set, no record of this run can be in the store, so there is nothing to
    // carry over.
    if (!running_) {
        log_("records: " + options_.databasePath + " is damaged; it was set aside as " + aside +
             " and a new store begins");
        return true;
    }
    // What this run stored before the damage was found goes into the new store too.
    std::unique_ptr<SqliteRecordStore> old;
    std::unique_ptr<SqliteRecordStore> fresh;
    SqliteRecordStore::Options readOnly;
    readOnly.readOnly = true;
    int64_t carried = 0;
    std::vector<std::string> lost;
    // The old file is read through its new name and the fresh one created at the original path.
    // Rows are copied from startSeq_ + 1, so with startSeq_ 120 only rows 121 on move. If either
    // open fails, carried stays 0 and true is still returned.
    if (SqliteRecordStore::Open(aside, readOnly, old).ok &&
        SqliteRecordStore::Open(options_.databasePath, fresh).ok) {
        old->EachRow(
            false,
            [&](const TestRecord& record) {
                // Only appends that succeed are counted.
                carried += fresh->Append(record).ok ? 1 : 0;
                return true;
            },
            [&](const SqliteRecordStore::UnreadableRow& row) {
                // An unreadable row is named by its record id, or as "row <seq>" when it has no
                // id.
                lost.push_back(row.recordId.empty() ? "row " + std::to_string(row.seq)
                                                    : row.recordId);
            },
            startSeq_ + 1);
    }
    std::string unreadable;
    for (const std::string& id : lost) {
        unreadable += " " + id;
    }
    log_("records: " + options_.databasePath + " is damaged; it was set aside as " + aside +
         " and a new store begins, with the " + std::to_string(carried) +
         " records stored since the start" +
         (lost.empty() ? std::string() : "; unreadable:" + unreadable));
    if (forwarder_) {
        forwarder_->StoreReplaced();
    }
    return true;
}

bool Recorder::WaitChecked(std::chrono::milliseconds timeout) {
    std::unique_lock lock(checkMutex_);
    // Returns true at once when the check ran before start, since checked_ begins true.
    return checkDone_.wait_for(lock, timeout, [this] { return checked_; });
}

bool Recorder::SetAsideIfDamaged() {
    // The set-aside runs only when the check reports damage; an undamaged store returns false.
    return SqliteRecordStore::Damaged(options_.databasePath) && SetAsideDamaged();
}

std::string Recorder::ReadChainEnd(int64_t& lastSeq) const {
    std::string newestTime;
    std::string digest;
    std::unique_ptr<SqliteRecordStore> store;
    // When the store cannot be opened, nothing is logged and the chain starts from the spool
    // alone.
    if (OpenForReading(store).ok &&
        !store->ChainEnd(options_.station, newestTime, digest, lastSeq).ok) {
        log_("records: cannot read the newest record of " + options_.station + " in " +
             options_.databasePath + "; its next record starts a new chain");
    }
    // What a killed run left in the spool may be newer than anything stored.
    for (const std::string& file : RecordSpool(options_.spoolFolder).Files()) {
        TestRecord spooled;
        if (RecordSpool::Read(file, spooled) && spooled.station == options_.station &&
            !spooled.recordSha256.empty()) {
            lastSeq = std::max(lastSeq, spooled.stationSeq);
            if (spooled.timeUtc > newestTime) {
                newestTime = spooled.timeUtc;
                digest = spooled.recordSha256;
            }
        }
    }
    // A store set aside or lost takes its numbers with it; the numbers go on from the
    // highest given, so the line sees the records missing rather than numbers given twice.
    int64_t kept = 0;
    // A missing or unreadable head file, or a value of 0 or less, leaves lastSeq as found.
    if (std::ifstream file(PathFromUtf8(HeadFile())); file >> kept && kept > 0) {
        lastSeq = std::max(lastSeq, kept);
    }
    return digest;
}

void Recorder::Seal(TestRecord& record) {
    if (record.osUser.empty()) {
        record.osUser = CurrentAccountName();
    }
    // Normalizing happens outside the lock; only the chain step needs to be serialized.
    NormalizeRecord(record);
    // Under chainMutex_, records submitted from several threads get consecutive numbers and each
    // chains to the one sealed just before it.
    std::lock_guard lock(chainMutex_);
    record.prevSha256 = chainEnd_;
    // Cleared first so that RecordDigest never covers a stale digest or signature. Without a key,
    // stationSeq is left as the caller set it.
    record.recordSha256.clear();
    record.signature.clear();
    if (options_.key) {
        record.stationSeq = ++lastSeq_;
        record.signer = options_.key->Signer();
    }
    record.recordSha256 = RecordDigest(record);
    if (options_.key) {
        record.signature = SignWith(options_.key->pair, record.recordSha256);
        // Not synced: the store holds the number too; this only outlives a store that is lost.
        std::ofstream file(PathFromUtf8(HeadFile()), std::ios::binary | std::ios::trunc);
        const bool kept = static_cast<bool>((file << lastSeq_ << "\n").flush());
        if (!kept && !headFileFailed_) {
            log_("records: cannot write " + HeadFile() +
                 "; should the store be lost, the station's numbers would start again from what "
                 "its spool holds");
        }
        headFileFailed_ = !kept;
    }
    // Updated last, so the next record's prevSha256 is this record's digest.
    chainEnd_ = record.recordSha256;
}

void Recorder::Submit(TestRecord record) {
    Seal(record);
    writer_->Submit(std::move(record));
}

bool Recorder::Commit(TestRecord record) {
    return Keep(std::move(record)) != RecordWriter::Kept::InMemory;
}

RecordWriter::Kept Recorder::Keep(TestRecord record) {
    Seal(record);
    return writer_->CommitKept(std::move(record), kCommitWait);
}

std::vector<std::string> Recorder::UnsavedIds() {
    return writer_->HeldIds();
}

StoreStatus Recorder::OpenForReading(std::unique_ptr<SqliteRecordStore>& store) const {
    SqliteRecordStore::Options readOnly;
    readOnly.readOnly = true;
    return SqliteRecordStore::Open(options_.databasePath, readOnly, store);
}

StoreStatus Recorder::CurrentShiftCounters(ShiftCounters& counters) const {
    std::unique_ptr<SqliteRecordStore> store;
    if (StoreStatus status = OpenForReading(store); !status.ok) {
        counters = {};
        return status;
    }
    return store->CurrentShift(options_.station, counters);
}

bool Recorder::WaitStored(std::chrono::milliseconds timeout) {
    return writer_->Flush(timeout);
}

StoreStatus Recorder::SerialPassed(const std::string& serial, bool& passed) {
    passed = false;
    // A panel scanned again right after its test: its record may still be queued.
    WaitStored(kQueuedRecordWait);
    std::unique_ptr<SqliteRecordStore> store;
    if (StoreStatus status = OpenForReading(store); !status.ok) {
        return status;
    }
    RecordFilter filter;
    filter.serial = serial;
    filter.verdict = Verdict::Pass;
    std::vector<TestRecord> records;
    const StoreStatus status = store->Query(filter, records);
    // Any PASS row for the serial counts; passed stays false when the open or query fails.
    passed = !records.empty();
    return status;
}

void Recorder::StartNewShift(const std::string& operatorName) {
    Submit(BuildShiftRecord(options_.station, operatorName));
}

bool Recorder::Flush(std::chrono::milliseconds timeout) {
    // One deadline is shared. If timeout is 2000 ms and the store wait took 1500 ms, the forwarder
    // gets 500 ms; a wait past the deadline gives it 0.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool stored = WaitStored(timeout);
    if (!forwarder_) {
        return stored;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // True only when both the store and the server are done.
    return forwarder_->WaitDelivered(std::max(left, std::chrono::milliseconds(0))) && stored;
}

StoreStatus OpenRecordStore(const std::string& where, std::unique_ptr<RecordStore>& store) {
    // Reset first, so a failed open never leaves an earlier store in the caller's pointer.
    store.reset();
    if (IsServerUrl(where)) {
        std::unique_ptr<PostgresRecordStore> server;
        const StoreStatus status = PostgresRecordStore::Connect(where, server);
        store = std::move(server);
        return status;
    }
    std::unique_ptr<SqliteRecordStore> local;
    SqliteRecordStore::Options readOnly;
    readOnly.readOnly = true;
    const StoreStatus status = SqliteRecordStore::Open(where, readOnly, local);
    store = std::move(local);
    return status;
}
