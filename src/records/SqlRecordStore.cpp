/*
 * Stores test records in SQL tables and reads them back as checked TestRecord values, figures and
 * signing keys. TextColumns, TextValues and RecordFromRow share one column order, and a read row
 * carries one extra cell, the node values as hex from NodesAsHex. Where turns a RecordFilter into
 * conditions with numbered placeholders; QueryEach, Query and the figure methods append their own
 * conditions to it. Statistics builds on Summarize and MapFailures, and records read by Query or
 * QueryEach get their failure rows from AttachFailures. Chain checkpoints and enrolled keys use
 * their own tables, and when one of these tables is absent the reading methods return an empty
 * result instead of failing.
 */
#include "records/SqlRecordStore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "provenance/Signing.h"

namespace {

// A store or server older than a table: it holds nothing of it.
bool MissingTable(const StoreStatus& status) {
    // Matches on the error text only, covering the wording SQLite and PostgreSQL use, so every
    // other failure is passed on to the caller.
    return status.message.find("does not exist") != std::string::npos ||
           status.message.find("no such table") != std::string::npos;
}

// Lenient reading for counts and coordinates: a failed or out-of-range parse gives the fallback,
// while trailing text is ignored, so "12x" reads as 12 and "" or "abc" as the fallback.
template <typename Number>
Number ParseNumber(const std::string& text, Number fallback) {
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : fallback;
}

// A column of a stored record: the whole text a number (empty, a NULL, reads as 0), else
// false: a damaged record, never a value read from garbage.
template <typename Number>
bool ReadColumn(const std::string& text, Number& value) {
    // Zeroed first so an empty cell reads as 0, and a failed parse leaves 0 in place instead of a
    // stale value.
    value = Number{};
    if (text.empty()) {
        return true;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only floating columns are range-checked here: a NaN, an infinity or a negative cycle time
    // makes the row damaged, while a negative integer is left for the caller to reject, as
    // RecordFromRow does for the station sequence.
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value) || value < 0) {
            return false;
        }
    }
    // Stricter than ParseNumber: the whole text must be consumed, so "12x" is damage, not 12.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Returns -1 for any character that is not a hex digit, and callers test the sign to reject the
// whole string.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// std::to_chars with no format or precision writes the shortest text that reads back to the same
// double, so a stored cycle time reads back unchanged through ReadColumn; 32 characters hold any
// such text.
std::string DoubleText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

namespace {

// Serves both as the reason code a not-measured test is summarized under and as the cause name the
// failure map and cause list accept.
constexpr const char* kNotMeasuredCause = "not measured";
// The tests whose cycle time is a real duration: NaN, an infinity or a negative time (which
// no station writes, but a server may hold) never enter a cycle figure. NaN compares above
// every number on PostgreSQL and is NULL in SQLite, so this one condition takes it out on both.
constexpr const char* kUnreadableRow =
    "a value no station writes (a verdict other than PASS, NG, NOT_MEASURED, SAMPLE, a number "
    "that is none, a cycle time that is no duration, or node values of the wrong length)";
constexpr const char* kKnownVerdict = " AND verdict IN ('PASS', 'NG', 'NOT_MEASURED', 'SAMPLE')";
// Starts with " AND" so it can be appended straight after the clause Where returns; only PASS and
// NG tests take part in cycle figures.
constexpr const char* kTimedCycle =
    " AND verdict IN ('PASS', 'NG') AND cycle_seconds >= 0 AND cycle_seconds < 1e9";
// What a failure map and the node causes take: the failures of NG tests. A sample's
// acquisition was judged by nothing, yet stores of older stations hold failures for it
// (against limits of 0~0); they stay out.
constexpr const char* kNgTest = " AND r.verdict = 'NG'";
// The reason code of an NG test that failed on node values; NgCauses leaves it out because those
// failures are counted per node kind in byNodeCause.
constexpr const char* kNodeOutOfLimitsCode = "node out of limits";
constexpr const char* kUnexplainedNgCode = "NG";

// The node causes and the failures table's condition of each.
const std::map<std::string, std::string, std::less<>> kNodeCauses = {
    {"visible area low", " AND f.is_key = 0 AND f.value < f.low"},
    {"visible area high", " AND f.is_key = 0 AND f.value >= f.low"},
    {"key low", " AND f.is_key <> 0 AND f.value < f.low"},
    {"key high", " AND f.is_key <> 0 AND f.value >= f.low"},
};

}  // namespace

// Keeps the text before the first full-width comma; with no comma, find gives npos and substr
// keeps the whole code, so "A，detail" and "A" both give "A".
std::string PinFaultCause(const std::string& reasonCode) {
    return reasonCode.substr(0, reasonCode.find("，"));
}

std::string CauseText(const std::string& cause) {
    // Display texts for the fixed cause names; any other cause, such as a pin-fault kind, is
    // returned as it stands.
    static const std::pair<const char*, const char*> kTexts[] = {
        {"visible area low", "可视区低于下限"},
        {"visible area high", "可视区高于上限"},
        {"key low", "按键区低于下限"},
        {"key high", "按键区高于上限"},
        {"not measured", "未测"},
        {"NG", "其他NG"},
    };
    for (const auto& [name, text] : kTexts) {
        if (cause == name) {
            return text;
        }
    }
    return cause;
}

// Builds the list in a fixed order: pin-fault kinds sorted by name, then the four node causes even
// at zero, then not measured even at zero, then unexplained NG only when nonzero. For byReason
// {"A，x": 2, "A，y": 3, "node out of limits": 5}, the result starts ("A", 5), then the four node
// entries, then ("not measured", 0).
std::vector<std::pair<std::string, int64_t>> NgCauses(const RecordStatistics& statistics) {
    std::map<std::string, int64_t> pinFaults;
    int64_t notMeasured = 0;
    int64_t unexplained = 0;
    for (const auto& [code, count] : statistics.summary.byReason) {
        if (code == kNotMeasuredCause) {
            notMeasured += count;
        } else if (code == kUnexplainedNgCode) {
            unexplained += count;
        } else if (code != kNodeOutOfLimitsCode && !code.empty()) {
            pinFaults[PinFaultCause(code)] += count;
        }
    }
    std::vector<std::pair<std::string, int64_t>> causes(pinFaults.begin(), pinFaults.end());
    for (const char* node : {"visible area low", "visible area high", "key low", "key high"}) {
        const auto found = statistics.byNodeCause.find(node);
        causes.emplace_back(node, found == statistics.byNodeCause.end() ? 0 : found->second);
    }
    causes.emplace_back(kNotMeasuredCause, notMeasured);
    if (unexplained > 0) {
        causes.emplace_back(kUnexplainedNgCode, unexplained);
    }
    return causes;
}

// The in-memory counterpart of Where for a single record; newest is not applied here. The
// after-bound compares the pair (time, id) lexicographically, just like the SQL row comparison in
// After.
bool FilterTakes(const RecordFilter& filter, const TestRecord& record) {
    return (filter.allKinds || record.kind == filter.kind) &&
           (filter.afterTimeUtc.empty() ||
            std::tie(record.timeUtc, record.recordId) >
                std::tie(filter.afterTimeUtc, filter.afterRecordId)) &&
           (filter.since.empty() || record.timeUtc >= filter.since) &&
           (filter.until.empty() || record.timeUtc < filter.until) &&
           (filter.serial.empty() || record.serial == filter.serial) &&
           (!filter.verdict || record.verdict == *filter.verdict) &&
           (filter.station.empty() || record.station == filter.station) &&
           (filter.configName.empty() || record.configName == filter.configName);
}

// Only PASS and NG count: 45 passes and 5 NG give 90.0, and no tests give 0.0 instead of a
// division by zero.
double YieldPercent(int64_t pass, int64_t ng) {
    return pass + ng == 0 ? 0.0
                          : 100.0 * static_cast<double>(pass) / static_cast<double>(pass + ng);
}

// The order of these names fixes the cell indexes RecordFromRow reads: 33 columns, indexes 0 to
// 32, with the node hex at index 33.
const std::vector<std::string>& SqlRecordStore::TextColumns() {
    static const std::vector<std::string> columns = {
        "record_id",     "kind",        "time_utc",          "station",       "board_version",
        "family",        "variant",     "fw_version",        "fw_build",      "config_name",
        "config_sha256", "criterion",   "sample_name",       "sample_sha256", "serial",
        "operator",      "verdict",     "reason_code",       "reason",        "attempts",
        "cycle_seconds", "pin_fault_x", "pin_fault_y",       "board_source",  "prev_sha256",
        "record_sha256", "os_user",     "engineer",          "station_seq",   "signer",
        "signature",     "approval",    "approval_signature"};
    return columns;
}

// Same order as TextColumns, with numbers written as decimal text; node values and failures are
// not among these values.
std::vector<std::string> SqlRecordStore::TextValues(const TestRecord& r) {
    return {r.recordId,
            std::string(KindName(r.kind)),
            r.timeUtc,
            r.station,
            std::to_string(r.board.boardVersion),
            std::to_string(r.board.family),
            std::to_string(r.board.variant),
            std::to_string(r.board.version),
            std::to_string(r.board.build),
            r.configName,
            r.configSha256,
            std::to_string(r.criterion),
            r.sampleName,
            r.sampleSha256,
            r.serial,
            r.operatorName,
            std::string(VerdictName(r.verdict)),
            r.reasonCode,
            r.reason,
            std::to_string(r.attempts),
            DoubleText(r.cycleSeconds),
            std::to_string(r.pinFaultX),
            std::to_string(r.pinFaultY),
            r.boardSource,
            r.prevSha256,
            r.recordSha256,
            r.osUser,
            r.engineer,
            std::to_string(r.stationSeq),
            r.signer,
            r.signature,
            r.approval,
            r.approvalSignature};
}

// Fills r from one row and returns false on any damage: a wrong cell count, an unknown kind or
// verdict, a numeric cell that is not wholly a number, a negative station sequence, or node hex
// that does not decode. r may be partly filled when false is returned, so callers drop it.
bool SqlRecordStore::RecordFromRow(const std::vector<std::string>& row, TestRecord& r) {
    // The extra cell is the node hex selected after the text columns.
    if (row.size() != TextColumns().size() + 1) {
        return false;
    }
    const auto kind = ParseKind(row[1]);
    const auto verdict = ParseVerdict(row[16]);
    if (!kind || !verdict) {
        return false;
    }
    r.recordId = row[0];
    r.kind = *kind;
    r.timeUtc = row[2];
    r.station = row[3];
    // Empty numeric cells read as 0 through ReadColumn; only the station sequence is also checked
    // for sign here.
    if (!ReadColumn(row[4], r.board.boardVersion) || !ReadColumn(row[5], r.board.family) ||
        !ReadColumn(row[6], r.board.variant) || !ReadColumn(row[7], r.board.version) ||
        !ReadColumn(row[8], r.board.build) || !ReadColumn(row[11], r.criterion) ||
        !ReadColumn(row[19], r.attempts) || !ReadColumn(row[20], r.cycleSeconds) ||
        !ReadColumn(row[21], r.pinFaultX) || !ReadColumn(row[22], r.pinFaultY) ||
        !ReadColumn(row[28], r.stationSeq) || r.stationSeq < 0) {
        return false;
    }
    r.configName = row[9];
    r.configSha256 = row[10];
    r.sampleName = row[12];
    r.sampleSha256 = row[13];
    r.serial = row[14];
    r.operatorName = row[15];
    r.verdict = *verdict;
    r.reasonCode = row[17];
    r.reason = row[18];
    r.boardSource = row[23];
    r.prevSha256 = row[24];
    r.recordSha256 = row[25];
    r.osUser = row[26];
    r.engineer = row[27];
    r.signer = row[29];
    r.signature = row[30];
    r.approval = row[31];
    r.approvalSignature = row[32];
    const std::string& hex = row[33];
    // Two hex digits per byte, so an odd length cannot be a blob.
    if (hex.size() % 2 != 0) {
        return false;
    }
    std::string blob(hex.size() / 2, '\0');
    for (size_t i = 0; i < blob.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // High nibble first: "3f" gives 3 << 4 | 15, which is 63.
        blob[i] = static_cast<char>(high << 4 | low);
    }
    // Reset so that a row with empty hex yields an empty matrix instead of values left in r.
    r.nodes = {};
    return hex.empty() || NodesFromBlob(blob, r.nodes);
}

// The constant first condition lets every added condition, and every constant suffix callers
// append such as kTimedCycle, start with AND. Each value is pushed before its placeholder is made
// from the new size, so placeholder N always binds params[N-1]; callers must append any further
// conditions through the same params vector.
std::string SqlRecordStore::Where(const RecordFilter& filter,
                                  std::vector<std::string>& params) const {
    std::string where = " WHERE 1 = 1";
    const auto add = [&](const std::string& condition, const std::string& value) {
        params.push_back(value);
        where += " AND " + condition + Placeholder(static_cast<int>(params.size()));
    };
    if (!filter.allKinds) {
        add("kind = ", std::string(KindName(filter.kind)));
    }
    if (!filter.since.empty()) {
        add("time_utc >= ", filter.since);
    }
    if (!filter.serial.empty()) {
        add("serial = ", filter.serial);
    }
    if (filter.verdict) {
        add("verdict = ", std::string(VerdictName(*filter.verdict)));
    }
    if (!filter.station.empty()) {
        add("station = ", filter.station);
    }
    if (!filter.until.empty()) {
        add("time_utc < ", filter.until);
    }
    if (!filter.configName.empty()) {
        add("config_name = ", filter.configName);
    }
    // Goes last because After pushes two more values onto params.
    if (!filter.afterTimeUtc.empty()) {
        where += After(filter.afterTimeUtc, filter.afterRecordId, params);
    }
    return where;
}

std::string SqlRecordStore::After(const std::string& timeUtc, const std::string& recordId,
                                  std::vector<std::string>& params) const {
    params.push_back(timeUtc);
    const std::string time = Placeholder(static_cast<int>(params.size()));
    params.push_back(recordId);
    const std::string id = Placeholder(static_cast<int>(params.size()));
    // The plain bound lets an index on the time take the search; the pair breaks ties by id.
    return " AND time_utc >= " + time + " AND (time_utc, record_id) > (" + time + ", " + id + ")";
}

// Walks the matching records oldest first in pages of 500 rows, calling each on every readable
// record; when each returns false, the walk stops and Ok is returned.
StoreStatus SqlRecordStore::QueryEach(const RecordFilter& filter,
                                      const std::function<bool(const TestRecord&)>& each) {
    constexpr size_t kPage = 500;  // 3.3 KB of node values each
    std::string columns;
    for (const std::string& column : TextColumns()) {
        columns += column + ", ";
    }
    std::string afterTime;
    std::string afterId;
    for (bool first = true;; first = false) {
        // Rebuilt on every page because Where and After push onto params, and placeholder numbers
        // must start from 1 in each statement.
        std::vector<std::string> params;
        std::string where = Where(filter, params);
        // From where the last page ended, by the order's own key: no OFFSET that rereads,
        // and a bound an index takes, so no page scans from the start.
        if (!first) {
            where += After(afterTime, afterId, params);
        }
        std::vector<std::vector<std::string>> rows;
        const std::string sql = "SELECT " + columns + NodesAsHex() + " FROM " + Table() + where +
                                " ORDER BY time_utc, record_id LIMIT " + std::to_string(kPage);
        if (StoreStatus status = Select(sql, params, rows); !status.ok) {
            return status;
        }
        std::vector<TestRecord> page;
        page.reserve(rows.size());
        for (const auto& row : rows) {
            // Parsed in place at the back of the page and popped on failure; a row is skipped only
            // when NameUnreadable returns true for it, and otherwise the whole walk fails.
            if (!RecordFromRow(row, page.emplace_back())) {
                page.pop_back();
                if (!NameUnreadable(row.at(0), kUnreadableRow)) {
                    return StoreStatus::Error("record " + row.at(0) + " cannot be read");
                }
            }
        }
        // Each page gets its failures before any of its records is passed on, so each sees a
        // complete record.
        if (StoreStatus status = AttachFailures(page); !status.ok) {
            return status;
        }
        for (const TestRecord& record : page) {
            if (!each(record)) {
                return StoreStatus::Ok();
            }
        }
        // Counted in rows fetched, not records kept, so a full page that lost damaged rows still
        // leads to another page.
        if (rows.size() < kPage) {
            return StoreStatus::Ok();
        }
        // The page's own columns: a damaged last row still says where the next page begins.
        afterTime = rows.back().at(2);
        afterId = rows.back().at(0);
    }
}

// Loads every matching record at once, oldest first. With newest set, it selects the N latest in
// descending order and reverses them: with newest = 3 over times t1 to t5, it fetches t5, t4, t3
// and returns t3, t4, t5.
StoreStatus SqlRecordStore::Query(const RecordFilter& filter, std::vector<TestRecord>& records) {
    std::string columns;
    for (const std::string& column : TextColumns()) {
        columns += column + ", ";
    }
    std::vector<std::string> params;
    std::string sql =
        "SELECT " + columns + NodesAsHex() + " FROM " + Table() + Where(filter, params);
    sql += filter.newest > 0
               ? " ORDER BY time_utc DESC, record_id DESC LIMIT " + std::to_string(filter.newest)
               : " ORDER BY time_utc, record_id";
    std::vector<std::vector<std::string>> rows;
    if (StoreStatus status = Select(sql, params, rows); !status.ok) {
        return status;
    }
    if (filter.newest > 0) {
        std::reverse(rows.begin(), rows.end());
    }
    // Cleared only after the select succeeds, so a failed query leaves the caller's vector as it
    // was.
    records.clear();
    records.reserve(rows.size());
    for (const auto& row : rows) {
        TestRecord record;
        if (!RecordFromRow(row, record)) {
            if (NameUnreadable(row.at(0), kUnreadableRow)) {
                continue;
            }
            return StoreStatus::Error("record " + row.at(0) + " cannot be read");
        }
        records.push_back(std::move(record));
    }
    return AttachFailures(records);
}

// Replaces the failures of every given record with the rows of the failures table, ordered by x
// and y within each record; records without rows end up with none.
StoreStatus SqlRecordStore::AttachFailures(std::vector<TestRecord>& records) {
    std::unordered_map<std::string, TestRecord*> byId;
    for (TestRecord& record : records) {
        record.failures.clear();
        // When two records share an id, the later pointer wins and only that record receives the
        // failures.
        byId[record.recordId] = &record;
    }
    // Bounded lists of ids keep every statement within the backends' parameter limits.
    constexpr size_t kChunk = 500;
    for (size_t first = 0; first < records.size(); first += kChunk) {
        std::vector<std::string> ids;
        std::string placeholders;
        // ids is this statement's own parameter list, so placeholders restart at 1 in each chunk
        // of 500.
        for (size_t i = first; i < std::min(records.size(), first + kChunk); ++i) {
            ids.push_back(records[i].recordId);
            placeholders +=
                (ids.size() == 1 ? "" : ", ") + Placeholder(static_cast<int>(ids.size()));
        }
        std::vector<std::vector<std::string>> rows;
        StoreStatus status =
            Select("SELECT record_id, x, y, value, low, high, is_key FROM " + FailuresTable() +
                       " WHERE record_id IN (" + placeholders + ") ORDER BY record_id, x, y",
                   ids, rows);
        if (!status.ok) {
            return status;
        }
        for (const auto& row : rows) {
            const auto found = byId.find(row.at(0));
            // Rows for ids not in the list are ignored.
            if (found == byId.end()) {
                continue;
            }
            // Fields in the order x, y, value, low, high, key; an unreadable cell becomes 0.
            found->second->failures.push_back(
                {ParseNumber<int>(row.at(1), 0), ParseNumber<int>(row.at(2), 0),
                 ParseNumber<int>(row.at(3), 0), ParseNumber<int>(row.at(4), 0),
                 ParseNumber<int>(row.at(5), 0), ParseNumber<int>(row.at(6), 0) != 0});
        }
    }
    return StoreStatus::Ok();
}

// Returns the node matrices of the latest PASS and NG records, newest first and at most maxRecords
// of them; a negative count becomes LIMIT 0. Rows whose hex or blob does not decode are left out,
// not reported.
StoreStatus SqlRecordStore::NewestNodes(const RecordFilter& filter, int maxRecords,
                                        std::vector<NodeValueMatrix>& nodes) {
    nodes.clear();
    std::vector<std::string> params;
    std::vector<std::vector<std::string>> rows;
    StoreStatus status =
        Select("SELECT " + NodesAsHex() + " FROM " + Table() + Where(filter, params) +
                   " AND verdict IN ('PASS', 'NG') ORDER BY time_utc DESC,"
                   " record_id DESC LIMIT " +
                   std::to_string(std::max(0, maxRecords)),
               params, rows);
    if (!status.ok) {
        return status;
    }
    for (const auto& row : rows) {
        const std::string& hex = row.at(0);
        // Half the hex length, rounded down.
        std::string blob(hex.size() / 2, '\0');
        bool digits = true;
        for (size_t i = 0; i < blob.size() && digits; ++i) {
            const int high = HexDigit(hex[2 * i]);
            const int low = HexDigit(hex[2 * i + 1]);
            digits = high >= 0 && low >= 0;
            blob[i] = static_cast<char>(high << 4 | low);
        }
        NodeValueMatrix matrix{};
        if (digits && NodesFromBlob(blob, matrix)) {
            nodes.push_back(matrix);
        }
    }
    return StoreStatus::Ok();
}

// For callers that need no cycle list; the list is filled and dropped.
StoreStatus SqlRecordStore::Summarize(const RecordFilter& filter, RecordSummary& summary) {
    std::vector<std::pair<double, int64_t>> cycles;
    return Summarize(filter, summary, cycles);
}

// Fills the counts and the median cycle time, and returns in cycles each distinct cycle time with
// its count, ascending, for Statistics to reuse. Both queries share one where clause and params
// vector, which is safe because the constant suffix kTimedCycle adds no placeholders.
StoreStatus SqlRecordStore::Summarize(const RecordFilter& filter, RecordSummary& summary,
                                      std::vector<std::pair<double, int64_t>>& cycles) {
    summary = {};
    cycles.clear();
    std::vector<std::string> params;
    const std::string where = Where(filter, params);
    std::vector<std::vector<std::string>> rows;
    // One pass over the figures' index for the three counts.
    StoreStatus status = Select("SELECT verdict, reason_code, board_source, COUNT(*) FROM " +
                                    Table() + where + " GROUP BY 1, 2, 3",
                                params, rows);
    if (!status.ok) {
        return status;
    }
    for (const auto& row : rows) {
        const int64_t count = ParseNumber<int64_t>(row.at(3), 0);
        // Exactly one of the four names: "ng" is no verdict but a damaged record.
        if (!ParseVerdict(row.at(0))) {
            // Damaged groups count toward nothing else, so the verdict totals never include them.
            summary.damaged += count;
            continue;
        }
        summary.byVerdict[row.at(0)] += count;
        summary.byBoardSource[row.at(2)] += count;
        // A sample's acquisition failed nothing: its values were judged by nothing.
        if (row.at(0) == "NG" || row.at(0) == "NOT_MEASURED") {
            // Keyed by the full reason code; NgCauses later folds pin-fault codes into their
            // kinds.
            summary.byReason[row.at(1)] += count;
        }
    }
    // contains is checked first so that a missing verdict reads as 0 without being inserted into
    // byVerdict by operator[].
    const int64_t pass = summary.byVerdict.contains("PASS") ? summary.byVerdict["PASS"] : 0;
    const int64_t ng = summary.byVerdict.contains("NG") ? summary.byVerdict["NG"] : 0;
    summary.yieldPercent = YieldPercent(pass, ng);
    // Each cycle time once with its count (stations keep them to the millisecond, so a few
    // thousand values at most): the median and every cycle figure come from these.
    status = Select("SELECT cycle_seconds, COUNT(*) FROM " + Table() + where + kTimedCycle +
                        " GROUP BY 1 ORDER BY 1",
                    params, rows);
    if (!status.ok) {
        return status;
    }
    int64_t measured = 0;
    for (const auto& row : rows) {
        double value = 0.0;
        const int64_t count = ParseNumber<int64_t>(row.at(1), 0);
        // Groups whose value fails ReadColumn or whose count is not positive are dropped from both
        // the list and the total.
        if (ReadColumn(row.at(0), value) && count > 0) {
            cycles.emplace_back(value, count);
            measured += count;
        }
    }
    if (measured == 0) {
        return StoreStatus::Ok();
    }
    // The middle one of an odd count, the mean of the middle two of an even one.
    const int64_t low = (measured - 1) / 2;
    const int64_t high = measured / 2;
    double lowValue = 0.0;
    double highValue = 0.0;
    int64_t seen = 0;
    // Walks the ascending counts until it reaches each rank. For (1.0, 2), (2.0, 3) the total is 5
    // and rank 2 falls in the second group, giving a median of 2.0. For (1.0, 2), (3.0, 2) the
    // ranks 1 and 2 fall in different groups, giving (1.0 + 3.0) / 2 = 2.0.
    for (const auto& [value, count] : cycles) {
        if (seen <= low && low < seen + count) {
            lowValue = value;
        }
        if (seen <= high && high < seen + count) {
            highValue = value;
            // The high rank is never below the low one, so once it is found the low value is
            // already set.
            break;
        }
        seen += count;
    }
    summary.medianCycleSeconds = (lowValue + highValue) / 2.0;
    return StoreStatus::Ok();
}

// Counts the PASS and NG tests of one station since its latest shift record; the time of that
// record is also returned as the shift start.
StoreStatus SqlRecordStore::CurrentShift(const std::string& station, ShiftCounters& counters) {
    counters = {};
    std::vector<std::vector<std::string>> rows;
    StoreStatus status = Select("SELECT MAX(time_utc) FROM " + Table() +
                                    " WHERE kind = 'shift' AND station = " + Placeholder(1),
                                {station}, rows);
    if (!status.ok) {
        return status;
    }
    // When no start is found, shiftStartedUtc stays empty and the bound time_utc >= '' compares
    // against empty text.
    if (!rows.empty() && !rows[0].empty()) {
        counters.shiftStartedUtc = rows[0][0];
    }
    status = Select("SELECT verdict, COUNT(*) FROM " + Table() +
                        " WHERE kind = 'test' AND station = " + Placeholder(1) +
                        " AND time_utc >= " + Placeholder(2) + " GROUP BY verdict",
                    {station, counters.shiftStartedUtc}, rows);
    if (!status.ok) {
        return status;
    }
    for (const auto& row : rows) {
        // Other verdicts are left out, so only PASS and NG enter the shift yield.
        if (row.at(0) == "PASS") {
            counters.okCount = ParseNumber<int64_t>(row.at(1), 0);
        } else if (row.at(0) == "NG") {
            counters.ngCount = ParseNumber<int64_t>(row.at(1), 0);
        }
    }
    counters.yieldPercent = YieldPercent(counters.okCount, counters.ngCount);
    return StoreStatus::Ok();
}

// Fills map with the failing nodes and pin faults of NG tests that match filter. An empty cause
// takes every failing node and every pin fault; a node cause takes the failing nodes of that kind
// and no pin faults; any other cause takes both from records whose reason code is that pin-fault
// kind. The not-measured cause returns an empty map.
StoreStatus SqlRecordStore::MapFailures(const RecordFilter& filter, const std::string& cause,
                                        FailureMap& map) {
    map = {};
    if (cause == kNotMeasuredCause) {
        return StoreStatus::Ok();  // nothing was measured to fail
    }
    std::vector<std::string> params;
    const std::string where = Where(filter, params);
    // A node cause picks failing nodes by kind; any other cause is a pin fault's kind, which
    // picks the records it stands in.
    std::string nodeCondition;
    std::string recordCondition;
    if (const auto node = kNodeCauses.find(cause); node != kNodeCauses.end()) {
        nodeCondition = node->second;
        // A node cause stands for no pin fault, so this always-false condition empties the
        // pin-fault query.
        recordCondition = " AND 1 = 0";
    } else if (!cause.empty()) {
        params.push_back(cause);
        const std::string kind = Placeholder(static_cast<int>(params.size()));
        params.push_back(cause + "，");
        const std::string prefix = Placeholder(static_cast<int>(params.size()));
        // Matches the bare kind or the kind followed by the full-width comma: cause "A" takes "A"
        // and "A，x" but not "A1，x", because the comma is part of the prefix.
        recordCondition = " AND (r.reason_code = " + kind + " OR substr(r.reason_code, 1, length(" +
                          prefix + ")) = " + prefix + ")";
    }
    std::vector<std::vector<std::string>> rows;
    // One row per node, holding how many failures it had, the range of failing values, the lowest
    // low limit, the highest high limit and whether any row was a key node. The node condition
    // replaces the record condition when present.
    StoreStatus status = Select(
        "SELECT f.x, f.y, COUNT(*), MIN(f.value), MAX(f.value), MIN(f.low),"
        " MAX(f.high), MAX(f.is_key) FROM " +
            FailuresTable() + " f JOIN " + Table() + " r ON r.record_id = f.record_id" + where +
            kNgTest + nodeCondition + (nodeCondition.empty() ? recordCondition : "") +
            " GROUP BY f.x, f.y ORDER BY f.x, f.y",
        params, rows);
    if (!status.ok) {
        return status;
    }
    for (const auto& row : rows) {
        // Fields in the order x, y, count, min value, max value, min low, max high, key;
        // unreadable cells become 0.
        map.nodes.push_back({ParseNumber<int>(row.at(0), 0), ParseNumber<int>(row.at(1), 0),
                             ParseNumber<int64_t>(row.at(2), 0), ParseNumber<int>(row.at(3), 0),
                             ParseNumber<int>(row.at(4), 0), ParseNumber<int>(row.at(5), 0),
                             ParseNumber<int>(row.at(6), 0), ParseNumber<int>(row.at(7), 0) != 0});
    }
    // The condition of the pin-fault index, word for word, so the database takes it.
    status = Select("SELECT pin_fault_x, pin_fault_y, COUNT(*) FROM " + Table() + " r" + where +
                        " AND (pin_fault_x > 0 OR pin_fault_y > 0)" + recordCondition + kNgTest +
                        " GROUP BY 1, 2",
                    params, rows);
    if (!status.ok) {
        return status;
    }
    for (const auto& row : rows) {
        const int x = ParseNumber<int>(row.at(0), 0);
        const int y = ParseNumber<int>(row.at(1), 0);
        const int64_t count = ParseNumber<int64_t>(row.at(2), 0);
        // Pin channels are 1-based, with 0 meaning no fault on that axis, so x = 3 adds to
        // pinFaultX[2]; values beyond the channel counts are dropped.
        if (x > 0 && x <= kMatrixXChannels) {
            map.pinFaultX[x - 1] += count;
        }
        if (y > 0 && y <= kMatrixYChannels) {
            map.pinFaultY[y - 1] += count;
        }
    }
    return StoreStatus::Ok();
}

// Lists the distinct stations in ascending order. Only since, until and station narrow the list,
// across all kinds, so the other filter fields do not apply.
StoreStatus SqlRecordStore::Stations(const RecordFilter& filter,
                                     std::vector<std::string>& stations) {
    stations.clear();
    RecordFilter period;
    period.since = filter.since;
    period.until = filter.until;
    period.station = filter.station;
    period.allKinds = true;
    std::vector<std::string> params;
    std::vector<std::vector<std::string>> rows;
    // The whole store: one step of an index on the station per station, not a pass over the
    // records.
    const std::string sql =
        filter.since.empty() && filter.until.empty() && filter.station.empty()
            ? "WITH RECURSIVE s(station) AS (SELECT MIN(station) FROM " + Table() +
                  " UNION ALL SELECT (SELECT MIN(station) FROM " + Table() +
                  " WHERE station > s.station) FROM s WHERE s.station IS NOT NULL)"
                  " SELECT station FROM s WHERE station IS NOT NULL"
            : "SELECT DISTINCT station FROM " + Table() + Where(period, params) + " ORDER BY 1";
    const StoreStatus status = Select(sql, params, rows);
    // Rows are copied before the status is returned, so a caller must check the status before
    // trusting the list.
    for (const auto& row : rows) {
        stations.push_back(row.at(0));
    }
    return status;
}

// Keyed by station, so when the table holds several rows for one station the last row read wins.
StoreStatus SqlRecordStore::Checkpoints(std::map<std::string, ChainCheckpoint>& checkpoints) {
    checkpoints.clear();
    std::vector<std::vector<std::string>> rows;
    const StoreStatus status =
        Select("SELECT station, time_utc, record_id, record_sha256, records, verified_utc FROM " +
                   CheckpointsTable(),
               {}, rows);
    if (!status.ok) {
        // A server whose owner has not run init-server since checkpoints were kept: none.
        return MissingTable(status) ? StoreStatus::Ok() : status;
    }
    for (const auto& row : rows) {
        ChainCheckpoint checkpoint{row.at(0), row.at(1), row.at(2), row.at(3), 0, row.at(5), 0, {}};
        // The count must be wholly a number, with an empty cell reading as 0; anything else fails
        // the whole load.
        if (!ReadColumn(row.at(4), checkpoint.records)) {
            return StoreStatus::Error("the checkpoint of " + row.at(0) + " cannot be read");
        }
        checkpoints[checkpoint.station] = checkpoint;
    }
    return StoreStatus::Ok();
}

// Deleting first keeps at most one row per station, which is what Checkpoints relies on when it
// keys its result by station.
StoreStatus SqlRecordStore::SaveCheckpoint(const ChainCheckpoint& c) {
    std::vector<std::vector<std::string>> rows;
    StoreStatus status =
        Select("DELETE FROM " + CheckpointsTable() + " WHERE station = " + Placeholder(1),
               {c.station}, rows);
    if (!status.ok) {
        return status;
    }
    std::string placeholders;
    for (int i = 1; i <= 6; ++i) {
        placeholders += (i == 1 ? "" : ", ") + Placeholder(i);
    }
    return Select("INSERT INTO " + CheckpointsTable() +
                      " (station, time_utc, record_id, record_sha256, records, verified_utc)"
                      " VALUES (" +
                      placeholders + ")",
                  {c.station, c.timeUtc, c.recordId, c.recordSha256, std::to_string(c.records),
                   c.verifiedUtc},
                  rows);
}

// Loads station keys in the first pass and engineer keys in the second, each ordered by
// valid_from. A missing table contributes no keys, while a stored key that yields no fingerprint
// fails the whole load.
StoreStatus SqlRecordStore::Keys(KeyRing& keys) {
    keys = {};
    for (const bool engineer : {false, true}) {
        std::vector<std::vector<std::string>> rows;
        const StoreStatus status =
            Select(std::string("SELECT ") + (engineer ? "engineer, 0" : "station, training") +
                       ", public_key, valid_from, valid_until FROM " + KeysTable(engineer) +
                       " ORDER BY valid_from",
                   {}, rows);
        if (!status.ok) {
            if (MissingTable(status)) {
                continue;
            }
            return status;
        }
        for (const auto& row : rows) {
            EnrolledKey key{row.at(0),        row.at(2), KeyFingerprint(row.at(2)),
                            row.at(1) == "1", row.at(3), row.at(4)};
            if (key.fingerprint.empty()) {
                return StoreStatus::Error("an enrolled key of " + key.owner +
                                          " is not a key: " + key.publicKey);
            }
            (engineer ? keys.engineers : keys.stations).push_back(std::move(key));
        }
    }
    return StoreStatus::Ok();
}

// A key already enrolled for the same owner and still open is accepted with no change; one held by
// another owner, or already closed, is refused. Otherwise the owner's open keys are closed at
// nowUtc and the new one is inserted.
StoreStatus SqlRecordStore::EnrollKey(bool engineer, const EnrolledKey& key,
                                      const std::string& nowUtc) {
    if (KeyFingerprint(key.publicKey).empty()) {
        return StoreStatus::Error("not a public key (64 hex digits): " + key.publicKey);
    }
    const std::string table = KeysTable(engineer);
    const std::string owner = engineer ? "engineer" : "station";
    std::vector<std::vector<std::string>> rows;
    StoreStatus status = Select(
        "SELECT " + owner + ", valid_until FROM " + table + " WHERE public_key = " + Placeholder(1),
        {key.publicKey}, rows);
    if (!status.ok) {
        return status;
    }
    if (!rows.empty()) {
        if (rows[0].at(0) != key.owner) {
            return StoreStatus::Error("this key is enrolled for " + rows[0].at(0));
        }
        if (!rows[0].at(1).empty()) {
            return StoreStatus::Error("this key of " + key.owner + " was closed at " +
                                      rows[0].at(1) + "; a closed key is never enrolled again");
        }
        return StoreStatus::Ok();
    }
    if (status =
            Select("SELECT COUNT(*) FROM " + table + " WHERE " + owner + " = " + Placeholder(1),
                   {key.owner}, rows);
        !status.ok) {
        return status;
    }
    // A nonzero count means the owner had keys before, so the new key is valid only from now; an
    // owner's first key gets an empty valid_from.
    const bool replaces = !rows.empty() && rows[0].at(0) != "0";
    if (status = RetireKey(engineer, key.owner, nowUtc); !status.ok) {
        return status;
    }
    // An empty valid_until marks a key as open, which is the state RetireKey looks for.
    std::vector<std::string> values = {key.publicKey, key.owner, replaces ? nowUtc : "", ""};
    std::string columns = "public_key, " + owner + ", valid_from, valid_until";
    // Only the station table has a training column.
    if (!engineer) {
        columns += ", training";
        values.push_back(key.training ? "1" : "0");
    }
    std::string placeholders;
    for (size_t i = 1; i <= values.size(); ++i) {
        placeholders += (i == 1 ? "" : ", ") + Placeholder(static_cast<int>(i));
    }
    return Select("INSERT INTO " + table + " (" + columns + ") VALUES (" + placeholders + ")",
                  values, rows);
}

// Closes every open key of owner at nowUtc; when no key matches, the update simply changes
// nothing.
StoreStatus SqlRecordStore::RetireKey(bool engineer, const std::string& owner,
                                      const std::string& nowUtc) {
    std::vector<std::vector<std::string>> rows;
    return Select("UPDATE " + KeysTable(engineer) + " SET valid_until = " + Placeholder(1) +
                      " WHERE " + (engineer ? "engineer" : "station") + " = " + Placeholder(2) +
                      " AND valid_until = ''",
                  {nowUtc, owner}, rows);
}

StoreStatus SqlRecordStore::ConfigNames(const RecordFilter& filter,
                                        std::vector<std::string>& names) {
    names.clear();
    // The filter's own config name is cleared so that the list offers every config the other
    // conditions allow; empty names are skipped below.
    RecordFilter any = filter;
    any.configName.clear();
    std::vector<std::string> params;
    std::vector<std::vector<std::string>> rows;
    StoreStatus status =
        Select("SELECT DISTINCT config_name FROM " + Table() + Where(any, params) + " ORDER BY 1",
               params, rows);
    for (const auto& row : rows) {
        if (!row.at(0).empty()) {
            names.push_back(row.at(0));
        }
    }
    return status;
}

// Runs Summarize first and reuses its cycle list for the min, max, mean and histogram, then adds
// per-kind node cause counts, the full failure map and hourly yields. Every query shares the same
// where clause.
StoreStatus SqlRecordStore::Statistics(const RecordFilter& filter, RecordStatistics& statistics) {
    statistics = {};
    std::vector<std::pair<double, int64_t>> cycles;
    StoreStatus status = Summarize(filter, statistics.summary, cycles);
    if (!status.ok) {
        return status;
    }
    for (const auto& [verdict, count] : statistics.summary.byVerdict) {
        // Sums over all readable verdicts, so SAMPLE and NOT_MEASURED tests count here too, while
        // damaged rows do not.
        statistics.total += count;
    }
    std::vector<std::string> params;
    const std::string where = Where(filter, params);
    const std::string failures = " FROM " + FailuresTable() + " f JOIN " + Table() +
                                 " r ON r.record_id = f.record_id" + where + kNgTest;
    std::vector<std::vector<std::string>> rows;
    status = Select(
        "SELECT CASE WHEN f.is_key <> 0 THEN 'key' ELSE 'visible area' END ||"
        " CASE WHEN f.value < f.low THEN ' low' ELSE ' high' END, COUNT(DISTINCT f.record_id)" +
            failures + " GROUP BY 1",
        params, rows);
    if (!status.ok) {
        return status;
    }
    for (const auto& row : rows) {
        statistics.byNodeCause[row.at(0)] = ParseNumber<int64_t>(row.at(1), 0);
    }
    // The empty cause takes every failing node and every pin fault.
    status = MapFailures(filter, {}, statistics.failureMap);
    if (!status.ok) {
        return status;
    }
    status = Select(
        "SELECT substr(time_utc, 1, 13),"
        " SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN verdict = 'NG' THEN 1 ELSE 0 END) FROM " +
            Table() + where + " AND verdict IN ('PASS', 'NG') GROUP BY 1 ORDER BY 1",
        params, rows);
    if (!status.ok) {
        return status;
    }
    for (const auto& row : rows) {
        HourYield& hour = statistics.hourly.emplace_back();
        hour.hour = row.at(0);
        hour.pass = ParseNumber<int64_t>(row.at(1), 0);
        hour.ng = ParseNumber<int64_t>(row.at(2), 0);
        hour.yieldPercent = YieldPercent(hour.pass, hour.ng);
    }
    if (cycles.empty()) {
        return StoreStatus::Ok();
    }
    // The cycle list is ascending because of the query's ORDER BY 1, so its ends are the minimum
    // and the maximum.
    statistics.cycleMin = cycles.front().first;
    statistics.cycleMax = cycles.back().first;
    double sum = 0.0;
    int64_t measured = 0;
    for (const auto& [value, count] : cycles) {
        sum += value * static_cast<double>(count);
        measured += count;
    }
    // A mean weighted by count; measured is positive here since the list is not empty and only
    // positive counts enter it.
    statistics.cycleMean = sum / static_cast<double>(measured);
    constexpr int kBins = 20;
    const double span = statistics.cycleMax - statistics.cycleMin;
    // Twenty equal bins across the range, or one bin of width 1 when every time is the same. With
    // a min of 10 and a max of 30, bins are 1.0 wide; 10 goes in bin 0, and 30 computes to 20 and
    // is clamped into bin 19.
    statistics.cycleBinSeconds = span > 0.0 ? span / kBins : 1.0;
    statistics.cycleHistogram.assign(span > 0.0 ? kBins : 1, 0);
    const auto last = static_cast<int64_t>(statistics.cycleHistogram.size()) - 1;
    for (const auto& [value, count] : cycles) {
        const auto bin =
            static_cast<int64_t>((value - statistics.cycleMin) / statistics.cycleBinSeconds);
        statistics.cycleHistogram[static_cast<size_t>(std::clamp<int64_t>(bin, 0, last))] += count;
    }
    return StoreStatus::Ok();
}
