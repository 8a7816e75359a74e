#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "records/RecordWriter.h"
#include "records/SqliteRecordStore.h"

class PostgresRecordStore;

// Sends the records of a station's local store to the line's server, on a worker thread.
//
// A record leaves the pending state in the local store only after the server committed it;
// the server keeps one record per id, so a record sent twice (the acknowledgement lost in a
// crash) is stored once. While the server cannot be reached, refuses the login, times out or
// fails in any way that may pass, records wait locally and are tried again after retryPeriod,
// doubling up to maxRetryPeriod; one log line says so, one more when it is back. Only a record
// the server refuses for what it holds is set aside (no longer pending, kept locally).
class RecordForwarder {
public:
    struct Options {
        std::chrono::milliseconds retryPeriod{1000};
        std::chrono::milliseconds maxRetryPeriod{60000};
        int batchSize = 50;
        // This station's key (StationKey::Signer, public key): only records it signed are
        // sent; empty: every record.
        std::string signer;
        std::string publicKey;
    };

    // databasePath: the local store (UTF-8); serverUrl: "postgresql://...".
    RecordForwarder(std::string databasePath, std::string serverUrl, RecordLog log,
                    Options options);
    RecordForwarder(std::string databasePath, std::string serverUrl, RecordLog log)
        : RecordForwarder(std::move(databasePath), std::move(serverUrl), std::move(log),
                          Options{}) {}
    // Stop.
    ~RecordForwarder();
    RecordForwarder(const RecordForwarder&) = delete;
    RecordForwarder& operator=(const RecordForwarder&) = delete;

    // Any thread: new records were stored locally.
    void Notify();
    // Any thread: the local store was set aside and a new one begins at its path; the next
    // round reads the new one (and the one set aside as such).
    void StoreReplaced();
    // Waits at most timeout until the local store holds no pending record, trying at once
    // whatever the back-off. True when none.
    bool WaitDelivered(std::chrono::milliseconds timeout);
    // Ends the worker after the batch under way (bounded by the server's time-outs).
    void Stop();

private:
    void Run();
    // One round: a batch sent and acknowledged. True when the store has no pending record.
    bool Forward();
    void Report(const std::string& line);
    void SendOneByOne(const std::vector<TestRecord>& records);
    bool ConnectServer();
    // Takes the unreadable pending rows out of the pending ones, each named in the log.
    void SetAsideUnreadable(const std::vector<SqliteRecordStore::UnreadableRow>& rows);
    // Takes out of records, and out of the pending ones, each record this station did not sign
    // (Options::signer), each named in the log once. False when one could not be marked.
    bool SetAsideUnsigned(std::vector<TestRecord>& records);
    // Whether record is to be sent: signed by this station's key, or no key is set.
    bool SignedHere(const TestRecord& record) const;
    // The stores set aside after damage ("<store>.damaged-..."): their readable unsent records
    // sent, row by row, the unreadable ones named; a file done is marked "<file>.forwarded".
    // True when none waits.
    bool ForwardSetAside();
    bool ForwardSetAsideFile(const std::string& file);

    std::string databasePath_;
    std::string serverUrl_;
    RecordLog log_;
    Options options_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    bool stopping_ = false;
    bool notified_ = true;
    bool hurry_ = false;  // WaitDelivered: try now, not after the back-off
    bool allDelivered_ = false;
    bool finished_ = false;
    bool replaced_ = false;

    // Worker thread only.
    std::unique_ptr<SqliteRecordStore> local_;
    std::unique_ptr<PostgresRecordStore> server_;
    std::string lastProblem_;
    std::chrono::milliseconds backoff_{0};
    bool plainTextReported_ = false;
    std::set<int64_t> unreadableReported_;      // rows of the store named once each
    std::set<std::string> unsentReported_;      // records not this station's, named once each
    std::set<std::string> setAsideUnreadable_;  // set-aside files that cannot be opened

    std::thread worker_;
};
