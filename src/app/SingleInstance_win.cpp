#include "app/SingleInstance.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "base/Account.h"

SingleInstanceLock::SingleInstanceLock(std::string path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

namespace {

std::wstring Wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace

LockOutcome SingleInstanceLock::TryAcquire() {
    if (handle_ != nullptr) {
        return {LockState::Acquired, {}};
    }
    // Not initially owned: being there is the lock, and the process's end takes it away, also
    // after a crash.
    HANDLE handle = CreateMutexW(nullptr, FALSE, Wide(path_).c_str());
    const DWORD error = GetLastError();
    if (handle != nullptr && error != ERROR_ALREADY_EXISTS) {
        handle_ = handle;
        return {LockState::Acquired, {}};
    }
    if (handle != nullptr) {
        CloseHandle(handle);
        return {LockState::HeldElsewhere, "测试站已在运行，不能再启动一个"};
    }
    // Another user's mutex keeps its default access list: this user may not open it.
    if (error == ERROR_ACCESS_DENIED) {
        return {LockState::HeldElsewhere,
                "另一用户的测试站正在运行，同一测试板不能由两个测试站使用"};
    }
    // Another kind of object under the name (an event, a section) is not leave to run.
    return {LockState::Refused, "无法确认没有其他测试站在运行：互斥量 " + path_ +
                                    " 无法创建（错误 " + std::to_string(error) + "）"};
}

std::string SingleInstanceLock::ForwardName() const {
    // Per user (another user's window is not this one's to raise) and per lock.
    char name[64];
    std::snprintf(name, sizeof name, "panelix-station-%zx-%zx",
                  std::hash<std::string>{}(CurrentAccountName()), std::hash<std::string>{}(path_));
    return name;
}

std::string SingleInstanceLockPath(std::string_view name) {
    // One board per machine, whoever is logged in: the global namespace, not the session's.
    // $PANELIX_LOCK_DIR gives tests a lock of their own, as on Linux; a mutex name takes no
    // backslash after its namespace, so the folder is folded into a number.
    const std::string lock = "Global\\" + std::string(name);
    const char* folder = std::getenv("PANELIX_LOCK_DIR");
    if (folder == nullptr || *folder == '\0') {
        return lock;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%zx", std::hash<std::string>{}(folder));
    return lock + suffix;
}
