/*
 * Checks, on Windows, who owns the service's state folder, settings file and anchor folder, and
 * whether their access lists let the operators' accounts write. It also makes a folder with an
 * access list of its own. CheckServiceFiles reads the SID of the account this process runs as once
 * and passes it to Check for each path, where it counts as an owner beside SYSTEM and
 * Administrators; all results gather in one list. MakeServiceFolder turns the service account into
 * a SID string, makes the folder, then replaces its list with a protected one written in SDDL. The
 * settings file's place comes from the ProgramData known folder.
 */
#include "service/setup/ServiceFiles.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include "base/SystemError.h"
#include "base/Utf8Path.h"

namespace fs = std::filesystem;

namespace {

// Rights that let an account change what the service reads.
constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                 FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                 WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

struct WellKnown {
    WELL_KNOWN_SID_TYPE type;
    const char* name;
};
// Accounts whose members are the operators.
constexpr WellKnown kOthers[] = {
    {WinBuiltinUsersSid, "Users"},
    {WinWorldSid, "Everyone"},
    {WinAuthenticatedUserSid, "Authenticated Users"},
    {WinInteractiveSid, "Interactive"},
    {WinBuiltinGuestsSid, "Guests"},
};

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != 0;
}

// Gives "DOMAIN\name" when a domain comes back, e.g. "BUILTIN\Users". When the SID has no account
// it gives the SID's string form, and "?" when even that fails. After a successful lookup the
// sizes hold the characters copied, without the terminator, so the wstrings end exactly at the
// names.
std::string SidName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const std::wstring whole =
            domainSize > 0 ? std::wstring(domain, domainSize) + L"\\" + std::wstring(name, nameSize)
                           : std::wstring(name, nameSize);
        return Utf8FromPath(fs::path(whole));
    }
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        std::string result = Utf8FromPath(fs::path(std::wstring(text)));
        LocalFree(text);
        return result;
    }
    return "?";
}

// The user this process runs as; its buffer holds the SID.
bool OwnUser(std::string& buffer) {
    // The first GetTokenInformation call, with no buffer, only learns the size. The TOKEN_USER is
    // then read into the caller's string, so the SID it points into lives as long as that string.
    // If this fails, CheckServiceFiles passes no SID, and only SYSTEM and Administrators can own
    // the files.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.assign(size, '\0');
    const bool read =
        size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    CloseHandle(token);
    return read;
}

void Check(const fs::path& path, bool folder, PSID self, std::vector<std::string>& problems) {
    const std::string named = Utf8FromPath(path);
    // GetFileAttributesW does not follow a link or junction, so a reparse point is caught before
    // any access list is read.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problems.push_back(named + ": " + SystemErrorText(static_cast<int>(GetLastError())));
        return;
    }
    // A mismatch in kind ends the check for that path; a folder given as the settings file gives
    // "is a folder, not a file".
    if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) {
        problems.push_back(named + ": is " + (folder ? "not a folder" : "a folder, not a file"));
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        problems.push_back(named + ": is a link; the service takes only the file itself");
        return;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        problems.push_back(
            named + ": cannot read its access list: " + SystemErrorText(static_cast<int>(read)));
        return;
    }
    if (owner == nullptr || !(IsWellKnown(owner, WinLocalSystemSid) ||
                              IsWellKnown(owner, WinBuiltinAdministratorsSid) ||
                              (self != nullptr && EqualSid(owner, self)))) {
        problems.push_back(named + ": owned by " + (owner ? SidName(owner) : "nobody") +
                           ", wants SYSTEM, Administrators or the service's account");
    }
    // A null DACL grants everyone every right, unlike an empty list, which grants nobody anything.
    if (dacl == nullptr) {
        problems.push_back(named + ": has no access list (everybody may write), wants one");
    } else {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            if (!GetAce(dacl, i, &entry)) {
                continue;
            }
            const auto* header = static_cast<ACE_HEADER*>(entry);
            // An entry for what is made inside (inherit-only) counts as well: the service
            // would read files the operators may write.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                continue;
            }
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            // Entries without any writing right are skipped, so read-and-execute for Users passes.
            // Each allowed entry for a listed account that carries a writing right gives one line.
            if ((allowed->Mask & kWriting) == 0) {
                continue;
            }
            for (const WellKnown& other : kOthers) {
                if (IsWellKnown(sid, other.type)) {
                    const bool inside = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
                    problems.push_back(
                        named + ": " + other.name +
                        (inside ? " may write what is made in it" : " may write or change it") +
                        ", wants no write for them");
                }
            }
        }
    }
    // The owner SID and the DACL point into descriptor, so it is freed only here, after their last
    // use.
    LocalFree(descriptor);
}

}  // namespace

fs::path PanelixDataFolder() {
    wchar_t* path = nullptr;
    fs::path folder;
    // The shell gives the folder, so a changed %ProgramData% variable does not move it. The
    // returned text is freed whether or not the call succeeded.
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK) {
        folder = fs::path(path) / L"Panelix";
    }
    CoTaskMemFree(path);
    return folder;
}

fs::path SystemSettingsFile() {
    const fs::path data = PanelixDataFolder();
    // An empty data folder gives an empty path, which StationServiceSetUp counts as no service set
    // up.
    return data.empty() ? data : data / L"station.ini";
}

std::vector<std::string> CheckServiceFiles(const ServiceLayout& layout) {
    std::vector<std::string> problems;
    std::string self;
    const PSID selfSid =
        OwnUser(self) ? reinterpret_cast<TOKEN_USER*>(self.data())->User.Sid : nullptr;
    Check(layout.stateFolder, true, selfSid, problems);
    Check(layout.settingsFile, false, selfSid, problems);
    // The anchor folder is checked only when it is given and present, while the state folder and
    // the settings file must both exist.
    if (!layout.anchorFolder.empty() &&
        GetFileAttributesW(layout.anchorFolder.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Check(layout.anchorFolder, true, selfSid, problems);
    }
    return problems;
}

bool MakeServiceFolder(const fs::path& folder, const std::string& serviceAccount,
                       std::string& error) {
    const std::string named = Utf8FromPath(folder);
    std::wstring service;
    if (!serviceAccount.empty()) {
        const std::wstring name = PathFromUtf8(serviceAccount).wstring();
        DWORD sidSize = 0;
        DWORD domainSize = 0;
        SID_NAME_USE use{};
        // This first call, with no buffers, only reports the sizes, and a zero SID size means the
        // name is unknown. The second call fills sid and domain, and the SID is turned into text
        // for the SDDL entry.
        LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
        std::string sid(sidSize, '\0');
        std::wstring domain(domainSize, L'\0');
        wchar_t* text = nullptr;
        if (sidSize == 0 ||
            !LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(),
                                &domainSize, &use) ||
            !ConvertSidToStringSidW(sid.data(), &text)) {
            error = named + ": no account " + serviceAccount + ": " +
                    SystemErrorText(static_cast<int>(GetLastError()));
            return false;
        }
        // Grants the account full access, inherited by the files (OI) and folders (CI) made
        // inside.
        service = L"(A;OICI;FA;;;" + std::wstring(text) + L")";
        LocalFree(text);
    }
    std::error_code failed;
    // Makes missing parents too and succeeds when the folder already exists. An existing folder
    // keeps its contents, and only its list is replaced below.
    fs::create_directories(folder, failed);
    if (failed) {
        error = named + ": cannot make it: " + failed.message();
        return false;
    }
    // Protected: nothing from %ProgramData% (whose list lets Users make files) is inherited.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" + service;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        error = named + ": cannot make its access list: " +
                SystemErrorText(static_cast<int>(GetLastError()));
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into descriptor, so descriptor is freed only after SetNamedSecurityInfoW has
    // used it.
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // Sets only the DACL, marked protected so nothing above is inherited; the owner is left as it
    // was.
    const DWORD set =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    if (set != ERROR_SUCCESS) {
        error = named + ": cannot set its access list: " + SystemErrorText(static_cast<int>(set));
        return false;
    }
    return true;
}
