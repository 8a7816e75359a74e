/*
 * Keeps test records in one SQLite file. Open checks the file and the files beside it, switches a
 * writable store to WAL and brings the schema up to kSchemaVersion by running kMigrations in a
 * write transaction before it hands out a store. Writes go through Insert inside BEGIN IMMEDIATE
 * transactions, which stores the record row and, for a record not stored before, its failing
 * nodes. The forwarded column drives sending to a line's server: 0 is waiting, 1 acknowledged, 2
 * refused, 3 set aside, and Pending, MarkForwarded, Refused, Resend and the two set-aside calls
 * move rows between these states. Damaged and SetAside let a caller test a file without writing to
 * it and move it, with its WAL and shared-memory files, out of the way.
 */
#include "records/SqliteRecordStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/Utf8Path.h"

namespace {

// The statements that bring a schema of version n - 1 to version n, at index n - 1.
const char* const kMigrations[] = {
    "CREATE TABLE records ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " record_id TEXT NOT NULL UNIQUE,"
    " kind TEXT NOT NULL,"
    " time_utc TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " board_version INTEGER, family INTEGER, variant INTEGER, fw_version INTEGER,"
    " fw_build INTEGER,"
    " config_name TEXT, config_sha256 TEXT, criterion INTEGER,"
    " sample_name TEXT, sample_sha256 TEXT,"
    " serial TEXT, operator TEXT,"
    " verdict TEXT NOT NULL, reason_code TEXT, reason TEXT,"
    " attempts INTEGER, cycle_seconds REAL,"
    " nodes BLOB);"
    "CREATE INDEX records_time ON records(time_utc);"
    "CREATE INDEX records_serial ON records(serial);",
    // Forwarding to a line's server: what it has not acknowledged yet.
    "ALTER TABLE records ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX records_pending ON records(seq) WHERE forwarded = 0;",
    // The nodes out of limits, so a failure map is one query. Older records keep none.
    "CREATE TABLE failures ("
    " record_id TEXT NOT NULL, x INTEGER NOT NULL, y INTEGER NOT NULL,"
    " value INTEGER NOT NULL, low INTEGER NOT NULL, high INTEGER NOT NULL,"
    " is_key INTEGER NOT NULL,"
    " PRIMARY KEY (record_id, x, y)) WITHOUT ROWID;"
    // Holds every column the statistics read, so they never walk the rows and their nodes.
    "CREATE INDEX records_statistics ON records(kind, time_utc, verdict, cycle_seconds,"
    " reason_code, config_name, station, record_id);",
    // The channels of a pin fault, marked along the failure map's edges. Few records have
    // one, so their own index keeps the map from walking every row.
    "ALTER TABLE records ADD COLUMN pin_fault_x INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE records ADD COLUMN pin_fault_y INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX records_pin_faults ON records(kind, time_utc, verdict, reason_code,"
    " config_name, station, pin_fault_x, pin_fault_y) WHERE pin_fault_x > 0 OR pin_fault_y > 0;",
    // Where the values came from, and each station's chain of record digests.
    "ALTER TABLE records ADD COLUMN board_source TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN prev_sha256 TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN record_sha256 TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX records_chain ON records(station, time_utc);",
    // Who, beyond the role: the operating system's user and the engineer signed in.
    "ALTER TABLE records ADD COLUMN os_user TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN engineer TEXT NOT NULL DEFAULT '';",
    // Where each station's chain was last verified whole, so a verify reads only what is new.
    // The figures' index takes the board's source too, and a shift's counters have one of
    // their own, so neither reads a row (built once, on the writer's thread, at the first
    // start after the update).
    "CREATE TABLE chain_checkpoints ("
    " station TEXT PRIMARY KEY, time_utc TEXT NOT NULL, record_id TEXT NOT NULL,"
    " record_sha256 TEXT NOT NULL, records INTEGER NOT NULL, verified_utc TEXT NOT NULL);"
    "CREATE INDEX records_figures ON records(kind, time_utc, verdict, cycle_seconds,"
    " reason_code, config_name, station, board_source, record_id);"
    "DROP INDEX records_statistics;"
    "CREATE INDEX records_shift ON records(station, kind, time_utc, verdict);",
    // Each record signed by its station, numbered, and a test's approval with it; the keys
    // that verify them, each with the period it was valid in (empty: open).
    "ALTER TABLE records ADD COLUMN station_seq INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE records ADD COLUMN signer TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN signature TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN approval TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN approval_signature TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE station_keys ("
    " public_key TEXT PRIMARY KEY, station TEXT NOT NULL, training INTEGER NOT NULL,"
    " valid_from TEXT NOT NULL, valid_until TEXT NOT NULL);"
    "CREATE TABLE engineer_keys ("
    " public_key TEXT PRIMARY KEY, engineer TEXT NOT NULL,"
    " valid_from TEXT NOT NULL, valid_until TEXT NOT NULL);"
    // Sent in the station's order, which a record stored from the spool later still keeps.
    "DROP INDEX records_pending;"
    "CREATE INDEX records_pending ON records(station_seq, seq) WHERE forwarded = 0;",
};
// Ties the count of migrations to the schema version, so a new schema step means appending one
// entry and raising kSchemaVersion together. An entry already shipped must not change, because
// files already past its version never run it again.
static_assert(std::size(kMigrations) == SqliteRecordStore::kSchemaVersion);

// ReadRow puts this into UnreadableRow::why when a seq has no row, and EachRow compares against it
// to tell a gap in the numbering from a row that cannot be read.
constexpr const char* kNoSuchRow = "no such row";

// A prepared statement, finalized when it goes out of scope.
class Statement {
public:
    // When preparation fails SQLite leaves the handle null, so every caller checks get() before
    // binding or stepping.
    Statement(sqlite3* db, const std::string& sql) {
        sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
    }
    // Finalizing a null handle does nothing, so a statement that failed to prepare or was released
    // is still destroyed without harm.
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }
    // Hands the handle to the caller, who must finalize it; the destructor then finalizes null.
    sqlite3_stmt* release() {
        sqlite3_stmt* statement = statement_;
        statement_ = nullptr;
        return statement;
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

// The store owns db from here on and closes it in its destructor, even when Open gives up on it.
SqliteRecordStore::SqliteRecordStore(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)) {}

// sqlite3_close_v2 accepts null, which covers a store whose open never produced a handle.
SqliteRecordStore::~SqliteRecordStore() {
    sqlite3_close_v2(db_);
}

StoreStatus SqliteRecordStore::Open(const std::string& path, const Options& options,
                                    std::unique_ptr<SqliteRecordStore>& store) {
    // The output is cleared first so that every early return leaves the caller with no store.
    store.reset();
    const std::filesystem::path file = PathFromUtf8(path);
    // A FIFO or a device in the place of the store or of a file beside it would hold the first
    // read for ever.
    for (const char* beside : {"", "-journal", "-wal", "-shm"}) {
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::status(PathFromUtf8(path + beside), error);
        // Only the main path may be a directory; opening it then fails inside SQLite with an error
        // instead of blocking on a FIFO or device.
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
            !(*beside == '\0' && std::filesystem::is_directory(status))) {
            return StoreStatus::Error(path + beside + " is not a plain file");
        }
    }
    if (options.readOnly) {
        std::error_code error;
        if (!std::filesystem::exists(file, error)) {
            return StoreStatus::Error("no records at " + path);
        }
    } else if (file.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            return StoreStatus::Error("cannot create the folder of " + path + ": " +
                                      error.message());
        }
    }
    sqlite3* db = nullptr;
    const int flags =
        options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // NOMUTEX opens the connection without SQLite's per-connection lock, so one store must not be
    // used from two threads at once.
    const int opened = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // The store is built before the result is checked so that Failure can read the handle's error
    // message and the destructor closes the handle when the open fails.
    std::unique_ptr<SqliteRecordStore> opening(new SqliteRecordStore(db, path));
    if (opened != SQLITE_OK) {
        return opening->Failure("cannot open");
    }
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    std::vector<std::vector<std::string>> rows;
    StoreStatus status = opening->Select("PRAGMA user_version", {}, rows);
    if (!status.ok) {
        return status;
    }
    // A new file reports user_version 0, which is both the starting step of the migrations and the
    // sign of an empty read-only file.
    const int version = rows.empty() || rows[0].empty() ? 0 : std::atoi(rows[0][0].c_str());
    // A file from a newer program is refused before any write so that the journal mode and schema
    // stay as that program left them.
    if (version > kSchemaVersion) {
        return StoreStatus::Error(path + " holds records of a newer program (schema " +
                                  std::to_string(version) + ", this program knows up to " +
                                  std::to_string(kSchemaVersion) + "): left unchanged");
    }
    if (options.readOnly) {
        if (version == 0) {
            return StoreStatus::Error("no records at " + path);
        }
    } else {
        // WAL is set before migrating so the schema changes are already written through the WAL
        // journal.
        if (status = opening->Execute("PRAGMA journal_mode=WAL"); !status.ok) {
            return status;
        }
        if (version < kSchemaVersion) {
            // A writable open of a file at the current version runs no migration and takes no
            // write lock.
            if (status = opening->Migrate(version); !status.ok) {
                return status;
            }
        }
    }
    store = std::move(opening);
    return StoreStatus::Ok();
}

StoreStatus SqliteRecordStore::Migrate(int from) {
    // IMMEDIATE takes the write lock at BEGIN, so two processes opening an old file cannot both
    // start migrating it.
    StoreStatus status = Execute("BEGIN IMMEDIATE");
    if (!status.ok) {
        return status;
    }
    // Another process may have migrated the file meanwhile: read the version again under
    // the write lock.
    std::vector<std::vector<std::string>> rows;
    status = Select("PRAGMA user_version", {}, rows);
    const int version = status.ok && !rows.empty() ? std::atoi(rows[0][0].c_str()) : from;
    // Runs the entries from the version read to the end; a file at version 5 runs kMigrations[5],
    // [6] and [7], and a file another process already brought to 8 runs none. sqlite3_exec runs
    // every statement of a multi-statement entry.
    for (int step = version; status.ok && step < kSchemaVersion; ++step) {
        status = Execute(kMigrations[step]);
    }
    if (status.ok) {
        // The version is written inside the same transaction, so a failed step leaves both the
        // tables and user_version as they were.
        status = Execute("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    }
    if (status.ok) {
        status = Execute("COMMIT");
    }
    if (!status.ok) {
        // The rollback's own result is ignored; the status keeps the first error.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return status;
}

// Builds an error from the connection's last failure; a null handle, which sqlite3_open_v2 leaves
// only when it cannot allocate one, reads as out of memory.
StoreStatus SqliteRecordStore::Failure(const std::string& what) const {
    const char* reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    StoreStatus status = StoreStatus::Error(what + " " + path_ + ": " + reason);
    // Masking with 0xFF reduces an extended result code to its primary code, so every corruption
    // variant compares equal to SQLITE_CORRUPT.
    const int code = db_ != nullptr ? sqlite3_errcode(db_) & 0xFF : SQLITE_NOMEM;
    // damaged is set only for corruption or a file that is not a database; busy, locked or I/O
    // errors leave it false.
    status.damaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    return status;
}

// Answers whether the file at path fails SQLite's quick check; a missing file or one that cannot
// be opened counts as not damaged.
bool SqliteRecordStore::Damaged(const std::string& path, const std::atomic<bool>* stop) {
    std::error_code error;
    if (!std::filesystem::exists(PathFromUtf8(path), error)) {
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, 2000);
    if (stop != nullptr) {
        // Every 10000 virtual machine steps the handler reads stop, and a true value interrupts
        // the check. An interrupted check ends with SQLITE_INTERRUPT, which does not count as
        // damage.
        sqlite3_progress_handler(
            db, 10000,
            [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
            const_cast<std::atomic<bool>*>(stop));
    }
    Statement check(db, "PRAGMA quick_check");
    bool damaged = false;
    if (check.get() == nullptr) {
        damaged = (sqlite3_errcode(db) & 0xFF) == SQLITE_NOTADB ||
                  (sqlite3_errcode(db) & 0xFF) == SQLITE_CORRUPT;
    } else {
        const int step = sqlite3_step(check.get());
        if (step == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
            // quick_check returns the single row "ok" for a sound file; any other first row, or a
            // null cell, is taken as damage.
            damaged = text == nullptr || std::string_view(text) != "ok";
        } else {
            const int code = sqlite3_errcode(db) & 0xFF;
            damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
        }
    }
    // The statement is finalized before the connection is closed, and release keeps Statement's
    // destructor from finalizing it a second time.
    sqlite3_finalize(check.release());
    sqlite3_close_v2(db);
    return damaged;
}

std::string SqliteRecordStore::SetAside(const std::string& path, std::string& error) {
    std::string stamp;
    // The first 19 characters of the ISO time are YYYY-MM-DDTHH:MM:SS; dropping dashes and colons
    // leaves YYYYMMDDTHHMMSS, and the name becomes path.damaged-YYYYMMDDTHHMMSSZ.
    for (const char c : UtcNowIso8601().substr(0, 19)) {
        if (c != '-' && c != ':') {
            stamp += c;
        }
    }
    const std::string aside = path + ".damaged-" + stamp + "Z";
    std::error_code code;
    std::filesystem::rename(PathFromUtf8(path), PathFromUtf8(aside), code);
    // On failure the returned name is empty and error says why; a caller tells success by a
    // non-empty result.
    if (code) {
        error = "cannot rename " + path + ": " + code.message();
        return {};
    }
    // The WAL and shared-memory files follow the main file under the same suffixes so its
    // uncommitted pages stay with it; failures to move them are ignored.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(PathFromUtf8(path + suffix), ignored)) {
            std::filesystem::rename(PathFromUtf8(path + suffix), PathFromUtf8(aside + suffix),
                                    ignored);
        }
    }
    return aside;
}

// Runs SQL that returns no rows, which may hold several statements, as the migrations do.
StoreStatus SqliteRecordStore::Execute(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Failure("cannot write");
    }
    return StoreStatus::Ok();
}

StoreStatus SqliteRecordStore::Select(const std::string& sql,
                                      const std::vector<std::string>& params,
                                      std::vector<std::vector<std::string>>& rows) {
    rows.clear();
    Statement statement(db_, sql);
    if (statement.get() == nullptr) {
        return Failure("cannot read");
    }
    for (size_t i = 0; i < params.size(); ++i) {
        // Every parameter is bound as text and copied by SQLITE_TRANSIENT, so params may be
        // destroyed before stepping; SQLite's type affinity turns numeric text into numbers for
        // INTEGER columns.
        sqlite3_bind_text(statement.get(), static_cast<int>(i + 1), params[i].data(),
                          static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement.get());
        std::vector<std::string>& row = rows.emplace_back();
        for (int c = 0; c < columns; ++c) {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), c));
            // The length comes from sqlite3_column_bytes, so a value with embedded zero bytes is
            // kept whole; NULL becomes an empty string.
            row.emplace_back(text != nullptr
                                 ? std::string(text, sqlite3_column_bytes(statement.get(), c))
                                 : std::string());
        }
    }
    // Any result but SQLITE_DONE, including busy after the timeout, is an error, and rows then
    // holds only the rows read before it. The method also runs UPDATE statements, whose rows stay
    // empty unless they use RETURNING.
    return step == SQLITE_DONE ? StoreStatus::Ok() : Failure("cannot read");
}

// Stores one record and its failures in one transaction, so a failure row never exists without its
// record.
StoreStatus SqliteRecordStore::Append(const TestRecord& record) {
    StoreStatus status = Execute("BEGIN IMMEDIATE");
    if (status.ok) {
        status = Insert(record);
    }
    if (status.ok) {
        status = Execute("COMMIT");
    }
    if (!status.ok) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return status;
}

// All or nothing: the first record that cannot be inserted rolls back every one before it.
StoreStatus SqliteRecordStore::AppendAll(const std::vector<TestRecord>& records) {
    StoreStatus status = Execute("BEGIN IMMEDIATE");
    for (size_t i = 0; status.ok && i < records.size(); ++i) {
        status = Insert(records[i]);
    }
    if (status.ok) {
        status = Execute("COMMIT");
    }
    if (!status.ok) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return status;
}

// The record goes in as one placeholder per text column in TextColumns order plus the node blob
// last; with n text columns the blob is bound to placeholder n + 1.
StoreStatus SqliteRecordStore::Insert(const TestRecord& record) {
    std::string columns;
    std::string values;
    const std::vector<std::string> texts = TextValues(record);
    for (size_t i = 0; i < texts.size(); ++i) {
        columns += TextColumns()[i] + ", ";
        values += Placeholder(static_cast<int>(i + 1)) + ", ";
    }
    // OR IGNORE skips a record whose record_id is already stored, so appending the same record
    // twice stores it once and returns success.
    Statement statement(db_, "INSERT OR IGNORE INTO records (" + columns + "nodes) VALUES (" +
                                 values + Placeholder(static_cast<int>(texts.size() + 1)) + ")");
    if (statement.get() == nullptr) {
        return Failure("cannot write");
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        sqlite3_bind_text(statement.get(), static_cast<int>(i + 1), texts[i].data(),
                          static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
    }
    const std::string blob = NodeBlob(record.nodes);
    sqlite3_bind_blob(statement.get(), static_cast<int>(texts.size() + 1), blob.data(),
                      static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return Failure("cannot write");
    }
    // A record already stored keeps the failures it came with.
    if (sqlite3_changes(db_) == 0 || record.failures.empty()) {
        return StoreStatus::Ok();
    }
    Statement failure(db_,
                      "INSERT OR IGNORE INTO failures (record_id, x, y, value, low, high, is_key)"
                      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (failure.get() == nullptr) {
        return Failure("cannot write");
    }
    for (const NodeFailure& node : record.failures) {
        // Resetting lets the one prepared statement be stepped again for each node; every
        // parameter is rebound, so no value carries over from the last node.
        sqlite3_reset(failure.get());
        sqlite3_bind_text(failure.get(), 1, record.recordId.data(),
                          static_cast<int>(record.recordId.size()), SQLITE_TRANSIENT);
        const int numbers[] = {node.x, node.y, node.value, node.low, node.high, node.key ? 1 : 0};
        for (int i = 0; i < 6; ++i) {
            sqlite3_bind_int(failure.get(), i + 2, numbers[i]);
        }
        if (sqlite3_step(failure.get()) != SQLITE_DONE) {
            return Failure("cannot write");
        }
    }
    return StoreStatus::Ok();
}

// Returns up to limit records that are waiting to be sent, in the order of the records_pending
// index: by station_seq, then seq. Each row is read alone so a row that cannot be read goes into
// unreadable instead of failing the batch.
StoreStatus SqliteRecordStore::Pending(int limit, std::vector<TestRecord>& records,
                                       std::vector<UnreadableRow>& unreadable) {
    records.clear();
    unreadable.clear();
    std::vector<std::vector<std::string>> rows;
    StoreStatus status =
        Select("SELECT seq FROM records WHERE forwarded = 0 ORDER BY station_seq, seq LIMIT ?1",
               {std::to_string(limit)}, rows);
    if (!status.ok) {
        return status;
    }
    for (const auto& row : rows) {
        TestRecord record;
        UnreadableRow bad;
        int forwarded = 0;
        // The status fails only when ReadRow cannot prepare its query; a bad row is reported
        // through bad.why instead.
        if (status = ReadRow(std::atoll(row.at(0).c_str()), record, bad, forwarded); !status.ok) {
            return status;
        }
        if (bad.why.empty()) {
            records.push_back(std::move(record));
        } else {
            unreadable.push_back(std::move(bad));
        }
    }
    return StoreStatus::Ok();
}

// State 3 takes the row out of both the waiting (0) and the refused (2) sets, so neither Pending
// nor Resend finds it again.
StoreStatus SqliteRecordStore::SetAsideUnreadable(int64_t seq) {
    std::vector<std::vector<std::string>> rows;
    return Select("UPDATE records SET forwarded = 3 WHERE seq = ?1", {std::to_string(seq)}, rows);
}

StoreStatus SqliteRecordStore::SetAsideUnsent(const std::string& recordId) {
    std::vector<std::vector<std::string>> rows;
    return Select("UPDATE records SET forwarded = 3 WHERE record_id = ?1", {recordId}, rows);
}

StoreStatus SqliteRecordStore::ReadRow(int64_t seq, TestRecord& record, UnreadableRow& unreadable,
                                       int& forwarded) {
    // Starts as seq with no record id and no reason; an empty why at the end means record holds a
    // readable row.
    unreadable = {seq, {}, {}};
    std::string columns;
    for (const std::string& column : TextColumns()) {
        columns += column + ", ";
    }
    Statement statement(
        db_, "SELECT " + columns + NodesAsHex() + ", forwarded FROM records WHERE seq = ?1");
    if (statement.get() == nullptr) {
        return Failure("cannot read");
    }
    sqlite3_bind_int64(statement.get(), 1, seq);
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) {
        unreadable.why = kNoSuchRow;
        return StoreStatus::Ok();
    }
    if (step != SQLITE_ROW) {
        // A row SQLite cannot step through is reported through unreadable, and the call still
        // succeeds so a walk over all rows goes on past it.
        unreadable.why = sqlite3_errmsg(db_);
        return StoreStatus::Ok();
    }
    std::vector<std::string> row;
    const int count = sqlite3_column_count(statement.get());
    for (int c = 0; c < count - 1; ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), c));
        row.emplace_back(text != nullptr
                             ? std::string(text, sqlite3_column_bytes(statement.get(), c))
                             : std::string());
    }
    forwarded = sqlite3_column_int(statement.get(), count - 1);
    // The first column names the row in the report even when the rest of it will not parse.
    unreadable.recordId = row.empty() ? std::string() : row[0];
    std::vector<TestRecord> one(1);
    if (!RecordFromRow(row, one[0])) {
        unreadable.why = "a value no station writes";
        return StoreStatus::Ok();
    }
    // Failures are attached through a one-element vector because AttachFailures works on a batch.
    if (const StoreStatus attached = AttachFailures(one); !attached.ok) {
        unreadable.why = attached.message;
        return StoreStatus::Ok();
    }
    record = std::move(one[0]);
    return StoreStatus::Ok();
}

// seq ends as the larger of the AUTOINCREMENT counter and the highest stored seq; a counter of 120
// with rows up to 118 gives 120. Either query succeeding is enough.
StoreStatus SqliteRecordStore::LastSeq(int64_t& seq) {
    // The table's own counter lives apart from the rows; the rows' newest where it is lost.
    seq = 0;
    bool read = false;
    for (const char* sql : {"SELECT seq FROM sqlite_sequence WHERE name = 'records'",
                            "SELECT MAX(seq) FROM records"}) {
        std::vector<std::vector<std::string>> rows;
        if (Select(sql, {}, rows).ok) {
            read = true;
            if (!rows.empty() && !rows[0].empty()) {
                seq = std::max<int64_t>(seq, std::atoll(rows[0][0].c_str()));
            }
        }
    }
    return read ? StoreStatus::Ok() : Failure("cannot read");
}

// Visits every seq from fromSeq (at least 1) to LastSeq, one query per number, so a damaged row is
// reported through unreadable instead of ending the walk. each returning false stops it with
// success.
StoreStatus SqliteRecordStore::EachRow(bool pendingOnly,
                                       const std::function<bool(const TestRecord&)>& each,
                                       const std::function<void(const UnreadableRow&)>& unreadable,
                                       int64_t fromSeq) {
    int64_t last = 0;
    if (const StoreStatus status = LastSeq(last); !status.ok) {
        return status;
    }
    for (int64_t seq = std::max<int64_t>(fromSeq, 1); seq <= last; ++seq) {
        TestRecord record;
        UnreadableRow bad;
        int forwarded = 0;
        if (const StoreStatus status = ReadRow(seq, record, bad, forwarded); !status.ok) {
            return status;
        }
        if (bad.why == kNoSuchRow) {
            continue;  // a row never committed: its number was taken by a rolled-back insert
        }
        if (!bad.why.empty()) {
            unreadable(bad);
        } else if ((!pendingOnly || forwarded == 0) && !each(record)) {
            break;
        }
    }
    return StoreStatus::Ok();
}

StoreStatus SqliteRecordStore::Refused(std::vector<TestRecord>& records) {
    // A limit of -1 means no limit in SQLite, so every refused record is returned.
    return Forwarding("forwarded = 2", -1, records);
}

StoreStatus SqliteRecordStore::Resend(int64_t& count) {
    std::vector<std::vector<std::string>> rows;
    // RETURNING yields one row per record changed, so the number of rows read is the number put
    // back in the queue.
    StoreStatus status =
        Select("UPDATE records SET forwarded = 0 WHERE forwarded = 2 RETURNING 1", {}, rows);
    count = status.ok ? static_cast<int64_t>(rows.size()) : 0;
    return status;
}

// condition is pasted into the SQL as text, while limit is bound; rows come in seq order. Unlike
// Pending, one row that does not parse fails the whole call.
StoreStatus SqliteRecordStore::Forwarding(const std::string& condition, int limit,
                                          std::vector<TestRecord>& records) {
    std::string columns;
    for (const std::string& column : TextColumns()) {
        columns += column + ", ";
    }
    std::vector<std::vector<std::string>> rows;
    StoreStatus status = Select("SELECT " + columns + NodesAsHex() + " FROM records WHERE " +
                                    condition + " ORDER BY seq LIMIT ?1",
                                {std::to_string(limit)}, rows);
    if (!status.ok) {
        return status;
    }
    records.clear();
    for (const auto& row : rows) {
        TestRecord record;
        if (!RecordFromRow(row, record)) {
            return StoreStatus::Error("record " + row[0] + " in " + path_ + " cannot be read");
        }
        records.push_back(std::move(record));
    }
    return AttachFailures(records);
}

StoreStatus SqliteRecordStore::MarkForwarded(const std::vector<std::string>& ids, bool refused) {
    StoreStatus status = Execute("BEGIN IMMEDIATE");
    for (size_t i = 0; status.ok && i < ids.size(); ++i) {
        std::vector<std::vector<std::string>> rows;
        // Acknowledged records become 1 and refused ones 2, all in one transaction; an id with no
        // stored record changes nothing and is not an error.
        status = Select("UPDATE records SET forwarded = ?1 WHERE record_id = ?2",
                        {refused ? "2" : "1", ids[i]}, rows);
    }
    if (status.ok) {
        status = Execute("COMMIT");
    }
    if (!status.ok) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return status;
}

StoreStatus SqliteRecordStore::CountPending(int64_t& count) {
    std::vector<std::vector<std::string>> rows;
    StoreStatus status = Select("SELECT COUNT(*) FROM records WHERE forwarded = 0", {}, rows);
    // COUNT always gives one row, so the zero is used only when the read fails.
    count = status.ok && !rows.empty() ? std::atoll(rows[0][0].c_str()) : 0;
    return status;
}

// Finds the newest record of a station that carries a digest, by time and then by seq for records
// of the same time; all three outputs stay empty or zero when there is none.
StoreStatus SqliteRecordStore::ChainEnd(const std::string& station, std::string& timeUtc,
                                        std::string& digest, int64_t& stationSeq) {
    std::vector<std::vector<std::string>> rows;
    const StoreStatus status = Select(
        "SELECT time_utc, record_sha256, station_seq FROM records WHERE station = ?1 AND"
        " record_sha256 <> '' ORDER BY time_utc DESC, seq DESC LIMIT 1",
        {station}, rows);
    timeUtc.clear();
    digest.clear();
    stationSeq = 0;
    if (status.ok && !rows.empty()) {
        timeUtc = rows[0][0];
        digest = rows[0][1];
        stationSeq = std::atoll(rows[0][2].c_str());
    }
    return status;
}
