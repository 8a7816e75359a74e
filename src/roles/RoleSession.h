#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Who works at the station: the operator tests; only an engineer changes what judges panels.
enum class Role { Operator, Engineer };

// What only an engineer may do once roles are on.
enum class EngineerAction {
    TestConfig,      // 测试配置: import, export, criterion
    Samples,         // 整理样本: acquire, use, clear
    Programming,     // 烧录文件
    ResetCounters,   // 统计清零
    QuitWithCounts,  // ending the station while the counters are not zero
};

// "操作员" or "工程师", as the log and the audit name them.
std::string_view RoleName(Role role);
// The action's menu or button text, for messages and the audit.
std::string_view ActionName(EngineerAction action);

// Whether roles are in force, read from the password file.
enum class RolesState {
    Off,     // no password file: everyone may do everything, as before roles existed
    On,      // a hash was read: engineer actions need a sign-in
    Broken,  // the file is there but cannot be read or holds no hash: engineer actions refused
};

// The outcome of a request: allowed, or refused with the text the operator sees.
struct RoleDecision {
    bool allowed = false;
    std::string message;
};

// The station's roles: the role in force, sign-in with its growing delay after failures, the
// fall-back to operator after an idle time, and every sign-in, sign-out and refusal handed to
// the audit. It never falls open: a password file that cannot be read keeps engineer actions
// refused. Not thread-safe; the UI thread uses it.
class RoleSession {
public:
    using Clock = std::chrono::steady_clock;
    // True when password matches hash. Supplied by the password backend; without one a hash
    // never matches.
    using Verifier = std::function<bool(const std::string& hash, const std::string& password)>;
    // One audit line: what happened and the role it happened under.
    using Audit = std::function<void(std::string_view event, Role role)>;

    static constexpr std::chrono::minutes kDefaultIdleTimeout{10};
    // After the n-th failed sign-in in a row the next try waits 2^(n-1) s, at most this long.
    static constexpr std::chrono::seconds kMaxSignInDelay{60};

    explicit RoleSession(std::filesystem::path passwordFile,
                         std::function<Clock::time_point()> now = Clock::now);

    void SetVerifier(Verifier verifier) { verifier_ = std::move(verifier); }
    void SetAudit(Audit audit) { audit_ = std::move(audit); }
    void SetIdleTimeout(std::chrono::seconds timeout) { idleTimeout_ = timeout; }

    // Reads the password file again and falls back to operator. Returns the one line the log
    // should show about roles (empty when roles are on and well).
    std::string Load();

    RolesState State() const { return state_; }
    const std::filesystem::path& PasswordFile() const { return passwordFile_; }
    // The role in force now, after the idle fall-back.
    Role CurrentRole();

    // May the current role do action? Refusals are audited. Roles off: always allowed.
    RoleDecision Allow(EngineerAction action);

    // Engineer sign-in. Refused without checking while the delay after a failure runs, and
    // always while roles are broken; every attempt is audited.
    RoleDecision SignIn(const std::string& password);
    // Back to operator (audited when an engineer was signed in).
    void SignOut();
    // The station was used: restarts the idle time.
    void NoteActivity();
    // Falls back to operator when the idle time has passed; true when it did so now.
    bool CheckIdle();

private:
    std::filesystem::path passwordFile_;
    std::function<Clock::time_point()> now_;
    Verifier verifier_;
    Audit audit_;
    RolesState state_ = RolesState::Off;
    std::string hash_;
    Role role_ = Role::Operator;
    std::chrono::seconds idleTimeout_ = kDefaultIdleTimeout;
    Clock::time_point lastActivity_{};
    int failures_ = 0;
    Clock::time_point nextTryAt_{};

    void Record(std::string_view event, Role role) const;
};
