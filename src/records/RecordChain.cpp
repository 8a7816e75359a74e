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
        case ChainFinding::Kind::Restarted:
            return "chain starts again at";
        case ChainFinding::Kind::Unreadable:
            return "unreadable";
        case ChainFinding::Kind::Altered:
            break;
    }
    return "altered";
}

namespace {

using Link = ChainVerifier::Link;

void VerifyStation(const std::string& station, std::vector<Link> links, bool periodOnly,
                   ChainReport& report) {
    std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
        return std::tie(a.timeUtc, a.recordId) < std::tie(b.timeUtc, b.recordId);
    });
    std::set<std::string> digests;
    std::map<std::string, std::vector<const Link*>> children;  // by prev
    std::string firstChained;
    for (const Link& link : links) {
        if (!link.digest.empty()) {
            digests.insert(link.digest);
            children[link.prev].push_back(&link);
            if (firstChained.empty()) {
                firstChained = link.timeUtc;
            }
        }
    }
    std::set<const Link*> inserted;
    std::set<const Link*> restarted;
    for (const auto& [prev, siblings] : children) {
        if (siblings.size() < 2) {
            continue;
        }
        // The station's own is the one its chain goes on from, intact (a copy of it carries
        // the same digest but not the same fields); without one, the earliest.
        const auto continued = [&](const Link* r) { return children.contains(r->digest); };
        auto own = std::find_if(siblings.begin(), siblings.end(),
                                [&](const Link* r) { return continued(r) && r->intact; });
        if (own == siblings.end()) {
            own = std::find_if(siblings.begin(), siblings.end(), continued);
        }
        const Link* kept = own != siblings.end() ? *own : siblings.front();
        for (const Link* sibling : siblings) {
            // A chain that starts again and goes on is named as such: a store set aside looks
            // so, and so does a chain forged whole.
            if (sibling != kept) {
                (prev.empty() && continued(sibling) ? restarted : inserted).insert(sibling);
            }
        }
    }
    const auto find = [&](ChainFinding::Kind kind, const Link& link) {
        report.findings.push_back({kind, station, link.recordId});
    };
    bool first = true;
    for (const Link& link : links) {
        if (link.digest.empty()) {
            if (!firstChained.empty() && link.timeUtc >= firstChained) {
                find(ChainFinding::Kind::Inserted, link);
            } else {
                ++report.unchained;
            }
            continue;
        }
        ++report.chained;
        if (!link.intact) {
            find(ChainFinding::Kind::Altered, link);
        }
        if (inserted.contains(&link)) {
            find(ChainFinding::Kind::Inserted, link);
        } else if (restarted.contains(&link)) {
            find(ChainFinding::Kind::Restarted, link);
        } else if (!link.prev.empty() && !digests.contains(link.prev) && !(periodOnly && first)) {
            find(ChainFinding::Kind::Gap, link);
        }
        first = false;
    }
}

}  // namespace

void ChainVerifier::Add(const TestRecord& record) {
    stations_[record.station].push_back(
        {record.recordId, record.timeUtc, record.prevSha256, record.recordSha256,
         !record.recordSha256.empty() && RecordDigest(record) == record.recordSha256});
}

ChainReport ChainVerifier::Finish() const {
    ChainReport report;
    for (const auto& [station, links] : stations_) {
        ++report.stations;
        VerifyStation(station, links, periodOnly_, report);
    }
    return report;
}

ChainReport VerifyChains(const std::vector<TestRecord>& records) {
    ChainVerifier verifier;
    for (const TestRecord& record : records) {
        verifier.Add(record);
    }
    return verifier.Finish();
}

StoreStatus VerifyStoredChains(RecordStore& store, const RecordFilter& filter,
                               ChainReport& report) {
    report = {};
    ChainVerifier verifier(!filter.since.empty());
    std::vector<ChainFinding> unreadable;
    store.SetUnreadable([&](const std::string& id, const std::string&) {
        unreadable.push_back({ChainFinding::Kind::Unreadable, filter.station, id});
    });
    for (const RecordKind kind : {RecordKind::Test, RecordKind::ShiftStart, RecordKind::Audit}) {
        RecordFilter period;
        period.since = filter.since;
        period.until = filter.until;
        period.station = filter.station;
        period.kind = kind;
        const StoreStatus status = store.QueryEach(period, [&](const TestRecord& record) {
            verifier.Add(record);
            return true;
        });
        if (!status.ok) {
            store.SetUnreadable({});
            return status;
        }
    }
    store.SetUnreadable({});
    report = verifier.Finish();
    report.findings.insert(report.findings.end(), unreadable.begin(), unreadable.end());
    return StoreStatus::Ok();
}

std::string ChainReportLine(const ChainReport& report) {
    return std::string(report.findings.empty() ? "verified" : "NOT verified") + ": " +
           std::to_string(report.chained) + " chained records of " +
           std::to_string(report.stations) + " stations, " +
           std::to_string(report.findings.size()) + " findings, " +
           std::to_string(report.unchained) + " older records without a chain";
}
