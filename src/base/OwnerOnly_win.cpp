/*
 * Gives a file a protected access list that grants full access only to the system account and this
 * process's user. The user's SID is read from the process token, placed in an SDDL string,
 * converted to a security descriptor and applied to the file. Each failure returns "错误 " followed
 * by the Windows error code.
 */
#include "base/OwnerOnly.h"

#include <windows.h>

#include <sddl.h>

#include <string>

namespace fs = std::filesystem;

namespace {

// The user this process runs as, in SDDL's S-1-... form; empty when it cannot be told.
std::wstring ProcessUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    // Called with no buffer, this only reports in size how many bytes the TOKEN_USER data needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    const bool read =
        size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    CloseHandle(token);
    wchar_t* text = nullptr;
    if (!read ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

std::string ErrorText(DWORD code) {
    return "错误 " + std::to_string(code);
}

}  // namespace

std::string KeepOwnerOnly(const fs::path& file) {
    const std::wstring user = ProcessUserSid();
    if (user.empty()) {
        return ErrorText(GetLastError());
    }
    // Protected: nothing inherited from the folder lets anybody else in.
    const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return ErrorText(GetLastError());
    }
    const bool set = SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    // The error code is read before LocalFree runs, because that call may change the last error.
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    return set ? std::string() : ErrorText(error);
}
