/*
 * Reads a station test line's records from a PostgreSQL server for the line model, behind the
 * LineDatabase interface. ConnectLineDatabase opens a read-only connection and wraps it in
 * PgLineDatabase, which owns it until destruction. Load builds the startup picture inside one
 * repeatable-read transaction, moving from server time to per-station summaries, period figures,
 * the newest tests and recent ids. Poll then pages forward through newly received records by
 * (received_at, record_id) and leaves out ids the caller already holds. Every query passes through
 * Select, which returns each field as text, and every number is parsed strictly before it is
 * stored.
 */
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "line/LineDatabase.h"
#include "line/LineTime.h"
#include "records/PostgresRecordStore.h"

namespace {

// The nine record columns in the order ReadRecords reads them; a NULL reason code becomes '' and
// received_at comes as epoch seconds.
constexpr const char* kRecordColumns =
    "record_id, station, kind, time_utc, verdict, COALESCE(reason_code, ''), pin_fault_x,"
    " pin_fault_y, extract(epoch from received_at)::double precision";

using Rows = std::vector<std::vector<std::string>>;

// Every number the server sends back is read whole or refused.
bool ReadNumber(const std::string& text, double& value) {
    // Accepts only a string that from_chars consumes entirely, so "12abc" or " 12" is refused;
    // infinity and NaN are rejected after parsing.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(value);
}

// Same whole-string rule for 64-bit counts; a value out of range sets ec and is refused.
bool ReadNumber(const std::string& text, int64_t& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Same rule for node coordinates and 0/1 flags that must fit in an int.
bool ReadNumber(const std::string& text, int& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Puts libpq's multi-line error text on one line: trailing newlines and spaces are removed, and
// inner newlines become spaces.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return text;
}

// A text[] literal for ANY($1::text[]).
std::string TextArray(const std::vector<std::string>& items) {
    // Every element is double-quoted and has its quotes and backslashes escaped, so commas, braces
    // or empty strings inside an id survive. For example, {a"b, c} becomes {"a\"b","c"}, and an
    // empty list gives "{}".
    std::string array = "{";
    for (const std::string& item : items) {
        // Only the opening brace is in the array before the first element, so a size above one
        // means a comma is needed.
        array += array.size() > 1 ? ",\"" : "\"";
        for (const char c : item) {
            if (c == '"' || c == '\\') {
                array += '\\';
            }
            array += c;
        }
        array += '"';
    }
    return array + "}";
}

// Owns the PGconn it is given and finishes it in the destructor; server_ is the password-free name
// used in every error message.
class PgLineDatabase : public LineDatabase {
public:
    PgLineDatabase(PGconn* connection, std::string server)
        : connection_(connection), server_(std::move(server)) {}
    ~PgLineDatabase() override { PQfinish(connection_); }

    bool Connected() const override { return PQstatus(connection_) == CONNECTION_OK; }

    // Runs one parameterised statement and copies the result into rows as strings; rows is cleared
    // first, so callers can reuse one Rows across queries.
    StoreStatus Select(const std::string& sql, const std::vector<std::string>& params, Rows& rows,
                       size_t columns) {
        rows.clear();
        std::vector<const char*> values;
        for (const std::string& param : params) {
            values.push_back(param.c_str());
        }
        // Types are left to the server to infer and the result is requested as text; a NULL field
        // comes back as an empty string.
        PGresult* result = PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        // COMMAND_OK is accepted so statements such as BEGIN can run through here with columns set
        // to 0.
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            PQclear(result);
            return Failure("cannot read from");
        }
        // A column count that differs from the caller's expectation is refused before any row is
        // read, so callers can index row[0..columns-1] without checking.
        if (status == PGRES_TUPLES_OK && static_cast<size_t>(PQnfields(result)) != columns) {
            PQclear(result);
            return StoreStatus::Error("unexpected answer from " + server_);
        }
        for (int r = 0; r < PQntuples(result); ++r) {
            std::vector<std::string>& row = rows.emplace_back();
            for (int c = 0; c < PQnfields(result); ++c) {
                // The length is taken from libpq rather than from the terminating zero, so the
                // full field text is kept.
                row.emplace_back(PQgetvalue(result, r, c),
                                 static_cast<size_t>(PQgetlength(result, r, c)));
            }
        }
        PQclear(result);
        return StoreStatus::Ok();
    }

    // The snapshot isolation makes every query of the load see the same committed state, so the
    // station list, counts, newest tests and recent ids agree with each other.
    StoreStatus Load(double lookbackSeconds, int newestCount, double overlapSeconds,
                     LineLoad& load) override {
        load = {};
        Rows rows;
        if (StoreStatus status =
                Select("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, rows, 0);
            !status.ok) {
            return status;
        }
        StoreStatus status = LoadInTransaction(lookbackSeconds, newestCount, overlapSeconds, load);
        // The transaction is rolled back on success as well as on failure, since it only read; the
        // result is cleared so nothing leaks.
        PQclear(PQexec(connection_, "ROLLBACK"));
        return status;
    }

    // Returns at most limit records received since the given epoch, or after page when it is set,
    // and adds poll.next as the cursor for the following call.
    StoreStatus Poll(double since, const LinePage& page, int limit,
                     const std::map<std::string, double>& known, LinePoll& poll) override {
        poll = {};
        // Server time is read first, so poll.now is never later than the rows this call reads.
        if (StoreStatus status = ServerNow(poll.now); !status.ok) {
            return status;
        }
        Rows rows;
        // The extra received_at::text column, row[9], is the exact timestamp text fed back as $1
        // of the next page, so no precision is lost through epoch doubles.
        const std::string columns = std::string("SELECT ") + kRecordColumns +
                                    ", received_at::text FROM panelix_records WHERE ";
        const std::string order = " ORDER BY received_at, record_id LIMIT $3";
        const StoreStatus read =
            page.receivedAt.empty()
                ? Select(columns + "received_at >= to_timestamp($1) AND $2 = ''" + order,
                         {FormatEpoch(since), "", std::to_string(limit)}, rows, 10)
                : Select(columns +
                             "received_at >= $1::timestamptz AND"
                             " (received_at, record_id) > ($1::timestamptz, $2)" +
                             order,
                         {page.receivedAt, page.recordId, std::to_string(limit)}, rows, 10);
        if (!read.ok) {
            return read;
        }
        if (!rows.empty()) {
            // The cursor is the last row read, even one that is dropped below as already known, so
            // paging never rereads it.
            poll.next = {rows.back()[9], rows.back()[0]};
        }
        std::vector<LineRecord> records;
        if (StoreStatus status = ReadRecords(rows, records); !status.ok) {
            return status;
        }
        // read counts every row fetched, including ones filtered out below; a full page (read ==
        // limit) can mean more rows remain.
        poll.read = records.size();
        for (LineRecord& record : records) {
            if (!known.contains(record.recordId)) {
                poll.records.push_back(std::move(record));
            }
        }
        // Failure nodes are fetched only for the records that are kept.
        return ReadFailures(poll.records);
    }

private:
    StoreStatus Failure(const std::string& what) const {
        return StoreStatus::Error(what + " " + server_ + ": " +
                                  Trimmed(PQerrorMessage(connection_)));
    }

    // Takes "now" from the server clock, so the lookback, the overlap and the received_at
    // comparisons all use one clock.
    StoreStatus ServerNow(double& now) {
        Rows rows;
        if (StoreStatus status =
                Select("SELECT extract(epoch from now())::double precision", {}, rows, 1);
            !status.ok) {
            return status;
        }
        if (rows.size() != 1 || !ReadNumber(rows[0][0], now)) {
            return StoreStatus::Error("unexpected time from " + server_);
        }
        return StoreStatus::Ok();
    }

    // Appends to records without clearing them and stops at the first row whose numbers do not
    // parse; the columns follow kRecordColumns.
    StoreStatus ReadRecords(const Rows& rows, std::vector<LineRecord>& records) const {
        for (const auto& row : rows) {
            LineRecord& record = records.emplace_back();
            record.recordId = row[0];
            record.station = row[1];
            record.kind = row[2];
            record.timeUtc = row[3];
            record.verdict = row[4];
            record.reasonCode = row[5];
            if (!ReadNumber(row[6], record.pinFaultX) || !ReadNumber(row[7], record.pinFaultY) ||
                !ReadNumber(row[8], record.receivedAt)) {
                return StoreStatus::Error("unreadable record " + record.recordId + " from " +
                                          server_);
            }
        }
        return StoreStatus::Ok();
    }

    // Attaches each NG record's failing nodes with one ANY query; records of other verdicts are
    // not looked up. The map holds pointers into records, which is not resized during this call.
    StoreStatus ReadFailures(std::vector<LineRecord>& records) {
        std::map<std::string, LineRecord*> byId;
        std::vector<std::string> ids;
        for (LineRecord& record : records) {
            if (record.verdict == "NG") {
                // If an id appears twice, the later record receives its failures.
                byId[record.recordId] = &record;
                ids.push_back(record.recordId);
            }
        }
        if (ids.empty()) {
            return StoreStatus::Ok();
        }
        Rows rows;
        if (StoreStatus status =
                Select("SELECT record_id, x, y, is_key, (value < low)::int FROM panelix_failures"
                       " WHERE record_id = ANY($1::text[]) ORDER BY record_id, x, y",
                       {TextArray(ids)}, rows, 5);
            !status.ok) {
            return status;
        }
        for (const auto& row : rows) {
            LineFailure failure;
            int key = 0;
            int low = 0;
            if (!ReadNumber(row[1], failure.x) || !ReadNumber(row[2], failure.y) ||
                !ReadNumber(row[3], key) || !ReadNumber(row[4], low)) {
                return StoreStatus::Error("unreadable failure of " + row[0] + " from " + server_);
            }
            failure.key = key != 0;
            failure.low = low != 0;
            // Rows whose id is not among the requested ones are skipped.
            if (const auto found = byId.find(row[0]); found != byId.end()) {
                found->second->failures.push_back(failure);
            }
        }
        return StoreStatus::Ok();
    }

    // Runs inside Load's transaction; any failing step returns at once, leaving load partly
    // filled.
    StoreStatus LoadInTransaction(double lookbackSeconds, int newestCount, double overlapSeconds,
                                  LineLoad& load) {
        if (StoreStatus status = ServerNow(load.now); !status.ok) {
            return status;
        }
        // time_utc is compared as ISO text, so the cutoff is formatted the same way and string
        // order gives time order.
        const std::string lookback = IsoFromEpoch(load.now - lookbackSeconds);
        Rows rows;
        // One row for each station with any record in the lookback: its latest shift time, or ''
        // when it has none, and the epoch of its latest test's arrival, or 0 when it has none.
        if (StoreStatus status = Select(
                "SELECT station, COALESCE(max(time_utc) FILTER (WHERE kind = 'shift'), ''),"
                " COALESCE(max(extract(epoch from received_at)) FILTER (WHERE kind = 'test'),"
                " 0)::double precision"
                " FROM panelix_records WHERE time_utc >= $1 GROUP BY station ORDER BY station",
                {lookback}, rows, 3);
            !status.ok) {
            return status;
        }
        for (const auto& row : rows) {
            StationLoad& station = load.stations.emplace_back();
            station.station = row[0];
            // Without a shift in the lookback, the period starts at the lookback edge.
            station.periodStartUtc = row[1].empty() ? lookback : row[1];
            if (!ReadNumber(row[2], station.lastTestReceived)) {
                return StoreStatus::Error("unreadable station " + row[0] + " from " + server_);
            }
        }
        if (StoreStatus status = LoadPeriods(load.stations); !status.ok) {
            return status;
        }
        for (StationLoad& station : load.stations) {
            if (StoreStatus status = LoadNewest(station, newestCount); !status.ok) {
                return status;
            }
        }
        // Per-station PASS and NG counts for each minute, keyed by the first 16 characters of
        // time_utc, the minute prefix of an ISO time.
        if (StoreStatus status = Select(
                "SELECT station, substr(time_utc, 1, 16),"
                " count(*) FILTER (WHERE verdict = 'PASS'), count(*) FILTER (WHERE verdict = 'NG')"
                " FROM panelix_records WHERE kind = 'test' AND time_utc >= $1"
                " GROUP BY 1, 2 ORDER BY 1, 2",
                {lookback}, rows, 4);
            !status.ok) {
            return status;
        }
        for (const auto& row : rows) {
            MinuteCount& minute = load.minutes.emplace_back();
            minute.station = row[0];
            minute.minute = row[1];
            if (!ReadNumber(row[2], minute.pass) || !ReadNumber(row[3], minute.ng)) {
                return StoreStatus::Error("unreadable counts from " + server_);
            }
        }
        // Ids of the records received within overlapSeconds before server now.
        if (StoreStatus status = Select(
                "SELECT record_id FROM panelix_records WHERE received_at >= to_timestamp($1)",
                {FormatEpoch(load.now - overlapSeconds)}, rows, 1);
            !status.ok) {
            return status;
        }
        for (const auto& row : rows) {
            load.recentIds.push_back(row[0]);
        }
        return StoreStatus::Ok();
    }

    // Each station's counts, causes and failure map over its own period, in one pass over the
    // lookback for each: $1 the stations, $2 their periods' starts, $3 the earliest start.
    StoreStatus LoadPeriods(std::vector<StationLoad>& stations) {
        // With no stations, the arrays would be empty and there is no earliest start, so the
        // queries are not run.
        if (stations.empty()) {
            return StoreStatus::Ok();
        }
        std::map<std::string, StationLoad*> byName;
        std::vector<std::string> names;
        std::vector<std::string> starts;
        std::string earliest = stations.front().periodStartUtc;
        for (StationLoad& station : stations) {
            byName[station.station] = &station;
            names.push_back(station.station);
            starts.push_back(station.periodStartUtc);
            // The smallest start string is the earliest in time because the starts are ISO text;
            // the $3 filter on it bounds every scan.
            earliest = std::min(earliest, station.periodStartUtc);
        }
        const std::vector<std::string> params = {TextArray(names), TextArray(starts), earliest};
        const std::string periods =
            "WITH p AS (SELECT * FROM unnest($1::text[], $2::text[]) AS p(station, since)) ";
        const std::string inPeriod =
            " JOIN p ON p.station = r.station AND r.time_utc >= p.since"
            " WHERE r.kind = 'test' AND r.time_utc >= $3";
        // Runs one period query, sends each row to take for the station named in row[0], and stops
        // at the first failed step.
        const auto each = [&](const std::string& sql, size_t columns, auto take) {
            Rows rows;
            if (StoreStatus status = Select(periods + sql, params, rows, columns); !status.ok) {
                return status;
            }
            for (const auto& row : rows) {
                const auto found = byName.find(row[0]);
                if (found == byName.end() || !take(*found->second, row)) {
                    return StoreStatus::Error("unreadable figures from " + server_);
                }
            }
            return StoreStatus::Ok();
        };
        // Each later query runs only while status is still ok, so the first error is the one
        // returned.
        StoreStatus status = each(
            "SELECT r.station, count(*) FILTER (WHERE r.verdict = 'PASS'),"
            " count(*) FILTER (WHERE r.verdict = 'NG') FROM panelix_records r" +
                inPeriod + " GROUP BY r.station",
            3, [](StationLoad& station, const std::vector<std::string>& row) {
                // Period PASS and NG counts, counted only from tests at or after each station's
                // own period start.
                return ReadNumber(row[1], station.pass) && ReadNumber(row[2], station.ng);
            });
        // Pin faults, unmeasured tests and NG tests with no failing node by their record;
        // the failing nodes' kinds (a test may count under more than one) by their failures.
        if (status.ok) {
            // The record-level branch counts each test once under one cause: 'not measured', then
            // pin fault, then 'NG' when no failure rows exist. The node branch counts each test
            // once per distinct area and side, such as 'key low'; these names match what
            // LineCauses gives for those cases.
            status = each(
                "SELECT station, cause, count(*) FROM (SELECT r.station, CASE"
                " WHEN r.verdict = 'NOT_MEASURED' THEN 'not measured'"
                " WHEN r.pin_fault_x > 0 OR r.pin_fault_y > 0"
                "  THEN split_part(COALESCE(r.reason_code, ''), '，', 1)"
                " WHEN NOT EXISTS (SELECT 1 FROM panelix_failures f"
                "  WHERE f.record_id = r.record_id) THEN 'NG' END AS cause"
                " FROM panelix_records r" +
                    inPeriod +
                    " AND r.verdict IN ('NG', 'NOT_MEASURED')) c"
                    " WHERE cause IS NOT NULL GROUP BY station, cause"
                    " UNION ALL SELECT station, area || side, count(DISTINCT record_id) FROM"
                    " (SELECT r.station, f.record_id,"
                    " CASE WHEN f.is_key <> 0 THEN 'key' ELSE 'visible area' END AS area,"
                    " CASE WHEN f.value < f.low THEN ' low' ELSE ' high' END AS side"
                    " FROM panelix_failures f JOIN panelix_records r"
                    " ON r.record_id = f.record_id" +
                    inPeriod + " AND r.verdict = 'NG') n GROUP BY station, area, side",
                3, [](StationLoad& station, const std::vector<std::string>& row) {
                    int64_t count = 0;
                    if (!ReadNumber(row[2], count)) {
                        return false;
                    }
                    // += rather than = because both branches of the UNION feed the same station's
                    // map.
                    station.causes[row[1]] += count;
                    return true;
                });
        }
        if (status.ok) {
            // Counts failure rows, not tests, for each node of each station's NG tests in its
            // period.
            status = each(
                "SELECT r.station, f.x, f.y, count(*) FROM panelix_failures f"
                " JOIN panelix_records r ON r.record_id = f.record_id" +
                    inPeriod + " AND r.verdict = 'NG' GROUP BY r.station, f.x, f.y",
                4, [](StationLoad& station, const std::vector<std::string>& row) {
                    int x = 0;
                    int y = 0;
                    int64_t count = 0;
                    if (!ReadNumber(row[1], x) || !ReadNumber(row[2], y) ||
                        !ReadNumber(row[3], count)) {
                        return false;
                    }
                    station.nodes[{x, y}] = count;
                    return true;
                });
        }
        return status;
    }

    // Fetches the newestCount latest tests by time_utc, with record_id breaking ties, and then
    // reverses them so station.newest runs oldest first.
    StoreStatus LoadNewest(StationLoad& station, int newestCount) {
        Rows rows;
        if (StoreStatus status =
                Select(std::string("SELECT ") + kRecordColumns +
                           " FROM panelix_records WHERE station = $1 AND kind = 'test'"
                           " ORDER BY time_utc DESC, record_id DESC LIMIT $2",
                       {station.station, std::to_string(newestCount)}, rows, 9);
            !status.ok) {
            return status;
        }
        if (StoreStatus status = ReadRecords(rows, station.newest); !status.ok) {
            return status;
        }
        std::reverse(station.newest.begin(), station.newest.end());
        // Runs after the reverse; the pointers that ReadFailures keeps stay valid because the
        // vector is not resized.
        return ReadFailures(station.newest);
    }

    PGconn* connection_;
    std::string server_;
};

}  // namespace

StoreStatus ConnectLineDatabase(const std::string& url, std::unique_ptr<LineDatabase>& database) {
    database.reset();
    // The timeouts are shared with PostgresRecordStore.
    const std::string connectTimeout = std::to_string(PostgresRecordStore::kConnectTimeoutSeconds);
    // Every session caps statement time and defaults to read-only transactions, so this connection
    // cannot write through ordinary statements.
    const std::string options =
        "-c statement_timeout=" + std::to_string(PostgresRecordStore::kStatementTimeoutMs) +
        " -c client_min_messages=warning -c default_transaction_read_only=on";
    const char* const keys[] = {"dbname",           "connect_timeout",
                                "options",          "keepalives",
                                "keepalives_idle",  "keepalives_interval",
                                "keepalives_count", "tcp_user_timeout",
                                "application_name", nullptr};
    const char* const values[] = {
        url.c_str(), connectTimeout.c_str(), options.c_str(), "1", "5", "2", "2",
        "10000",     "panelix-line",         nullptr};
    // The final 1 expands dbname, so the whole url in that slot is parsed as a connection string
    // or URI.
    PGconn* connection = PQconnectdbParams(keys, values, 1);
    // Wrapped before the status check, so a connection that failed is finished by the destructor
    // when the error is returned.
    auto connecting = std::make_unique<PgLineDatabase>(connection, UrlWithoutPassword(url));
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        const std::string reason =
            connection != nullptr ? Trimmed(PQerrorMessage(connection)) : "out of memory";
        return StoreStatus::Error("cannot reach the server " + UrlWithoutPassword(url) + ": " +
                                  reason);
    }
    database = std::move(connecting);
    return StoreStatus::Ok();
}
