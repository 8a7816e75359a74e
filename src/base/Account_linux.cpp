/*
 * Looks up account names by uid through the reentrant password database call, growing the buffer
 * until the entry fits. CurrentAccountName applies it to the effective uid and falls back to a
 * "uid N" text when the lookup fails or finds nothing.
 */
#include "base/Account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

bool AccountNameOf(uint32_t uid, std::string& name, std::string& error) {
    // sysconf gives -1 when the system has no suggestion, so the search then starts at 4096.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    // A larger buffer is asked for only while the entry does not fit, up to a bound.
    for (; size <= 1024 * 1024; size *= 4) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int failed = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (failed == ERANGE) {
            continue;
        }
        if (failed != 0) {
            error = "cannot look up the user of uid " + std::to_string(uid) + ": " +
                    std::strerror(failed);
            return false;
        }
        // A zero return with found still null means no entry exists for uid: that is success with
        // an empty name.
        name = found ? found->pw_name : "";
        return true;
    }
    error = "the user entry of uid " + std::to_string(uid) + " is over 1 MiB";
    return false;
}

std::string CurrentAccountName() {
    // The effective uid, so a setuid program reports the account whose rights it holds.
    const uid_t uid = geteuid();
    std::string name;
    std::string error;
    if (AccountNameOf(uid, name, error) && !name.empty()) {
        return name;
    }
    return "uid " + std::to_string(uid);
}
