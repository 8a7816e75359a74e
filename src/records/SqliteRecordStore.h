#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/SqlRecordStore.h"

struct sqlite3;

// Records in one SQLite file (the station's "Records/records.db"), in WAL mode so that
// readers never wait for the writer. Each Append is one transaction. One object per thread;
// several objects, in this or other processes, may use one file at once.
//
// The schema is versioned by PRAGMA user_version and migrated forward when the file is
// opened for writing; a file of a newer schema is refused and never changed.
class SqliteRecordStore : public SqlRecordStore {
public:
    static constexpr int kSchemaVersion = 8;

    struct Options {
        bool readOnly = false;  // never creates, migrates or writes the file
        // How long a statement waits for another connection's lock before it fails.
        int busyTimeoutMs = 2000;
    };

    // Opens (and, unless read-only, creates with its folder) the file at path (UTF-8). A
    // failure leaves store null and says why in the status.
    static StoreStatus Open(const std::string& path, const Options& options,
                            std::unique_ptr<SqliteRecordStore>& store);
    static StoreStatus Open(const std::string& path, std::unique_ptr<SqliteRecordStore>& store) {
        return Open(path, Options{}, store);
    }
    ~SqliteRecordStore() override;
    // Whether the file at path fails SQLite's own check (PRAGMA quick_check, which reads the
    // whole file) or is no database at all. A missing or locked file is not damaged.
    // stop, when given, ends the check early (as not damaged) once it turns true.
    static bool Damaged(const std::string& path, const std::atomic<bool>* stop = nullptr);
    // Renames a damaged file at path, with its -wal and -shm files, to
    // "<path>.damaged-YYYYMMDDTHHMMSSZ"; the new name, or empty with the reason in error.
    static std::string SetAside(const std::string& path, std::string& error);

    StoreStatus Append(const TestRecord& record) override;
    // All of records in one transaction (copying or filling a store; a station appends one
    // record per transaction).
    StoreStatus AppendAll(const std::vector<TestRecord>& records);

    // A stored row that is no record: its place in the file, its id when that much could be
    // read, and why.
    struct UnreadableRow {
        int64_t seq = 0;
        std::string recordId;
        std::string why;
    };
    // Up to limit records, of either kind, not yet acknowledged by the line's server, in the
    // order they were stored, each read on its own: a row that is no record goes to
    // unreadable (SetAsideUnreadable takes it out of the pending ones) and the rest still come.
    StoreStatus Pending(int limit, std::vector<TestRecord>& records,
                        std::vector<UnreadableRow>& unreadable);
    // An unreadable pending row is no longer pending (and never counted as delivered).
    StoreStatus SetAsideUnreadable(int64_t seq);
    // The same for a readable record that is not to be sent (not this station's).
    StoreStatus SetAsideUnsent(const std::string& recordId);
    // Every row of the file, of either kind, in the order stored, each read on its own so that
    // a damaged page loses only its own rows: each readable record (pendingOnly: those not yet
    // acknowledged by the server) to each, each row that cannot be read to unreadable. For a
    // file that fails its check; slower than a query, as it reads row by row.
    // fromSeq: the first place read.
    StoreStatus EachRow(bool pendingOnly, const std::function<bool(const TestRecord&)>& each,
                        const std::function<void(const UnreadableRow&)>& unreadable,
                        int64_t fromSeq = 1);
    // The place of the newest row (0 when none), from the table's own counter.
    StoreStatus LastSeq(int64_t& seq);
    // The records of ids are on the server now; with refused, the server will never take them
    // (they are no longer pending, and not marked as delivered).
    StoreStatus MarkForwarded(const std::vector<std::string>& ids, bool refused = false);
    StoreStatus CountPending(int64_t& count);
    // The records the server refused for good, oldest first; and all of them made pending
    // again (count: how many).
    StoreStatus Refused(std::vector<TestRecord>& records);
    StoreStatus Resend(int64_t& count);
    // The time and digest of station's newest chained record; both empty when it has none.
    StoreStatus ChainEnd(const std::string& station, std::string& timeUtc, std::string& digest,
                         int64_t& stationSeq);

    const std::string& path() const { return path_; }

protected:
    StoreStatus Select(const std::string& sql, const std::vector<std::string>& params,
                       std::vector<std::vector<std::string>>& rows) override;
    std::string Placeholder(int index) const override { return "?" + std::to_string(index); }
    std::string Table() const override { return "records"; }
    std::string NodesAsHex() const override { return "hex(nodes)"; }
    std::string FailuresTable() const override { return "failures"; }
    std::string CheckpointsTable() const override { return "chain_checkpoints"; }
    std::string KeysTable(bool engineer) const override {
        return engineer ? "engineer_keys" : "station_keys";
    }

private:
    SqliteRecordStore(sqlite3* db, std::string path);
    StoreStatus Execute(const std::string& sql);
    // Append without its transaction.
    StoreStatus Insert(const TestRecord& record);
    StoreStatus Failure(const std::string& what) const;
    StoreStatus Migrate(int from);
    StoreStatus Forwarding(const std::string& condition, int limit,
                           std::vector<TestRecord>& records);
    // The row at seq: a record (found) when it is one, else why in unreadable.why; a status
    // that is not ok only when the statement cannot run at all.
    StoreStatus ReadRow(int64_t seq, TestRecord& record, UnreadableRow& unreadable, int& forwarded);

    sqlite3* db_;
    std::string path_;
};
