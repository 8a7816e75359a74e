#include "roles/AnchorProtection.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "base/Utf8Path.h"

namespace fs = std::filesystem;

namespace {

// Any of these lets a holder change the entry, its access list or its owner, or replace it.
constexpr DWORD kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                  FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The administrators, the system and the entry's owner may change it.
bool MayChange(PSID sid, PSID owner) {
    return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinLocalSystemSid) || (owner != nullptr && EqualSid(sid, owner));
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = "错误 " + std::to_string(code);
    if (length > 0) {
        std::wstring wide(text, length);
        while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n')) {
            wide.pop_back();
        }
        result = Utf8FromPath(fs::path(wide)) + "（" + result + "）";
    }
    LocalFree(text);
    return result;
}

}  // namespace

std::string OthersMayChange(const fs::path& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        return "无法读取 " + Utf8FromPath(path) + " 的权限（" + SystemMessage(status) + "）";
    }
    std::string problem;
    // No access list at all grants everyone everything.
    if (dacl == nullptr) {
        problem = Utf8FromPath(path) + " 可被其他用户修改";
    }
    for (DWORD i = 0; problem.empty() && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            problem = "无法读取 " + Utf8FromPath(path) + " 的权限";
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & kChangingRights) != 0 && !MayChange(sid, owner)) {
            problem = Utf8FromPath(path) + " 可被其他用户修改";
        }
    }
    LocalFree(descriptor);
    return problem;
}

std::string ProtectAnchorEntry(const fs::path& path, bool folder) {
    // Protected: nothing inherited from the folders above (C:\ProgramData lets users create
    // files) loosens it. Administrators and the system own it whole; users read.
    const wchar_t* sddl = folder ? L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                                 : L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;BU)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return "无法设置 " + Utf8FromPath(path) + " 的权限（" + SystemMessage(GetLastError()) +
               "）";
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring name = path.wstring();
    const DWORD status =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    if (status != ERROR_SUCCESS) {
        return "无法设置 " + Utf8FromPath(path) + " 的权限（" + SystemMessage(status) + "）";
    }
    return {};
}
