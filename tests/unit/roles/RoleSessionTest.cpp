// Roles: who may do what, sign-in with its growing delay, the idle fall-back and a password
// file that cannot be trusted, on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "roles/PasswordFile.h"
#include "roles/PasswordHash.h"
#include "roles/RoleSession.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
const std::string kPassword = "right-one";

// A session over a password file of the given content (none: no file), a verifier that takes
// kPassword for kHash, and a clock that only moves when told.
struct RolesRig {
    explicit RolesRig(std::optional<std::string> fileContent) {
        if (fileContent) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << *fileContent;
        }
        session.SetVerifier([](const std::string& hash, const std::string& password) {
            return hash == kHash && password == kPassword;
        });
        session.SetAudit([this](std::string_view event, Role role) {
            audit.push_back(std::string(RoleName(role)) + " " + std::string(event));
        });
        loadLine = session.Load();
    }

    TempFolder folder;
    fs::path file = EngineerPasswordPath(folder.path());
    RoleSession::Clock::time_point now{std::chrono::hours(1)};
    RoleSession session{file, [this] { return now; }};
    std::vector<std::string> audit;
    std::string loadLine;
};

TEST(RoleSession, WhoMayDoWhat) {
    const EngineerAction actions[] = {EngineerAction::TestConfig, EngineerAction::Samples,
                                      EngineerAction::Programming, EngineerAction::ResetCounters,
                                      EngineerAction::QuitWithCounts};
    const struct {
        const char* name;
        std::optional<std::string> file;
        bool signIn;
        bool allowed;
        const char* refusal;  // the end of the message
    } cases[] = {
        {"no password: roles off", std::nullopt, false, true, ""},
        {"operator", kHash + "\n", false, false, "需要工程师权限，请先登录工程师"},
        {"engineer", kHash + "\n", true, true, ""},
        {"corrupt file", "not a hash\n", false, false, "已禁用，请联系工程师"},
        {"corrupt file, sign-in tried", "not a hash\n", true, false, "已禁用，请联系工程师"},
        {"empty file", "", false, false, "已禁用，请联系工程师"},
    };
    for (const auto& c : cases) {
        RolesRig rig(c.file);
        if (c.signIn) {
            rig.session.SignIn(kPassword);
        }
        for (const EngineerAction action : actions) {
            const RoleDecision decision = rig.session.Allow(action);
            EXPECT_EQ(decision.allowed, c.allowed) << c.name << " " << ActionName(action);
            EXPECT_TRUE(decision.message.ends_with(c.refusal)) << c.name << decision.message;
            if (!c.allowed) {
                EXPECT_NE(decision.message.find(ActionName(action)), std::string::npos)
                    << decision.message;
                EXPECT_EQ(rig.audit.back(), "操作员 拒绝：" + std::string(ActionName(action)));
            }
        }
    }
}

TEST(RoleSession, LoadSaysHowRolesStand) {
    EXPECT_EQ(RolesRig(std::nullopt).loadLine, "未设置工程师密码，权限管理未启用");
    EXPECT_EQ(RolesRig(kHash).loadLine, "");
    const RolesRig broken(std::string(300, '$'));
    EXPECT_EQ(broken.session.State(), RolesState::Broken);
    EXPECT_NE(broken.loadLine.find("工程师操作已禁用"), std::string::npos) << broken.loadLine;

    // A folder where the file should be is no hash either: never falls open.
    TempFolder folder;
    fs::create_directories(EngineerPasswordPath(folder.path()));
    RoleSession session(EngineerPasswordPath(folder.path()));
    EXPECT_NE(session.Load().find("不是可读的文件"), std::string::npos);
    EXPECT_FALSE(session.Allow(EngineerAction::TestConfig).allowed);
}

TEST(RoleSession, WrongPasswordsWaitLongerEachTime) {
    RolesRig rig(kHash);
    EXPECT_EQ(rig.session.SignIn("wrong").message, "密码错误");
    EXPECT_EQ(rig.session.SignIn(kPassword).message, "密码错误次数过多，请在 1 秒后再试")
        << "even the right password waits";
    rig.now += 1s;
    EXPECT_EQ(rig.session.SignIn("wrong").message, "密码错误");
    rig.now += 1s;
    EXPECT_EQ(rig.session.SignIn("wrong").message, "密码错误次数过多，请在 1 秒后再试");
    rig.now += 1s;
    EXPECT_EQ(rig.session.SignIn("wrong").message, "密码错误");
    EXPECT_EQ(rig.session.SignIn(kPassword).message, "密码错误次数过多，请在 4 秒后再试")
        << "the third failure waits 4 s";
    rig.now += 4s;
    EXPECT_TRUE(rig.session.SignIn(kPassword).allowed);
    EXPECT_EQ(rig.session.CurrentRole(), Role::Engineer);
    EXPECT_EQ(rig.audit.back(), "工程师 工程师登录");
    EXPECT_EQ(std::count(rig.audit.begin(), rig.audit.end(), "操作员 登录失败"), 3);

    // A success starts the count again.
    rig.session.SignOut();
    EXPECT_EQ(rig.audit.back(), "工程师 工程师退出登录");
    EXPECT_EQ(rig.session.SignIn("wrong").message, "密码错误");
    EXPECT_EQ(rig.session.SignIn("wrong").message, "密码错误次数过多，请在 1 秒后再试");
}

TEST(RoleSession, AnIdleEngineerFallsBackToOperator) {
    RolesRig rig(kHash);
    rig.session.SetIdleTimeout(10min);
    ASSERT_TRUE(rig.session.SignIn(kPassword).allowed);
    rig.now += 9min;
    EXPECT_TRUE(rig.session.Allow(EngineerAction::TestConfig).allowed) << "use restarts the time";
    rig.now += 9min;
    EXPECT_FALSE(rig.session.CheckIdle());
    EXPECT_EQ(rig.session.CurrentRole(), Role::Engineer);
    rig.now += 1min;
    EXPECT_TRUE(rig.session.CheckIdle());
    EXPECT_EQ(rig.audit.back(), "工程师 空闲超时，回到操作员");
    EXPECT_EQ(rig.session.CurrentRole(), Role::Operator);
    EXPECT_FALSE(rig.session.Allow(EngineerAction::ResetCounters).allowed);
}

// The real hash: only the password it was made from matches, and the file keeps it to its
// owner.
TEST(PasswordHash, Argon2idHashInAFileOfItsOwn) {
    const std::optional<std::string> hash = HashPassword("s3cret pass");
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(LooksLikePasswordHash(*hash)) << *hash;
    EXPECT_TRUE(VerifyPassword(*hash, "s3cret pass"));
    EXPECT_FALSE(VerifyPassword(*hash, "s3cret pas"));
    EXPECT_FALSE(VerifyPassword("$argon2id$garbage", "s3cret pass"));
    EXPECT_FALSE(VerifyPassword(std::string(1000, 'x'), "s3cret pass"));

    TempFolder folder;
    const fs::path file = EngineerPasswordPath(folder.path());
    ASSERT_EQ(WritePasswordFile(file, *hash), "");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadPasswordFile(file).hash, hash);
    EXPECT_NE(WritePasswordFile(file, "plain text"), "") << "only a hash is ever stored";
    EXPECT_EQ(ReadPasswordFile(file).hash, hash);
}

}  // namespace
