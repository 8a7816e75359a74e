/*
 * Stores test records on a PostgreSQL server through libpq and keeps the server's password out of
 * every text it shows. Connect opens one connection with fixed time-out and keep-alive bounds.
 * InitServer runs the schema once inside a transaction. AppendAll writes a batch in one
 * transaction through Insert: one row per record, plus one row per failing node. Select runs
 * parameterised reads that return text cells. Failure turns any libpq error into a StoreStatus
 * whose message names the server without its password, marking data and constraint errors as
 * permanent.
 */
#include "records/PostgresRecordStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace {

// Every statement uses IF NOT EXISTS, so the schema can run again on a server that already has it,
// and newer columns reach older tables with defaults filling existing rows. The transaction-scoped
// advisory lock with a fixed key makes concurrent runs wait for one another. It is held until
// InitServer's COMMIT.
const char* const kSchema =
    "SELECT pg_advisory_xact_lock(7316001);"
    "CREATE TABLE IF NOT EXISTS panelix_records ("
    " record_id TEXT PRIMARY KEY,"
    " kind TEXT NOT NULL,"
    " time_utc TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " board_version INTEGER, family INTEGER, variant INTEGER, fw_version INTEGER,"
    " fw_build INTEGER,"
    " config_name TEXT, config_sha256 TEXT, criterion INTEGER,"
    " sample_name TEXT, sample_sha256 TEXT,"
    " serial TEXT, operator TEXT,"
    " verdict TEXT NOT NULL, reason_code TEXT, reason TEXT,"
    " attempts INTEGER, cycle_seconds DOUBLE PRECISION,"
    " nodes BYTEA,"
    " received_at TIMESTAMPTZ NOT NULL DEFAULT now());"
    "CREATE INDEX IF NOT EXISTS panelix_records_time ON panelix_records(time_utc);"
    "CREATE INDEX IF NOT EXISTS panelix_records_serial ON panelix_records(serial);"
    "CREATE TABLE IF NOT EXISTS panelix_failures ("
    " record_id TEXT NOT NULL, x INTEGER NOT NULL, y INTEGER NOT NULL,"
    " value INTEGER NOT NULL, low INTEGER NOT NULL, high INTEGER NOT NULL,"
    " is_key INTEGER NOT NULL,"
    " PRIMARY KEY (record_id, x, y));"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS pin_fault_x INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS pin_fault_y INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS board_source TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS prev_sha256 TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS record_sha256 TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS os_user TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS engineer TEXT NOT NULL DEFAULT '';"
    // A station's chain read from where it was last verified, in order.
    "CREATE INDEX IF NOT EXISTS panelix_records_chain ON panelix_records(station, time_utc,"
    " record_id);"
    "CREATE TABLE IF NOT EXISTS panelix_chain_checkpoints ("
    " station TEXT PRIMARY KEY, time_utc TEXT NOT NULL, record_id TEXT NOT NULL,"
    " record_sha256 TEXT NOT NULL, records BIGINT NOT NULL, verified_utc TEXT NOT NULL);"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS station_seq BIGINT NOT NULL DEFAULT 0;"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS signer TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS signature TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS approval TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE panelix_records ADD COLUMN IF NOT EXISTS approval_signature TEXT NOT NULL"
    " DEFAULT '';"
    // The keys that verify the records, enrolled by the line's owner: the stations' role
    // gets no right on them.
    "CREATE TABLE IF NOT EXISTS panelix_station_keys ("
    " public_key TEXT PRIMARY KEY, station TEXT NOT NULL, training INTEGER NOT NULL,"
    " valid_from TEXT NOT NULL, valid_until TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS panelix_engineer_keys ("
    " public_key TEXT PRIMARY KEY, engineer TEXT NOT NULL,"
    " valid_from TEXT NOT NULL, valid_until TEXT NOT NULL);";

// The result of one statement, cleared when it goes out of scope.
class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return result_; }
    // Both a command without rows and a query with rows count as success. Any other status is a
    // failure.
    bool Ok() const {
        const ExecStatusType status = PQresultStatus(result_);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

private:
    PGresult* result_;
};

// Fits a libpq error message on one line. Trailing newlines and spaces are dropped, then each
// remaining newline becomes a space, so a two-line message ends up as one line with a space
// between the parts.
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

}  // namespace

// This is the schema text without the BEGIN and COMMIT that InitServer wraps around it.
const char* ServerSchemaSql() {
    return kSchema;
}

// Only the scheme decides: any text that starts with either prefix counts as a server address,
// whether or not the rest parses.
bool IsServerUrl(const std::string& text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

std::string UrlWithoutPassword(const std::string& url) {
    // A "/", "@", "?" or "#" left unencoded in the user or the password makes libpq read part
    // of the password as the host, port or database: nothing of such an address is shown.
    if (const size_t scheme = url.find("://"); scheme != std::string::npos) {
        // The last '@' is taken as the end of the user information, so everything between the
        // scheme and it is the user and password. If that part holds one of these characters, a
        // fixed description is returned instead of the address.
        const size_t at = url.rfind('@');
        if (at != std::string::npos && at > scheme &&
            url.substr(scheme + 3, at - scheme - 3).find_first_of("/@?#") != std::string::npos) {
            return "(server address with an unencoded / @ ? or # in its user or password)";
        }
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    // libpq's parse error text is freed unused. A failed parse shows up only as a null options
    // list.
    PQfreemem(error);
    if (options == nullptr) {
        return "(unreadable server address)";
    }
    // Rebuilt as key=value from what libpq read, so no spelling of a password survives.
    std::string shown;
    // Only options with a non-empty value are shown, as space-separated key=value pairs in libpq's
    // option order. The password, and every option libpq marks with the display character '*', is
    // shown as ***.
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr || *option->val == '\0') {
            continue;
        }
        const std::string key = option->keyword;
        shown += (shown.empty() ? "" : " ") + key + "=";
        shown += key == "password" || std::string(option->dispchar) == "*" ? "***" : option->val;
    }
    PQconninfoFree(options);
    return shown;
}

PostgresRecordStore::PostgresRecordStore(pg_conn* connection, std::string server, std::string url)
    : connection_(connection), server_(std::move(server)), url_(std::move(url)) {}

PostgresRecordStore::~PostgresRecordStore() {
    PQfinish(connection_);
}

StoreStatus PostgresRecordStore::InitServer(const std::string& url) {
    // Opens a connection of its own, closed when owner goes out of scope. The whole schema runs as
    // one transaction, so a failing statement leaves no partial schema.
    std::unique_ptr<PostgresRecordStore> owner;
    if (StoreStatus status = Connect(url, owner); !status.ok) {
        return status;
    }
    return owner->Execute(std::string("BEGIN;") + kSchema + "COMMIT;");
}

StoreStatus PostgresRecordStore::Connect(const std::string& url,
                                         std::unique_ptr<PostgresRecordStore>& store) {
    // store is emptied first, so a failed connect never leaves the caller holding a previous
    // store.
    store.reset();
    // The URL's own settings first; the bounds below override any it names.
    const std::string connectTimeout = std::to_string(kConnectTimeoutSeconds);
    const std::string options = "-c statement_timeout=" + std::to_string(kStatementTimeoutMs) +
                                " -c client_min_messages=warning";
    // The entries after dbname set a connect time-out and a server statement time-out with only
    // warnings sent as notices. They also set TCP keep-alives (first probe after 5 s idle, then
    // every 2 s, giving up after 2), a 10000 ms TCP user time-out and the application name.
    const char* const keys[] = {"dbname",           "connect_timeout",
                                "options",          "keepalives",
                                "keepalives_idle",  "keepalives_interval",
                                "keepalives_count", "tcp_user_timeout",
                                "application_name", nullptr};
    const char* const values[] = {url.c_str(),
                                  connectTimeout.c_str(),
                                  options.c_str(),
                                  "1",
                                  "5",
                                  "2",
                                  "2",
                                  "10000",
                                  "panelix",
                                  nullptr};
    // The final 1 makes libpq read dbname as a whole connection string. Parameters apply in order,
    // so the fixed bounds listed after it win over the URL.
    pg_conn* connection = PQconnectdbParams(keys, values, 1);
    // The store is built before the status is checked, so a failure message can name the server in
    // its password-free form. On failure, connecting and its connection are destroyed on return
    // and store stays empty.
    std::unique_ptr<PostgresRecordStore> connecting(
        new PostgresRecordStore(connection, UrlWithoutPassword(url), url));
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        return connecting->Failure("cannot reach the server");
    }
    store = std::move(connecting);
    return StoreStatus::Ok();
}

bool PostgresRecordStore::Connected() const {
    return PQstatus(connection_) == CONNECTION_OK;
}

bool PostgresRecordStore::Encrypted() const {
    return PQsslInUse(connection_) != 0;
}

bool PostgresRecordStore::Remote() const {
    const char* host = PQhost(connection_);
    const std::string_view name = host != nullptr ? host : "";
    // An empty host or one starting with '/' is a Unix-domain socket. localhost, any 127. address
    // and ::1 are loopback. Only other names count as remote.
    return !name.empty() && !name.starts_with('/') && name != "localhost" &&
           !name.starts_with("127.") && name != "::1";
}

namespace {

// "%41" as "A"; nothing when text holds a "%" that starts no two hex digits.
std::optional<std::string> PercentDecoded(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Each '%' needs two hex digits after it. A trailing "%4" makes i + 2 reach the size, so
        // the whole text is rejected rather than decoded in part.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return std::nullopt;
        }
        // The two digits are read in base 16, so "%2F" gives '/'. i then skips past them.
        decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return decoded;
}

// Every text in url that may be its password, as written and as libpq would decode it: the
// URL's user information after its ":", and each "password=" value (of the URL's query or
// of the key=value form, quoted or not). Read by hand, as libpq cannot parse every address.
std::vector<std::string> PasswordSpellings(const std::string& url) {
    std::vector<std::string> found;
    if (const size_t scheme = url.find("://"); scheme != std::string::npos) {
        // As in UrlWithoutPassword, the last '@' ends the user information, so a password
        // containing '@' is kept whole. Only the text after its first ':' is taken.
        const size_t at = url.rfind('@');
        if (at != std::string::npos && at > scheme) {
            const std::string user = url.substr(scheme + 3, at - scheme - 3);
            if (const size_t colon = user.find(':'); colon != std::string::npos) {
                found.push_back(user.substr(colon + 1));
            }
        }
    }
    // Every occurrence of "password" is tried, each search starting one past the previous one. It
    // counts only when optional spaces and then '=' follow.
    for (size_t key = url.find("password"); key != std::string::npos;
         key = url.find("password", key + 1)) {
        size_t value = key + 8;
        while (value < url.size() && url[value] == ' ') {
            ++value;
        }
        if (value >= url.size() || url[value] != '=') {
            continue;
        }
        ++value;
        while (value < url.size() && url[value] == ' ') {
            ++value;
        }
        const bool quoted = value < url.size() && url[value] == '\'';
        const size_t start = quoted ? value + 1 : value;
        // A quoted value ends at the next quote, and an unquoted one at '&', a space or '#'. With
        // no end found, npos makes substr take the rest, so "?password=s3" gives "s3".
        const size_t end = quoted ? url.find('\'', start) : url.find_first_of("& #", start);
        found.push_back(url.substr(start, end == std::string::npos ? end : end - start));
    }
    std::vector<std::string> spellings;
    // Each value is kept both as written and, when it decodes, percent-decoded, since either
    // spelling may appear in a message.
    for (const std::string& text : found) {
        spellings.push_back(text);
        if (const std::optional<std::string> decoded = PercentDecoded(text)) {
            spellings.push_back(*decoded);
        }
    }
    // The longest first, so a part of a longer spelling is never left beside its mask.
    std::sort(spellings.begin(), spellings.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return spellings;
}

}  // namespace

std::string TextWithoutPassword(std::string message, const std::string& url) {
    for (const std::string& secret : PasswordSpellings(url)) {
        if (secret.empty()) {
            continue;
        }
        // The search resumes after the three-character mask, so a secret is not found again inside
        // its own replacement. Empty spellings are skipped, since they would match at every
        // position.
        for (size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + 3)) {
            message.replace(at, secret.size(), "***");
        }
    }
    return message;
}

bool UrlHasPassword(const std::string& url) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    PQfreemem(error);
    bool has = false;
    // Unlike in UrlWithoutPassword, options may be null here, so the loop checks it before reading
    // keywords.
    for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        has = has || (std::string_view(option->keyword) == "password" && option->val != nullptr &&
                      *option->val != '\0');
    }
    PQconninfoFree(options);
    if (has || options == nullptr) {
        return true;  // an address libpq cannot read may still hold one
    }
    // A user and password that libpq misread into the host or the port.
    const size_t scheme = url.find("://");
    const size_t at = url.rfind('@');
    // Any ':' between the scheme and the last '@' is taken as a user:password pair.
    return scheme != std::string::npos && at != std::string::npos && at > scheme &&
           url.substr(scheme + 3, at - scheme - 3).find(':') != std::string::npos;
}

StoreStatus PostgresRecordStore::Failure(const std::string& what, const PGresult* result) const {
    // With no connection libpq has no message, so out of memory is reported instead. The text
    // passes through TextWithoutPassword so that no spelling of the password survives into the
    // status.
    const std::string reason = connection_ != nullptr
                                   ? TextWithoutPassword(Trimmed(PQerrorMessage(connection_)), url_)
                                   : "out of memory";
    StoreStatus status = StoreStatus::Error(what + " " + server_ + ": " + reason);
    // Only a data exception (22) or a broken constraint (23) is about the record itself;
    // everything else (a connection, a time-out, a lock, a missing table or right) is the
    // server's state and passes.
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // Only callers that pass their result can get a permanent status. With a null result the
    // status is always transient.
    status.permanent = state != nullptr && (std::string_view(state).starts_with("22") ||
                                            std::string_view(state).starts_with("23"));
    return status;
}

StoreStatus PostgresRecordStore::Execute(const std::string& sql) {
    const Result result(PQexec(connection_, sql.c_str()));
    if (!result.Ok()) {
        const StoreStatus failure = Failure("cannot write to");
        // After a failed statement inside a transaction the server refuses further commands until
        // a rollback, so the transaction is ended here. The failure is built first, so its message
        // is the statement's error and not the ROLLBACK's.
        if (PQtransactionStatus(connection_) == PQTRANS_INERROR) {
            PQclear(PQexec(connection_, "ROLLBACK"));
        }
        return failure;
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresRecordStore::Select(const std::string& sql,
                                        const std::vector<std::string>& params,
                                        std::vector<std::vector<std::string>>& rows) {
    rows.clear();
    std::vector<const char*> values;
    for (const std::string& param : params) {
        values.push_back(param.c_str());
    }
    // Parameters go as text with types inferred by the server, and results come back in text
    // format. Each cell is copied with its reported length, so a null cell becomes an empty
    // string.
    const Result result(PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()),
                                     nullptr, values.data(), nullptr, nullptr, 0));
    if (!result.Ok()) {
        return Failure("cannot read from");
    }
    const int columns = PQnfields(result.get());
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int c = 0; c < columns; ++c) {
            row.emplace_back(PQgetvalue(result.get(), r, c),
                             static_cast<size_t>(PQgetlength(result.get(), r, c)));
        }
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresRecordStore::Append(const TestRecord& record) {
    // A single record goes through the same transaction path as a batch.
    return AppendAll({record});
}

StoreStatus PostgresRecordStore::Insert(const TestRecord& record) {
    const std::vector<std::string> texts = TextValues(record);
    const std::string blob = NodeBlob(record.nodes);
    std::string columns;
    std::string placeholders;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    // TextValues and TextColumns are paired by index, so the i-th value binds to parameter i + 1
    // in the i-th column. Text parameters use length 0 and format 0, which libpq reads as
    // null-terminated text.
    for (size_t i = 0; i < texts.size(); ++i) {
        columns += TextColumns()[i] + ", ";
        placeholders += Placeholder(static_cast<int>(i + 1)) + ", ";
        values.push_back(texts[i].c_str());
        lengths.push_back(0);
        formats.push_back(0);
    }
    // The node blob is the last parameter and is sent in binary format with its length. With n
    // text values it binds to parameter n + 1, and its bytes, zeros included, pass unchanged.
    values.push_back(blob.data());
    lengths.push_back(static_cast<int>(blob.size()));
    formats.push_back(1);
    const std::string sql = "INSERT INTO panelix_records (" + columns + "nodes) VALUES (" +
                            placeholders + Placeholder(static_cast<int>(values.size())) +
                            ") ON CONFLICT (record_id) DO NOTHING";
    // ON CONFLICT (record_id) DO NOTHING makes resending a stored record succeed without changing
    // it. PQcmdTuples then reports "0" instead of "1".
    const Result result(PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()),
                                     nullptr, values.data(), lengths.data(), formats.data(), 0));
    if (!result.Ok()) {
        return Failure("cannot write to", result.get());
    }
    // A record already stored keeps the failures it came with.
    if (std::string(PQcmdTuples(result.get())) != "1") {
        return StoreStatus::Ok();
    }
    // One row per failing node, keyed by record and coordinates. A second failure at the same (x,
    // y) in one record is dropped by ON CONFLICT. Any error returns at once, leaving the rollback
    // to AppendAll.
    for (const NodeFailure& node : record.failures) {
        const std::string numbers[] = {std::to_string(node.x),     std::to_string(node.y),
                                       std::to_string(node.value), std::to_string(node.low),
                                       std::to_string(node.high),  node.key ? "1" : "0"};
        const char* const params[] = {
            record.recordId.c_str(), numbers[0].c_str(), numbers[1].c_str(), numbers[2].c_str(),
            numbers[3].c_str(),      numbers[4].c_str(), numbers[5].c_str()};
        const Result inserted(
            PQexecParams(connection_,
                         "INSERT INTO panelix_failures (record_id, x, y, value, low, high, is_key)"
                         " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING",
                         7, nullptr, params, nullptr, nullptr, 0));
        if (!inserted.Ok()) {
            return Failure("cannot write to", inserted.get());
        }
    }
    return StoreStatus::Ok();
}

StoreStatus PostgresRecordStore::AppendAll(const std::vector<TestRecord>& records) {
    // All records go into one transaction, and the loop stops at the first failure. A failed BEGIN
    // skips every insert.
    StoreStatus status = Execute("BEGIN");
    for (size_t i = 0; status.ok && i < records.size(); ++i) {
        status = Insert(records[i]);
    }
    if (status.ok) {
        return Execute("COMMIT");
    }
    // Insert does not end the transaction itself, so this ROLLBACK undoes the rows already
    // inserted in the batch. Its result is discarded and the first failure is returned.
    PQclear(PQexec(connection_, "ROLLBACK"));
    return status;
}
