#include "records/RecordForwarder.h"

#include <algorithm>
#include <filesystem>

#include "base/Utf8Path.h"
#include "records/PostgresRecordStore.h"
#include "records/SqliteRecordStore.h"

RecordForwarder::RecordForwarder(std::string databasePath, std::string serverUrl, RecordLog log,
                                 Options options)
    : databasePath_(std::move(databasePath)),
      serverUrl_(std::move(serverUrl)),
      log_(std::move(log)),
      options_(options),
      worker_([this] { Run(); }) {}

RecordForwarder::~RecordForwarder() {
    Stop();
}

void RecordForwarder::Notify() {
    std::lock_guard lock(mutex_);
    notified_ = true;
    allDelivered_ = false;
    wake_.notify_one();
}

bool RecordForwarder::WaitDelivered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    notified_ = true;
    hurry_ = true;
    allDelivered_ = false;
    wake_.notify_one();
    return delivered_.wait_for(lock, timeout, [this] { return allDelivered_ || finished_; }) &&
           allDelivered_;
}

void RecordForwarder::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

void RecordForwarder::Run() {
    std::unique_lock lock(mutex_);
    backoff_ = options_.retryPeriod;
    while (true) {
        // While the server is away, new records do not hasten the next attempt.
        wake_.wait_for(lock, lastProblem_.empty() ? options_.retryPeriod : backoff_, [this] {
            return stopping_ || hurry_ || (notified_ && lastProblem_.empty());
        });
        if (stopping_) {
            break;
        }
        notified_ = false;
        hurry_ = false;
        lock.unlock();
        const bool none = Forward();
        lock.lock();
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
    finished_ = true;
    delivered_.notify_all();
}

void RecordForwarder::Report(const std::string& line) {
    if (line != lastProblem_) {
        log_("records: " + line + "; records wait in " + databasePath_);
    }
    lastProblem_ = line;
}

bool RecordForwarder::Forward() {
    if (!local_) {
        // The writer creates the store with its first record; until then nothing waits.
        std::error_code error;
        if (!std::filesystem::exists(PathFromUtf8(databasePath_), error)) {
            return true;
        }
        const StoreStatus opened = SqliteRecordStore::Open(databasePath_, local_);
        if (!opened.ok) {
            Report(opened.message);
            return false;
        }
    }
    std::vector<TestRecord> records;
    if (const StoreStatus status = local_->Pending(options_.batchSize, records); !status.ok) {
        local_.reset();
        Report(status.message);
        return false;
    }
    if (records.empty()) {
        return true;
    }
    if (!server_) {
        const StoreStatus connected = PostgresRecordStore::Connect(serverUrl_, server_);
        if (!connected.ok) {
            Report(connected.message);
            return false;
        }
        if (!plainTextReported_ && server_->Remote() && !server_->Encrypted()) {
            plainTextReported_ = true;
            log_("records: the connection to " + UrlWithoutPassword(serverUrl_) +
                 " is not encrypted (sslmode=verify-full encrypts it and checks the server)");
        }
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
    if (!lastProblem_.empty()) {
        log_("records: the server " + UrlWithoutPassword(serverUrl_) + " takes records again");
        lastProblem_.clear();
    }
    // A batch short of full took every record pending when it was read; records stored since
    // notify the worker again. No count over the whole store per batch.
    return records.size() < static_cast<size_t>(options_.batchSize);
}

void RecordForwarder::SendOneByOne(const std::vector<TestRecord>& records) {
    for (const TestRecord& record : records) {
        const StoreStatus sent = server_->Append(record);
        if (sent.ok) {
            local_->MarkForwarded({record.recordId});
            continue;
        }
        if (!sent.permanent) {
            server_.reset();
            Report(sent.message);
            return;
        }
        log_("records: the server refused record " + record.recordId + ": " + sent.message +
             "; it stays in " + databasePath_ +
             " only (panelix-cli records list --unsent, records resend)");
        local_->MarkForwarded({record.recordId}, true);
    }
}
