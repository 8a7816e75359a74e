/*
 * Moves test records from callers into a record store on one background thread, falling back to a
 * spool folder and, when even that fails, to memory. Submit, CommitKept and Flush hand records in
 * or wait under mutex_, which guards the queue, the ticket counters and the flags. Run takes
 * records off the queue and calls Store; with the queue empty, it empties the spool with
 * EmptySpool once nextRetry_ has passed. Spool, StoreHeld and held_ share spoolMutex_, so callers
 * and the worker may spool at the same time. Stop ends and joins the worker, and the destructor
 * calls it.
 */
#include "records/RecordWriter.h"

#include <algorithm>

RecordWriter::RecordWriter(StoreOpener open, std::string spoolFolder, RecordLog log,
                           Options options)
    : open_(std::move(open)),
      spool_(std::move(spoolFolder)),
      log_(std::move(log)),
      options_(std::move(options)),
      worker_([this] { Run(); }) {}

RecordWriter::~RecordWriter() {
    Stop();
}

void RecordWriter::Submit(TestRecord record) {
    Enqueue(std::move(record));
}

uint64_t RecordWriter::Enqueue(TestRecord record, bool awaited) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && queue_.size() < options_.queueCapacity) {
            queue_.push_back(std::move(record));
            queueFullReported_ = false;
            wake_.notify_one();
            // The outcome slot is made before submitted_ is raised, under the same lock, so it
            // exists before Run can finish this ticket; tickets count up from 1 in queue order,
            // which is how Run matches them to completed_.
            if (awaited) {
                outcomes_[submitted_ + 1];
            }
            return ++submitted_;
        }
        // The full-queue message is logged once, until a push succeeds again; a record refused
        // while stopping is spooled without it.
        if (!stopping_ && !queueFullReported_) {
            queueFullReported_ = true;
            log_("records: the queue is full; records go to the spool " + spool_.folder());
        }
        spoolRequested_ = true;
    }
    // Spooled by the calling thread, outside mutex_; ticket 0 tells CommitKept that no worker
    // outcome will come.
    Spool(record);
    return 0;
}

RecordWriter::Kept RecordWriter::CommitKept(TestRecord record, std::chrono::milliseconds timeout) {
    const std::string id = record.recordId;
    const uint64_t ticket = Enqueue(record, true);
    bool done = ticket == 0;
    bool stored = false;
    if (!done) {
        std::unique_lock lock(mutex_);
        // A single worker finishes tickets in order, so completed_ >= ticket means this one is
        // done; finished_ ends the wait once the worker has quit.
        done = settled_.wait_for(lock, timeout, [&] {
            return completed_ >= ticket || finished_;
        }) && completed_ >= ticket;
        const auto outcome = outcomes_.find(ticket);
        stored = done && outcome != outcomes_.end() && outcome->second.value_or(false);
        // Erased in every case; a ticket that timed out finds no slot when Run finishes it, so its
        // outcome is dropped.
        outcomes_.erase(ticket);
    }
    if (stored) {
        return Kept::Stored;
    }
    // A store that takes longer than a test may wait: the spool holds the record meanwhile,
    // and the store keeps one copy of it when the queued one arrives.
    if (!done && !Spool(record)) {
        return Kept::InMemory;
    }
    // Whether the record reached the spool is read from held_, where any failed spool write left
    // it.
    std::lock_guard lock(spoolMutex_);
    return std::none_of(held_.begin(), held_.end(),
                        [&](const TestRecord& held) { return held.recordId == id; })
               ? Kept::Spooled
               : Kept::InMemory;
}

std::vector<std::string> RecordWriter::HeldIds() {
    std::lock_guard lock(spoolMutex_);
    std::vector<std::string> ids;
    for (const TestRecord& record : held_) {
        ids.push_back(record.recordId);
    }
    return ids;
}

bool RecordWriter::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Asks the worker to empty the spool now if its retry time has come; while the store keeps
    // failing, spoolRequested_ is set again after each pass, so Flush waits out its timeout.
    spoolRequested_ = true;
    wake_.notify_one();
    const bool settled = settled_.wait_for(lock, timeout, [this] {
        return (queue_.empty() && !busy_ && !spoolRequested_ && !damageFound_) || finished_;
    });
    const bool drained = settled && queue_.empty();
    lock.unlock();
    std::lock_guard spoolLock(spoolMutex_);
    // True only when nothing is left queued, held in memory or in the spool folder.
    return drained && held_.empty() && spool_.Files().empty();
}

void RecordWriter::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

void RecordWriter::StoreDamaged() {
    std::lock_guard lock(mutex_);
    damageFound_ = true;
    wake_.notify_one();
}

void RecordWriter::Run() {
    std::unique_lock lock(mutex_);
    std::chrono::steady_clock::time_point stopDeadline{};
    while (true) {
        const auto due = [this] {
            return stopping_ || damageFound_ || !queue_.empty() ||
                   (spoolRequested_ && std::chrono::steady_clock::now() >= nextRetry_);
        };
        if (spoolRequested_) {
            wake_.wait_until(lock, nextRetry_, due);
        } else {
            wake_.wait(lock, due);
        }
        // The stop bound counts from the first wake after Stop; records taken off the queue before
        // it are still stored, later ones are spooled.
        if (stopping_ && stopDeadline == std::chrono::steady_clock::time_point{}) {
            stopDeadline = std::chrono::steady_clock::now() + options_.stopBound;
        }
        if (damageFound_) {
            damageFound_ = false;
            // The lock is dropped while the store is closed and onDamaged runs, so callers can
            // keep queuing.
            lock.unlock();
            store_.reset();
            if (options_.onDamaged) {
                options_.onDamaged();
            }
            lock.lock();
        }
        if (!queue_.empty()) {
            TestRecord record = std::move(queue_.front());
            queue_.pop_front();
            // busy_ keeps Flush from taking the empty queue as settled while this record is still
            // being written.
            busy_ = true;
            // Read under the lock: a Stop that comes after the unlock must not find the
            // deadline still unset and send this record to the spool.
            const bool pastStopBound =
                stopping_ && std::chrono::steady_clock::now() >= stopDeadline;
            lock.unlock();
            // Past the stop bound, queued records go straight to the spool.
            bool stored = false;
            if (pastStopBound) {
                Spool(record);
            } else if (stored = Store(record); !stored) {
                Spool(record);
                lock.lock();
                spoolRequested_ = true;
                lock.unlock();
            }
            lock.lock();
            busy_ = false;
            ++completed_;
            // completed_ now equals this record's ticket, so a caller waiting in CommitKept gets
            // its result here.
            if (const auto awaited = outcomes_.find(completed_); awaited != outcomes_.end()) {
                awaited->second = stored;
            }
        } else if (stopping_) {
            break;
        } else if (spoolRequested_ && std::chrono::steady_clock::now() >= nextRetry_) {
            spoolRequested_ = false;
            busy_ = true;
            lock.unlock();
            EmptySpool();
            lock.lock();
            busy_ = false;
            // A pass that left the store failing asks for the spool again, which Run then waits
            // for until nextRetry_.
            if (failing_) {
                spoolRequested_ = true;
            }
        }
        settled_.notify_all();
    }
    finished_ = true;
    settled_.notify_all();
}

StoreStatus RecordWriter::TryStore(const TestRecord& record) {
    if (!store_) {
        if (const StoreStatus opened = open_(store_); !opened.ok) {
            store_.reset();
            return opened;
        }
    }
    const StoreStatus status = store_->Append(record);
    if (!status.ok) {
        // A locked or full file may work again later; a fresh connection is the surest way
        // back from whatever state this one is in.
        store_.reset();
    }
    return status;
}

bool RecordWriter::Store(const TestRecord& record) {
    // During a back-off with no open store the record fails at once, so queued records go to the
    // spool without each waiting for a connection to time out.
    if (!store_ && failing_ && std::chrono::steady_clock::now() < nextRetry_) {
        return false;
    }
    StoreStatus status = TryStore(record);
    // A damaged file set aside: a new one takes the record at once.
    if (!status.ok && status.damaged && options_.onDamaged && options_.onDamaged()) {
        status = TryStore(record);
    }
    if (!status.ok) {
        ReportFailure(status.message);
        return false;
    }
    if (failing_) {
        failing_ = false;
        log_("records: the store works again");
    }
    if (options_.afterStore) {
        options_.afterStore();
    }
    return true;
}

void RecordWriter::ReportFailure(const std::string& what) {
    if (!failing_) {
        log_("records: " + what + "; records go to the spool " + spool_.folder());
    }
    failing_ = true;
    // Each failure pushes the next retry a full retryPeriod out; only the first failure of a run
    // is logged.
    nextRetry_ = std::chrono::steady_clock::now() + options_.retryPeriod;
}

bool RecordWriter::Spool(const TestRecord& record) {
    std::lock_guard lock(spoolMutex_);
    std::string error;
    if (spool_.Put(record, error)) {
        return true;
    }
    // A full disk takes the spool with the store: hold the record until either works.
    if (held_.empty()) {
        log_("records: " + error + "; records are held in memory until the store works");
    }
    held_.push_back(record);
    return false;
}

bool RecordWriter::StoreHeld() {
    std::deque<TestRecord> held;
    {
        std::lock_guard lock(spoolMutex_);
        // Swapped out so that Spool on other threads can add to held_ while these are written.
        held.swap(held_);
    }
    std::string error;
    // Each held record goes to the store, else to the spool; the first that fits neither stops the
    // loop, so order is kept.
    while (!held.empty() && (Store(held.front()) || spool_.Put(held.front(), error))) {
        held.pop_front();
    }
    if (held.empty()) {
        return true;
    }
    std::lock_guard lock(spoolMutex_);
    // The rest go back in front of any records held meanwhile, so the oldest stay first.
    held_.insert(held_.begin(), held.begin(), held.end());
    return false;
}

void RecordWriter::EmptySpool() {
    // Files are taken out only after their record is stored; the store keeps one record per
    // id, so a record stored just before a crash and stored again stays one.
    if (!StoreHeld()) {
        // Spool files wait until every record held in memory has been written out.
        return;
    }
    int stored = 0;
    for (const std::string& file : spool_.Files()) {
        TestRecord record;
        // An unreadable file is set aside and the pass goes on with the next one.
        if (!RecordSpool::Read(file, record)) {
            log_("records: " + file + " holds no whole record; set aside as " + file + ".bad");
            RecordSpool::SetAside(file);
            continue;
        }
        // A failed store ends the pass; Store has left failing_ set, so Run asks for the spool
        // again after nextRetry_.
        if (!Store(record)) {
            return;
        }
        std::string error;
        if (!RecordSpool::Remove(file, error)) {
            log_("records: " + error);
            return;
        }
        ++stored;
        std::lock_guard lock(mutex_);
        if (!queue_.empty() && !stopping_) {
            // New records first; the spool waits for the next quiet moment.
            spoolRequested_ = true;
            break;
        }
    }
    if (stored > 0) {
        log_("records: " + std::to_string(stored) + " spooled records stored");
    }
}
