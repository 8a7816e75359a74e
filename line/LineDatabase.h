#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/RecordStore.h"

// A node out of its limits in one record.
struct LineFailure {
    int x = 0;
    int y = 0;
    bool key = false;  // a key node, else the visible area
    bool low = false;  // below its low limit, else above its high one
};

// What the dashboard reads of one record: never its node values.
struct LineRecord {
    std::string recordId;
    std::string station;
    std::string kind;     // "test", "shift" or "audit"
    std::string timeUtc;  // the station's clock, ISO 8601
    std::string verdict;  // "PASS", "NG", "NOT_MEASURED", "SAMPLE"
    std::string reasonCode;
    int pinFaultX = 0;  // channel + 1, 0: none
    int pinFaultY = 0;
    double receivedAt = 0.0;  // the server's clock, seconds since the epoch
    std::vector<LineFailure> failures;
};

// PASS and NG tests of one station in one minute ("YYYY-MM-DDTHH:MM", the station's clock).
struct MinuteCount {
    std::string station;
    std::string minute;
    int64_t pass = 0;
    int64_t ng = 0;
};

// A station's figures at the start, counted by the server.
struct StationLoad {
    std::string station;
    std::string periodStartUtc;  // its latest shift record, or the start of the lookback
    int64_t pass = 0;            // tests since periodStartUtc
    int64_t ng = 0;
    std::map<std::string, int64_t> causes;         // NG cause -> tests (see LineCause)
    std::map<std::pair<int, int>, int64_t> nodes;  // (x, y) -> tests with that node out
    std::vector<LineRecord> newest;                // its newest tests, oldest first
    double lastTestReceived = 0.0;                 // 0: no test in the lookback
};

// Everything the dashboard starts from, read in one snapshot of the server.
struct LineLoad {
    double now = 0.0;  // the server's clock
    std::vector<StationLoad> stations;
    std::vector<MinuteCount> minutes;    // over the lookback
    std::vector<std::string> recentIds;  // records received in the last pollOverlap seconds
};

// Where the next page of a poll starts: after this row, in the order rows were read
// (received_at, record_id). The time is the server's own text, so no row at the boundary is
// lost to rounding.
struct LinePage {
    std::string receivedAt;  // empty: from the poll's since on
    std::string recordId;
};

// What a look at the server for new records found.
struct LinePoll {
    double now = 0.0;
    std::vector<LineRecord> records;  // by time received, those not in known
    size_t read = 0;                  // rows read, known ones included: limit means more wait
    LinePage next;                    // after the last row read
};

// The line's PostgreSQL server as the dashboard reads it: SELECT only. One object per
// thread; every call is bounded by the connection's statement time-out and reports a failure
// as a StoreStatus.
class LineDatabase {
public:
    virtual ~LineDatabase() = default;
    // The stations that recorded since lookbackSeconds before now, each with its figures
    // since its latest shift record within the lookback, its newest newestCount tests, and
    // the line's minute counts; one REPEATABLE READ transaction, so nothing is counted twice
    // or missed between the load and the first poll.
    virtual StoreStatus Load(double lookbackSeconds, int newestCount, double overlapSeconds,
                             LineLoad& load) = 0;
    // The records received at or after since (server clock), or after page when it names a
    // row, oldest first, at most limit, leaving out those whose id known holds (their
    // failures are not read).
    virtual StoreStatus Poll(double since, const LinePage& page, int limit,
                             const std::map<std::string, double>& known, LinePoll& poll) = 0;
    // Whether the connection still stands.
    virtual bool Connected() const = 0;
};

// The cause an NG test counts under in the station's top causes: its pin fault's kind, then
// "visible area low", "visible area high", "key low", "key high" for its failing nodes (a
// test with two kinds counts under both), "not measured", and "NG" for none of these.
std::vector<std::string> LineCauses(const LineRecord& record);

// Connects to url (as PostgresRecordStore::Connect: bounded connect, statement time-out and
// keepalives), running nothing but SELECT. A failure leaves database null; its message names
// the server without its password.
StoreStatus ConnectLineDatabase(const std::string& url, std::unique_ptr<LineDatabase>& database);
