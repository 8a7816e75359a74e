// panelix-records-bench: what a large store costs a station and its reports.
//
// Fills a SQLite store with generated records (100 000 unless a count is given), chained per
// station, in a folder given (and kept there; a store already there is used as it is) or in
// /dev/shm, then times: the report's statistics over the whole store and over one
// configuration in a few hours; a station's start on the store (its Recorder, the shift's
// counters and the first test's record); a full verify of the chains, which keeps its
// checkpoints; the summary and the report as panelix-cli makes them (chains from the
// checkpoints); a test's record, over 1000 tests; and a verify of what is new since.
//   panelix-records-bench [COUNT] [FOLDER]
#include <filesystem>
#include <iostream>
#include <string>

#include "GeneratedStore.h"
#include "bench/ProcessCpu.h"
#include "provenance/StationKey.h"
#include "records/RecordChain.h"
#include "records/Recorder.h"

namespace {

void Say(const std::string& what, BenchClock::time_point start) {
    std::cout << what << ": " << SecondsSince(start) << " s (peak " << PeakMemoryMegabytes()
              << " MB so far)\n";
}

TestRecord StationTest(int n) {
    TestRecord record;
    record.station = "S1";
    record.recordId = NewRecordId("S1");
    record.timeUtc = UtcNowIso8601();
    record.serial = "BENCH" + std::to_string(n);
    record.verdict = Verdict::Pass;
    record.cycleSeconds = 1.2;
    return record;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<int> count =
        RecordCount(argc, argv, "panelix-records-bench [COUNT] [FOLDER]");
    if (!count) {
        return 2;
    }
    const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : "";
    const bool existing =
        !folder.empty() && std::filesystem::exists(folder / "panelix-records-bench.db");
    std::optional<GeneratedStore> generatedStore;
    std::filesystem::path path = folder / "panelix-records-bench.db";
    if (!existing) {
        generatedStore.emplace(*count, folder, 1000);
        if (!generatedStore->filled()) {
            return 1;
        }
        path = generatedStore->path();
    } else {
        std::cout << "using the store already at " << path.string() << "\n";
    }
    std::unique_ptr<SqliteRecordStore> store;
    if (const StoreStatus opened = SqliteRecordStore::Open(path.string(), store); !opened.ok) {
        std::cerr << "error: " << opened.message << "\n";
        return 1;
    }

    RecordFilter period;
    period.since = "2026-12-01T02";
    period.until = "2026-12-01T05";
    period.configName = "panel-a.ini";
    int status = 0;
    const auto check = [&](const StoreStatus& done) {
        if (!done.ok) {
            std::cerr << "error: " << done.message << "\n";
            status = 1;
        }
        return done.ok;
    };
    for (const auto& [name, filter] : {std::pair{"whole store", RecordFilter{}},
                                       std::pair{"one configuration, 3 hours", period}}) {
        RecordStatistics statistics;
        const BenchClock::time_point start = BenchClock::now();
        if (check(store->Statistics(filter, statistics))) {
            std::cout << "statistics of " << name << ": " << statistics.total << " tests, "
                      << statistics.failureMap.nodes.size() << " failing nodes, "
                      << statistics.hourly.size() << " hours in " << SecondsSince(start) << " s\n";
        }
    }

    RecorderOptions options;
    options.databasePath = path.string();
    options.spoolFolder = (path.parent_path() / "panelix-records-bench-spool").string();
    options.station = "S1";
    // A key of the bench's own: the station S1 of the store gets a new one, as after a
    // replaced station computer.
    const StationKeyResult key =
        LoadOrCreateStationKey(path.parent_path() / "panelix-records-bench-station.key", false);
    if (!key.key) {
        std::cerr << "error: " << key.problem << "\n";
        return 1;
    }
    options.key = std::make_shared<const StationKey>(*key.key);
    {
        BenchClock::time_point start = BenchClock::now();
        Recorder station(options, [](const std::string& line) { std::cout << line << "\n"; });
        Say("station start: the Recorder", start);
        ShiftCounters counters;
        check(station.CurrentShiftCounters(counters));
        Say("station start: the Recorder and the shift's counters", start);
        start = BenchClock::now();
        if (station.Keep(StationTest(0)) != RecordWriter::Kept::Stored) {
            std::cerr << "error: the first test's record was not stored\n";
            status = 1;
        }
        Say("the first test's record", start);
    }

    ChainReport chains;
    BenchClock::time_point start = BenchClock::now();
    if (check(VerifyStoredChains(*store, {}, chains, false))) {
        std::cout << ChainReportLine(chains) << "\n";
        check(SaveCheckpoints(*store, chains));
    }
    Say("full verify (checkpoints kept)", start);

    start = BenchClock::now();
    RecordSummary summary;
    check(store->Summarize({}, summary));
    check(VerifyStoredChains(*store, {}, chains, true));
    Say("summary of the whole store, chains from the checkpoints", start);

    start = BenchClock::now();
    RecordStatistics statistics;
    check(store->Statistics({}, statistics));
    check(VerifyStoredChains(*store, {}, chains, true));
    Say("report of the whole store, chains from the checkpoints", start);

    {
        Recorder station(options, [](const std::string& line) { std::cout << line << "\n"; });
        constexpr int kTests = 1000;
        start = BenchClock::now();
        for (int n = 1; n <= kTests; ++n) {
            if (station.Keep(StationTest(n)) != RecordWriter::Kept::Stored) {
                std::cerr << "error: a test's record was not stored\n";
                status = 1;
                break;
            }
        }
        std::cout << "a test's record: " << 1000.0 * SecondsSince(start) / kTests
                  << " ms each over " << kTests << "\n";
    }
    start = BenchClock::now();
    if (check(VerifyStoredChains(*store, {}, chains, true))) {
        std::cout << ChainReportLine(chains) << "\n";
    }
    Say("verify of what is new since the checkpoints", start);
    return status;
}
