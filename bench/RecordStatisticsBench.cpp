// panelix-records-bench: how long the statistics of a report take over a large store.
//
// Fills a SQLite store with generated records (100 000 unless a count is given), one record per
// transaction as a station writes them, in a folder given (and kept there) or in /dev/shm,
// then times RecordStore::Statistics over the whole store and over one configuration in a few
// hours.
//   panelix-records-bench [COUNT] [FOLDER]
#include <filesystem>
#include <iostream>
#include <string>

#include "GeneratedStore.h"

int main(int argc, char** argv) {
    const std::optional<int> count =
        RecordCount(argc, argv, "panelix-records-bench [COUNT] [FOLDER]");
    if (!count) {
        return 2;
    }
    GeneratedStore generatedStore(
        *count, argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path());
    std::unique_ptr<SqliteRecordStore> store;
    if (!generatedStore.filled() ||
        !SqliteRecordStore::Open(generatedStore.path().string(), store).ok) {
        return 1;
    }

    RecordFilter period;
    period.since = "2026-12-01T02";
    period.until = "2026-12-01T05";
    period.configName = "panel-a.ini";
    int status = 0;
    for (const auto& [name, filter] : {std::pair{"whole store", RecordFilter{}},
                                       std::pair{"one configuration, 3 hours", period}}) {
        RecordStatistics statistics;
        const BenchClock::time_point start = BenchClock::now();
        const StoreStatus done = store->Statistics(filter, statistics);
        const double seconds = SecondsSince(start);
        if (!done.ok) {
            std::cerr << "error: " << done.message << "\n";
            status = 1;
            continue;
        }
        std::cout << "statistics of " << name << ": " << statistics.total << " tests, "
                  << statistics.failureMap.nodes.size() << " failing nodes, "
                  << statistics.hourly.size() << " hours in " << seconds << " s\n";
    }
    return status;
}
