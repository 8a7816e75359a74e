/*
 * Checks and sets the anchor's protection with POSIX ownership and mode bits. OthersMayChange
 * accepts an entry only when root owns it (or the effective user, where AnchorOwnerMayBeSelf
 * allows) and neither group nor others may write it. ProtectAnchorEntry replaces the mode
 * outright.
 */
#include "roles/AnchorProtection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/Utf8Path.h"
#include "roles/EngineerAnchor.h"

namespace fs = std::filesystem;

std::string OthersMayChange(const fs::path& path) {
    struct stat info {};
    // lstat, not stat, so a link is judged as itself, by its own owner and mode rather than its
    // target's.
    if (lstat(path.c_str(), &info) != 0) {
        return "无法读取 " + Utf8FromPath(path) + "（" + std::generic_category().message(errno) +
               "）";
    }
    // Its owner may change its mode at any time, whatever the mode says now.
    if (info.st_uid != 0 && !(AnchorOwnerMayBeSelf() && info.st_uid == geteuid())) {
        return Utf8FromPath(path) + " 的所有者不是 root（用户 " + std::to_string(info.st_uid) +
               "）";
    }
    // Only write bits count: read and search for group and others are what ProtectAnchorEntry
    // grants.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Utf8FromPath(path) + " 可被其他用户修改";
    }
    return {};
}

std::string ProtectAnchorEntry(const fs::path& path, bool folder) {
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
    const fs::perms search = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    std::error_code error;
    // Replace, not add: a folder ends at 0755 and a file at 0644, clearing any group or others
    // write bit set before.
    fs::permissions(path, folder ? readable | search : readable, fs::perm_options::replace, error);
    if (error) {
        return "无法设置 " + Utf8FromPath(path) + " 的权限（" + error.message() + "）";
    }
    return {};
}
