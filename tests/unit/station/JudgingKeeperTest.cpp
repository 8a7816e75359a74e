// The judging keeper's approvals: each bound to this station and numbered in its order, so an
// approval of another station, an older one put back or one from before binding never judges
// again; the approving engineer looked up before every test; the audit naming the approval.
#include "station/JudgingKeeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Sleeper.h"
#include "base/StatusLog.h"
#include "base/Utf8Path.h"
#include "provenance/ApprovalStatement.h"
#include "roles/EngineerAnchor.h"
#include "roles/EngineerKeys.h"
#include "station/Station.h"
#include "support/FakeHidBackend.h"
#include "support/FakeStationView.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string kStation = "0123456789abcdef0123456789abcdef";
const std::string kOtherStation = "fedcba9876543210fedcba9876543210";
const std::string kPassword = "alice-password";

// Each derivation costs about a second: one record and one unsealing serve every test.
const EngineerRecord& Alice() {
    static const EngineerRecord record = *MakeEngineerRecord("alice", kPassword);
    return record;
}
const EngineerSecret& AliceSecret() {
    static const EngineerSecret secret = *UnsealEngineerSecret(Alice(), kPassword);
    return secret;
}

std::string Expect(const std::string& why) {
    return std::string(kNotApprovedText) + "：" + why;
}

// A keeper as a station holds it, in a working folder that outlives it (a restart is a second
// rig over the same folder), with alice in an anchor there and roles on. What it notes for the
// audit is kept in changes and restores.
struct KeeperRig {
    explicit KeeperRig(const fs::path& work, std::string stationFingerprint = kStation)
        : workingFolder(Utf8FromPath(work)), fingerprint(std::move(stationFingerprint)) {
        fs::create_directories(work / "Config");
        if (!fs::exists(anchor())) {
            EXPECT_EQ(WriteEngineerRecord(anchor(), Alice()), "");
        }
        roles.Load();
    }

    fs::path anchor() const { return PathFromUtf8(workingFolder) / "anchor"; }
    fs::path stateFile() const { return JudgingStatePath(PathFromUtf8(workingFolder)); }

    // alice signed in accepts the example configuration: an approval.
    void Approve() {
        ASSERT_TRUE(roles.FinishSignIn("alice", AliceSecret()).allowed);
        Judging judging;
        ASSERT_EQ(
            ReadJudgingFiles(std::string(PANELIX_TEST_DATA_DIR) + "/../../examples/panel-32x52.txt",
                             "", {}, judging),
            "");
        ASSERT_TRUE(keeper.Accept(judging));
        roles.SignOut();
    }

    bool Approved(std::string& why) const { return keeper.Approved(why); }

    std::string workingFolder;
    std::string fingerprint;
    bool persistState = true;
    bool trainingBoard = false;
    TestConfig config;
    ConfigState state;
    bool configComplete = false;
    LimitMatrix low{};
    LimitMatrix high{};
    bool sampleLimitsInUse = false;
    std::string sampleInUse;
    TestStandard standard;
    SampleRecord sampleRecord;
    StatusLog log;
    FakeStationView view;
    RoleSession roles{anchor()};
    std::vector<std::string> changes;
    std::vector<std::string> restores;
    JudgingKeeper keeper{{config, state, configComplete, low, high, sampleLimitsInUse, sampleInUse,
                          standard, sampleRecord},
                         {log, view, roles, workingFolder, fingerprint, persistState, trainingBoard,
                          [this](const std::string& change) { changes.push_back(change); },
                          [this](const std::string& event) { restores.push_back(event); }, [] {}}};
};

bool Has(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.starts_with(start)) {
            return true;
        }
    }
    return false;
}

TEST(JudgingKeeper, EachApprovalTakesTheNextNumberAndTheAuditNamesIt) {
    TempFolder work;
    std::string time;
    {
        KeeperRig rig(work.path());
        rig.Approve();
        rig.Approve();
        const JudgingStateRead read = ReadJudgingState(rig.stateFile());
        ASSERT_TRUE(read.ok) << read.problem;
        EXPECT_EQ(read.approval.number, 2);
        EXPECT_EQ(read.approval.station, kStation);
        time = read.approval.time;
        EXPECT_TRUE(Has(rig.changes, "批准判定设置：批准 #1（alice，"));
        EXPECT_TRUE(Has(rig.changes, "批准判定设置：批准 #2（alice，" + time + "）"));
        std::string why;
        EXPECT_TRUE(rig.Approved(why)) << why;
    }
    // Lost, the count comes back from the approval restored, so #1 stays refused.
    fs::remove(LastApprovalPath(work.path()));
    KeeperRig restarted(work.path());
    restarted.keeper.Restore();
    std::string why;
    EXPECT_TRUE(restarted.Approved(why)) << why;
    ASSERT_EQ(restarted.restores.size(), 1u);
    EXPECT_TRUE(
        restarted.restores[0].starts_with("恢复判定设置：批准 #2（alice，" + time + "），配置 "))
        << restarted.restores[0];
    EXPECT_EQ(ReadLastApproval(LastApprovalPath(work.path())).number, 2);

    // What every test record will carry: the statement alice signed, checkable on the line.
    const JudgingKeeper::Evidence evidence = restarted.keeper.ApprovalEvidence();
    const std::optional<ApprovalStatement> statement = ParseApprovalStatement(evidence.statement);
    ASSERT_TRUE(statement) << evidence.statement;
    EXPECT_EQ(statement->station, kStation);
    EXPECT_EQ(statement->number, 2);
    EXPECT_EQ(statement->engineer, "alice");
    EXPECT_TRUE(VerifySignedText(Alice().publicKey, evidence.statement, evidence.signature));
}

// An approval that does not belong to this station now is refused at the restart, the
// operator told why and the audit naming it with the reason.
TEST(JudgingKeeper, AnApprovalNotOfThisStationNowDoesNotJudge) {
    const struct {
        const char* name;
        // Between the approval (#1, then #2 unless noted) and the restart.
        std::function<void(KeeperRig& rig)> change;
        std::string fingerprint;
        std::string why;
    } cases[] = {
        {"another station's", [](KeeperRig&) {}, kOtherStation,
         "属于另一工位（批准的工位 " + kStation + "，本工位 " + kOtherStation + "）"},
        {"an older one put back",
         [](KeeperRig& rig) {
             const std::string first = ReadBytes(rig.stateFile());
             rig.Approve();
             WriteBytes(rig.stateFile(), first);
         },
         kStation, "早于本工位最后接受的批准 #2，旧的判定设置不能再判定"},
        {"one from before approvals named their station",
         [](KeeperRig& rig) {
             const JudgingStateRead read = ReadJudgingState(rig.stateFile());
             JudgingApproval older = read.approval;
             older.station.clear();
             older.number = 0;
             older.engineerKey.clear();
             ASSERT_EQ(SaveJudgingState(rig.stateFile(), read.state, older), "");
         },
         kStation, "由旧版本写成，未指明工位和序号，需工程师重新批准"},
        {"a damaged count",
         [](KeeperRig& rig) {
             WriteBytes(LastApprovalPath(PathFromUtf8(rig.workingFolder)), "1O\n");
         },
         kStation, "批准序号文件损坏"},
        {"a station without a key", [](KeeperRig&) {}, "", "本工位没有工位密钥"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work;
        {
            KeeperRig rig(work.path());
            rig.Approve();
            c.change(rig);
        }
        KeeperRig restarted(work.path(), c.fingerprint);
        restarted.keeper.Restore();
        std::string why;
        EXPECT_FALSE(restarted.Approved(why));
        EXPECT_TRUE(why.starts_with(std::string(kNotApprovedText) + "：")) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_NE(restarted.log.Text().find(why), std::string::npos) << restarted.log.Text();
        ASSERT_EQ(restarted.restores.size(), 1u);
        EXPECT_TRUE(restarted.restores[0].starts_with("恢复判定设置：批准"))
            << restarted.restores[0];
        EXPECT_TRUE(restarted.restores[0].ends_with("；" + why)) << restarted.restores[0];
        EXPECT_NE(restarted.keeper.StartBlockedReason(), "");
    }
}

// Without a station key an engineer's acceptance is kept unsigned: nothing can be approved.
TEST(JudgingKeeper, AStationWithoutAKeyMakesNoApproval) {
    TempFolder work;
    KeeperRig rig(work.path(), "");
    rig.Approve();
    const JudgingStateRead read = ReadJudgingState(rig.stateFile());
    ASSERT_TRUE(read.ok) << read.problem;
    EXPECT_EQ(read.approval.engineer, "");
    EXPECT_FALSE(fs::exists(LastApprovalPath(work.path())));
    EXPECT_NE(rig.log.Text().find("判定设置未能批准：本工位没有工位密钥"), std::string::npos)
        << rig.log.Text();
    std::string why;
    EXPECT_FALSE(rig.Approved(why));
    EXPECT_EQ(why, Expect("本工位没有工位密钥"));
    // Training and a station without engineers test as before.
    rig.trainingBoard = true;
    EXPECT_TRUE(rig.Approved(why)) << why;
}

// The approving engineer is looked up again before every production test: removed or given a
// new key pair, the approval ends at once with its own reason; a new password for the same key
// changes nothing.
TEST(JudgingKeeper, TheApprovingEngineerIsLookedUpBeforeEveryTest) {
    EngineerRecord newKey = Alice();
    newKey.publicKey = std::string(64, 'b');
    const std::optional<EngineerRecord> newPassword =
        ResealEngineerRecord(Alice(), AliceSecret(), "another-password");
    ASSERT_TRUE(newPassword);
    const struct {
        const char* name;
        std::function<void(const fs::path& anchor)> change;
        std::string why;  // how the refusal starts; empty: still approved
    } cases[] = {
        {"a new password for the same key",
         [&newPassword](const fs::path& anchor) {
             ASSERT_EQ(WriteEngineerRecord(anchor, *newPassword), "");
         },
         ""},
        {"removed",
         [](const fs::path& anchor) { ASSERT_EQ(RemoveEngineerRecord(anchor, "alice"), ""); },
         Expect("批准此判定设置的工程师 alice 已被移除，需其他工程师重新批准")},
        {"a new key pair",
         [&newKey](const fs::path& anchor) { ASSERT_EQ(WriteEngineerRecord(anchor, newKey), ""); },
         Expect("工程师 alice 的密钥已更换，批准 #1（alice，")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work;
        KeeperRig rig(work.path());
        rig.Approve();
        std::string why;
        ASSERT_TRUE(rig.keeper.ApprovedForTest(why)) << why;
        c.change(rig.anchor());
        const bool approved = rig.keeper.ApprovedForTest(why);
        EXPECT_EQ(approved, c.why.empty()) << why;
        EXPECT_TRUE(why.starts_with(c.why)) << why;
        if (!approved) {
            EXPECT_EQ(rig.keeper.StartBlockedReason(), "未经工程师批准");
        }
    }
}

// The station's fingerprint is what its keeper approves with and checks against.
TEST(JudgingKeeper, TheStationsFingerprintReachesItsKeeper) {
    TempFolder work;
    FakeHidBackend backend;
    CountingSleeper sleeper(false);
    FakeStationView view;
    Station station(view, backend, sleeper, Utf8FromPath(work.path()));
    station.CreateFolders();
    ASSERT_EQ(WriteEngineerRecord(work.path() / "anchor", Alice()), "");
    station.roles.SetAnchorFolder(work.path() / "anchor");
    station.persistState = true;
    station.LoadRoles();
    station.SetStationFingerprint(kStation);
    EXPECT_EQ(station.StationFingerprint(), kStation);
    ASSERT_TRUE(station.roles.FinishSignIn("alice", AliceSecret()).allowed);
    Judging judging;
    ASSERT_EQ(
        ReadJudgingFiles(std::string(PANELIX_TEST_DATA_DIR) + "/../../examples/panel-32x52.txt", "",
                         {}, judging),
        "");
    ASSERT_TRUE(station.judging.Accept(judging));
    EXPECT_EQ(ReadJudgingState(JudgingStatePath(work.path())).approval.station, kStation);
    std::string why;
    EXPECT_TRUE(station.judging.Approved(why)) << why;
    station.SetStationFingerprint(kOtherStation);
    EXPECT_FALSE(station.judging.Approved(why));
    EXPECT_NE(why.find("属于另一工位"), std::string::npos) << why;
}

}  // namespace
