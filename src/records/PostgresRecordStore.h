#pragma once

#include <memory>
#include <string>
#include <vector>

#include "records/SqlRecordStore.h"

struct pg_conn;
struct pg_result;

// The records of a line of stations on one PostgreSQL server, in the table
// "panelix_records" (record_id its primary key). One object per thread.
//
// Every call is bounded: connecting by connect_timeout, a statement by statement_timeout,
// a dead peer by TCP keepalives and tcp_user_timeout.
class PostgresRecordStore : public SqlRecordStore {
public:
    static constexpr int kConnectTimeoutSeconds = 3;
    static constexpr int kStatementTimeoutMs = 10000;

    // Connects to url ("postgresql://user:password@host:port/database" or libpq's
    // "key=value ..."), running no DDL: the tables are the owner's (InitServer). A failure
    // leaves store null; its message names the server without its password.
    static StoreStatus Connect(const std::string& url, std::unique_ptr<PostgresRecordStore>& store);
    // As the database's owner: creates the tables and brings older ones up to date (the
    // statements of ServerSchemaSql), in one transaction.
    static StoreStatus InitServer(const std::string& url);
    ~PostgresRecordStore() override;

    // INSERT ... ON CONFLICT DO NOTHING: a record the server already holds stays one.
    StoreStatus Append(const TestRecord& record) override;
    // False once the connection is lost; a new one must be made.
    bool Connected() const;
    // Whether the connection is encrypted, and whether it reaches another host (not a local
    // socket or a loopback address).
    bool Encrypted() const;
    bool Remote() const;
    // All of records in one transaction.
    StoreStatus AppendAll(const std::vector<TestRecord>& records);

protected:
    StoreStatus Select(const std::string& sql, const std::vector<std::string>& params,
                       std::vector<std::vector<std::string>>& rows) override;
    std::string Placeholder(int index) const override { return "$" + std::to_string(index); }
    std::string Table() const override { return "panelix_records"; }
    std::string NodesAsHex() const override { return "encode(nodes, 'hex')"; }
    std::string FailuresTable() const override { return "panelix_failures"; }
    std::string CheckpointsTable() const override { return "panelix_chain_checkpoints"; }
    std::string KeysTable(bool engineer) const override {
        return engineer ? "panelix_engineer_keys" : "panelix_station_keys";
    }

private:
    PostgresRecordStore(pg_conn* connection, std::string server, std::string url);
    StoreStatus Execute(const std::string& sql);
    // Append without its transaction.
    StoreStatus Insert(const TestRecord& record);
    StoreStatus Failure(const std::string& what, const pg_result* result = nullptr) const;

    pg_conn* connection_;
    std::string server_;
    std::string url_;  // as given: libpq's messages are shown through TextWithoutPassword
};

// url with its password, if any, replaced by "***", for log lines: read by libpq's own
// parser, so every form it takes is masked (in the URL, "?password=", key=value); an address
// libpq cannot read, or would read part of its password into another field, is not shown.
std::string UrlWithoutPassword(const std::string& url);
// message (libpq's, which may quote any part of url, such as a password it could not
// percent-decode) with every spelling of url's password replaced by "***".
std::string TextWithoutPassword(std::string message, const std::string& url);
// Whether url, as libpq reads it, holds a password.
bool UrlHasPassword(const std::string& url);
// The SQL that creates and migrates the line's tables.
const char* ServerSchemaSql();
// True when text names a PostgreSQL server rather than a file.
bool IsServerUrl(const std::string& text);
