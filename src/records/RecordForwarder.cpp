/*
 * Runs a worker thread that moves pending records from the local SQLite store to the PostgreSQL
 * server in batches, and then sends the unsent records of stores set aside after damage. Notify,
 * StoreReplaced, WaitDelivered and Stop set flags under mutex_ and signal wake_. Run waits on
 * those flags, drops the lock for one Forward round, then updates the back-off and signals
 * delivered_ when a round finds nothing pending. Forward takes unreadable rows and records this
 * station did not sign out of each batch, sends the rest, and only then marks them forwarded
 * locally. Only the worker touches the store and server handles, lastProblem_ and the report-once
 * sets.
 */
#include "records/RecordForwarder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/Utf8Path.h"
#include "provenance/Signing.h"
#include "records/PostgresRecordStore.h"
#include "records/SqliteRecordStore.h"

// worker_ is initialised last, so Run, which starts at once, sees every other member already
// built. notified_ starts true, so the first round runs without waiting.
RecordForwarder::RecordForwarder(std::string databasePath, std::string serverUrl, RecordLog log,
                                 Options options)
    : databasePath_(std::move(databasePath)),
      serverUrl_(std::move(serverUrl)),
      log_(std::move(log)),
      options_(options),
      worker_([this] { Run(); }) {}

RecordForwarder::~RecordForwarder() {
    // Joins the worker before the members it uses are destroyed.
    Stop();
}

void RecordForwarder::Notify() {
    std::lock_guard lock(mutex_);
    notified_ = true;
    // A new record makes an earlier "all delivered" stale, so WaitDelivered cannot return true on
    // it.
    allDelivered_ = false;
    wake_.notify_one();
}

void RecordForwarder::StoreReplaced() {
    std::lock_guard lock(mutex_);
    // replaced_ tells the next round to drop its open handle, so Forward opens the new file at the
    // same path instead of keeping the one set aside.
    replaced_ = true;
    notified_ = true;
    allDelivered_ = false;
    wake_.notify_one();
}

bool RecordForwarder::WaitDelivered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // hurry_ wakes the worker even while a reported problem holds it in back-off, where notified_
    // alone does not.
    notified_ = true;
    hurry_ = true;
    allDelivered_ = false;
    wake_.notify_one();
    // The wait ends when a round finds nothing pending or the worker has ended. Only the first
    // case gives true, so a timeout or a stopped worker gives false.
    return delivered_.wait_for(lock, timeout, [this] { return allDelivered_ || finished_; }) &&
           allDelivered_;
}

void RecordForwarder::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the worker cannot miss it between testing its wait predicate and
        // sleeping.
        stopping_ = true;
        wake_.notify_one();
    }
    // joinable guards the second call, because the destructor calls Stop again after an explicit
    // one.
    if (worker_.joinable()) {
        worker_.join();
    }
}

void RecordForwarder::Run() {
    std::unique_lock lock(mutex_);
    // With the defaults, a failing server is tried again after 2, 4, 8 … seconds, capped at 60.
    // Each failed round doubles backoff_ before the next wait, starting from retryPeriod.
    backoff_ = options_.retryPeriod;
    while (true) {
        // While the server is away, new records do not hasten the next attempt.
        wake_.wait_for(lock, lastProblem_.empty() ? options_.retryPeriod : backoff_, [this] {
            return stopping_ || hurry_ || (notified_ && lastProblem_.empty());
        });
        if (stopping_) {
            break;
        }
        // The flags are cleared before the round, so a Notify that arrives while Forward runs sets
        // notified_ again and keeps allDelivered_ false below. Without a problem, the timeout
        // still starts a round every retryPeriod.
        notified_ = false;
        hurry_ = false;
        const bool replaced = std::exchange(replaced_, false);
        // The round may block on the network, so the lock is released and callers of Notify and
        // WaitDelivered are not held up.
        lock.unlock();
        if (replaced) {
            local_.reset();
        }
        const bool none = Forward();
        lock.lock();
        // An empty lastProblem_ means the round ended without a reported failure, and the back-off
        // returns to retryPeriod.
        backoff_ = lastProblem_.empty() ? options_.retryPeriod
                                        : std::min(2 * backoff_, options_.maxRetryPeriod);
        if (none && !notified_) {
            allDelivered_ = true;
            delivered_.notify_all();
        } else if (!none && lastProblem_.empty()) {
            // More than one batch waits: go on at once.
            notified_ = true;
        }
    }
    // finished_ lets a WaitDelivered that is still waiting return false instead of running to its
    // timeout.
    finished_ = true;
    delivered_.notify_all();
}

void RecordForwarder::Report(const std::string& line) {
    // A problem repeated round after round is logged once; only a committed batch in Forward
    // clears lastProblem_.
    if (line != lastProblem_) {
        log_("records: " + line + "; records wait in " + databasePath_);
    }
    lastProblem_ = line;
}

bool RecordForwarder::Forward() {
    // local_ is null at start, after StoreReplaced and after any local failure, so each of these
    // cases reopens the file here.
    if (!local_) {
        // The writer creates the store with its first record; until then nothing waits.
        std::error_code error;
        if (!std::filesystem::exists(PathFromUtf8(databasePath_), error)) {
            return ForwardSetAside();
        }
        const StoreStatus opened = SqliteRecordStore::Open(databasePath_, local_);
        if (!opened.ok) {
            Report(opened.message);
            return false;
        }
    }
    std::vector<TestRecord> records;
    std::vector<SqliteRecordStore::UnreadableRow> unreadable;
    // A batch of records not to send is set aside, and the next one read.
    for (bool unsent = true; unsent;) {
        if (const StoreStatus status = local_->Pending(options_.batchSize, records, unreadable);
            !status.ok) {
            // The handle is dropped so the next round reopens the store.
            local_.reset();
            Report(status.message);
            return false;
        }
        SetAsideUnreadable(unreadable);
        unsent = !records.empty();
        if (!SetAsideUnsigned(records)) {
            // Marked nowhere, they would come back in every batch: wait as for any failure.
            Report("records not signed by this station cannot be set aside in " + databasePath_);
            return false;
        }
        unsent = unsent && records.empty();
    }
    // Nothing is pending in the local store, so the round turns to the set-aside stores, and their
    // result becomes this round's result.
    if (records.empty()) {
        return ForwardSetAside();
    }
    if (!ConnectServer()) {
        return false;
    }
    if (const StoreStatus sent = server_->AppendAll(records); !sent.ok) {
        if (!sent.permanent) {
            // A fresh connection is the surest way back from a time-out or a lost peer.
            server_.reset();
            Report(sent.message);
            return false;
        }
        // The server refused a record of the batch for what it holds: find which.
        SendOneByOne(records);
        // This returns false even when every record was placed. Unless SendOneByOne reported a
        // lost connection, Run then reads again at once.
        return false;
    }
    std::vector<std::string> ids;
    for (const TestRecord& record : records) {
        ids.push_back(record.recordId);
    }
    if (const StoreStatus marked = local_->MarkForwarded(ids); !marked.ok) {
        // Sent again on the next round; the server keeps them once.
        local_.reset();
        Report(marked.message);
        return false;
    }
    // The recovery line is logged only after a batch is committed and marked, not on connecting
    // alone.
    if (!lastProblem_.empty()) {
        log_("records: the server " + UrlWithoutPassword(serverUrl_) + " takes records again");
        lastProblem_.clear();
    }
    // A batch short of full took every record pending when it was read; records stored since
    // notify the worker again. No count over the whole store per batch.
    return records.size() < static_cast<size_t>(options_.batchSize);
}

bool RecordForwarder::ConnectServer() {
    // An open connection is reused. It is dropped only on a failure, after which the next call
    // connects afresh.
    if (server_) {
        return true;
    }
    const StoreStatus connected = PostgresRecordStore::Connect(serverUrl_, server_);
    if (!connected.ok) {
        Report(connected.message);
        return false;
    }
    // Logged once per forwarder, and only for a remote connection without encryption.
    if (!plainTextReported_ && server_->Remote() && !server_->Encrypted()) {
        plainTextReported_ = true;
        log_("records: the connection to " + UrlWithoutPassword(serverUrl_) +
             " is not encrypted (sslmode=verify-full encrypts it and checks the server)");
    }
    return true;
}

namespace {

std::string RowName(const SqliteRecordStore::UnreadableRow& row) {
    // A row without a readable id is named by its sequence, e.g. "at row 17".
    return row.recordId.empty() ? "at row " + std::to_string(row.seq) : row.recordId;
}

}  // namespace

void RecordForwarder::SetAsideUnreadable(
    const std::vector<SqliteRecordStore::UnreadableRow>& rows) {
    for (const SqliteRecordStore::UnreadableRow& row : rows) {
        // Each round marks the row again, but the log line is written only the first time its seq
        // is seen.
        const StoreStatus marked = local_->SetAsideUnreadable(row.seq);
        if (unreadableReported_.insert(row.seq).second) {
            log_("records: record " + RowName(row) + " in " + databasePath_ + " cannot be read (" +
                 row.why + "); " +
                 (marked.ok ? "it is set aside and the records after it are sent"
                            : "it cannot be set aside either (" + marked.message + ")"));
        }
    }
}

bool RecordForwarder::SignedHere(const TestRecord& record) const {
    // An empty signer turns the check off. Otherwise the signer name must match, and the signature
    // over recordSha256 must verify with this station's public key.
    return options_.signer.empty() ||
           (record.signer == options_.signer &&
            SignatureValid(options_.publicKey, record.recordSha256, record.signature));
}

bool RecordForwarder::SetAsideUnsigned(std::vector<TestRecord>& records) {
    bool allMarked = true;
    // erase_if keeps the signed records in their order and drops the others after trying to mark
    // each one. One failed mark makes the result false, while the rest are still tried.
    std::erase_if(records, [&](const TestRecord& record) {
        if (SignedHere(record)) {
            return false;
        }
        const StoreStatus marked = local_->SetAsideUnsent(record.recordId);
        allMarked = allMarked && marked.ok;
        // insert(...).second is true only for an id not logged before.
        if (unsentReported_.insert(record.recordId).second) {
            log_("records: record " + record.recordId + " in " + databasePath_ + " is " +
                 (record.signature.empty() ? std::string("not signed")
                                           : "not signed by this station's key") +
                 "; it is kept here, not sent" +
                 (marked.ok ? std::string() : " (it cannot be set aside: " + marked.message + ")"));
        }
        return true;
    });
    return allMarked;
}

bool RecordForwarder::ForwardSetAside() {
    const std::filesystem::path store = PathFromUtf8(databasePath_);
    // Candidates are files named after the store with ".damaged-" appended, in the store's own
    // directory.
    const std::string prefix = Utf8FromPath(store.filename()) + ".damaged-";
    std::vector<std::string> files;
    std::error_code error;
    // An error from the directory listing ends the scan with the files found so far.
    for (std::filesystem::directory_iterator entry(store.parent_path(), error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = Utf8FromPath(entry->path().filename());
        // The scan skips SQLite's -wal and -shm companion files, the .forwarded markers
        // themselves, and any file that already has a marker beside it.
        if (name.starts_with(prefix) && !name.ends_with("-wal") && !name.ends_with("-shm") &&
            !name.ends_with(".forwarded") &&
            !std::filesystem::exists(entry->path().string() + ".forwarded")) {
            files.push_back(Utf8FromPath(entry->path()));
        }
    }
    // Sorting sends the files in the same order every round. The first failure stops the round and
    // leaves the later files for the next one.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        if (!ForwardSetAsideFile(file)) {
            return false;
        }
    }
    return true;
}

bool RecordForwarder::ForwardSetAsideFile(const std::string& file) {
    // A file that could not be opened is skipped for the rest of this forwarder's life. Its
    // failure is logged once and does not block later files.
    if (setAsideUnreadable_.contains(file)) {
        return true;
    }
    std::unique_ptr<SqliteRecordStore> aside;
    SqliteRecordStore::Options readOnly;
    readOnly.readOnly = true;
    if (const StoreStatus opened = SqliteRecordStore::Open(file, readOnly, aside); !opened.ok) {
        setAsideUnreadable_.insert(file);
        log_("records: the store set aside as " + file + " cannot be opened (" + opened.message +
             "); its unsent records cannot be sent");
        return true;
    }
    if (!ConnectServer()) {
        return false;
    }
    std::vector<TestRecord> batch;
    std::vector<std::string> unreadable;
    int64_t sent = 0;
    StoreStatus failed;
    // send empties the batch either way and adds its size to sent only on success; its result
    // tells the row reader whether to go on.
    const auto send = [&] {
        failed = server_->AppendAll(batch);
        sent += failed.ok ? static_cast<int64_t>(batch.size()) : 0;
        batch.clear();
        return failed.ok;
    };
    const StoreStatus read = aside->EachRow(
        true,
        [&](const TestRecord& record) {
            if (!SignedHere(record)) {
                log_("records: record " + record.recordId + " in " + file +
                     " is not signed by this station's key; it is not sent");
                return true;
            }
            batch.push_back(record);
            // A batch is sent when it reaches batchSize. With 50, rows 1 to 50 go in one call, and
            // a failed call returns false to the row reader.
            return batch.size() < static_cast<size_t>(options_.batchSize) || send();
        },
        [&](const SqliteRecordStore::UnreadableRow& row) {
            unreadable.push_back(RowName(row));
            log_("records: record " + RowName(row) + " in " + file + " cannot be read (" + row.why +
                 "); it is not sent");
        });
    // The last, partly filled batch is sent only if no earlier send failed.
    if (failed.ok && !batch.empty()) {
        send();
    }
    if (!failed.ok || !read.ok) {
        // A record the server refuses for good is reported as any other failure: the file
        // is tried again from its start, and the server keeps each record once.
        server_.reset();
        Report(!failed.ok ? failed.message : read.message);
        return false;
    }
    std::string note = std::to_string(sent) + " unsent records sent to " +
                       UrlWithoutPassword(serverUrl_) + "; unreadable:";
    for (const std::string& id : unreadable) {
        note += " " + id;
    }
    // The marker is what keeps ForwardSetAside from picking the file again. It holds the count
    // sent and the names of the unreadable rows.
    std::ofstream marker(PathFromUtf8(file + ".forwarded"), std::ios::binary);
    marker << note << "\n";
    log_("records: the store set aside as " + file + ": " + note +
         (unreadable.empty() ? " none" : ""));
    // Without a marker on disk the file stays a candidate, so its records are sent again on a
    // later round.
    if (!marker.flush()) {
        log_("records: cannot write " + file + ".forwarded; its records are sent again later");
    }
    return true;
}

void RecordForwarder::SendOneByOne(const std::vector<TestRecord>& records) {
    for (const TestRecord& record : records) {
        // Records go one at a time, to find the ones the server refuses for good.
        const StoreStatus sent = server_->Append(record);
        if (sent.ok) {
            local_->MarkForwarded({record.recordId});
            continue;
        }
        // A failure that may pass ends the pass. Records not yet tried stay pending and come back
        // in the next batch.
        if (!sent.permanent) {
            server_.reset();
            Report(sent.message);
            return;
        }
        log_("records: the server refused record " + record.recordId + ": " + sent.message +
             "; it stays in " + databasePath_ +
             " only (panelix-cli records list --unsent, records resend)");
        // The refused record is marked with the flag set, so it leaves the pending rows and later
        // batches do not bring it back.
        local_->MarkForwarded({record.recordId}, true);
    }
}
