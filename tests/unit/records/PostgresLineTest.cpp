/*
 * Runs the record line end to end against a private PostgreSQL cluster. Each test starts a
 * ThrowawayServer, drives Recorder stations that keep records in a local SQLite store and forward
 * them, then reads the server back through OpenRecordStore or PostgresRecordStore and compares
 * that with what was sent or with the local store. Session opens a separate connection for owner
 * or station actions a Recorder never takes, such as creating roles, holding locks, adding
 * constraints or damaging rows. Halt and Resume reuse the same data folder and port, so a restart
 * keeps the schema and rows. Station log lines are counted by substring to check what was
 * reported.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "provenance/StationKey.h"
#include "records/PostgresRecordStore.h"
#include "records/RecordChain.h"
#include "records/Recorder.h"
#include "records/SqliteRecordStore.h"
#include "support/GeneratedRecords.h"
#include "support/TempFolder.h"
#include "unit/records/RecordLogLines.h"

namespace {

using namespace std::chrono_literals;

// A port nobody listens on now, chosen by the system.
int FreePort() {
    // The zeroed sin_port asks bind for any free port, and getsockname reads back the port the
    // system gave. Once the socket is closed, nothing reserves that port until the server binds
    // it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The newest PostgreSQL server programs Debian installed; empty when there are none.
std::filesystem::path ServerPrograms() {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // The error_code overloads end the loop without throwing when the folder is missing or
    // unreadable, so the result is then empty.
    for (std::filesystem::directory_iterator entry("/usr/lib/postgresql", error), end;
         !error && entry != end; entry.increment(error)) {
        if (std::filesystem::exists(entry->path() / "bin" / "initdb") &&
            std::filesystem::exists(entry->path() / "bin" / "pg_ctl")) {
            found.push_back(entry->path() / "bin");
        }
    }
    // Version folders are compared as numbers, so "9" sorts before "16", which a text sort would
    // reverse. A name that is not a number parses as 0 and sorts first.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::atoi(a.parent_path().filename().c_str()) <
               std::atoi(b.parent_path().filename().c_str());
    });
    // After the ascending sort, back() is the highest-numbered version that has both initdb and
    // pg_ctl.
    return found.empty() ? std::filesystem::path() : found.back();
}

// A PostgreSQL cluster of its own in a temporary folder, on a free localhost port, with one
// user "panelix" whose password is "secret". The server refuses to run as root: as root its
// programs run as the "postgres" user.
class ThrowawayServer {
public:
    // The destructor body runs before folder_ is destroyed, so the cluster is stopped while its
    // data folder still exists. Immediate mode skips a clean shutdown, since the data is thrown
    // away. started_ is false after Halt, or when Start failed before Resume, so no stop is
    // attempted then.
    ~ThrowawayServer() {
        if (started_) {
            Run("pg_ctl -D " + Quoted(folder_.path() / "data") + " -m immediate -w -t 30 stop");
        }
    }

    // The steps run in order: find the programs, give the folder to the postgres user when running
    // as root, write the password file, pick a port, create the cluster, start it, then create the
    // schema. Each ASSERT returns only from Start, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void Start() {
        bin_ = ServerPrograms();
        ASSERT_FALSE(bin_.empty()) << "no PostgreSQL server programs under /usr/lib/postgresql "
                                      "(scripts/install-deps installs them)";
        if (geteuid() == 0) {
            // Under root, Run executes each program as postgres, and that user must own the folder
            // to create the data folder, logs and socket there.
            ASSERT_EQ(Shell("chown postgres " + Quoted(folder_.path())), 0);
        }
        WriteBytes(folder_.path() / "password", "secret\n");
        port_ = FreePort();
        // The superuser is named panelix, and its password is read from the file. scram-sha-256
        // authentication makes the server check the password in Url, which the wrong-password case
        // depends on.
        ASSERT_EQ(Run("initdb -D " + Quoted(folder_.path() / "data") +
                      " -U panelix --pwfile=" + Quoted(folder_.path() / "password") +
                      " --auth=scram-sha-256 -E UTF8 --no-locale"),
                  0)
            << ReadBytes(folder_.path() / "command.log");
        Resume();
        // The schema has to exist before any test grants on, alters or deletes from the record
        // tables.
        const StoreStatus schema = PostgresRecordStore::InitServer(Url());
        ASSERT_TRUE(schema.ok) << schema.message;
    }
    // Stops the server at once, as a crash or a pulled cable would look to the stations.
    void Halt() {
        // Fast mode ends open sessions at once. -w waits up to 30 seconds for the stop to finish,
        // so the server is down when Halt returns.
        ASSERT_EQ(Run("pg_ctl -D " + Quoted(folder_.path() / "data") + " -m fast -w -t 30 stop"), 0)
            << ReadBytes(folder_.path() / "command.log");
        started_ = false;
    }
    void Resume() {
        // -k puts the Unix socket in the temporary folder rather than a shared system folder, and
        // listen_addresses limits TCP to loopback. Because port_ is kept, a resumed server answers
        // on the same Url the stations already hold.
        const std::string options = "-p " + std::to_string(port_) + " -k " +
                                    folder_.path().string() + " -c listen_addresses=127.0.0.1";
        ASSERT_EQ(
            Run("pg_ctl -D " + Quoted(folder_.path() / "data") + " -l " +
                Quoted(folder_.path() / "server.log") + " -o '" + options + "' -w -t 30 start"),
            0)
            << ReadBytes(folder_.path() / "command.log")
            << ReadBytes(folder_.path() / "server.log");
        started_ = true;
    }
    std::string Url(const std::string& password = "secret",
                    const std::string& user = "panelix") const {
        // Connects to the default postgres database. Appending "x" to this string yields a
        // database name that does not exist, which one refusal case uses.
        return "postgresql://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_) +
               "/postgres";
    }

private:
    static std::string Quoted(const std::filesystem::path& path) {
        // Single quotes keep paths with spaces as one shell word.
        return "'" + path.string() + "'";
    }
    static int Shell(const std::string& command) {
        // Returns the program's exit code, or -1 when it did not exit normally, for example when a
        // signal killed it.
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Run(const std::string& command) const {
        const std::string user = geteuid() == 0 ? "runuser -u postgres -- " : "";
        // Both stdout and stderr overwrite command.log on every call, so the log attached to a
        // failed assertion holds only the last command's output.
        return Shell("cd " + Quoted(folder_.path()) + " && " + user + Quoted(bin_) + "/" + command +
                     " > " + Quoted(folder_.path() / "command.log") + " 2>&1");
    }

    TempFolder folder_;
    std::filesystem::path bin_;
    int port_ = 0;
    bool started_ = false;
};

RecorderOptions StationOptions(const TempFolder& folder, const std::string& station,
                               const std::string& url) {
    RecorderOptions options = DefaultRecorderOptions(folder.path().string(), station, url);
    // Short retry periods let a restarted server or a released lock be noticed well within the
    // tests' flush timeouts.
    options.forwarder.retryPeriod = 200ms;
    options.writer.retryPeriod = 200ms;
    return options;
}

TestRecord StationRecord(const std::string& station, int n) {
    TestRecord record;
    record.station = station;
    record.recordId = NewRecordId(station);
    record.timeUtc = UtcNowIso8601();
    // Every fourth record is NG (n = 0, 4, 8, …), so 120 records give 30 NG and 90 PASS, which the
    // first test checks.
    record.verdict = n % 4 == 0 ? Verdict::Ng : Verdict::Pass;
    record.reasonCode = record.verdict == Verdict::Ng ? "node out of limits" : "";
    record.serial = station + "-" + std::to_string(n);
    // Cycle time grows by 0.01 s per record. For example, n = 50 gives 1.5 s.
    record.cycleSeconds = 1.0 + n / 100.0;
    for (int x = 0; x < kMatrixXChannels; ++x) {
        // Only row n % kMatrixYChannels is filled, with 1000·x + n in each column x. This gives
        // every record a distinct node matrix for the comparison after delivery.
        record.nodes[x][n % kMatrixYChannels] = static_cast<uint16_t>(1000 * x + n);
    }
    return record;
}

TEST(PostgresLine, TwoStationsDeliverEveryRecordOnceAcrossAServerRestart) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    constexpr int kPerStation = 120;
    TempFolder folderA;
    TempFolder folderB;
    RecordLogLines logA;
    RecordLogLines logB;
    // sent[s] is written only by tester thread s and read only after the join, so the vectors need
    // no lock.
    std::vector<TestRecord> sent[2];
    {
        Recorder stationA(StationOptions(folderA, "A", server.Url()), logA.Sink());
        Recorder stationB(StationOptions(folderB, "B", server.Url()), logB.Sink());
        Recorder* stations[2] = {&stationA, &stationB};
        std::vector<std::thread> testers;
        for (int s = 0; s < 2; ++s) {
            // Each tester submits 120 records 10 ms apart, about 1.2 s in total, so submissions
            // keep arriving while the server is down from 300 ms to about 1.3 s.
            testers.emplace_back([&, s] {
                for (int n = 0; n < kPerStation; ++n) {
                    sent[s].push_back(StationRecord(s == 0 ? "A" : "B", n));
                    stations[s]->Submit(sent[s].back());
                    std::this_thread::sleep_for(10ms);
                }
            });
        }
        std::this_thread::sleep_for(300ms);
        server.Halt();
        std::this_thread::sleep_for(1000ms);
        server.Resume();
        for (auto& tester : testers) {
            tester.join();
        }
        // Flush waits until the records pending after the restart are forwarded. Leaving the block
        // destroys both Recorders before their logs and local store are read.
        EXPECT_TRUE(stationA.Flush(30s)) << logA.All();
        EXPECT_TRUE(stationB.Flush(30s)) << logB.All();
    }
    EXPECT_GE(logA.Containing("records wait"), 1) << "the restart went unnoticed:\n" << logA.All();
    EXPECT_GE(logA.Containing("takes records again"), 1) << logA.All();

    std::unique_ptr<RecordStore> line;
    const StoreStatus opened = OpenRecordStore(server.Url(), line);
    ASSERT_TRUE(opened.ok) << opened.message;
    std::vector<TestRecord> received;
    ASSERT_TRUE(line->Query({}, received).ok);
    // Exactly 240 means no record was lost and none was stored twice, even though deliveries were
    // retried across the restart.
    ASSERT_EQ(received.size(), 2u * kPerStation);
    // The map points into received, which must stay unchanged while byId is in use.
    std::map<std::string, const TestRecord*> byId;
    for (const TestRecord& record : received) {
        byId[record.recordId] = &record;
    }
    for (const auto& station : sent) {
        for (const TestRecord& record : station) {
            ASSERT_TRUE(byId.contains(record.recordId)) << record.recordId << " never arrived";
            EXPECT_EQ(byId[record.recordId]->nodes, record.nodes);
            EXPECT_EQ(byId[record.recordId]->serial, record.serial);
        }
    }
    RecordSummary summary;
    RecordFilter stationA;
    stationA.station = "A";
    ASSERT_TRUE(line->Summarize(stationA, summary).ok);
    // With 120 records per station, 120/4 = 30 are NG and 90 are PASS.
    EXPECT_EQ(summary.byVerdict["NG"], kPerStation / 4);
    EXPECT_EQ(summary.byVerdict["PASS"], kPerStation - kPerStation / 4);

    // Nothing waits locally any more.
    std::unique_ptr<SqliteRecordStore> local;
    // The Recorder keeps its store at Records/records.db under its folder. A pending count of 0
    // means every committed record was forwarded.
    ASSERT_TRUE(
        SqliteRecordStore::Open((folderA.path() / "Records" / "records.db").string(), local).ok);
    int64_t pending = -1;
    ASSERT_TRUE(local->CountPending(pending).ok);
    EXPECT_EQ(pending, 0);
}

TEST(PostgresLine, AServerThatRefusesTheStationGetsOneLineAndRecordsWait) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const struct {
        const char* name;
        std::string url;
        const char* says;
    } cases[] = {
        {"wrong password", server.Url("wrong"), "password authentication failed"},
        {"wrong database", server.Url() + "x", "does not exist"},
    };
    // Each case gets a fresh folder and log, so the counts below belong to that case alone.
    for (const auto& c : cases) {
        TempFolder folder;
        RecordLogLines log;
        {
            Recorder station(StationOptions(folder, "S", c.url), log.Sink());
            for (int n = 0; n < 3; ++n) {
                station.Submit(StationRecord("S", n));
            }
            // Nothing can be delivered, so Flush runs out its 2 s and returns false.
            EXPECT_FALSE(station.Flush(2s)) << c.name;
        }
        // Exactly one matching line, even though the station retries every 200 ms: a repeated
        // refusal is not logged again.
        EXPECT_EQ(log.Containing(c.says), 1) << c.name << ":\n" << log.All();
        // Url puts the password just before '@', so finding "wrong@" would mean the connection
        // string reached the log as it stands.
        EXPECT_EQ(log.Containing("wrong@"), 0) << "a password in the log";
        std::unique_ptr<SqliteRecordStore> local;
        ASSERT_TRUE(
            SqliteRecordStore::Open((folder.path() / "Records" / "records.db").string(), local).ok);
        int64_t pending = 0;
        ASSERT_TRUE(local->CountPending(pending).ok);
        // All three submitted records still wait in the local store.
        EXPECT_EQ(pending, 3) << c.name;
    }
}

// A session of its own on the server, for what a station never does.
class Session {
public:
    // PQconnectdb returns a connection object even when connecting fails. Run then reports the
    // failure as the server's message.
    explicit Session(const std::string& url) : connection_(PQconnectdb(url.c_str())) {}
    ~Session() { PQfinish(connection_); }
    // Copying is deleted so that two Sessions never both call PQfinish on one connection.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // "" when sql ran, else the server's message.
    std::string Run(const std::string& sql) {
        // PQexec runs several statements in one string and returns the last result. The result is
        // cleared before the message is read from the connection, which keeps the message.
        PGresult* result = PQexec(connection_, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
                   ? ""
                   : std::string(PQerrorMessage(connection_));
    }

private:
    PGconn* connection_;
};

// The owner made the tables; the station's role may only add and read. A lock held past the
// station's lock_timeout is a failure that passes: every record arrives once it is released.
TEST(PostgresLine, AnInsertOnlyStationRidesOutAHeldLockAndCannotDelete) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Session owner(server.Url());
    // The station role may only insert and read. Its lock_timeout of 200 ms makes a blocked insert
    // fail quickly instead of waiting as long as the lock is held.
    ASSERT_EQ(owner.Run("CREATE ROLE station LOGIN PASSWORD 'pw';"
                        "GRANT INSERT, SELECT ON panelix_records, panelix_failures TO station;"
                        "ALTER ROLE station SET lock_timeout = '200ms';"),
              "");
    // The transaction stays open and holds the table's strongest lock until the COMMIT further
    // down, so every station insert meets the lock timeout until then.
    ASSERT_EQ(owner.Run("BEGIN; LOCK TABLE panelix_records IN ACCESS EXCLUSIVE MODE;"), "");
    TempFolder folder;
    RecordLogLines log;
    std::vector<std::string> ids;
    {
        Recorder station(StationOptions(folder, "L", server.Url("pw", "station")), log.Sink());
        for (int n = 0; n < 5; ++n) {
            TestRecord record = StationRecord("L", n);
            // Records 2 and 3 get serials whose bytes are not valid UTF-8. The assertions at the
            // end check the form each arrives in on the server.
            record.serial = n == 2   ? std::string("GBK\xC9\xEE\xDB\xDA")
                            : n == 3 ? std::string("SN\xFF\x80")
                                     : record.serial;
            ids.push_back(record.recordId);
            station.Submit(record);
        }
        // While the lock is held nothing lands, so Flush fails, and the log has to show the lock
        // timeout.
        EXPECT_FALSE(station.Flush(1500ms));
        EXPECT_GE(log.Containing("lock timeout"), 1) << log.All();
        ASSERT_EQ(owner.Run("COMMIT;"), "");
        EXPECT_TRUE(station.Flush(10s)) << log.All();
    }
    // No record was set aside, so a lock timeout was treated as a wait, not as a refusal of the
    // record.
    EXPECT_EQ(log.Containing("refused record"), 0) << log.All();
    std::unique_ptr<RecordStore> line;
    ASSERT_TRUE(OpenRecordStore(server.Url("pw", "station"), line).ok);
    std::vector<TestRecord> received;
    ASSERT_TRUE(line->Query({}, received).ok);
    ASSERT_EQ(received.size(), ids.size());
    const auto serialOf = [&](const std::string& id) {
        const auto found = std::find_if(received.begin(), received.end(),
                                        [&](const TestRecord& r) { return r.recordId == id; });
        // "(missing)" makes an absent id show up in the assertion message instead of the
        // comparison dereferencing end().
        return found == received.end() ? std::string("(missing)") : found->serial;
    };
    EXPECT_EQ(serialOf(ids[2]), "GBK深圳") << "GBK converted, not refused";
    EXPECT_EQ(serialOf(ids[3]), "SN\\xFF\\x80") << "neither UTF-8 nor GBK: escaped";

    // With the station's credentials, every statement must come back with an error: the role was
    // granted only INSERT and SELECT.
    Session station(server.Url("pw", "station"));
    for (const char* sql :
         {"DELETE FROM panelix_records", "UPDATE panelix_records SET serial = 'x'",
          "TRUNCATE panelix_records", "ALTER TABLE panelix_records ADD COLUMN forged TEXT"}) {
        EXPECT_NE(station.Run(sql), "") << sql << " was allowed";
    }
}

// Only a record the server refuses for what it holds is set aside; the rest go on, and the
// one set aside is listed and sent again once the server takes it.
TEST(PostgresLine, ARefusedRecordIsSetAsideAndSentAgainLater) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Session owner(server.Url());
    // The constraint refuses only a serial of REFUSE, so the server rejects record 1 for its
    // content while records 0 and 2 are accepted.
    ASSERT_EQ(owner.Run("ALTER TABLE panelix_records ADD CONSTRAINT no_refuse"
                        " CHECK (serial <> 'REFUSE')"),
              "");
    TempFolder folder;
    RecordLogLines log;
    const RecorderOptions options = StationOptions(folder, "R", server.Url());
    {
        Recorder station(options, log.Sink());
        for (int n = 0; n < 3; ++n) {
            TestRecord record = StationRecord("R", n);
            record.serial = n == 1 ? "REFUSE" : record.serial;
            station.Submit(record);
        }
        // Flush still succeeds, so a record set aside no longer counts as waiting.
        EXPECT_TRUE(station.Flush(10s)) << log.All();
    }
    EXPECT_EQ(log.Containing("refused record"), 1) << log.All();
    std::unique_ptr<SqliteRecordStore> local;
    // Opening options.databasePath reads the same store the Recorder used.
    ASSERT_TRUE(SqliteRecordStore::Open(options.databasePath, local).ok);
    std::vector<TestRecord> refused;
    ASSERT_TRUE(local->Refused(refused).ok);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].serial, "REFUSE");

    ASSERT_EQ(owner.Run("ALTER TABLE panelix_records DROP CONSTRAINT no_refuse"), "");
    int64_t again = 0;
    // Resend reports how many set-aside records were queued again, which here is the single
    // refused one.
    ASSERT_TRUE(local->Resend(again).ok);
    EXPECT_EQ(again, 1);
    {
        // A new Recorder on the same store forwards the queued record on Flush.
        Recorder station(options, log.Sink());
        EXPECT_TRUE(station.Flush(10s)) << log.All();
    }
    std::unique_ptr<RecordStore> line;
    ASSERT_TRUE(OpenRecordStore(server.Url(), line).ok);
    std::vector<TestRecord> received;
    ASSERT_TRUE(line->Query({}, received).ok);
    EXPECT_EQ(received.size(), 3u);
}

TEST(PostgresLine, TheServerAggregatesAsTheStationDoes) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    std::unique_ptr<PostgresRecordStore> line;
    StoreStatus status = PostgresRecordStore::Connect(server.Url(), line);
    ASSERT_TRUE(status.ok) << status.message;
    TempFolder folder;
    std::unique_ptr<SqliteRecordStore> local;
    ASSERT_TRUE(SqliteRecordStore::Open((folder.path() / "records.db").string(), local).ok);
    // 900 generated records plus three older-style acquisitions, at n = 0, 300 and 600.
    std::vector<TestRecord> records = generated::Records(900);
    // Acquisitions as older stations stored them, failures and all: in no figure of failures.
    for (int n = 0; n < 900; n += 300) {
        records.push_back(generated::OldAcquisition(n, 900));
    }
    ASSERT_TRUE(line->AppendAll(records).ok);
    // Delivered again after a lost acknowledgement: nothing counts twice.
    ASSERT_TRUE(line->AppendAll({records.front(), records.back()}).ok);
    for (const TestRecord& record : records) {
        ASSERT_TRUE(local->Append(record).ok);
    }
    RecordFilter panelA;
    panelA.configName = "panel-a.ini";
    panelA.since = "2026-12-01T02";
    // Both the empty filter and a filter by configuration name and start time must give the same
    // figures on both stores.
    for (const RecordFilter& filter : {RecordFilter{}, panelA}) {
        RecordStatistics there;
        RecordStatistics here;
        status = line->Statistics(filter, there);
        ASSERT_TRUE(status.ok) << status.message;
        ASSERT_TRUE(local->Statistics(filter, here).ok);
        EXPECT_EQ(there.summary.byVerdict, here.summary.byVerdict);
        EXPECT_EQ(there.summary.byReason, here.summary.byReason);
        EXPECT_EQ(there.byNodeCause, here.byNodeCause);
        EXPECT_FALSE(here.byNodeCause.empty());
        EXPECT_EQ(there.failureMap.MostFailures(), here.failureMap.MostFailures());
        // Acquisitions are left out of the failure figures, so the map stays far below a whole
        // matrix of nodes.
        EXPECT_LT(there.failureMap.nodes.size(), 100u) << "no acquisition's 1664 nodes";
        ASSERT_EQ(there.failureMap.nodes.size(), here.failureMap.nodes.size());
        for (size_t i = 0; i < here.failureMap.nodes.size(); ++i) {
            EXPECT_EQ(there.failureMap.nodes[i].x, here.failureMap.nodes[i].x);
            EXPECT_EQ(there.failureMap.nodes[i].y, here.failureMap.nodes[i].y);
            EXPECT_EQ(there.failureMap.nodes[i].count, here.failureMap.nodes[i].count);
            EXPECT_EQ(there.failureMap.nodes[i].minValue, here.failureMap.nodes[i].minValue);
            EXPECT_EQ(there.failureMap.nodes[i].maxValue, here.failureMap.nodes[i].maxValue);
        }
        EXPECT_EQ(there.failureMap.pinFaultX, here.failureMap.pinFaultX);
        EXPECT_EQ(there.failureMap.pinFaultY, here.failureMap.pinFaultY);
        // A pin fault's kind narrows the map the same way on the server.
        FailureMap pinThere;
        FailureMap pinHere;
        ASSERT_TRUE(line->MapFailures(filter, generated::kPinFaultCause, pinThere).ok);
        ASSERT_TRUE(local->MapFailures(filter, generated::kPinFaultCause, pinHere).ok);
        EXPECT_EQ(pinThere.pinFaultX, pinHere.pinFaultX);
        // Requiring a nonzero count at the known pin fault column keeps the equality above from
        // passing on two empty maps.
        EXPECT_GT(pinHere.pinFaultX[generated::kPinFaultX], 0);
        EXPECT_EQ(pinThere.nodes.size(), pinHere.nodes.size());
        ASSERT_EQ(there.hourly.size(), here.hourly.size());
        for (size_t i = 0; i < here.hourly.size(); ++i) {
            EXPECT_EQ(there.hourly[i].hour, here.hourly[i].hour);
            EXPECT_EQ(there.hourly[i].ng, here.hourly[i].ng);
        }
        EXPECT_EQ(there.cycleHistogram, here.cycleHistogram);
        EXPECT_NEAR(there.cycleMean, here.cycleMean, 1e-9);
        std::vector<NodeValueMatrix> newestThere;
        std::vector<NodeValueMatrix> newestHere;
        ASSERT_TRUE(line->NewestNodes(filter, 4, newestThere).ok);
        ASSERT_TRUE(local->NewestNodes(filter, 4, newestHere).ok);
        // Checking the size guards against both sides returning fewer matrices than asked for.
        EXPECT_EQ(newestThere.size(), 4u);
        EXPECT_EQ(newestThere, newestHere);
    }
}

}  // namespace

namespace {

// What no station writes but a server may hold (a NaN or infinite cycle time, a verdict in
// another case) never breaks the line's figures: they stay finite, and the record is named
// as damaged where records are read.
TEST(PostgresLine, ValuesNoStationWritesNeverBreakTheReport) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    std::unique_ptr<PostgresRecordStore> line;
    ASSERT_TRUE(PostgresRecordStore::Connect(server.Url(), line).ok);
    std::vector<TestRecord> records = generated::Records(120);
    ASSERT_TRUE(line->AppendAll(records).ok);
    std::vector<std::string> victims;
    for (const TestRecord& record : records) {
        // Picks the first three test records with a PASS or NG verdict, so each damaging update
        // below changes a value that was valid before.
        if (victims.size() < 3 && record.kind == RecordKind::Test &&
            (record.verdict == Verdict::Pass || record.verdict == Verdict::Ng)) {
            victims.push_back(record.recordId);
        }
    }
    ASSERT_EQ(victims.size(), 3u);
    Session owner(server.Url());
    // In order, the three rows get a NaN cycle time, a negative infinite cycle time and a
    // lower-case verdict.
    const char* const damage[] = {"cycle_seconds = 'NaN'", "cycle_seconds = '-Infinity'",
                                  "verdict = lower(verdict)"};
    for (size_t i = 0; i < victims.size(); ++i) {
        ASSERT_EQ(owner.Run(std::string("UPDATE panelix_records SET ") + damage[i] +
                            " WHERE record_id = '" + victims[i] + "'"),
                  "");
    }
    RecordStatistics statistics;
    const StoreStatus status = line->Statistics({}, statistics);
    ASSERT_TRUE(status.ok) << status.message;
    // The summary counts one record as damaged, while Query below names all three rows as
    // unreadable.
    EXPECT_EQ(statistics.summary.damaged, 1);
    for (const double figure : {statistics.cycleMin, statistics.cycleMax, statistics.cycleMean,
                                statistics.summary.medianCycleSeconds}) {
        EXPECT_TRUE(std::isfinite(figure)) << figure;
    }
    EXPECT_FALSE(statistics.cycleHistogram.empty());
    std::vector<std::string> named;
    // The callback collects each record id Query could not read. Both lists are sorted so that the
    // order of reading does not matter.
    line->SetUnreadable([&](const std::string& id, const std::string&) { named.push_back(id); });
    std::vector<TestRecord> read;
    ASSERT_TRUE(line->Query({}, read).ok);
    std::sort(named.begin(), named.end());
    std::sort(victims.begin(), victims.end());
    EXPECT_EQ(named, victims);
}

}  // namespace

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return from the function, which
// needs a void return. On failure the set comes back empty.
std::set<std::string> ServerIds(const std::string& url) {
    std::unique_ptr<RecordStore> line;
    EXPECT_TRUE(OpenRecordStore(url, line).ok);
    std::vector<TestRecord> received;
    EXPECT_TRUE(line->Query({}, received).ok);
    std::set<std::string> ids;
    for (const TestRecord& record : received) {
        ids.insert(record.recordId);
    }
    return ids;
}

// Damage loses nothing that can still be read: a pending row that is no record is set aside
// with its reason and the records after it are sent; a store set aside after damage still
// sends what it held unsent, row by row, and names what it cannot read.
TEST(PostgresLine, DamageStopsNoRecordThatCanBeRead) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());

    TempFolder first;
    RecordLogLines log;
    std::vector<std::string> sent;
    {
        // An empty url keeps records in the local store only, so the damage below is done before
        // anything is sent.
        Recorder station(StationOptions(first, "S1", {}), log.Sink());
        for (int n = 0; n < 10; ++n) {
            TestRecord record = StationRecord("S1", n);
            sent.push_back(record.recordId);
            ASSERT_TRUE(station.Commit(record));
        }
    }
    const std::string firstStore = (first.path() / "Records" / "records.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(firstStore.c_str(), &db), SQLITE_OK);
        // A lower-case verdict makes record 3 unreadable in the local store, while its row stays
        // pending.
        const std::string sql =
            "UPDATE records SET verdict = 'ng' WHERE record_id = '" + sent[3] + "'";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    {
        Recorder station(StationOptions(first, "S1", server.Url()), log.Sink());
        EXPECT_TRUE(station.Flush(20s)) << log.All();
    }
    // The log line names both the record and the store file.
    EXPECT_EQ(log.Containing("record " + sent[3] + " in " + firstStore + " cannot be read"), 1)
        << log.All();
    // Every other record of the first store must have reached the server.
    std::set<std::string> expected(sent.begin(), sent.end());
    expected.erase(sent[3]);
    EXPECT_EQ(ServerIds(server.Url()), expected);

    TempFolder second;
    std::vector<std::string> unsent;
    {
        Recorder station(StationOptions(second, "S2", {}), log.Sink());
        for (int n = 0; n < 40; ++n) {
            TestRecord record = StationRecord("S2", n);
            unsent.push_back(record.recordId);
            ASSERT_TRUE(station.Commit(record));
        }
    }
    const std::filesystem::path secondStore = second.path() / "Records" / "records.db";
    {
        // Writing 4096 filler bytes over the middle of the file corrupts the database pages there.
        std::fstream bytes(secondStore, std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekp(static_cast<std::streamoff>(std::filesystem::file_size(secondStore) / 2));
        const std::string junk(4096, '\x5A');
        bytes.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    {
        Recorder station(StationOptions(second, "S2", server.Url()), log.Sink());
        EXPECT_TRUE(station.Flush(20s)) << log.All();
    }
    // The damaged store is moved aside, and its unsent records are still forwarded from it.
    EXPECT_EQ(log.Containing("is damaged; it was set aside as"), 1) << log.All();
    EXPECT_EQ(log.Containing("unsent records sent to"), 1) << log.All();
    const std::set<std::string> onServer = ServerIds(server.Url());
    int arrived = 0;
    for (const std::string& id : unsent) {
        arrived += onServer.contains(id) ? 1 : 0;
    }
    // Rows in the overwritten pages may be lost, but at least 37 of the 40 must arrive.
    EXPECT_GE(arrived, 37) << log.All();
    // Every record either arrived or has a log line saying it is not sent, so together they make
    // 40.
    EXPECT_EQ(arrived + log.Containing("; it is not sent"), 40) << "each arrived or was named\n"
                                                                << log.All();
}

}  // namespace

namespace {

// The server keeps the checkpoints of a clean verify (the owner's step); the next verify and
// every report read only what came after them, page by page in key order.
TEST(PostgresLine, AVerifyOnTheServerGoesOnFromItsCheckpoints) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    std::unique_ptr<PostgresRecordStore> line;
    ASSERT_TRUE(PostgresRecordStore::Connect(server.Url(), line).ok);
    ASSERT_TRUE(line->AppendAll(generated::Records(1200)).ok);
    ChainReport report;
    // The 1200 generated records carry no chain, so all of them count as unchained and each page
    // is read once.
    ASSERT_TRUE(VerifyStoredChains(*line, {}, report, true).ok);
    EXPECT_EQ(report.unchained, 1200) << "every page read once";
    // Saving the clean report's checkpoints on the server lets the next verify start after them.
    ASSERT_TRUE(SaveCheckpoints(*line, report).ok);
    std::map<std::string, ChainCheckpoint> checkpoints;
    ASSERT_TRUE(line->Checkpoints(checkpoints).ok);
    EXPECT_EQ(checkpoints.size(), 3u);

    TempFolder folder;
    RecordLogLines log;
    {
        Recorder station(StationOptions(folder, "S1", server.Url()), log.Sink());
        for (int n = 0; n < 4; ++n) {
            ASSERT_TRUE(station.Commit(StationRecord("S1", n)));
        }
        ASSERT_TRUE(station.Flush(20s)) << log.All();
    }
    ASSERT_TRUE(VerifyStoredChains(*line, {}, report, true).ok);
    EXPECT_TRUE(report.findings.empty());
    // Only the four new station records are read and chained. The 1200 earlier records count as
    // vouched by the checkpoints, not re-read.
    EXPECT_EQ(report.chained, 4);
    EXPECT_EQ(report.unchained, 0);
    EXPECT_EQ(report.vouched, 1200);
}

// The line proves who made each record: the station signs, the owner enrols its key, and
// neither the station's credential nor the owner's database can add or take a record unseen.
TEST(PostgresLine, TheServerVerifiesEachRecordAgainstItsStationsEnrolledKey) {
    ThrowawayServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Session owner(server.Url());
    ASSERT_EQ(owner.Run("CREATE ROLE station LOGIN PASSWORD 'pw';"
                        "GRANT INSERT, SELECT ON panelix_records, panelix_failures TO station;"),
              "");
    TempFolder folder;
    RecordLogLines log;
    RecorderOptions options = StationOptions(folder, "S1", server.Url("pw", "station"));
    // Creates a key file in the station folder. Setting options.key makes the Recorder sign what
    // it sends.
    const StationKeyResult made = LoadOrCreateStationKey(folder.path() / "station.key", false);
    ASSERT_TRUE(made.key) << made.problem;
    options.key = std::make_shared<const StationKey>(*made.key);
    std::unique_ptr<PostgresRecordStore> line;
    ASSERT_TRUE(PostgresRecordStore::Connect(server.Url(), line).ok);
    // The owner's connection enrols the station's public key, which is what the verifier checks
    // signatures against.
    ASSERT_TRUE(
        line->EnrollKey(false, {"S1", made.key->pair.publicKey, {}, false, {}, {}}, UtcNowIso8601())
            .ok);
    // Returns each finding as "kind id", sorted, so comparisons ignore the order of the findings.
    const auto verify = [&] {
        ChainReport report;
        EXPECT_TRUE(VerifyStoredChains(*line, {}, report).ok);
        std::vector<std::string> found;
        for (const ChainFinding& finding : report.findings) {
            found.push_back(std::string(ChainFindingName(finding.kind)) + " " + finding.recordId);
        }
        std::sort(found.begin(), found.end());
        return found;
    };

    Recorder station(options, log.Sink());
    std::vector<std::string> ids;
    for (int n = 0; n < 3; ++n) {
        TestRecord record = StationRecord("S1", n);
        ids.push_back(record.recordId);
        ASSERT_TRUE(station.Commit(record));
        std::this_thread::sleep_for(2ms);
    }
    // A record put into the station's own store is kept there, never sent.
    {
        std::unique_ptr<SqliteRecordStore> local;
        ASSERT_TRUE(SqliteRecordStore::Open(options.databasePath, local).ok);
        // A record written straight into the local store, with a digest but no signature, must
        // stay local.
        TestRecord forged = StationRecord("S1", 9);
        forged.recordSha256 = RecordDigest(forged);
        ASSERT_TRUE(local->Append(forged).ok);
    }
    // Starting a shift commits a ShiftStart record, which is later deleted as the newest signed
    // record.
    station.StartNewShift("op");
    ASSERT_TRUE(station.Flush(20s)) << log.All();
    EXPECT_EQ(log.Containing("is not signed; it is kept here, not sent"), 1) << log.All();
    // Nothing unsigned or out of order reached the server.
    EXPECT_EQ(verify(), std::vector<std::string>{});

    // With the station's credential: a record added unsigned, and no key of its own.
    std::unique_ptr<PostgresRecordStore> asStation;
    // With the station's credentials an unsigned record can be appended, but enrolling a key is
    // refused.
    ASSERT_TRUE(PostgresRecordStore::Connect(server.Url("pw", "station"), asStation).ok);
    TestRecord inserted = StationRecord("S1", 10);
    inserted.timeUtc = UtcNowIso8601();
    ASSERT_TRUE(asStation->Append(inserted).ok);
    EXPECT_FALSE(asStation
                     ->EnrollKey(false, {"S1", NewSigningKeyPair()->publicKey, {}, false, {}, {}},
                                 UtcNowIso8601())
                     .ok);
    // The added record is reported both as inserted and as unsigned.
    EXPECT_EQ(verify(), (std::vector<std::string>{"inserted " + inserted.recordId,
                                                  "unsigned " + inserted.recordId}));
    RecordFilter shifts;
    shifts.kind = RecordKind::ShiftStart;
    std::vector<TestRecord> shift;
    ASSERT_TRUE(line->Query(shifts, shift).ok);
    ASSERT_EQ(shift.size(), 1u);
    // Deleting the newest record, the shift start, leaves nothing after it to show the gap.
    ASSERT_EQ(owner.Run("DELETE FROM panelix_records WHERE record_id IN ('" + inserted.recordId +
                        "', '" + shift[0].recordId + "')"),
              "");
    EXPECT_EQ(verify(), std::vector<std::string>{}) << "the newest is gone unseen until the next";

    // The newest deleted on the server: the next record the station sends shows it.
    const TestRecord next = StationRecord("S1", 11);
    ASSERT_TRUE(station.Commit(next));
    ASSERT_TRUE(station.Flush(20s)) << log.All();
    // The next signed record exposes the deletion through both its chain and its sequence number.
    EXPECT_EQ(verify(), (std::vector<std::string>{"gap before " + next.recordId,
                                                  "sequence gap before " + next.recordId}));

    // The owner's database changes a verdict: the record no longer gives what was signed.
    ASSERT_EQ(
        owner.Run("UPDATE panelix_records SET verdict = 'NG' WHERE record_id = '" + ids[1] + "'"),
        "");
    // The altered verdict no longer matches what was signed, and the earlier gap findings remain.
    EXPECT_EQ(verify(),
              (std::vector<std::string>{"altered " + ids[1], "gap before " + next.recordId,
                                        "sequence gap before " + next.recordId}));
}

}  // namespace
