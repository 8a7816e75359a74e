#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "roles/EngineerAnchor.h"
#include "roles/EngineerKeys.h"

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

// Whether roles are in force, read from the trust anchor.
enum class RolesState {
    Off,     // no anchor: no engineer was ever set up, everyone may do everything
    On,      // engineers are set up: engineer actions and approvals need a sign-in
    Broken,  // the anchor is there but cannot be trusted: engineer actions refused
};

// The outcome of a request: allowed, or refused with the text the operator sees.
struct RoleDecision {
    bool allowed = false;
    std::string message;
};

// The station's roles: the role in force and who holds it, sign-in by name with its growing
// delay after failures (counted across restarts in a file of the working folder), the fall-
// back to operator after an idle time, and every sign-in, sign-out and refusal handed to the
// audit. It never falls open: an anchor that cannot be trusted keeps engineer actions
// refused. Not thread-safe; the UI thread uses it.
// What a sign-in refused for the delay after failures says: "密码错误次数过多，请在 N 秒后再试".
std::string SignInWaitText(std::chrono::seconds wait);

class RoleSession {
public:
    using Clock = std::chrono::steady_clock;
    // One audit line: what happened and the role it happened under.
    using Audit = std::function<void(std::string_view event, Role role)>;

    static constexpr std::chrono::minutes kDefaultIdleTimeout{10};
    // The idle time is kept within these: a longer one would overflow the clock's arithmetic
    // and fall back at once.
    static constexpr std::chrono::seconds kMinIdleTimeout{1};
    static constexpr std::chrono::hours kMaxIdleTimeout{24};
    // After the n-th failed sign-in in a row the next try waits 2^(n-1) s, at most this long.
    static constexpr std::chrono::seconds kMaxSignInDelay{60};

    // anchorFolder: the trust anchor (DefaultAnchorFolder for a station).
    explicit RoleSession(std::filesystem::path anchorFolder,
                         std::function<Clock::time_point()> now = Clock::now);

    void SetAudit(Audit audit) { audit_ = std::move(audit); }
    // Taken within kMinIdleTimeout..kMaxIdleTimeout.
    void SetIdleTimeout(std::chrono::seconds timeout);
    // [Roles] IdleMinutes as written, read without narrowing (e.g. ParseLeadingInteger of the
    // value): less than 1 counts as 1 minute, more than a day as a day.
    void SetIdleMinutes(int64_t minutes);
    // Where failed sign-ins are counted, so a restart does not reset the delay; empty keeps
    // the count in memory only.
    void SetFailuresFile(std::filesystem::path file) { failuresFile_ = std::move(file); }
    const std::filesystem::path& AnchorFolder() const { return anchorFolder_; }
    // Tests give the station an anchor of their own; a station never moves it.
    void SetAnchorFolder(std::filesystem::path folder) { anchorFolder_ = std::move(folder); }

    // Reads the anchor again and falls back to operator. Returns the one line the log should
    // show about roles (empty when roles are on and well).
    std::string Load();
    RolesState State() const { return state_; }
    // The engineers as last read (at Load and at every sign-in).
    const AnchorRead& Anchor() const { return anchor_; }

    // Reads name's record again (EngineerLookup: the anchor's folders and that one file), so
    // an engineer removed or given a new key counts at once, as before a test whose approval
    // is name's. An anchor gone or no longer sound is read whole and counts as Load would
    // count it, the engineer signed in then dropped.
    void RecheckEngineer(const std::string& name);

    // The role in force now, after the idle fall-back.
    Role CurrentRole();
    // The signed-in engineer's name and signing key; empty and null for the operator.
    const std::string& EngineerName() const { return engineerName_; }
    const EngineerSecret* Secret() const { return secret_ ? &*secret_ : nullptr; }

    // May the current role do action? Refusals are audited. Roles off: always allowed.
    RoleDecision Allow(EngineerAction action);

    // How long the delay after a failed sign-in still runs, to the next whole second; 0 when
    // a sign-in may be tried now.
    std::chrono::seconds SignInWait() const;

    // A sign-in in two steps, so the password's derivation runs off the UI thread:
    // PrepareSignIn re-reads the anchor (a new or changed engineer counts at once) and refuses
    // while the delay after a failure runs, while roles are broken and for an unknown name;
    // otherwise it gives the record to unseal (UnsealEngineerSecret). FinishSignIn takes the
    // outcome. Every attempt is audited.
    struct SignInTicket {
        RoleDecision decision;
        EngineerRecord record;
    };
    SignInTicket PrepareSignIn(const std::string& name);
    RoleDecision FinishSignIn(const std::string& name, std::optional<EngineerSecret> secret);
    // Both steps on the calling thread.
    RoleDecision SignIn(const std::string& name, const std::string& password);
    // Back to operator (audited when an engineer was signed in); the key is dropped.
    void SignOut();

    // An engineer action was used: restarts the idle time.
    void NoteActivity();
    // Falls back to operator when the idle time has passed; true when it did so now.
    bool CheckIdle();

private:
    void Record(std::string_view event, Role role) const;
    RoleDecision Fail(std::string_view event);
    void SaveFailures() const;
    void DropEngineer();

    std::filesystem::path anchorFolder_;
    std::function<Clock::time_point()> now_;
    Audit audit_;
    std::filesystem::path failuresFile_;
    RolesState state_ = RolesState::Off;
    AnchorRead anchor_;
    Role role_ = Role::Operator;
    std::string engineerName_;
    std::optional<EngineerSecret> secret_;
    std::chrono::seconds idleTimeout_ = kDefaultIdleTimeout;
    Clock::time_point lastActivity_{};
    int failures_ = 0;
    Clock::time_point nextTryAt_{};
};
