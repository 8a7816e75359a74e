#include "records/RecordChain.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "provenance/ApprovalStatement.h"
#include "provenance/Signing.h"
#include "provenance/StationKey.h"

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
        case ChainFinding::Kind::Unsigned:
            return "unsigned";
        case ChainFinding::Kind::UnknownKey:
            return "signed by a key not enrolled for its station";
        case ChainFinding::Kind::BadSignature:
            return "bad signature";
        case ChainFinding::Kind::BadApproval:
            return "bad approval";
        case ChainFinding::Kind::ForeignApproval:
            return "approval of another station";
        case ChainFinding::Kind::OlderApproval:
            return "approval older than one used before";
        case ChainFinding::Kind::SequenceGap:
            return "sequence gap before";
        case ChainFinding::Kind::SequenceRepeat:
            return "sequence number repeated";
        case ChainFinding::Kind::SequenceOrder:
            return "out of sequence";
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
        case ChainFinding::Kind::Unsigned:
            return "未签名";
        case ChainFinding::Kind::UnknownKey:
            return "未登记的工位密钥";
        case ChainFinding::Kind::BadSignature:
            return "签名无效";
        case ChainFinding::Kind::BadApproval:
            return "批准无效";
        case ChainFinding::Kind::ForeignApproval:
            return "其他工位的批准";
        case ChainFinding::Kind::OlderApproval:
            return "旧的批准";
        case ChainFinding::Kind::SequenceGap:
            return "之前序号缺失";
        case ChainFinding::Kind::SequenceRepeat:
            return "序号重复";
        case ChainFinding::Kind::SequenceOrder:
            return "序号颠倒";
        case ChainFinding::Kind::Altered:
            break;
    }
    return "篡改";
}

namespace {

using Link = ChainVerifier::Link;

void VerifyStation(const std::string& station, std::vector<Link> links, bool periodOnly,
                   ChainReport& report) {
    // Records of one millisecond in the order the station numbered them.
    std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
        return std::tie(a.timeUtc, a.seq, a.recordId) < std::tie(b.timeUtc, b.seq, b.recordId);
    });
    std::set<std::string> digests;
    std::map<std::string, std::vector<const Link*>> children;  // by prev
    std::string firstChained;
    std::string firstSigned;
    for (const Link& link : links) {
        if (link.seq > 0 && firstSigned.empty()) {
            firstSigned = link.timeUtc;
        }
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
    // The station's numbers go on across a new key: the highest seen and every one given.
    int64_t lastSeq = 0;
    // The newest approval each of the station's keys judged by (a new station computer counts
    // its approvals from 1 again).
    std::map<std::string, int64_t> newestApproval;
    std::set<int64_t> seqs;
    for (const Link& link : links) {
        if (link.seq > 0) {
            const bool fresh = lastSeq == 0;
            if (link.seed) {
                lastSeq = link.seq;
            } else if (!seqs.insert(link.seq).second) {
                find(ChainFinding::Kind::SequenceRepeat, link);
            } else if (link.seq < lastSeq) {
                find(ChainFinding::Kind::SequenceOrder, link);
            } else if (link.seq > lastSeq + 1 && !(fresh && periodOnly)) {
                find(ChainFinding::Kind::SequenceGap, link);
            }
            lastSeq = std::max(lastSeq, link.seq);
        }
        if (link.seed) {
            first = false;
            continue;
        }
        ++records;
        switch (link.signedBy) {
            case ChainVerifier::Signed::NotChecked:
                break;
            case ChainVerifier::Signed::No:
                if (!firstSigned.empty() && link.timeUtc >= firstSigned) {
                    find(ChainFinding::Kind::Unsigned, link);
                } else {
                    ++report.unsignedOlder;
                }
                break;
            case ChainVerifier::Signed::Good:
                // A signature over a digest the record no longer gives vouches for nothing.
                report.signedRecords += link.intact ? 1 : 0;
                break;
            case ChainVerifier::Signed::UnknownKey:
                find(ChainFinding::Kind::UnknownKey, link);
                break;
            case ChainVerifier::Signed::Bad:
                find(ChainFinding::Kind::BadSignature, link);
                break;
        }
        if (link.approved == ChainVerifier::Approved::Bad) {
            find(ChainFinding::Kind::BadApproval, link);
        } else if (link.approved == ChainVerifier::Approved::Foreign) {
            find(ChainFinding::Kind::ForeignApproval, link);
        } else if (link.approved == ChainVerifier::Approved::Good) {
            // A station never goes back to an approval older than one it judged by.
            int64_t& newest = newestApproval[link.signer];
            if (link.approvalNumber < newest) {
                find(ChainFinding::Kind::OlderApproval, link);
            }
            newest = std::max(newest, link.approvalNumber);
        }
        if (link.digest.empty()) {
            if (!firstChained.empty() && link.timeUtc >= firstChained) {
                find(ChainFinding::Kind::Inserted, link);
            } else {
                ++report.unchained;
                // A station still without a chain: its newest old record is where a next
                // verify goes on from.
                head = {station, link.timeUtc, link.recordId, {}, 0, {}, 0, {}};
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
            head = {station, link.timeUtc, link.recordId, link.digest,
                    0,       {},           link.seq,      link.signer};
        }
        first = false;
    }
    if (!head.recordId.empty()) {
        head.records = records;
        report.heads[station] = head;
    }
}

}  // namespace

ChainVerifier::Signed ChainVerifier::CheckSignature(const TestRecord& record) const {
    if (record.stationSeq <= 0 || record.signature.empty()) {
        return Signed::No;
    }
    std::string_view fingerprint = record.signer;
    const bool training = fingerprint.starts_with(kTrainingSignerPrefix);
    if (training) {
        fingerprint.remove_prefix(kTrainingSignerPrefix.size());
    }
    const EnrolledKey* key = keys_->StationKeyOf(fingerprint);
    if (key == nullptr || key->owner != record.station || key->training != training ||
        !key->ValidAt(record.timeUtc)) {
        return Signed::UnknownKey;
    }
    return SignatureValid(key->publicKey, record.recordSha256, record.signature) ? Signed::Good
                                                                                 : Signed::Bad;
}

ChainVerifier::Approved ChainVerifier::CheckApproval(const TestRecord& record, int64_t& number) {
    if (record.kind != RecordKind::Test) {
        return Approved::None;
    }
    if (record.approval.empty()) {
        // A production test under an engineer's name was judged by an approval: it must
        // carry it.
        return record.engineer.empty() || record.boardSource == "sim" ? Approved::None
                                                                      : Approved::Bad;
    }
    const std::optional<ApprovalStatement> statement = ParseApprovalStatement(record.approval);
    if (!statement || statement->engineer != record.engineer) {
        return Approved::Bad;
    }
    std::string_view fingerprint = record.signer;
    if (fingerprint.starts_with(kTrainingSignerPrefix)) {
        fingerprint.remove_prefix(kTrainingSignerPrefix.size());
    }
    if (statement->station != fingerprint) {
        return Approved::Foreign;
    }
    number = statement->number;
    const auto [checked, fresh] =
        approvalsChecked_.try_emplace(record.approval + record.approvalSignature, false);
    if (fresh) {
        const std::string time = ApprovalTimeAsUtc(statement->time);
        for (const EnrolledKey& key : keys_->engineers) {
            if (key.owner == statement->engineer && key.ValidAt(time) &&
                SignatureValid(key.publicKey, record.approval, record.approvalSignature)) {
                checked->second = true;
                break;
            }
        }
    }
    return checked->second ? Approved::Good : Approved::Bad;
}

void ChainVerifier::Add(const TestRecord& record) {
    Link link{record.recordId,
              record.timeUtc,
              record.prevSha256,
              record.recordSha256,
              !record.recordSha256.empty() && RecordDigest(record) == record.recordSha256,
              false,
              record.stationSeq,
              record.signer};
    if (keys_ != nullptr) {
        link.signedBy = CheckSignature(record);
        // An unsigned record is named as such, or is older than approvals bound to stations.
        if (link.signedBy != Signed::No) {
            link.approved = CheckApproval(record, link.approvalNumber);
        }
    }
    stations_[record.station].push_back(std::move(link));
}

void ChainVerifier::Seed(const ChainCheckpoint& checkpoint) {
    stations_[checkpoint.station].push_back({checkpoint.recordId,
                                             checkpoint.timeUtc,
                                             {},
                                             checkpoint.recordSha256,
                                             true,
                                             true,
                                             checkpoint.stationSeq,
                                             checkpoint.signer});
}

ChainReport ChainVerifier::Finish() const {
    ChainReport report;
    report.keysChecked = keys_ != nullptr;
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

// The head of checkpoint, read again: there, and still the record verified; its number and
// signer read into checkpoint.
StoreStatus HeadHolds(RecordStore& store, ChainCheckpoint& checkpoint, bool& holds) {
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
            checkpoint.stationSeq = record.stationSeq;
            checkpoint.signer = record.signer;
            return false;
        }
        return true;
    });
}

}  // namespace

StoreStatus VerifyStoredChains(RecordStore& store, const RecordFilter& filter, ChainReport& report,
                               bool fromCheckpoints, const KeyRing* keys) {
    report = {};
    KeyRing enrolled;
    if (keys == nullptr) {
        if (StoreStatus status = store.Keys(enrolled); !status.ok) {
            return status;
        }
        keys = &enrolled;
    }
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
    verifier.SetKeys(keys);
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
            ChainCheckpoint& head = checkpoint->second;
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
                               : std::string()) +
           (report.keysChecked ? ", " + std::to_string(report.signedRecords) +
                                     " signed by their station's enrolled key, " +
                                     std::to_string(report.unsignedOlder) +
                                     " older records without a signature (proving nothing of"
                                     " who made them)"
                               : std::string(", signatures not checked: no keys enrolled"));
}

std::string ChainReportText(const ChainReport& report) {
    const std::string counts =
        "（" + std::to_string(report.chained) + " 条已链接，" + std::to_string(report.unchained) +
        " 条未链接" +
        (report.keysChecked ? "，" + std::to_string(report.signedRecords) + " 条已签名，" +
                                  std::to_string(report.unsignedOlder) + " 条签名前的记录"
                            : std::string("，未校验签名：没有登记的密钥")) +
        "）";
    if (report.findings.empty()) {
        return "记录链校验通过" + counts;
    }
    int64_t gaps = 0;
    int64_t altered = 0;
    int64_t inserted = 0;
    int64_t restarts = 0;
    int64_t unreadable = 0;
    int64_t signatures = 0;
    int64_t approvals = 0;
    int64_t sequence = 0;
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
            case ChainFinding::Kind::Unsigned:
            case ChainFinding::Kind::UnknownKey:
            case ChainFinding::Kind::BadSignature:
                ++signatures;
                break;
            case ChainFinding::Kind::BadApproval:
            case ChainFinding::Kind::ForeignApproval:
            case ChainFinding::Kind::OlderApproval:
                ++approvals;
                break;
            case ChainFinding::Kind::SequenceGap:
            case ChainFinding::Kind::SequenceRepeat:
            case ChainFinding::Kind::SequenceOrder:
                ++sequence;
                break;
        }
    }
    return "记录链校验未通过：缺失 " + std::to_string(gaps) + " 处，篡改 " +
           std::to_string(altered) + " 条，插入 " + std::to_string(inserted) + " 条" +
           (restarts > 0 ? "，重新开始 " + std::to_string(restarts) + " 次" : "") +
           (unreadable > 0 ? "，损坏 " + std::to_string(unreadable) + " 条" : "") +
           (signatures > 0 ? "，签名不符 " + std::to_string(signatures) + " 条" : "") +
           (approvals > 0 ? "，批准不符 " + std::to_string(approvals) + " 条" : "") +
           (sequence > 0 ? "，序号不符 " + std::to_string(sequence) + " 处" : "") + counts;
}
