#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "records/RecordStore.h"

// What the SQLite and the PostgreSQL stores share: one table of records with the same columns,
// and the queries over it. A backend runs statements; this class writes them.
class SqlRecordStore : public RecordStore {
public:
    StoreStatus Query(const RecordFilter& filter, std::vector<TestRecord>& records) override;
    StoreStatus QueryEach(const RecordFilter& filter,
                          const std::function<bool(const TestRecord& record)>& each) override;
    StoreStatus Summarize(const RecordFilter& filter, RecordSummary& summary) override;
    StoreStatus CurrentShift(const std::string& station, ShiftCounters& counters) override;
    StoreStatus Statistics(const RecordFilter& filter, RecordStatistics& statistics) override;
    StoreStatus MapFailures(const RecordFilter& filter, const std::string& cause,
                            FailureMap& map) override;
    StoreStatus ConfigNames(const RecordFilter& filter, std::vector<std::string>& names) override;
    StoreStatus NewestNodes(const RecordFilter& filter, int maxRecords,
                            std::vector<NodeValueMatrix>& nodes) override;
    StoreStatus Stations(const RecordFilter& filter, std::vector<std::string>& stations) override;
    StoreStatus Checkpoints(std::map<std::string, ChainCheckpoint>& checkpoints) override;
    StoreStatus SaveCheckpoint(const ChainCheckpoint& checkpoint) override;
    StoreStatus Keys(KeyRing& keys) override;
    StoreStatus EnrollKey(bool engineer, const EnrolledKey& key,
                          const std::string& nowUtc) override;
    StoreStatus RetireKey(bool engineer, const std::string& owner,
                          const std::string& nowUtc) override;

    // Every column but the node values, in insertion order; the node blob comes last.
    static const std::vector<std::string>& TextColumns();
    static std::vector<std::string> TextValues(const TestRecord& record);
    // A record from the text columns and the node values as hex digits. False when the
    // columns do not make one.
    static bool RecordFromRow(const std::vector<std::string>& row, TestRecord& record);

protected:
    // Runs sql with params bound to placeholders 1..n, as text; every cell of the result as
    // text (NULL as empty).
    virtual StoreStatus Select(const std::string& sql, const std::vector<std::string>& params,
                               std::vector<std::vector<std::string>>& rows) = 0;
    // The placeholder of parameter index (1-based) and the table's name.
    virtual std::string Placeholder(int index) const = 0;
    virtual std::string Table() const = 0;
    // The node values column as hex digits.
    virtual std::string NodesAsHex() const = 0;
    // The table of nodes out of limits, one row per node of a record.
    virtual std::string FailuresTable() const = 0;
    // The table of the stations' chain checkpoints.
    virtual std::string CheckpointsTable() const = 0;
    // The table of the engineers' or the stations' enrolled keys.
    virtual std::string KeysTable(bool engineer) const = 0;

    // Reads the failing nodes of records from the failures table.
    StoreStatus AttachFailures(std::vector<TestRecord>& records);

private:
    // Summarize, with each cycle time of its PASS and NG tests and how many have it, in order.
    StoreStatus Summarize(const RecordFilter& filter, RecordSummary& summary,
                          std::vector<std::pair<double, int64_t>>& cycles);
    std::string Where(const RecordFilter& filter, std::vector<std::string>& params) const;
    // The condition "after (timeUtc, recordId) in the records' order", its values in params.
    std::string After(const std::string& timeUtc, const std::string& recordId,
                      std::vector<std::string>& params) const;
};
