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
        case ChainFinding::Kind::HeadChanged:
            return "verified head changed";
        case ChainFinding::Kind::Altered:
            break;
    }
    return "altered";
}

std::string_view ChainFindingText(ChainFinding::Kind kind) {
    switch (kind) {
        case ChainFinding::Kind::Gap:
            return "之前缺失";
        case ChainFinding::Kind::Inserted:
            return "插入";
        case ChainFinding::Kind::Restarted:
            return "链重新开始";
        case ChainFinding::Kind::Unreadable:
            return "损坏";
        case ChainFinding::Kind::HeadChanged:
            return "已校验的链头被改";
        case ChainFinding::Kind::Altered:
            break;
    }
    return "篡改";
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
    int64_t records = 0;
    ChainCheckpoint head;
    for (const Link& link : links) {
        if (link.seed) {
            first = false;
            continue;
        }
        ++records;
        if (link.digest.empty()) {
            if (!firstChained.empty() && link.timeUtc >= firstChained) {
                find(ChainFinding::Kind::Inserted, link);
            } else {
                ++report.unchained;
                // A station still without a chain: its newest old record is where a next
                // verify goes on from.
                head = {station, link.timeUtc, link.recordId, {}, 0, {}};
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
        if (link.intact) {
            head = {station, link.timeUtc, link.recordId, link.digest, 0, {}};
        }
        first = false;
    }
    if (!head.recordId.empty()) {
        head.records = records;
        report.heads[station] = head;
    }
}

}  // namespace

void ChainVerifier::Add(const TestRecord& record) {
    stations_[record.station].push_back(
        {record.recordId, record.timeUtc, record.prevSha256, record.recordSha256,
         !record.recordSha256.empty() && RecordDigest(record) == record.recordSha256});
}

void ChainVerifier::Seed(const ChainCheckpoint& checkpoint) {
    stations_[checkpoint.station].push_back(
        {checkpoint.recordId, checkpoint.timeUtc, {}, checkpoint.recordSha256, true, true});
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

namespace {

// The head of checkpoint, read again: there, and still the record verified.
StoreStatus HeadHolds(RecordStore& store, const ChainCheckpoint& checkpoint, bool& holds) {
    RecordFilter at;
    at.allKinds = true;
    at.station = checkpoint.station;
    at.since = checkpoint.timeUtc;
    at.until = checkpoint.timeUtc + "~";  // the same time, whatever follows
    holds = false;
    return store.QueryEach(at, [&](const TestRecord& record) {
        if (record.recordId == checkpoint.recordId) {
            // A record older than the chain has no digest to hold it to: there is all it can.
            holds = record.recordSha256 == checkpoint.recordSha256 &&
                    (checkpoint.recordSha256.empty() ||
                     RecordDigest(record) == checkpoint.recordSha256);
            return false;
        }
        return true;
    });
}

}  // namespace

StoreStatus VerifyStoredChains(RecordStore& store, const RecordFilter& filter, ChainReport& report,
                               bool fromCheckpoints) {
    report = {};
    std::map<std::string, ChainCheckpoint> checkpoints;
    if (fromCheckpoints) {
        if (StoreStatus status = store.Checkpoints(checkpoints); !status.ok) {
            return status;
        }
    }
    std::vector<std::string> stations;
    if (checkpoints.empty()) {
        stations.push_back(filter.station);  // every station in one walk
    } else if (StoreStatus status = store.Stations(filter, stations); !status.ok) {
        return status;
    }
    ChainVerifier verifier(!filter.since.empty());
    std::vector<ChainFinding> extra;
    store.SetUnreadable([&](const std::string& id, const std::string&) {
        extra.push_back({ChainFinding::Kind::Unreadable, filter.station, id});
    });
    for (const std::string& station : stations) {
        RecordFilter walk;
        walk.since = filter.since;
        walk.until = filter.until;
        walk.station = station;
        walk.allKinds = true;
        const auto checkpoint = checkpoints.find(station);
        // A checkpoint serves a walk that reaches past its head.
        if (checkpoint != checkpoints.end() &&
            (filter.until.empty() || checkpoint->second.timeUtc < filter.until)) {
            const ChainCheckpoint& head = checkpoint->second;
            bool holds = false;
            if (StoreStatus status = HeadHolds(store, head, holds); !status.ok) {
                store.SetUnreadable({});
                return status;
            }
            if (!holds) {
                extra.push_back({ChainFinding::Kind::HeadChanged, station, head.recordId});
            }
            verifier.Seed(head);
            // From the head on, whatever the period: the chain must go on from it.
            walk.since.clear();
            walk.afterTimeUtc = head.timeUtc;
            walk.afterRecordId = head.recordId;
            report.vouched += head.records;
            report.checkpointUtc = std::max(report.checkpointUtc, head.verifiedUtc);
        }
        const StoreStatus status = store.QueryEach(walk, [&](const TestRecord& record) {
            verifier.Add(record);
            return true;
        });
        if (!status.ok) {
            store.SetUnreadable({});
            return status;
        }
    }
    store.SetUnreadable({});
    const int64_t vouched = report.vouched;
    const std::string checkpointUtc = report.checkpointUtc;
    report = verifier.Finish();
    report.vouched = vouched;
    report.checkpointUtc = checkpointUtc;
    for (auto& [station, head] : report.heads) {
        if (const auto checkpoint = checkpoints.find(station); checkpoint != checkpoints.end()) {
            head.records += checkpoint->second.records;
        }
    }
    for (const auto& [station, checkpoint] : checkpoints) {
        // Nothing new since: the checkpoint stays the head.
        report.heads.try_emplace(station, checkpoint);
    }
    report.findings.insert(report.findings.end(), extra.begin(), extra.end());
    return StoreStatus::Ok();
}

StoreStatus SaveCheckpoints(RecordStore& store, const ChainReport& report) {
    if (!report.findings.empty()) {
        return StoreStatus::Error("the chains did not verify: no checkpoint is kept");
    }
    const std::string now = UtcNowIso8601();
    for (const auto& [station, head] : report.heads) {
        ChainCheckpoint checkpoint = head;
        checkpoint.verifiedUtc = now;
        if (StoreStatus status = store.SaveCheckpoint(checkpoint); !status.ok) {
            return status;
        }
    }
    return StoreStatus::Ok();
}

std::string ChainReportLine(const ChainReport& report) {
    return std::string(report.findings.empty() ? "verified" : "NOT verified") + ": " +
           std::to_string(report.chained) + " chained records of " +
           std::to_string(report.stations) + " stations, " +
           std::to_string(report.findings.size()) + " findings, " +
           std::to_string(report.unchained) + " older records without a chain" +
           (report.vouched > 0 ? ", " + std::to_string(report.vouched) +
                                     " more records vouched for by the checkpoints of " +
                                     report.checkpointUtc + " (not read again)"
                               : std::string());
}

std::string ChainReportText(const ChainReport& report) {
    const std::string counts = "（" + std::to_string(report.chained) + " 条已链接，" +
                               std::to_string(report.unchained) + " 条未链接）";
    if (report.findings.empty()) {
        return "记录链校验通过" + counts;
    }
    int64_t gaps = 0;
    int64_t altered = 0;
    int64_t inserted = 0;
    int64_t restarts = 0;
    int64_t unreadable = 0;
    for (const ChainFinding& finding : report.findings) {
        switch (finding.kind) {
            case ChainFinding::Kind::Gap:
                ++gaps;
                break;
            case ChainFinding::Kind::Altered:
            case ChainFinding::Kind::HeadChanged:
                ++altered;
                break;
            case ChainFinding::Kind::Inserted:
                ++inserted;
                break;
            case ChainFinding::Kind::Restarted:
                ++restarts;
                break;
            case ChainFinding::Kind::Unreadable:
                ++unreadable;
                break;
        }
    }
    return "记录链校验未通过：缺失 " + std::to_string(gaps) + " 处，篡改 " +
           std::to_string(altered) + " 条，插入 " + std::to_string(inserted) + " 条" +
           (restarts > 0 ? "，重新开始 " + std::to_string(restarts) + " 次" : "") +
           (unreadable > 0 ? "，损坏 " + std::to_string(unreadable) + " 条" : "") + counts;
}
