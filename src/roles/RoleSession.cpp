/*
 * Implements RoleSession: which role is in force, signing an engineer in and out, and the growing
 * wait after failed sign-ins. Load reads the persisted failure count and the trust anchor and sets
 * state_. Until Load runs, state_ stays Off and Allow permits everything. A sign-in runs
 * PrepareSignIn (wait check, anchor re-read, name lookup), then FinishSignIn with the unsealed
 * key; SignIn does both. A failure goes through Fail, which raises failures_, sets nextTryAt_ and
 * saves the count. Reading the role through CurrentRole applies the idle fall-back first.
 */
#include "roles/RoleSession.h"

#include <algorithm>
#include <charconv>

#include "base/Format.h"
#include "base/WholeFile.h"

namespace {

// Callers pass at least 1. The shift is capped at 6 so a large count such as 1000 cannot overflow
// the shift. Failures 1 gives 1 s and 3 gives 4 s; 7 or more gives 64 s, cut to kMaxSignInDelay,
// 60 s.
std::chrono::seconds DelayAfter(int failures) {
    // 1 s, 2 s, 4 s ... doubling from the first failure; a guess costs more each time.
    const int shift = std::min(failures - 1, 6);
    return std::min(std::chrono::seconds(int64_t{1} << shift), RoleSession::kMaxSignInDelay);
}

}  // namespace

std::string_view RoleName(Role role) {
    return role == Role::Engineer ? "工程师" : "操作员";
}

std::string_view ActionName(EngineerAction action) {
    switch (action) {
        case EngineerAction::TestConfig:
            return "测试配置";
        case EngineerAction::Samples:
            return "整理样本";
        case EngineerAction::Programming:
            return "烧录文件";
        case EngineerAction::ResetCounters:
            return "统计清零";
        case EngineerAction::QuitWithCounts:
            return "计数未清零时退出";
    }
    // Reached only for a value outside the listed enumerators, which gets empty text.
    return "";
}

RoleSession::RoleSession(std::filesystem::path anchorFolder, std::function<Clock::time_point()> now)
    : anchorFolder_(std::move(anchorFolder)), now_(std::move(now)) {}

void RoleSession::SetIdleTimeout(std::chrono::seconds timeout) {
    idleTimeout_ = std::clamp<std::chrono::seconds>(timeout, kMinIdleTimeout, kMaxIdleTimeout);
}

void RoleSession::SetIdleMinutes(int64_t minutes) {
    // The cap is 1440. The clamp runs on the raw int64, so a huge value cannot overflow the
    // minutes conversion. For example, 0 becomes 1 minute and 100000 becomes 24 hours.
    constexpr int64_t kMaxMinutes = std::chrono::minutes(kMaxIdleTimeout).count();
    SetIdleTimeout(std::chrono::minutes(std::clamp<int64_t>(minutes, 1, kMaxMinutes)));
}

std::string RoleSession::Load() {
    // A reload always starts from operator with no key held and a zero count, before the file may
    // restore it.
    DropEngineer();
    failures_ = 0;
    if (!failuresFile_.empty()) {
        // A count the operator could edit only ever shortens the wait to what it was: the
        // worst an edit does is reset it, which the README says.
        const WholeFileResult read = ReadWholeFile(failuresFile_, 16);
        int count = 0;
        const char* end = read.text.data() + read.text.size();
        // from_chars takes the leading digits, so "5\n" reads as 5. Unparsable, zero or negative
        // content leaves failures_ at 0 and sets no wait. The count is capped at 1000.
        if (read.ok() && std::from_chars(read.text.data(), end, count).ec == std::errc() &&
            count > 0) {
            failures_ = std::min(count, 1000);
            // The wait runs from the last failure, which the file's time keeps: counted from
            // each start, a command run per sign-in would wait for ever.
            const std::chrono::seconds delay = DelayAfter(failures_);
            std::error_code error;
            const auto written = std::filesystem::last_write_time(failuresFile_, error);
            // The time since the file was last written, which SaveFailures does at each failure.
            // If the time cannot be read, since is 0 and the full delay applies.
            const std::chrono::seconds since =
                error ? std::chrono::seconds{}
                      : std::chrono::duration_cast<std::chrono::seconds>(
                            std::filesystem::file_time_type::clock::now() - written);
            // Example: delay 8 s and the file written 3 s ago leaves 5 s; written 20 s ago leaves
            // 0. A file time in the future makes since negative, which the clamp turns into the
            // full delay.
            nextTryAt_ = now_() + std::clamp(delay - since, std::chrono::seconds{}, delay);
        }
    }
    anchor_ = ReadAnchor(anchorFolder_);
    switch (anchor_.state) {
        case AnchorState::Absent:
            state_ = RolesState::Off;
            return "未设置工程师，权限管理未启用";
        case AnchorState::Broken:
            state_ = RolesState::Broken;
            return "工程师信息不可信：" + anchor_.problem + "，工程师操作已禁用，未经批准不能测试";
        case AnchorState::Ready:
            break;
    }
    state_ = RolesState::On;
    return {};
}

// If name's own lookup is not Ready, the whole anchor is re-read and mapped to a state as Load
// does. Any state but On drops a signed-in engineer.
void RoleSession::RecheckEngineer(const std::string& name) {
    const EngineerLookup lookup = ReadEngineer(anchorFolder_, name);
    if (lookup.state != AnchorState::Ready) {
        anchor_ = ReadAnchor(anchorFolder_);
        state_ = anchor_.state == AnchorState::Ready    ? RolesState::On
                 : anchor_.state == AnchorState::Absent ? RolesState::Off
                                                        : RolesState::Broken;
        if (state_ != RolesState::On) {
            DropEngineer();
        }
        return;
    }
    // Every cached record of that name is replaced by the fresh one. When the lookup finds no
    // record, the name is just removed. The role in force is not changed on this path.
    std::erase_if(anchor_.engineers,
                  [&name](const EngineerRecord& record) { return record.name == name; });
    if (lookup.record) {
        anchor_.engineers.push_back(*lookup.record);
    }
}

// Not const: reading the role may fall back to operator through CheckIdle.
Role RoleSession::CurrentRole() {
    CheckIdle();
    return role_;
}

RoleDecision RoleSession::Allow(EngineerAction action) {
    // With roles Off the check short-circuits, so no idle check runs. Any allowed action restarts
    // the idle time.
    if (state_ == RolesState::Off || CurrentRole() == Role::Engineer) {
        NoteActivity();
        return {true, {}};
    }
    // Logged under role_, which is Operator here, since an idle engineer was already dropped by
    // CurrentRole.
    Record("拒绝：" + std::string(ActionName(action)), role_);
    if (state_ == RolesState::Broken) {
        return {false,
                "工程师信息不可信，" + std::string(ActionName(action)) + "已禁用，请联系管理员"};
    }
    return {false, std::string(ActionName(action)) + "需要工程师权限，请先登录工程师"};
}

std::string SignInWaitText(std::chrono::seconds wait) {
    return "密码错误次数过多，请在 " + FormatDecimal(wait.count()) + " 秒后再试";
}

std::chrono::seconds RoleSession::SignInWait() const {
    const auto now = now_();
    if (failures_ == 0 || now >= nextTryAt_) {
        return std::chrono::seconds{};
    }
    // Rounded up: 2.3 s left shows as 3 s, so the wait shown never expires early.
    return std::chrono::ceil<std::chrono::seconds>(nextTryAt_ - now);
}

RoleSession::SignInTicket RoleSession::PrepareSignIn(const std::string& name) {
    SignInTicket ticket;
    // With roles off there is no wait check and no audit line.
    if (state_ == RolesState::Off) {
        ticket.decision = {false, "未设置工程师"};
        return ticket;
    }
    // The wait is checked before the anchor re-read, so a refused try touches no files.
    if (const std::chrono::seconds wait = SignInWait(); wait.count() > 0) {
        Record("登录被拒绝：等待中（" + name + "）", role_);
        ticket.decision = {false, SignInWaitText(wait)};
        return ticket;
    }
    anchor_ = ReadAnchor(anchorFolder_);
    // Unlike Load, an absent anchor counts as Broken here, not Off.
    state_ = anchor_.state == AnchorState::Ready ? RolesState::On : RolesState::Broken;
    if (state_ == RolesState::Broken) {
        Record("登录被拒绝：工程师信息不可信", role_);
        ticket.decision = {false, "工程师信息不可信，无法登录：" + anchor_.problem};
        return ticket;
    }
    const EngineerRecord* record = FindEngineer(anchor_, name);
    if (!record) {
        // An unknown name costs a failure like a wrong password. The audit shows the typed name
        // only if IsEngineerName accepts it, otherwise "?".
        ticket.decision = Fail("登录失败：" + (IsEngineerName(name) ? name : std::string("?")));
        return ticket;
    }
    ticket.decision = {true, {}};
    // The ticket holds its own copy of the record, so unsealing needs no access to the session.
    ticket.record = *record;
    return ticket;
}

RoleDecision RoleSession::FinishSignIn(const std::string& name,
                                       std::optional<EngineerSecret> secret) {
    // No secret means the password did not unseal the record. This counts through Fail with the
    // name as given.
    if (!secret) {
        return Fail("登录失败：" + name);
    }
    failures_ = 0;
    // The zero is written to the file too, so a restart after a success sets no wait.
    SaveFailures();
    role_ = Role::Engineer;
    engineerName_ = name;
    secret_ = std::move(secret);
    lastActivity_ = now_();
    Record("工程师登录：" + name, role_);
    return {true, {}};
}

RoleDecision RoleSession::SignIn(const std::string& name, const std::string& password) {
    const SignInTicket ticket = PrepareSignIn(name);
    if (!ticket.decision.allowed) {
        return ticket.decision;
    }
    return FinishSignIn(name, UnsealEngineerSecret(ticket.record, password));
}

void RoleSession::SignOut() {
    if (role_ == Role::Engineer) {
        Record("工程师退出登录：" + engineerName_, role_);
    }
    DropEngineer();
}

void RoleSession::NoteActivity() {
    lastActivity_ = now_();
}

bool RoleSession::CheckIdle() {
    // Example: with a 600 s timeout and last activity at t, the role holds at t+599 s and falls
    // back at t+600 s.
    if (role_ != Role::Engineer || now_() - lastActivity_ < idleTimeout_) {
        return false;
    }
    // Recorded before DropEngineer, so the line still carries the engineer's name.
    Record("空闲超时，回到操作员：" + engineerName_, role_);
    DropEngineer();
    return true;
}

RoleDecision RoleSession::Fail(std::string_view event) {
    ++failures_;
    const std::chrono::seconds delay = DelayAfter(failures_);
    // The wait runs from this failure. The message shows the full delay, for example 4 s after the
    // third failure in a row.
    nextTryAt_ = now_() + delay;
    SaveFailures();
    Record(event, role_);
    return {false, "工程师名称或密码错误，请在 " + FormatDecimal(delay.count()) + " 秒后再试"};
}

void RoleSession::SaveFailures() const {
    if (!failuresFile_.empty()) {
        // Decimal text, which Load reads back with from_chars. The write also stamps the file time
        // that Load measures the remaining wait from.
        SaveWholeFile(failuresFile_, std::to_string(failures_));
    }
}

void RoleSession::DropEngineer() {
    role_ = Role::Operator;
    engineerName_.clear();
    secret_.reset();
}

void RoleSession::Record(std::string_view event, Role role) const {
    // Without an audit set, events are dropped.
    if (audit_) {
        audit_(event, role);
    }
}
