// Records signed and numbered by their station, approvals bound to it, and what a verify with
// the enrolled keys names when any of it is forged.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "provenance/ApprovalStatement.h"
#include "provenance/StationKey.h"
#include "records/RecordChain.h"
#include "records/Recorder.h"
#include "records/SqliteRecordStore.h"
#include "support/TempFolder.h"
#include "unit/records/ExecuteSql.h"
#include "unit/records/RecordLogLines.h"

namespace {

using namespace std::chrono_literals;

// On failure the test is marked failed and a default StationKey is returned, so the caller goes on
// without dereferencing an empty result.
StationKey MakeKey(const std::filesystem::path& file, bool training = false) {
    StationKeyResult made = LoadOrCreateStationKey(file, training);
    EXPECT_TRUE(made.key) << made.problem;
    return made.key ? *made.key : StationKey{};
}

// Each finding becomes its name, a space and the record id, as in "bad signature " followed by an
// id.
std::vector<std::string> Findings(const ChainReport& report) {
    std::vector<std::string> lines;
    for (const ChainFinding& finding : report.findings) {
        lines.push_back(std::string(ChainFindingName(finding.kind)) + " " + finding.recordId);
    }
    return lines;
}

// allKinds asks for every kind in one query, instead of one filter per kind. EXPECT is used here
// because the function returns a value.
std::vector<TestRecord> AllRecords(RecordStore& store) {
    RecordFilter all;
    all.allKinds = true;
    std::vector<TestRecord> records;
    EXPECT_TRUE(store.Query(all, records).ok);
    return records;
}

// A station S1 with its key, an engineer whose approval judges its tests, and its store.
class SignedStation : public ::testing::Test {
protected:
    // Each test gets its own folder, so station.key is created afresh. Putting the key into
    // options_ makes each Recorder built from them sign and number what it stores. engineer_ is
    // the key Verify enrols for alice.
    void SetUp() override {
        options_ = DefaultRecorderOptions(folder_.path().string(), "S1");
        key_ = std::make_shared<const StationKey>(MakeKey(folder_.path() / "station.key"));
        options_.key = key_;
        engineer_ = *NewSigningKeyPair();
    }

    // The approval statement of engineer alice for station (this one's by default) and its
    // signature by signer (the engineer's key by default).
    std::pair<std::string, std::string> Approval(std::string station = {},
                                                 const SigningKeyPair* signer = nullptr,
                                                 int64_t number = 2) const {
        // The statement names the station by its key's fingerprint unless another station is
        // given, then alice, a fixed time and a 64-character field. number defaults to 2, so an
        // approval numbered 1 is older than the one every genuine record carries.
        const std::string statement =
            FormatApprovalStatement({station.empty() ? key_->fingerprint : station, number, "alice",
                                     "2026-12-14 01:00:00", std::string(64, 'a')});
        // Signed by engineer_ unless a signer is given, as the forgery cases do with a stranger's
        // key.
        return {statement, SignWith(signer != nullptr ? *signer : engineer_, statement)};
    }

    // Every record built here is a PASS for alice and carries the same approval, numbered 2, for
    // the station's current key.
    TestRecord Tested(const std::string& serial) const {
        TestRecord record;
        record.recordId = NewRecordId("S1");
        record.station = "S1";
        record.timeUtc = UtcNowIso8601();
        record.serial = serial;
        record.verdict = Verdict::Pass;
        record.engineer = "alice";
        std::tie(record.approval, record.approvalSignature) = Approval();
        return record;
    }

    // Commits count tests through a recorder of this station, returning their ids.
    std::vector<std::string> Commit(Recorder& recorder, int count, int first = 0) {
        // Serials run from P<first> to P<first+count-1>. A failed commit is noted, but its id is
        // still returned.
        std::vector<std::string> ids;
        for (int n = first; n < first + count; ++n) {
            TestRecord record = Tested("P" + std::to_string(n));
            ids.push_back(record.recordId);
            EXPECT_TRUE(recorder.Commit(record));
            std::this_thread::sleep_for(2ms);  // times apart, as tests are
        }
        return ids;
    }

    // The store verified whole with its own keys and alice's enrolled.
    ChainReport Verify() {
        // alice's public key is enrolled on each call, before VerifyStoredChains checks signatures
        // and approvals against the enrolled keys.
        std::unique_ptr<SqliteRecordStore> store;
        EXPECT_TRUE(SqliteRecordStore::Open(options_.databasePath, store).ok);
        EXPECT_TRUE(store
                        ->EnrollKey(true, {"alice", engineer_.publicKey, {}, false, {}, {}},
                                    UtcNowIso8601())
                        .ok);
        ChainReport report;
        EXPECT_TRUE(VerifyStoredChains(*store, {}, report).ok);
        return report;
    }

    // The records of the store.
    std::vector<TestRecord> Stored() {
        // Returns an empty list when the store does not open, so the caller fails on counts rather
        // than crashing.
        std::unique_ptr<SqliteRecordStore> store;
        EXPECT_TRUE(SqliteRecordStore::Open(options_.databasePath, store).ok);
        return store ? AllRecords(*store) : std::vector<TestRecord>{};
    }

    // Replaces the store's records by records, each whole (prevSha256 and recordSha256
    // recomputed along the chain), as a forger with the database would.
    void Rechain(std::vector<TestRecord> records) {
        // Every row is deleted, then each record is appended with prevSha256 set to the previous
        // record's digest (empty for the first) and its own digest recomputed. Signatures are left
        // untouched, so any record whose digest changes keeps a signature over its old digest.
        ExecuteSql(options_.databasePath, "DELETE FROM records");
        std::unique_ptr<SqliteRecordStore> store;
        ASSERT_TRUE(SqliteRecordStore::Open(options_.databasePath, store).ok);
        std::string prev;
        for (TestRecord& record : records) {
            record.prevSha256 = prev;
            record.recordSha256 = RecordDigest(record);
            prev = record.recordSha256;
            ASSERT_TRUE(store->Append(record).ok);
        }
    }

    TempFolder folder_;
    RecordLogLines log_;
    RecorderOptions options_;
    // Shared and const. EnrolmentKeepsOldKeysForWhatTheySigned swaps in a new key, after which
    // Approval and Tested name the new fingerprint.
    std::shared_ptr<const StationKey> key_;
    SigningKeyPair engineer_;
};

// Four commits run across three Recorder lifetimes, with the database deleted before the last. The
// one record left is numbered 4, so the station's numbering survives the lost store.
TEST_F(SignedStation, NumbersAndSignsEveryRecordAcrossRestartsAndALostStore) {
    {
        Recorder recorder(options_, log_.Sink());
        Commit(recorder, 2);
    }
    {
        Recorder recorder(options_, log_.Sink());
        Commit(recorder, 1, 2);
    }
    std::error_code error;
    // The error_code overload reports a failure into error instead of throwing.
    std::filesystem::remove(options_.databasePath, error);
    {
        // The store is gone with its numbers: the next goes on from the highest given, so
        // the line sees a gap, never a number given twice.
        Recorder recorder(options_, log_.Sink());
        Commit(recorder, 1, 3);
    }
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open(options_.databasePath, store).ok);
    const std::vector<TestRecord> records = AllRecords(*store);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stationSeq, 4);
    EXPECT_EQ(records[0].signer, key_->fingerprint);
    // The signature is checked over recordSha256 with the public half of the station key.
    EXPECT_TRUE(
        SignatureValid(key_->pair.publicKey, records[0].recordSha256, records[0].signature));
}

TEST_F(SignedStation, GenuineRecordsVerify) {
    Recorder recorder(options_, log_.Sink());
    // Three tests, a shift start and then eight tests at one instant give the 12 signed records
    // expected below.
    Commit(recorder, 3);
    recorder.StartNewShift("op");
    // Records of one millisecond (a verdict and its audit line) keep their order.
    const std::string now = UtcNowIso8601();
    for (int n = 0; n < 8; ++n) {
        TestRecord record = Tested("Q" + std::to_string(n));
        record.timeUtc = now;
        ASSERT_TRUE(recorder.Commit(record));
    }
    ASSERT_TRUE(recorder.WaitStored(5s));
    const ChainReport report = Verify();
    EXPECT_TRUE(report.findings.empty()) << ::testing::PrintToString(Findings(report));
    EXPECT_TRUE(report.keysChecked);
    EXPECT_EQ(report.signedRecords, 12);
    EXPECT_NE(ChainReportLine(report).find("12 signed by their station's enrolled key"),
              std::string::npos);
}

// Each forgery a holder of the database (or of the station's credential) can make is named by
// the verify, however the chain was recomputed after it.
TEST_F(SignedStation, NamesEveryForgery) {
    // The stranger's key is never enrolled, either for alice or for S1.
    const SigningKeyPair stranger = *NewSigningKeyPair();
    struct Case {
        const char* what;
        std::function<void(std::vector<TestRecord>&)> change;
        std::vector<std::string> expected;  // finding names, at record index
    };
    // Recomputes the digest with the record's current prevSha256 and signs it. Rechain recomputes
    // the digest again, so the signature holds only while prevSha256 stays the same in the
    // rewritten chain.
    const auto resign = [&](TestRecord& record, const SigningKeyPair& by) {
        record.recordSha256 = RecordDigest(record);
        record.signature = SignWith(by, record.recordSha256);
    };
    // Worked through for the first case: r[1]'s new verdict changes its digest, so its old
    // signature fails. r[2]'s prevSha256 and digest then change as well, so its signature fails
    // too, while r[0] is untouched.
    const std::vector<Case> cases = {
        {"a verdict altered and the chain recomputed",
         [](std::vector<TestRecord>& r) { r[1].verdict = Verdict::Ng; },
         {"bad signature 1", "bad signature 2"}},
        {"a record added and signed by a key not enrolled",
         [&](std::vector<TestRecord>& r) {
             // Copies the last genuine record, takes the next station number and links to it, but
             // is signed and attributed by the stranger. Its copied approval still names this
             // station's fingerprint, not the signer's, which gives the second finding.
             TestRecord forged = r.back();
             forged.recordId = NewRecordId("S1");
             forged.timeUtc = UtcNowIso8601();
             forged.stationSeq = r.back().stationSeq + 1;
             forged.signer = KeyFingerprint(stranger.publicKey);
             forged.prevSha256 = r.back().recordSha256;
             resign(forged, stranger);
             r.push_back(forged);
         },
         {"signed by a key not enrolled for its station 3", "approval of another station 3"}},
        {"a record added without a signature",
         [&](std::vector<TestRecord>& r) {
             // Signer and signature are cleared and the station number set to 0. Rechain links the
             // record properly, so unsigned is the only finding.
             TestRecord forged = r.back();
             forged.recordId = NewRecordId("S1");
             forged.timeUtc = UtcNowIso8601();
             forged.stationSeq = 0;
             forged.signer.clear();
             forged.signature.clear();
             r.push_back(forged);
         },
         {"unsigned 3"}},
        {"an approval made for another station",
         [&](std::vector<TestRecord>& r) {
             // Uses a 32-character station that is not this key's fingerprint. The new approval
             // also changes r[2]'s digest, breaking its station signature. It is the last record,
             // so nothing after it changes.
             std::tie(r[2].approval, r[2].approvalSignature) = Approval(std::string(32, 'b'));
         },
         {"approval of another station 2", "bad signature 2"}},
        {"an approval not signed by the engineer",
         [&](std::vector<TestRecord>& r) {
             // The approval fails alice's key. Its change to r[0]'s digest reaches r[1] and r[2]
             // through prevSha256, which gives three bad signatures.
             std::tie(r[0].approval, r[0].approvalSignature) = Approval({}, &stranger);
         },
         {"bad approval 0", "bad signature 0", "bad signature 1", "bad signature 2"}},
        {"an older approval put back, signed by the station",
         [&](std::vector<TestRecord>& r) {
             // Approval number 1 follows records that used 2. Re-signing with the station's own
             // key leaves only the approval's age to be named.
             std::tie(r[2].approval, r[2].approvalSignature) = Approval({}, nullptr, 1);
             resign(r[2], key_->pair);
         },
         {"approval older than one used before 2"}},
        {"a test under an engineer's name without its approval",
         [&](std::vector<TestRecord>& r) {
             // With the approval removed, the engineer named on the record has nothing behind it,
             // and the change to r[2]'s digest breaks its signature.
             r[2].approval.clear();
             r[2].approvalSignature.clear();
         },
         {"bad approval 2", "bad signature 2"}},
    };
    {
        Recorder recorder(options_, log_.Sink());
        Commit(recorder, 3);
    }
    const std::vector<TestRecord> genuine = Stored();
    ASSERT_EQ(genuine.size(), 3u);
    // Each case starts from a fresh copy of the three genuine records. ids is taken after the
    // change, so an appended forgery also has an index.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestRecord> records = genuine;
        c.change(records);
        std::vector<std::string> ids;
        for (const TestRecord& record : records) {
            ids.push_back(record.recordId);
        }
        Rechain(records);
        std::vector<std::string> expected;
        for (const std::string& finding : c.expected) {
            // "bad signature 1" splits at its last space into "bad signature " and the index 1,
            // which becomes ids[1].
            const size_t space = finding.rfind(' ');
            expected.push_back(finding.substr(0, space + 1) +
                               ids.at(std::stoul(finding.substr(space + 1))));
        }
        std::vector<std::string> found = Findings(Verify());
        // Both lists are sorted, so the findings are compared as a collection with duplicates, not
        // in order.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
}

// The newest record deleted before it was sent: the next one shows the gap, in the chain and
// in the station's numbers.
TEST_F(SignedStation, ADeletedNewestRecordIsNamedOnceTheNextArrives) {
    Recorder recorder(options_, log_.Sink());
    const std::vector<std::string> ids = Commit(recorder, 3);
    ASSERT_TRUE(recorder.WaitStored(5s));
    // After the deletion, ids[0] and ids[1] still form an unbroken chain and nothing points at the
    // deleted record, so the first verify finds nothing.
    ExecuteSql(options_.databasePath, "DELETE FROM records WHERE record_id = '" + ids[2] + "'");
    EXPECT_TRUE(Verify().findings.empty()) << "the newest is gone unseen until the next";
    // The next record links to the deleted record's digest and takes the station number after it,
    // so it shows both gaps.
    const std::vector<std::string> next = Commit(recorder, 1, 3);
    ASSERT_TRUE(recorder.WaitStored(5s));
    std::vector<std::string> found = Findings(Verify());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"gap before " + next[0],
                                               "sequence gap before " + next[0]}));
}

// A key replaced or retired keeps what it signed before valid and nothing after.
TEST_F(SignedStation, EnrolmentKeepsOldKeysForWhatTheySigned) {
    Recorder recorder(options_, log_.Sink());
    Commit(recorder, 2);
    ASSERT_TRUE(recorder.WaitStored(5s));
    std::unique_ptr<SqliteRecordStore> store;
    ASSERT_TRUE(SqliteRecordStore::Open(options_.databasePath, store).ok);
    const std::string now = UtcNowIso8601();
    // The station's own key, presented again with the same owner and fingerprint.
    const EnrolledKey own{"S1", key_->pair.publicKey, key_->fingerprint, false, {}, {}};
    EXPECT_TRUE(store->EnrollKey(false, own, now).ok) << "the same key again changes nothing";
    EnrolledKey other = own;
    other.owner = "S2";
    EXPECT_FALSE(store->EnrollKey(false, other, now).ok) << "one key, one station";
    const SigningKeyPair replacement = *NewSigningKeyPair();
    // Enrolling a replacement for S1 closes the earlier key at now, the instant the replacement
    // opens, as the ring checks below.
    ASSERT_TRUE(store->EnrollKey(false, {"S1", replacement.publicKey, {}, false, {}, {}}, now).ok);
    EXPECT_FALSE(store->EnrollKey(false, own, UtcNowIso8601()).ok) << "a closed key stays closed";
    KeyRing ring;
    ASSERT_TRUE(store->Keys(ring).ok);
    ASSERT_EQ(ring.stations.size(), 2u);
    EXPECT_EQ(ring.stations[0].validUntil, now);
    EXPECT_EQ(ring.stations[1].validFrom, now);
    // The store handle is released before the recorder writes again.
    store.reset();

    // Puts the next record's time after now, when the old key was closed.
    std::this_thread::sleep_for(2ms);
    const std::vector<std::string> after = Commit(recorder, 1, 2);
    ASSERT_TRUE(recorder.WaitStored(5s));
    // Only the record signed with the closed key after its closing is named; the two signed
    // earlier stay valid.
    const std::vector<std::string> expected = {"signed by a key not enrolled for its station " +
                                               after[0]};
    EXPECT_EQ(Findings(Verify()), expected);

    // A new station computer: its key enrolled at its start, its numbers going on, approved
    // again for it.
    key_ = std::make_shared<const StationKey>(MakeKey(folder_.path() / "new.key"));
    options_.key = key_;
    {
        Recorder replaced(options_, log_.Sink());
        Commit(replaced, 2, 3);
    }
    // The two records by the new key add no finding, so the list stays as before.
    EXPECT_EQ(Findings(Verify()), expected);
}

TEST(StationKey, IsMadeOnceKeptToItsOwnerAndNeverReplaced) {
    TempFolder folder;
    // The second argument picks the station key's path (false) or the training key's path (true).
    const std::filesystem::path file = StationKeyPath(folder.path(), false);
    const StationKeyResult made = LoadOrCreateStationKey(file, false);
    ASSERT_TRUE(made.key) << made.problem;
    EXPECT_TRUE(made.created);
    EXPECT_EQ(made.key->fingerprint.size(), 32u);
#ifndef _WIN32
    // Only on non-Windows systems: the key file must be readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    const StationKeyResult again = LoadOrCreateStationKey(file, false);
    ASSERT_TRUE(again.key);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.key->pair.publicKey, made.key->pair.publicKey);
    // The station key file is refused when loaded as a training key.
    EXPECT_FALSE(LoadOrCreateStationKey(file, true).key) << "a station key is no training key";
    // rfind with position 0 can only match at the start, so this checks that the training signer
    // begins with "training:".
    EXPECT_EQ(MakeKey(StationKeyPath(folder.path(), true), true).Signer().rfind("training:", 0),
              0u);

    // A secret whose public half was swapped for another's is no key, and stays as it is.
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The 7 skips "Public=". The 64 characters after it are then overwritten with another key's
    // public half.
    const size_t at = text.find("Public=") + 7;
    text.replace(at, 64, NewSigningKeyPair()->publicKey);
    std::ofstream(file, std::ios::trunc) << text;
    // The halves no longer match, so no key is returned, the problem text holds the expected
    // message, and the file stays in place rather than being replaced.
    const StationKeyResult damaged = LoadOrCreateStationKey(file, false);
    EXPECT_FALSE(damaged.key);
    EXPECT_NE(damaged.problem.find("已损坏"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(ApprovalStatement, ReadsOnlyWhatItWrites) {
    const ApprovalStatement statement{std::string(32, 'c'), 12, "alice", "2026-12-14 01:02:03",
                                      std::string(64, 'd')};
    const std::string text = FormatApprovalStatement(statement);
    // Formatting and then parsing must give back an equal statement.
    EXPECT_EQ(ParseApprovalStatement(text), statement);
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    // Each variant differs from the written text in one way: a character short or extra; the
    // number with a leading zero, a sign or an exponent; the fingerprint in capitals; a tab in the
    // name; an hour without its leading zero; a space before "="; another version on the first
    // line; or a longer judging field. Every one must be refused.
    for (const std::string& bad :
         {text.substr(0, text.size() - 1), text + "x", replaced("number=12", "number=012"),
          replaced("number=12", "number=-1"), replaced("number=12", "number=1e3"),
          replaced(std::string(32, 'c'), std::string(32, 'C')), replaced("alice", "al\tice"),
          replaced("01:02:03", "1:02:03"), replaced("engineer=", "engineer ="),
          replaced("panelix-approval 1", "panelix-approval 2"),
          replaced("judging=", "judging=d")}) {
        EXPECT_FALSE(ParseApprovalStatement(bad)) << bad;
    }
}

}  // namespace
