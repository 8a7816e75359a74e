/*
 * Finds a named pipe client's account: its process id from the pipe, the user of its token by
 * briefly impersonating it, and that user's domain and name from the SID. Failed builds each
 * reason from GetLastError, so the code saves the error code and sets it again around calls that
 * may overwrite it.
 */
#include "service/transport/PeerAccount.h"

#include <windows.h>

#include <cstdlib>

#include "base/SystemError.h"

namespace {

std::string Utf8(const std::wstring& wide) {
    // The first call measures the UTF-8 size and the second fills the string; a failed measure
    // leaves an empty string.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                        nullptr, nullptr);
    return text;
}

std::string Failed(const std::string& what) {
    return "cannot read the pipe client's account: " + what + ": " +
           SystemErrorText(static_cast<int>(GetLastError()));
}

// The user of the client's token, taken by impersonating it on this thread for the moment.
bool ClientUser(HANDLE pipe, std::string& buffer, std::string& error) {
    if (!ImpersonateNamedPipeClient(pipe)) {
        error = Failed("impersonation");
        return false;
    }
    HANDLE token = nullptr;
    // TRUE opens the token with the service's own rights, not the client's. The error is kept
    // because RevertToSelf may overwrite it.
    const bool opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != 0;
    const DWORD openError = GetLastError();
    // Back to the service's own account before anything else runs on this thread.
    if (!RevertToSelf()) {
        // A thread that cannot leave the client's account must not go on serving.
        std::abort();
    }
    if (!opened) {
        SetLastError(openError);
        error = Failed("its token");
        return false;
    }
    DWORD size = 0;
    // The first call only asks for the size. The buffer then holds a TOKEN_USER whose SID points
    // into it, so the buffer must outlive any use of that SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.assign(size, '\0');
    const bool read =
        size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    const DWORD readError = GetLastError();
    CloseHandle(token);
    if (!read) {
        SetLastError(readError);
        error = Failed("its token's user");
        return false;
    }
    return true;
}

}  // namespace

bool ReadPeerAccount(LocalStream& stream, PeerAccount& account, std::string& error) {
    const HANDLE pipe = stream.native_handle();
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid)) {
        error = Failed("its process");
        return false;
    }
    std::string user;
    if (!ClientUser(pipe, user, error)) {
        return false;
    }
    // user stays alive to the end of this function, which keeps sid valid.
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    wchar_t name[256];
    wchar_t domain[256];
    // These are counts of characters. On success LookupAccountSidW sets them to the lengths
    // without the terminator, and those lengths cut the strings below.
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        error = Failed("its account's name");
        return false;
    }
    PeerAccount read;
    read.pid = static_cast<int32_t>(pid);
    read.name = domainSize > 0 ? Utf8(std::wstring(domain, domainSize)) + "\\" +
                                     Utf8(std::wstring(name, nameSize))
                               : Utf8(std::wstring(name, nameSize));
    account = std::move(read);
    return true;
}

std::string DescribeAccount(const PeerAccount& account) {
    return account.name + " (pid " + std::to_string(account.pid) + ")";
}
