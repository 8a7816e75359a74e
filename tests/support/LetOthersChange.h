#pragma once

#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#endif

// Who besides the owner is let change an entry: the group, or every user.
enum class OtherUsers { Group, Everyone };

// Grants others the right to change path as the platform keeps it: the group's or others'
// write bit on Linux, an entry for everyone in the access list on Windows (wine keeps only
// the owner's and everyone's rights, so a group entry would not show there). False when the
// platform refused.
inline bool LetOthersChange(const std::filesystem::path& path, [[maybe_unused]] OtherUsers who) {
#ifdef _WIN32
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, sid, &sidSize)) {
        return false;
    }
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &current, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = FILE_GENERIC_WRITE;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    PACL changed = nullptr;
    std::wstring name = path.wstring();
    const bool granted =
        SetEntriesInAclW(1, &access, current, &changed) == ERROR_SUCCESS &&
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, changed, nullptr) == ERROR_SUCCESS;
    LocalFree(changed);
    LocalFree(descriptor);
    return granted;
#else
    std::error_code error;
    std::filesystem::permissions(path,
                                 who == OtherUsers::Group ? std::filesystem::perms::group_write
                                                          : std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add, error);
    return !error;
#endif
}
