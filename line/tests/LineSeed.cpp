// panelix-line-seed: puts a line of stations' records on a server, chained as the stations
// chain them, for the browser tests and the scale figures.
//
//   panelix-line-seed URL init                  the tables, as the database's owner
//   panelix-line-seed URL seed STATIONS TESTS   TESTS records each over the last hour
//   panelix-line-seed URL add STATION VERDICT [X,Y | PIN]
//   panelix-line-seed URL burst STATION COUNT   COUNT passes in one transaction
//   panelix-line-seed URL feed STATIONS SECONDS one record a second per station
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/PostgresRecordStore.h"

namespace {

// n counts from 0: 0 names "ST01", 9 names "ST10".
std::string StationName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "ST%02d", n + 1);
    return name;
}

// Now less the given seconds, cut to whole milliseconds and written as UTC ISO text with three
// decimals, so records a millisecond apart keep distinct times.
std::string TimeAgo(double seconds) {
    const auto when = std::chrono::system_clock::now() -
                      std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const time_t whole = static_cast<time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis % 1000));
    return text;
}

// The digest each station's next record follows.
class Chains {
public:
    // Holds the store by reference, so the store must outlive it; ends_ maps each station to the
    // digest its next record continues.
    explicit Chains(PostgresRecordStore& store) : store_(store) {}

    bool Append(TestRecord record) { return AppendAll({std::move(record)}); }

    // All of records in one transaction, so the server stamps them with one time.
    bool AppendAll(std::vector<TestRecord> records) {
        // Works on a copy, so a failed query or store append leaves ends_ as it was; the copy
        // replaces ends_ only after the store takes every record.
        std::map<std::string, std::string> ends = ends_;
        for (TestRecord& record : records) {
            auto [found, added] = ends.try_emplace(record.station);
            // A station met for the first time asks the server for its newest digest; later
            // records of the same batch continue from the one before them.
            if (added && !NewestDigest(record.station, found->second)) {
                return false;
            }
            // The digest is taken after normalizing and linking, then becomes the next record's
            // link.
            NormalizeRecord(record);
            record.prevSha256 = found->second;
            record.recordSha256 = RecordDigest(record);
            found->second = record.recordSha256;
        }
        if (const StoreStatus status = store_.AppendAll(records); !status.ok) {
            std::cerr << "error: " << status.message << "\n";
            return false;
        }
        ends_ = std::move(ends);
        return true;
    }

private:
    // A chain may end on any of three kinds, so the newest of each is read and the latest timeUtc
    // wins; fixed-width ISO times compare as text in time order, and a tie keeps the kind read
    // first. With no record of any kind, digest is left untouched.
    bool NewestDigest(const std::string& station, std::string& digest) {
        std::string newest;
        for (const RecordKind kind :
             {RecordKind::Test, RecordKind::ShiftStart, RecordKind::Audit}) {
            RecordFilter filter;
            filter.station = station;
            filter.kind = kind;
            filter.newest = 1;
            std::vector<TestRecord> records;
            if (const StoreStatus status = store_.Query(filter, records); !status.ok) {
                std::cerr << "error: " << status.message << "\n";
                return false;
            }
            if (!records.empty() && records[0].timeUtc > newest) {
                newest = records[0].timeUtc;
                digest = records[0].recordSha256;
            }
        }
        return true;
    }

    PostgresRecordStore& store_;
    std::map<std::string, std::string> ends_;
};

TestRecord Test(const std::string& station, const std::string& verdict, const std::string& part,
                const std::string& timeUtc) {
    TestRecord record;
    record.station = station;
    record.recordId = NewRecordId(station);
    record.timeUtc = timeUtc;
    record.configName = "panel-a.ini";
    record.attempts = 1;
    record.cycleSeconds = 2.5;
    record.boardSource = "usb";
    // Values inside examples/panel-32x52.txt's limits, spread a little from panel to panel.
    const int spread = static_cast<int>(std::hash<std::string>()(record.recordId) % 2000);
    // Each node is 27000 plus a pattern in 0..2999 shifted by a hash of the record id, so panels
    // differ: x 1, y 2 with spread 0 gives 27000 + 59 = 27059.
    for (int x = 0; x < kMatrixXChannels; ++x) {
        for (int y = 0; y < kMatrixYChannels; ++y) {
            record.nodes[x][y] = static_cast<uint16_t>(27000 + (x * 37 + y * 11 + spread) % 3000);
        }
    }
    // A verdict text ParseVerdict does not take becomes a pass.
    record.verdict = ParseVerdict(verdict).value_or(Verdict::Pass);
    if (record.verdict == Verdict::NotMeasured) {
        record.reasonCode = "not measured";
        record.reason = "板卡无应答";
    } else if (record.verdict == Verdict::Ng && part == "PIN") {
        record.reasonCode = "通道对GND短路，位置在X03";
        record.reason = record.reasonCode;
        record.pinFaultX = 4;
    } else if (record.verdict == Verdict::Ng) {
        // Without a part, or where sscanf reads no numbers, the node is 5,10.
        int x = 5;
        int y = 10;
        if (!part.empty()) {
            std::sscanf(part.c_str(), "%d,%d", &x, &y);
        }
        // Node 31,50 gets 39500 and the key flag with the pair 17000 and 39000; any other node
        // gets 17500 with 18000 and 38000.
        const bool key = x == 31 && y == 50;
        record.nodes[x][y] = key ? 39500 : 17500;
        record.failures.push_back(
            {x, y, record.nodes[x][y], key ? 17000 : 18000, key ? 39000 : 38000, key});
        record.reasonCode = "node out of limits";
        record.reason = "节点超限";
    }
    return record;
}

// The whole text must be a non-negative int: "12a", "" and "-3" are refused.
bool Number(const std::string& text, int& value) {
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    int a = 0;
    int b = 0;
    // a and b are shared: stations and tests for seed, stations and seconds for feed, and b alone
    // as the count for burst; add reads no number and takes an optional part.
    const bool seed =
        args.size() == 4 && args[1] == "seed" && Number(args[2], a) && Number(args[3], b);
    const bool feed =
        args.size() == 4 && args[1] == "feed" && Number(args[2], a) && Number(args[3], b);
    const bool add = (args.size() == 4 || args.size() == 5) && args[1] == "add";
    const bool burst = args.size() == 4 && args[1] == "burst" && Number(args[3], b);
    // init makes the tables and returns before the connection opened below.
    if (args.size() == 2 && args[1] == "init") {
        const StoreStatus status = PostgresRecordStore::InitServer(args[0]);
        if (!status.ok) {
            std::cerr << "error: " << status.message << "\n";
        }
        return status.ok ? 0 : 1;
    }
    if (!seed && !feed && !add && !burst) {
        std::cerr << "usage: panelix-line-seed URL init | seed STATIONS TESTS | add STATION "
                     "VERDICT [X,Y|PIN] | burst STATION COUNT | feed STATIONS SECONDS\n";
        return 2;
    }
    std::unique_ptr<PostgresRecordStore> store;
    if (const StoreStatus status = PostgresRecordStore::Connect(args[0], store); !status.ok) {
        std::cerr << "error: " << status.message << "\n";
        return 2;
    }
    Chains chains(*store);
    if (add) {
        // The record is timed now and chained onto the station's newest.
        return chains.Append(Test(args[2], args[3], args.size() == 5 ? args[4] : "", TimeAgo(0)))
                   ? 0
                   : 1;
    }
    if (burst) {
        std::vector<TestRecord> records;
        for (int n = 0; n < b; ++n) {
            // Record n is (b - n) ms old, so the batch runs oldest first, the last 1 ms back, and
            // goes to the store in one AppendAll.
            records.push_back(Test(args[2], "PASS", "", TimeAgo(0.001 * (b - n))));
        }
        return chains.AppendAll(std::move(records)) ? 0 : 1;
    }
    if (seed) {
        // Every station passes most panels; each tenth fails a node that moves along the
        // panel, each 23rd a pin, each 41st is not measured; the third station fails more.
        for (int s = 0; s < a; ++s) {
            for (int n = 0; n < b; ++n) {
                std::string verdict = "PASS";
                std::string part;
                // The earlier check wins: n = 40 is not measured, and n = 229, both a 23rd and a
                // tenth, becomes a pin.
                if (n % 41 == 40) {
                    verdict = "NOT_MEASURED";
                } else if (n % 23 == 22) {
                    verdict = "NG";
                    part = "PIN";
                } else if (n % 10 == 9 || (s == 2 && n % 4 == 1)) {
                    verdict = "NG";
                    // x = n % 32 and y = (n * 7 + s) % 52: at n = 9, s = 0 the node is 9,11.
                    part = std::to_string(n % 32) + "," + std::to_string((n * 7 + s) % 52);
                }
                // The b tests spread over the last hour: with b = 99, n = 0 is 3564 s back and n =
                // 98 is 36 s back; s * 0.01 keeps stations 10 ms apart.
                const double ago = 3600.0 * (b - n) / (b + 1) + s * 0.01;
                if (!chains.Append(Test(StationName(s), verdict, part, TimeAgo(ago)))) {
                    return 1;
                }
            }
        }
        return 0;
    }
    // feed: each second one record per station, NG when (second + s) % 20 == 19, so one in twenty
    // at a different second for each station.
    const auto start = std::chrono::steady_clock::now();
    for (int second = 0; second < b; ++second) {
        for (int s = 0; s < a; ++s) {
            const bool ng = (second + s) % 20 == 19;
            if (!chains.Append(Test(StationName(s), ng ? "NG" : "PASS", "", TimeAgo(0)))) {
                return 1;
            }
        }
        // Sleeping until a point measured from start keeps one round a second however long the
        // appends took.
        std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
    }
    return 0;
}
