#pragma once

#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#endif

// True when an account other than the file's owner (or, on Windows, the system) may read it:
// the group's or others' read bit on Linux, an entry that allows reading on Windows. Also true
// when that cannot be told.
inline bool OthersMayRead(const std::filesystem::path& file) {
#ifdef _WIN32
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return true;
    }
    bool others = dacl == nullptr;  // no access list at all lets everybody in
    for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            others = true;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = &allowed->SidStart;
        const bool reads = (allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
        others = reads && !EqualSid(sid, owner) && !IsWellKnownSid(sid, WinLocalSystemSid);
    }
    LocalFree(descriptor);
    return others;
#else
    std::error_code error;
    const std::filesystem::perms perms = std::filesystem::status(file, error).permissions();
    return error || (perms & (std::filesystem::perms::group_read |
                              std::filesystem::perms::others_read)) != std::filesystem::perms::none;
#endif
}
