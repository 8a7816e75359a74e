#include "records/RecordChain.h"

#include <algorithm>
#include <map>
#include <set>

std::string_view ChainFindingName(ChainFinding::Kind kind) {
    switch (kind) {
        case ChainFinding::Kind::Gap:
            return "gap before";
        case ChainFinding::Kind::Inserted:
            return "inserted";
        case ChainFinding::Kind::Altered:
            break;
    }
    return "altered";
}

namespace {

void VerifyStation(const std::string& station, std::vector<const TestRecord*> records,
                   ChainReport& report) {
    std::sort(records.begin(), records.end(), [](const TestRecord* a, const TestRecord* b) {
        return std::tie(a->timeUtc, a->recordId) < std::tie(b->timeUtc, b->recordId);
    });
    std::set<std::string> digests;
    std::map<std::string, std::vector<const TestRecord*>> children;  // by prevSha256
    std::string firstChained;
    for (const TestRecord* record : records) {
        if (!record->recordSha256.empty()) {
            digests.insert(record->recordSha256);
            children[record->prevSha256].push_back(record);
            if (firstChained.empty()) {
                firstChained = record->timeUtc;
            }
        }
    }
    std::set<const TestRecord*> inserted;
    for (const auto& [prev, siblings] : children) {
        if (siblings.size() < 2) {
            continue;
        }
        // The station's own is the one its chain goes on from, intact (a copy of it carries
        // the same digest but not the same fields); without one, the earliest.
        const auto continued = [&](const TestRecord* r) {
            return children.contains(r->recordSha256);
        };
        auto own = std::find_if(siblings.begin(), siblings.end(), [&](const TestRecord* r) {
            return continued(r) && RecordDigest(*r) == r->recordSha256;
        });
        if (own == siblings.end()) {
            own = std::find_if(siblings.begin(), siblings.end(), continued);
        }
        const TestRecord* kept = own != siblings.end() ? *own : siblings.front();
        for (const TestRecord* sibling : siblings) {
            // A chain may start again (a store set aside): a first record the chain goes on
            // from is the station's.
            if (sibling != kept && (!prev.empty() || !continued(sibling))) {
                inserted.insert(sibling);
            }
        }
    }
    const auto find = [&](ChainFinding::Kind kind, const TestRecord& record) {
        report.findings.push_back({kind, station, record.recordId});
    };
    for (const TestRecord* record : records) {
        if (record->recordSha256.empty()) {
            if (!firstChained.empty() && record->timeUtc >= firstChained) {
                find(ChainFinding::Kind::Inserted, *record);
            } else {
                ++report.unchained;
            }
            continue;
        }
        ++report.chained;
        if (RecordDigest(*record) != record->recordSha256) {
            find(ChainFinding::Kind::Altered, *record);
        }
        if (inserted.contains(record)) {
            find(ChainFinding::Kind::Inserted, *record);
        } else if (!record->prevSha256.empty() && !digests.contains(record->prevSha256)) {
            find(ChainFinding::Kind::Gap, *record);
        }
    }
}

}  // namespace

ChainReport VerifyChains(const std::vector<TestRecord>& records) {
    std::map<std::string, std::vector<const TestRecord*>> byStation;
    for (const TestRecord& record : records) {
        byStation[record.station].push_back(&record);
    }
    ChainReport report;
    for (const auto& [station, stationRecords] : byStation) {
        ++report.stations;
        VerifyStation(station, stationRecords, report);
    }
    return report;
}
