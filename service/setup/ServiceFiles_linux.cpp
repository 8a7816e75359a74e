/*
 * Checks the owners and modes of the service's state folder, settings file and anchor folder on
 * Linux and reports each problem as one line of text, without changing anything on disk.
 * CheckServiceFiles makes each path absolute and normal. One Checker then walks the folders above
 * all three paths, from "/" down, before it checks the three paths themselves. The Checker's set
 * of checked folders keeps a shared parent such as /etc from being checked or reported twice, and
 * its problem list gathers every line in the order found. Each message names the uid or gid and,
 * when the system's account database has one, the name.
 */
#include "service/setup/ServiceFiles.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <type_traits>
#include <vector>

#include "service/setup/StationSettings.h"

namespace fs = std::filesystem;

namespace {

// Links followed among the folders above a path before giving up, as the kernel's own bound.
constexpr int kLinkDepth = 40;

// Keeps only the permission bits and the setuid, setgid and sticky bits, as four octal digits: a
// folder with st_mode 040750 gives "0750". The largest value, 07777, needs four digits plus the
// terminator, so the eight-byte buffer is enough.
std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A name from the system's account or group database, as getpwuid_r or getgrgid_r gives it;
// empty when there is none or the entry is too large to be a sound one.
template <typename Entry, typename Lookup>
std::string EntryName(uint32_t id, Lookup lookup) {
    // Tries buffers of 1 KiB, 4 KiB, 16 KiB, 64 KiB, 256 KiB and 1 MiB. ERANGE means the entry did
    // not fit, so the next size is tried; if the entry does not fit even in 1 MiB, the name is
    // given up as empty.
    for (size_t size = 1024; size <= 1024 * 1024; size *= 4) {
        std::vector<char> buffer(size);
        Entry entry{};
        Entry* found = nullptr;
        const int failed = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (failed == ERANGE) {
            continue;
        }
        // Any other error, or no entry for the id, also gives an empty name, which User and Group
        // then show as the bare number.
        if (failed != 0 || found == nullptr) {
            return {};
        }
        // if constexpr picks the member at compile time, so pw_name is never compiled for a group
        // entry.
        if constexpr (std::is_same_v<Entry, passwd>) {
            return found->pw_name;
        } else {
            return found->gr_name;
        }
    }
    return {};
}

// Gives "uid 0 (root)", or just "uid 1234" when no account has that uid.
std::string User(uint32_t uid) {
    const std::string name = EntryName<passwd>(uid, getpwuid_r);
    return "uid " + std::to_string(uid) + (name.empty() ? "" : " (" + name + ")");
}

std::string Group(uint32_t gid) {
    const std::string name = EntryName<group>(gid, getgrgid_r);
    return "gid " + std::to_string(gid) + (name.empty() ? "" : " (" + name + ")");
}

// Yields text such as "owner uid 0 (root), group gid 0 (root), mode 0644".
std::string Found(const struct stat& status) {
    return "owner " + User(status.st_uid) + ", group " + Group(status.st_gid) + ", mode " +
           Octal(status.st_mode);
}

// The status comes from lstat, so a link is described as a link and not as the thing it points to.
std::string Kind(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(status.st_mode)) {
        return "a folder";
    }
    if (S_ISREG(status.st_mode)) {
        return "a plain file";
    }
    return "a special file";
}

// Gathers the problems of one CheckServiceFiles call. TakeProblems moves the list out, so it has
// to be called last.
class Checker {
public:
    Checker(uint32_t serviceUid, uint32_t serviceGid, uint32_t rootUid)
        : serviceUid_(serviceUid), serviceGid_(serviceGid), rootUid_(rootUid) {}

    void StateFolder(const fs::path& path) {
        const std::string wanted = "a folder owned by " + User(serviceUid_) +
                                   ", mode 0700 (or 0750 with group " + Group(serviceGid_) + ")";
        struct stat status {};
        if (!Inspect(path, status, wanted)) {
            return;
        }
        if (!S_ISDIR(status.st_mode)) {
            Problem(path, "is " + Kind(status), status, wanted);
            return;
        }
        // An owner mismatch does not stop the mode check, so one folder can get both lines.
        if (status.st_uid != serviceUid_) {
            Problem(path, "belongs to another account", status, wanted);
        }
        // Group r-x is tolerated only when the folder's group is serviceGid. For example, 0750
        // with serviceGid passes, while 0750 with another group, 0770 with serviceGid, or 0701 is
        // reported.
        const mode_t groupAllowed = status.st_gid == serviceGid_ ? S_IRGRP | S_IXGRP : 0;
        if ((status.st_mode & (S_IRWXG & ~groupAllowed)) != 0 || (status.st_mode & S_IRWXO) != 0) {
            Problem(path, "is open to other accounts", status, wanted);
        }
    }

    void SettingsFile(const fs::path& path) {
        const std::string wanted = "a plain file owned by " + User(rootUid_) +
                                   ", mode 0640 with group " + Group(serviceGid_);
        struct stat status {};
        if (!Inspect(path, status, wanted)) {
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            Problem(path, "is " + Kind(status), status, wanted);
            return;
        }
        if (status.st_uid != rootUid_) {
            Problem(path, "belongs to another account", status, wanted);
        }
        // Any group or others write bit is reported; 0664 fails here.
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            Problem(path, "is writable by other accounts", status, wanted);
        }
        const bool serviceGroup = status.st_gid == serviceGid_;
        // The service can read the file either as others or through its group. So 0640 with
        // serviceGid passes, while 0600, or 0640 with another group, is reported.
        if ((status.st_mode & S_IROTH) == 0 && !(serviceGroup && (status.st_mode & S_IRGRP))) {
            Problem(path, "cannot be read by the service", status, wanted);
        }
        // The settings are read only to learn whether RecordsUrl holds a password; if the file
        // cannot be read or parsed, this check is skipped.
        StationSettings settings;
        std::string ignored;
        if (ReadStationSettings(path, settings, ignored) &&
            RecordsUrlHasPassword(settings.recordsUrl)) {
            // When there is a password, read by others, or by a group other than serviceGid, is
            // reported: 0644 fails, while 0640 with serviceGid passes.
            if ((status.st_mode & S_IROTH) != 0 || (!serviceGroup && (status.st_mode & S_IRGRP))) {
                Problem(path, "holds a password in RecordsUrl and is readable by other accounts",
                        status, wanted);
            }
        }
    }

    void AnchorFolder(const fs::path& path) {
        struct stat status {};
        // Only a missing anchor folder is skipped. Any other lstat failure goes on to Inspect,
        // which runs lstat again and reports the failure.
        if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
            return;
        }
        const std::string wanted = "a folder owned by " + User(rootUid_) + ", mode 0755";
        if (!Inspect(path, status, wanted)) {
            return;
        }
        if (!S_ISDIR(status.st_mode)) {
            Problem(path, "is " + Kind(status), status, wanted);
            return;
        }
        if (status.st_uid != rootUid_) {
            Problem(path, "belongs to another account", status, wanted);
        }
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            Problem(path, "is writable by other accounts", status, wanted);
        }
    }

    // Every folder above path, from "/" down: whoever may replace one of them decides what
    // path names.
    void FoldersAbove(const fs::path& path, int depth = 0) {
        // Collects the parents nearest first: /etc/panelix/station.ini gives /etc/panelix, /etc,
        // then /. The loop stops at "/" because the parent of "/" is itself.
        std::vector<fs::path> above;
        for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            above.push_back(folder);
            if (folder == folder.parent_path()) {
                break;
            }
        }
        // Walks the list in reverse, so "/" is checked first.
        for (auto folder = above.rbegin(); folder != above.rend(); ++folder) {
            FolderAbove(*folder, depth);
        }
    }

    std::vector<std::string> TakeProblems() { return std::move(problems_); }

private:
    // Uid 0 always counts as trusted, even when a test sets rootUid to its own uid.
    bool Trusted(uint32_t uid) const { return uid == 0 || uid == rootUid_; }

    void FolderAbove(const fs::path& folder, int depth) {
        // Each folder is checked once per Checker, keyed by its string form, because the three
        // paths share most of their parents and link targets may repeat.
        if (!checked_.insert(folder.string()).second) {
            return;
        }
        const std::string wanted =
            "a folder owned by root, not writable by group or others "
            "unless sticky";
        struct stat status {};
        // A missing folder above a path is not reported here, since the missing path itself is
        // caught by the three checks, or, for the anchor folder, is allowed.
        if (lstat(folder.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                problems_.push_back("cannot inspect " + folder.string() + ": " +
                                    std::strerror(errno) + "; wanted " + wanted);
            }
            return;
        }
        // A link among the folders above is accepted only when a trusted account owns it. Its
        // fully resolved target, and every folder above that target, must then pass as well.
        if (S_ISLNK(status.st_mode)) {
            if (!Trusted(status.st_uid)) {
                Problem(folder, "is a symbolic link of another account", status, wanted);
                return;
            }
            std::error_code error;
            const fs::path target = fs::canonical(folder, error);
            if (error) {
                problems_.push_back("cannot follow the link " + folder.string() + ": " +
                                    error.message() + "; wanted " + wanted);
            } else if (depth >= kLinkDepth) {
                problems_.push_back(folder.string() + " is one link too many; wanted " + wanted);
            } else {
                FoldersAbove(target, depth + 1);
                FolderAbove(target, depth + 1);
            }
            return;
        }
        if (!S_ISDIR(status.st_mode)) {
            Problem(folder, "is " + Kind(status), status, wanted);
            return;
        }
        if (!Trusted(status.st_uid)) {
            Problem(folder, "belongs to another account", status, wanted);
        }
        // Group- or world-writable folders pass only when sticky: /tmp with mode 1777 passes,
        // while mode 0777 is reported.
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
            Problem(folder, "is writable by other accounts", status, wanted);
        }
    }

    // lstat of path; a failure is a problem of its own.
    bool Inspect(const fs::path& path, struct stat& status, const std::string& wanted) {
        if (lstat(path.c_str(), &status) == 0) {
            return true;
        }
        if (errno == ENOENT) {
            problems_.push_back(path.string() + " is missing; wanted " + wanted);
        } else {
            problems_.push_back("cannot inspect " + path.string() + ": " + std::strerror(errno) +
                                "; wanted " + wanted);
        }
        return false;
    }

    void Problem(const fs::path& path, const std::string& what, const struct stat& status,
                 const std::string& wanted) {
        problems_.push_back(path.string() + " " + what + ": " + Found(status) + "; wanted " +
                            wanted);
    }

    uint32_t serviceUid_;
    uint32_t serviceGid_;
    uint32_t rootUid_;
    // Holds the folders above that have already been looked at, shared by every FoldersAbove call
    // on this Checker.
    std::set<std::string> checked_;
    std::vector<std::string> problems_;
};

}  // namespace

std::filesystem::path SystemSettingsFile() {
    return "/etc/panelix/station.ini";
}

std::vector<std::string> CheckServiceFiles(const ServiceLayout& layout, uint32_t serviceUid,
                                           uint32_t serviceGid, uint32_t rootUid) {
    std::vector<fs::path> paths;
    // Each path is made absolute and normal, so "a/../b" becomes "<cwd>/b". A trailing slash
    // leaves an empty filename, so "/var/lib/panelix/" is cut back to "/var/lib/panelix".
    for (const fs::path& given : {layout.stateFolder, layout.settingsFile, layout.anchorFolder}) {
        std::error_code error;
        fs::path path = fs::absolute(given, error).lexically_normal();
        // An empty path, or one that absolute cannot resolve, ends the whole check with that
        // single line. This is why paths later holds all three entries.
        if (error || given.empty()) {
            return {"cannot tell where \"" + given.string() +
                    "\" is: " + (error ? error.message() : "no path given")};
        }
        if (!path.has_filename()) {
            path = path.parent_path();
        }
        paths.push_back(path);
    }
    // The folders above come first, so their problems lead the list, followed by those of the
    // state folder, the settings file and the anchor folder.
    Checker checker(serviceUid, serviceGid, rootUid);
    for (const fs::path& path : paths) {
        checker.FoldersAbove(path);
    }
    checker.StateFolder(paths[0]);
    checker.SettingsFile(paths[1]);
    checker.AnchorFolder(paths[2]);
    return checker.TakeProblems();
}
