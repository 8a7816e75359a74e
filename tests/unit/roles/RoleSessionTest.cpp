// Roles: the trust anchor and what makes it untrustworthy, sign-in by name with its growing
// delay kept across restarts, the idle fall-back, and the engineer's signing key, on a clock
// the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "roles/EngineerAnchor.h"
#include "roles/EngineerKeys.h"
#include "roles/RoleSession.h"
#include "support/LetOthersChange.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kPassword = "right-one";

// Each derivation costs about a second: one record serves every test.
const EngineerRecord& Alice() {
    static const EngineerRecord record = *MakeEngineerRecord("alice", kPassword);
    return record;
}

// A session over an anchor holding alice (or as change leaves it), with its failures file in
// a working folder, and a clock that only moves when told.
struct RolesRig {
    explicit RolesRig(const std::function<void(const fs::path&)>& change = {}) {
        EXPECT_EQ(WriteEngineerRecord(anchor, Alice()), "");
        if (change) {
            change(anchor);
        }
        session.SetAudit([this](std::string_view event, Role role) {
            audit.push_back(std::string(RoleName(role)) + " " + std::string(event));
        });
        session.SetFailuresFile(folder.path() / "SignInFailures");
        loadLine = session.Load();
    }

    TempFolder folder;
    fs::path anchor = folder.path() / "anchor";
    RoleSession::Clock::time_point now{std::chrono::hours(1)};
    RoleSession session{anchor, [this] { return now; }};
    std::vector<std::string> audit;
    std::string loadLine;
};

// An anchor the operator could have changed, or that is not whole, never turns roles off:
// every engineer action stays refused.
TEST(RoleSession, AnAnchorThatCannotBeTrustedRefusesEveryEngineerAction) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* problem;
    };
    std::vector<Case> cases = {
        {"anchor writable by others",
         [](const fs::path& a) { ASSERT_TRUE(LetOthersChange(a, OtherUsers::Everyone)); },
         "可被其他用户修改"},
        {"record writable by the group",
         [](const fs::path& a) {
             ASSERT_TRUE(LetOthersChange(a / "engineers" / "alice", OtherUsers::Group));
         },
         "可被其他用户修改"},
        {"no engineer left", [](const fs::path& a) { fs::remove(a / "engineers" / "alice"); },
         "中没有工程师"},
        {"a cheaper hash",
         [](const fs::path& a) {
             EngineerRecord cheap = Alice();
             cheap.kdf = "argon2id13:1:8192";
             WriteBytes(a / "engineers" / "alice", FormatEngineerRecord(cheap));
         },
         "不支持的密码散列参数"},
        {"a renamed record",
         [](const fs::path& a) {
             fs::rename(a / "engineers" / "alice", a / "engineers" / "mallory");
         },
         "文件名与工程师名称不符"},
        {"a folder in place of a record",
         [](const fs::path& a) {
             fs::remove(a / "engineers" / "alice");
             fs::create_directory(a / "engineers" / "alice");
         },
         "不是普通文件"},
    };
#ifndef _WIN32
    // Windows makes no symbolic link without a privilege an operator's account lacks.
    cases.push_back({"a link in place of a record",
                     [](const fs::path& a) {
                         fs::rename(a / "engineers" / "alice", a / "alice");
                         fs::create_symlink(a / "alice", a / "engineers" / "alice");
                     },
                     "不是普通文件"});
    // Its owner may change its mode at any time. Only root can give a file away, so the case
    // runs where the tests run as root (as CI does).
    if (geteuid() == 0) {
        cases.push_back({"a record owned by another account",
                         [](const fs::path& a) {
                             ASSERT_EQ(lchown((a / "engineers" / "alice").c_str(), 65534, 65534),
                                       0);
                         },
                         "engineers/alice 的所有者不是 root"});
    }
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RolesRig rig(c.change);
        EXPECT_EQ(rig.session.State(), RolesState::Broken);
        EXPECT_NE(rig.loadLine.find(c.problem), std::string::npos) << rig.loadLine;
        const RoleDecision decision = rig.session.Allow(EngineerAction::TestConfig);
        EXPECT_FALSE(decision.allowed);
        EXPECT_NE(decision.message.find("已禁用"), std::string::npos) << decision.message;
        EXPECT_FALSE(rig.session.PrepareSignIn("alice").decision.allowed);
    }

    TempFolder none;
    RoleSession off(none.path() / "anchor");
    EXPECT_EQ(off.Load(), "未设置工程师，权限管理未启用");
    EXPECT_TRUE(off.Allow(EngineerAction::Programming).allowed);
}

// Only the named engineer's password unseals the key that signs; wrong tries wait longer
// each time, and a restart does not reset the count.
TEST(RoleSession, SignInByNameWithADelayThatSurvivesARestart) {
    RolesRig rig;
    ASSERT_EQ(rig.session.State(), RolesState::On);
    EXPECT_FALSE(rig.session.Allow(EngineerAction::Samples).allowed);
    EXPECT_EQ(rig.session.SignIn("alice", "wrong").message,
              "工程师名称或密码错误，请在 1 秒后再试");
    EXPECT_EQ(rig.session.SignInWait(), 1s);
    EXPECT_EQ(rig.session.SignIn("alice", kPassword).message, "密码错误次数过多，请在 1 秒后再试")
        << "even the right password waits";
    rig.now += 1s;
    EXPECT_EQ(rig.session.SignInWait(), 0s);
    EXPECT_EQ(rig.session.SignIn("bob", kPassword).message, "工程师名称或密码错误，请在 2 秒后再试")
        << "an unknown name fails as a wrong password does";

    RoleSession restarted(rig.anchor, [&rig] { return rig.now; });
    restarted.SetFailuresFile(rig.folder.path() / "SignInFailures");
    restarted.Load();
    EXPECT_EQ(restarted.SignIn("alice", kPassword).message, "密码错误次数过多，请在 2 秒后再试");
    rig.now += 2s;
    ASSERT_TRUE(restarted.SignIn("alice", kPassword).allowed);
    EXPECT_EQ(restarted.EngineerName(), "alice");
    ASSERT_NE(restarted.Secret(), nullptr);
    EXPECT_TRUE(VerifySignedText(Alice().publicKey, "批准", SignText(*restarted.Secret(), "批准")));
    EXPECT_FALSE(
        VerifySignedText(Alice().publicKey, "批准 ", SignText(*restarted.Secret(), "批准")));

    EXPECT_EQ(std::count(rig.audit.begin(), rig.audit.end(), "操作员 登录失败：alice"), 1);
    EXPECT_EQ(std::count(rig.audit.begin(), rig.audit.end(), "操作员 登录失败：bob"), 1);
    restarted.SignOut();
    EXPECT_EQ(restarted.Secret(), nullptr) << "the key goes with the engineer";
    EXPECT_EQ(restarted.EngineerName(), "");
}

// The wait runs from the last failure, not from each start: a command that starts once per
// sign-in, long after a failure, is let in; one that starts right after it still waits.
TEST(RoleSession, TheWaitAfterAFailureRunsFromTheFailureNotFromTheStart) {
    RolesRig rig;
    EXPECT_FALSE(rig.session.SignIn("alice", "wrong").allowed);
    EXPECT_FALSE(rig.session.SignIn("alice", "wrong2").allowed);
    const fs::path failures = rig.folder.path() / "SignInFailures";
    for (const auto& [ago, allowed] : {std::pair{0s, false}, std::pair{3s, true}}) {
        SCOPED_TRACE(ago.count());
        fs::last_write_time(failures, fs::file_time_type::clock::now() - ago);
        RoleSession later(rig.anchor, [&rig] { return rig.now; });
        later.SetFailuresFile(failures);
        later.Load();
        EXPECT_EQ(later.SignIn("alice", kPassword).allowed, allowed);
    }
}

TEST(RoleSession, AnIdleEngineerFallsBackToOperator) {
    RolesRig rig;
    rig.session.SetIdleTimeout(10min);
    ASSERT_TRUE(rig.session.SignIn("alice", kPassword).allowed);
    rig.now += 9min;
    EXPECT_TRUE(rig.session.Allow(EngineerAction::TestConfig).allowed) << "use restarts the time";
    rig.now += 9min;
    EXPECT_FALSE(rig.session.CheckIdle());
    EXPECT_EQ(rig.session.CurrentRole(), Role::Engineer);
    rig.now += 1min;
    EXPECT_TRUE(rig.session.CheckIdle());
    EXPECT_EQ(rig.audit.back(), "工程师 空闲超时，回到操作员：alice");
    EXPECT_EQ(rig.session.CurrentRole(), Role::Operator);
    EXPECT_EQ(rig.session.Secret(), nullptr);
    EXPECT_FALSE(rig.session.Allow(EngineerAction::ResetCounters).allowed);
}

// Whatever the parameters file says, the idle time is one the clock can measure: a huge value
// once fell back 1 ms after the sign-in.
TEST(RoleSession, TheIdleTimeIsKeptBetweenASecondAndADay) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const struct {
        const char* name;
        std::function<void(RoleSession&)> set;
        std::chrono::seconds fallsBackAfter;
    } cases[] = {
        {"30 minutes", [](RoleSession& s) { s.SetIdleMinutes(30); }, 30min},
        {"a day", [](RoleSession& s) { s.SetIdleMinutes(1440); }, 24h},
        {"a day and a minute", [](RoleSession& s) { s.SetIdleMinutes(1441); }, 24h},
        {"2^31 minutes", [](RoleSession& s) { s.SetIdleMinutes(int64_t{1} << 31); }, 24h},
        {"the largest minutes", [](RoleSession& s) { s.SetIdleMinutes(kMax); }, 24h},
        {"zero minutes", [](RoleSession& s) { s.SetIdleMinutes(0); }, 1min},
        {"the smallest minutes", [](RoleSession& s) { s.SetIdleMinutes(kMin); }, 1min},
        {"the largest seconds",
         [](RoleSession& s) { s.SetIdleTimeout(std::chrono::seconds::max()); }, 24h},
        {"int32 minutes as seconds",
         [](RoleSession& s) { s.SetIdleTimeout(std::chrono::minutes(INT32_MAX)); }, 24h},
        {"negative seconds", [](RoleSession& s) { s.SetIdleTimeout(-5s); }, 1s},
    };
    RolesRig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(rig.session);
        ASSERT_TRUE(rig.session.FinishSignIn("alice", EngineerSecret{}).allowed);
        rig.now += 1ms;
        EXPECT_FALSE(rig.session.CheckIdle());
        rig.now += c.fallsBackAfter - 2ms;
        EXPECT_EQ(rig.session.CurrentRole(), Role::Engineer);
        rig.now += 1ms;
        EXPECT_TRUE(rig.session.CheckIdle());
    }
}

// The record reads back exactly, and anything else is refused by what is wrong.
TEST(EngineerAnchor, RecordsReadBackExactlyAndNothingElse) {
    EngineerRecord read;
    std::string problem;
    ASSERT_TRUE(ParseEngineerRecord(FormatEngineerRecord(Alice()), read, problem)) << problem;
    EXPECT_EQ(read, Alice());
    const struct {
        const char* name;
        std::string text;
        const char* problem;
    } cases[] = {
        {"a line missing", "name=alice\n", "缺少 kdf"},
        {"more after", FormatEngineerRecord(Alice()) + "x=1\n", "多余的内容"},
        {"a bad name", "name=../x" + FormatEngineerRecord(Alice()).substr(10), "工程师名称无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        problem.clear();
        EXPECT_FALSE(ParseEngineerRecord(c.text, read, problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    EXPECT_FALSE(UnsealEngineerSecret(Alice(), "right-on").has_value());
}

// A new password keeps the key pair: what alice signed before still verifies under her record,
// and only the new password unseals it. A secret that is not the record's is never sealed in.
TEST(EngineerKeys, ANewPasswordKeepsTheKeyPair) {
    const std::optional<EngineerSecret> secret = UnsealEngineerSecret(Alice(), kPassword);
    ASSERT_TRUE(secret);
    EXPECT_EQ(PublicKeyOf(*secret), Alice().publicKey);
    const std::string signature = SignText(*secret, "批准 #1");
    const std::optional<EngineerRecord> resealed =
        ResealEngineerRecord(Alice(), *secret, "a-new-password");
    ASSERT_TRUE(resealed);
    EXPECT_EQ(resealed->publicKey, Alice().publicKey);
    EXPECT_NE(resealed->salt, Alice().salt);
    EXPECT_TRUE(VerifySignedText(resealed->publicKey, "批准 #1", signature));
    EXPECT_FALSE(UnsealEngineerSecret(*resealed, kPassword).has_value());
    const std::optional<EngineerSecret> again = UnsealEngineerSecret(*resealed, "a-new-password");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Key(), secret->Key());

    EXPECT_FALSE(ResealEngineerRecord(Alice(), EngineerSecret{}, "a-new-password").has_value());
}

// Before a test the approving engineer is read again: a removal or a new key counts at once,
// without a sign-in; an anchor taken away counts as at the next start.
TEST(RoleSession, ARecheckSeesTheEngineerAsTheAnchorHoldsThemNow) {
    RolesRig rig;
    ASSERT_TRUE(rig.session.SignIn("alice", kPassword).allowed);
    EngineerRecord other = Alice();
    other.publicKey = std::string(64, 'b');
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        RolesState state;
        const EngineerRecord* holds;  // alice as the session holds her then; null: no alice
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, RolesState::On, &Alice()},
        {"a new key pair",
         [&other](const fs::path& a) { ASSERT_EQ(WriteEngineerRecord(a, other), ""); },
         RolesState::On, &other},
        {"removed", [](const fs::path& a) { ASSERT_EQ(RemoveEngineerRecord(a, "alice"), ""); },
         RolesState::On, nullptr},
        {"the anchor taken away", [](const fs::path& a) { fs::remove_all(a); }, RolesState::Off,
         nullptr},
        {"the anchor writable by others",
         [](const fs::path& a) { ASSERT_TRUE(LetOthersChange(a, OtherUsers::Everyone)); },
         RolesState::Broken, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RolesRig fresh;
        c.change(fresh.anchor);
        fresh.session.RecheckEngineer("alice");
        EXPECT_EQ(fresh.session.State(), c.state);
        const EngineerRecord* alice = FindEngineer(fresh.session.Anchor(), "alice");
        if (!c.holds) {
            EXPECT_EQ(alice, nullptr);
        } else {
            ASSERT_NE(alice, nullptr);
            EXPECT_EQ(*alice, *c.holds);
        }
    }
    // The one signed in stays while the anchor is sound, and goes with an anchor that is not.
    rig.session.RecheckEngineer("alice");
    EXPECT_EQ(rig.session.EngineerName(), "alice");
    ASSERT_TRUE(LetOthersChange(rig.anchor, OtherUsers::Everyone));
    rig.session.RecheckEngineer("alice");
    EXPECT_EQ(rig.session.EngineerName(), "");
}

}  // namespace
