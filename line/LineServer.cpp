/*
 * Runs the line dashboard's web server and its one-shot alarm check. A LineService keeps a
 * LineModel behind one mutex and runs two threads: a poller that loads the line from its database,
 * then feeds each new record into the model, and a verifier that walks stations' chains and, with
 * --limits, measures the areas' Cpk. Every change is published as a serialised JSON snapshot with
 * a rising version number. The HTTP handlers copy those strings under the mutex, and each event
 * stream waits on the condition variable for a newer version. ServeLine hands SIGINT and SIGTERM
 * to one thread that stops the service and the server, while CheckLineAlarms loads and verifies
 * once, without threads.
 */
#include "line/LineServer.h"

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "line/LineDatabase.h"
#include "line/LineModel.h"
#include "records/AreaStatistics.h"
#include "records/PostgresRecordStore.h"

namespace {

using namespace std::chrono_literals;

// How far back each poll looks again: a station's transaction is stamped when it begins and
// seen when it commits, and no statement may run longer than the statement time-out.
constexpr double kOverlapSeconds = PostgresRecordStore::kStatementTimeoutMs / 1000.0 + 5.0;
// A poll that reads exactly this many records counts as a full page, and the next page is asked
// for at once instead of after the poll period.
constexpr int kPollLimit = 2000;
// An event stream with nothing new gets a keep-alive line after this long, because NextSnapshot
// gives up waiting and hands back an empty snapshot.
constexpr auto kKeepAlive = 15s;
// The reconnect delay starts at one second and doubles after each failure up to this cap: 1, 2, 4,
// 8, 10, 10 seconds.
constexpr auto kLongestRetry = 10s;
// The Cpk is taken over this many of the line's newest tests, and only when --limits was given.
constexpr int kCpkTests = 200;
// The areas are measured at most once in this period, on the verifier's round that finds it
// elapsed.
constexpr auto kCpkPeriod = 60s;

// Null when the area has no values, so the page can tell "nothing measured" from a zero Cpk.
nlohmann::json AreaJson(const AreaDistribution& area) {
    if (area.values == 0) {
        return nullptr;
    }
    // Two decimals, for example 1.3349 becomes round(133.49) / 100 = 1.33; min, max, low and high
    // pass unrounded.
    const auto rounded = [](double value) { return std::round(value * 100.0) / 100.0; };
    return {{"cpk", rounded(area.cpk)},
            {"mean", rounded(area.mean)},
            {"stddev", rounded(area.stddev)},
            {"min", area.min},
            {"max", area.max},
            {"low", area.low},
            {"high", area.high},
            {"values", area.values}};
}

// The model, its newest snapshot and the threads that keep them.
class LineService {
public:
    // The model takes its settings from the options parameter rather than from options_.
    LineService(const LineServeOptions& options, std::ostream& err)
        : options_(options), err_(err), model_(options.settings) {}

    // Both threads capture this, so once Start has run, Stop must be called before the service is
    // destroyed; a joinable std::thread ends the program when destroyed.
    void Start() {
        poller_ = std::thread([this] { PollLoop(); });
        verifier_ = std::thread([this] { VerifyLoop(); });
    }
    // Setting stop_ under the mutex and notifying wakes every Wait and NextSnapshot at once; a
    // second call finds the threads already joined and does nothing.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (poller_.joinable()) {
            poller_.join();
            verifier_.join();
        }
    }

    // The string is copied under the mutex so a reader never sees a half-replaced snapshot while
    // Publish runs.
    std::string Snapshot() {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }
    std::string AlarmsJson() {
        std::lock_guard lock(mutex_);
        return alarms_;
    }
    // Waits at most kKeepAlive for a snapshot newer than version; false on stop.
    bool NextSnapshot(uint64_t& version, std::string& snapshot) {
        std::unique_lock lock(mutex_);
        // A new stream starts at version 0, so it receives the current snapshot at once if
        // anything has been published, and otherwise waits.
        changed_.wait_for(lock, kKeepAlive, [&] { return stop_ || version_ != version; });
        if (stop_) {
            return false;
        }
        // An empty snapshot tells the caller that the wait timed out with nothing new, and the
        // caller sends a keep-alive instead.
        snapshot.clear();
        if (version_ != version) {
            version = version_;
            snapshot = snapshot_;
        }
        return true;
    }

private:
    // With mutex_ held.
    void Publish() {
        // The alarms JSON is cut from this same snapshot, so /api/line and /api/alarms never
        // disagree.
        nlohmann::json snapshot = model_.Snapshot();
        snapshot["server"] = {{"ok", serverProblem_.empty()}, {"message", serverProblem_}};
        snapshot["cpk"] = cpk_;
        snapshot_ = snapshot.dump();
        alarms_ =
            nlohmann::json{{"alarms", snapshot["alarms"]}, {"server", snapshot["server"]}}.dump();
        // The version bump together with notify_all is what releases the waiting event streams.
        ++version_;
        changed_.notify_all();
    }

    // A problem is logged and published only when its text changes: repeated identical failures
    // print once, and an empty problem after a failure prints that the server answers again.
    void Problem(const std::string& problem) {
        std::lock_guard lock(mutex_);
        if (problem != serverProblem_) {
            if (!problem.empty()) {
                err_ << "panelix-line: " << problem << "\n";
            } else {
                err_ << "panelix-line: the line's server answers again\n";
            }
            serverProblem_ = problem;
            Publish();
        }
    }

    // Sleeps period unless stopped; false on stop.
    bool Wait(std::chrono::milliseconds period) {
        std::unique_lock lock(mutex_);
        // Publish's notifications also wake this wait, but the predicate is checked again, so it
        // keeps sleeping until the period ends or stop_ is set.
        return !changed_.wait_for(lock, period, [&] { return stop_; });
    }

    void PollLoop() {
        const LineSettings& settings = options_.settings;
        std::unique_ptr<LineDatabase> database;
        // Ids of records already counted, each with the time it was received, so a record returned
        // again by an overlapping poll can be recognised.
        std::map<std::string, double> known;
        double since = 0.0;
        LinePage page;
        auto retry = 1000ms;
        auto lastPublish = std::chrono::steady_clock::now();
        while (true) {
            if (!database || !database->Connected()) {
                LineLoad load;
                StoreStatus status = ConnectLineDatabase(options_.url, database);
                if (status.ok) {
                    // The count asked for is the largest of NgWindow, RepeatTests and 20, which is
                    // 50 with the defaults.
                    status = database->Load(settings.lookbackHours * 3600.0,
                                            std::max({settings.ngWindow, settings.repeatTests, 20}),
                                            kOverlapSeconds, load);
                }
                if (!status.ok) {
                    database.reset();
                    Problem(status.message);
                    if (!Wait(retry)) {
                        return;
                    }
                    retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
                    continue;
                }
                retry = 1000ms;
                // The load's recent ids are stamped with the load's own clock, so the first poll,
                // which looks back kOverlapSeconds, can recognise the records the load already
                // counted.
                known.clear();
                for (const std::string& id : load.recentIds) {
                    known[id] = load.now;
                }
                since = load.now - kOverlapSeconds;
                page = {};
                {
                    std::lock_guard lock(mutex_);
                    // Problem takes the lock itself, so it runs outside this block; the explicit
                    // Publish after it shows the new load even when no problem was cleared.
                    model_.Start(load);
                }
                Problem({});
                std::lock_guard lock(mutex_);
                Publish();
            }
            LinePoll poll;
            if (const StoreStatus status = database->Poll(since, page, kPollLimit, known, poll);
                !status.ok) {
                // Dropping the connection makes the next pass reconnect and reload from scratch,
                // with no wait unless the reconnect fails too.
                database.reset();
                Problem(status.message);
                continue;
            }
            // A full page: the rest follows at once, page by page, however many share one
            // time (a transaction stamps all its rows alike).
            const bool more = poll.read == static_cast<size_t>(kPollLimit);
            // While paging, since stays fixed and the page carries the position within it.
            page = more ? poll.next : LinePage{};
            if (!more) {
                // Say poll.now is 1000 and the overlap is 35 s: then since is 965, and ids
                // received before 964 are forgotten because no later poll can return them.
                since = poll.now - kOverlapSeconds;
                std::erase_if(known, [&](const auto& entry) { return entry.second < since - 1.0; });
            }
            bool changed = false;
            {
                std::lock_guard lock(mutex_);
                for (const LineRecord& record : poll.records) {
                    known[record.recordId] = record.receivedAt;
                    // Apply is called before the OR so that each record is applied; with the
                    // operands swapped, the first change would short-circuit the rest.
                    changed = model_.Apply(record) || changed;
                }
                // The clock advances even when a poll brings no records, because the states and
                // the silent minutes depend on it.
                model_.SetNow(poll.now);
                // The states and the minutes of silence move with the clock too.
                if (changed || std::chrono::steady_clock::now() - lastPublish >= 5s) {
                    Publish();
                    lastPublish = std::chrono::steady_clock::now();
                }
            }
            // The poller sleeps only after the last page; a full page loops back at once.
            if (!more && !Wait(std::chrono::milliseconds(settings.pollMilliseconds))) {
                return;
            }
        }
    }

    // The areas' distributions over the line's newest measured tests, against --limits.
    void MeasureAreas(PostgresRecordStore& store) {
        std::vector<NodeValueMatrix> nodes;
        // Without --limits, or when the newest nodes cannot be read, cpk_ keeps its previous
        // value.
        if (!options_.limits || !store.NewestNodes(RecordFilter{}, kCpkTests, nodes).ok) {
            return;
        }
        // The distribution is computed without the lock and only stored under it.
        const AreaDistributions areas = DistributeAreas(nodes, *options_.limits, 0);
        std::lock_guard lock(mutex_);
        cpk_ = {{"config", options_.limitsName},
                {"tests", areas.tests},
                {"visibleArea", AreaJson(areas.visibleArea)},
                {"keys", AreaJson(areas.keys)}};
    }

    void VerifyLoop() {
        std::unique_ptr<PostgresRecordStore> store;
        // Starting a full period back makes the first round that runs measure the areas.
        auto lastAreas = std::chrono::steady_clock::now() - kCpkPeriod;
        while (Wait(std::chrono::seconds(options_.settings.verifySeconds))) {
            std::map<std::string, std::string> unverified;
            {
                std::lock_guard lock(mutex_);
                // The stations are taken under the lock and walked without it, so polling goes on
                // during a walk.
                unverified = model_.TakeUnverified();
            }
            const bool areasDue =
                options_.limits && std::chrono::steady_clock::now() - lastAreas >= kCpkPeriod;
            // With nothing to verify and no areas due, the round skips connecting to the store.
            if (unverified.empty() && !areasDue) {
                continue;
            }
            if (!store || !store->Connected()) {
                if (!PostgresRecordStore::Connect(options_.url, store).ok) {
                    std::lock_guard lock(mutex_);
                    for (const auto& [station, from] : unverified) {
                        // When the store cannot be reached, each taken station is handed back with
                        // its start time, so a later round tries it again.
                        model_.VerifyAgain(station, from);
                    }
                    continue;
                }
            }
            if (areasDue) {
                MeasureAreas(*store);
                lastAreas = std::chrono::steady_clock::now();
            }
            for (const auto& [station, from] : unverified) {
                StationVerification state;
                {
                    std::lock_guard lock(mutex_);
                    // A copy of the station's state is verified outside the lock and written back
                    // only when the walk succeeded.
                    state = *model_.Verification(station);
                }
                const StoreStatus status = VerifyStationRecords(*store, station, from, state);
                std::lock_guard lock(mutex_);
                if (status.ok) {
                    model_.SetVerification(station, state);
                } else {
                    model_.VerifyAgain(station, from);
                }
            }
            std::lock_guard lock(mutex_);
            // One publish per round covers every station verified and the areas.
            Publish();
        }
    }

    LineServeOptions options_;
    std::ostream& err_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    LineModel model_;
    std::string serverProblem_;
    nlohmann::json cpk_;
    std::string snapshot_ = "{}";
    std::string alarms_ = "{}";
    uint64_t version_ = 0;
    std::thread poller_;
    std::thread verifier_;
};

// This only chooses the wording of the start-up message: "localhost", any 127.x address, or "::1".
bool IsLoopback(const std::string& host) {
    return host == "localhost" || host.starts_with("127.") || host == "::1";
}

}  // namespace

int ServeLine(const LineServeOptions& options, std::ostream& out, std::ostream& err) {
    // SIGINT and SIGTERM are taken by one thread that stops the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The signals are blocked before any thread is created, so every later thread inherits the
    // mask and only the sigwait in the stopper receives them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    LineService service(options, err);
    httplib::Server server;
    // Each page's event stream holds a worker while it is open.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kLinePage, "text/html; charset=utf-8");
    });
    server.Get("/api/line", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(service.Snapshot(), "application/json; charset=utf-8");
    });
    server.Get("/api/alarms", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(service.AlarmsJson(), "application/json; charset=utf-8");
    });
    server.Get("/api/events", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [&service, version = uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
                std::string snapshot;
                if (!service.NextSnapshot(version, snapshot)) {
                    return false;
                }
                const std::string event =
                    snapshot.empty() ? ": keepalive\n\n" : "data: " + snapshot + "\n\n";
                return sink.write(event.data(), event.size());
            });
    });

    int port = options.port;
    // With port 0 the port that was actually bound replaces it, so the printed address is
    // reachable.
    const bool bound = port == 0 ? (port = server.bind_to_any_port(options.host)) > 0
                                 : server.bind_to_port(options.host, port);
    if (!bound) {
        err << "error: cannot listen on " << options.host << ":" << options.port << "\n";
        return 2;
    }
    const std::string shown =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    out << "panelix-line: serving http://" << shown << ":" << port << "/ for "
        << UrlWithoutPassword(options.url)
        << (IsLoopback(options.host) ? " (this computer only; --listen ADDRESS:PORT serves others)"
                                     : " (reachable from other computers)")
        << "\n"
        << std::flush;
    // The threads start only after a successful bind, so the earlier return has nothing to stop.
    service.Start();
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        // The open event streams end at once, not at their next keep-alive.
        service.Stop();
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    if (!listened) {
        // Stopped by something other than a signal: wake the signal thread and wait for it.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    // This call is harmless: the stopper has already joined the threads.
    service.Stop();
    out << "panelix-line: stopped\n";
    return 0;
}

// No overlap is asked of the load because no poll follows it, and each station is verified from an
// empty state before the alarms are read.
int CheckLineAlarms(const std::string& url, const LineSettings& settings, std::ostream& out,
                    std::ostream& err) {
    std::unique_ptr<LineDatabase> database;
    LineLoad load;
    StoreStatus status = ConnectLineDatabase(url, database);
    if (status.ok) {
        status = database->Load(settings.lookbackHours * 3600.0,
                                std::max({settings.ngWindow, settings.repeatTests, 20}), 0.0, load);
    }
    std::unique_ptr<PostgresRecordStore> store;
    if (status.ok) {
        status = PostgresRecordStore::Connect(url, store);
    }
    if (!status.ok) {
        err << "error: " << status.message << "\n";
        return 2;
    }
    LineModel model(settings);
    model.Start(load);
    for (const auto& [station, since] : model.TakeUnverified()) {
        StationVerification state;
        if (status = VerifyStationRecords(*store, station, since, state); !status.ok) {
            err << "error: " << status.message << "\n";
            return 2;
        }
        model.SetVerification(station, state);
    }
    const std::vector<LineAlarm> alarms = model.Alarms();
    for (const LineAlarm& alarm : alarms) {
        out << alarm.station << " " << alarm.kind << ": " << alarm.text << "\n";
    }
    out << alarms.size() << " alarms over " << model.Stations().size() << " stations\n";
    // Exit code 1 when any alarm is raised.
    return alarms.empty() ? 0 : 1;
}
