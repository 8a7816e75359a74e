#include "roles/RoleSession.h"

#include <algorithm>

#include "base/Format.h"
#include "roles/PasswordFile.h"

namespace {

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
    return "";
}

RoleSession::RoleSession(std::filesystem::path passwordFile, std::function<Clock::time_point()> now)
    : passwordFile_(std::move(passwordFile)), now_(std::move(now)) {}

std::string RoleSession::Load() {
    role_ = Role::Operator;
    failures_ = 0;
    hash_.clear();
    const PasswordFileRead read = ReadPasswordFile(passwordFile_);
    if (!read.exists) {
        state_ = RolesState::Off;
        return "未设置工程师密码，权限管理未启用";
    }
    if (!read.hash) {
        state_ = RolesState::Broken;
        return "工程师密码文件 " + passwordFile_.string() + " " + read.message +
               "，工程师操作已禁用";
    }
    state_ = RolesState::On;
    hash_ = *read.hash;
    return {};
}

Role RoleSession::CurrentRole() {
    CheckIdle();
    return role_;
}

RoleDecision RoleSession::Allow(EngineerAction action) {
    if (state_ == RolesState::Off || CurrentRole() == Role::Engineer) {
        NoteActivity();
        return {true, {}};
    }
    Record("拒绝：" + std::string(ActionName(action)), role_);
    if (state_ == RolesState::Broken) {
        return {false, "工程师密码文件无法读取，" + std::string(ActionName(action)) +
                           "已禁用，请联系工程师"};
    }
    return {false, std::string(ActionName(action)) + "需要工程师权限，请先登录工程师"};
}

RoleDecision RoleSession::SignIn(const std::string& password) {
    if (state_ == RolesState::Off) {
        return {true, {}};
    }
    if (state_ == RolesState::Broken) {
        Record("登录被拒绝：密码文件无法读取", role_);
        return {false, "工程师密码文件无法读取，无法登录"};
    }
    const auto now = now_();
    if (failures_ > 0 && now < nextTryAt_) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(nextTryAt_ - now);
        Record("登录被拒绝：等待中", role_);
        return {false, "密码错误次数过多，请在 " + FormatDecimal(wait.count()) + " 秒后再试"};
    }
    if (!verifier_ || !verifier_(hash_, password)) {
        ++failures_;
        nextTryAt_ = now + DelayAfter(failures_);
        Record("登录失败", role_);
        return {false, "密码错误"};
    }
    failures_ = 0;
    role_ = Role::Engineer;
    lastActivity_ = now;
    Record("工程师登录", role_);
    return {true, {}};
}

void RoleSession::SignOut() {
    if (role_ == Role::Engineer) {
        Record("工程师退出登录", role_);
    }
    role_ = Role::Operator;
}

void RoleSession::NoteActivity() {
    lastActivity_ = now_();
}

bool RoleSession::CheckIdle() {
    if (role_ != Role::Engineer || now_() - lastActivity_ < idleTimeout_) {
        return false;
    }
    Record("空闲超时，回到操作员", role_);
    role_ = Role::Operator;
    return true;
}

void RoleSession::Record(std::string_view event, Role role) const {
    if (audit_) {
        audit_(event, role);
    }
}
