#include "roles/AnchorProtection.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "base/Utf8Path.h"
#include "roles/EngineerAnchor.h"

namespace fs = std::filesystem;

namespace {

// Any of these lets a holder change the entry, its access list or its owner, or replace it.
constexpr DWORD kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                  FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The account this program runs as.
bool IsProcessUser(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool same = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
                      EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, sid);
    CloseHandle(token);
    return same;
}

// The administrators and the system may change it.
bool IsAdministration(PSID sid) {
    return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinLocalSystemSid);
}

// An owner may always rewrite the entry's access list, so only the administration may own it
// (and, in the tests' build, the account running them).
bool TrustedOwner(PSID owner) {
    return owner != nullptr &&
           (IsAdministration(owner) || (AnchorOwnerMayBeSelf() && IsProcessUser(owner)));
}

bool HasTrustedOwner(const fs::path& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool trusted = TrustedOwner(owner);
    LocalFree(descriptor);
    return trusted;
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
    if (!TrustedOwner(owner)) {
        problem = Utf8FromPath(path) + " 的所有者不是管理员";
    } else if (dacl == nullptr) {
        // No access list at all grants everyone everything.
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
        if ((allowed->Mask & kChangingRights) != 0 && !IsAdministration(sid) &&
            !EqualSid(sid, owner)) {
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
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    // An administrator's token may leave the entry to the administrator's own account: it is
    // given to the administrators, whom the check trusts.
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD administratorsSize = sizeof administrators;
    PSID owner = nullptr;
    if (!HasTrustedOwner(path) && CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr,
                                                     administrators, &administratorsSize)) {
        owner = administrators;
        what |= OWNER_SECURITY_INFORMATION;
    }
    std::wstring name = path.wstring();
    const DWORD status =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    if (status != ERROR_SUCCESS) {
        return "无法设置 " + Utf8FromPath(path) + " 的权限（" + SystemMessage(status) + "）";
    }
    return {};
}
