#include "roles/AnchorProtection.h"

#include <system_error>

#include "base/Utf8Path.h"

namespace fs = std::filesystem;

std::string OthersMayChange(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
        return "无法读取 " + Utf8FromPath(path);
    }
    const fs::perms others = fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & others) != fs::perms::none) {
        return Utf8FromPath(path) + " 可被其他用户修改";
    }
    return {};
}

std::string ProtectAnchorEntry(const fs::path& path, bool folder) {
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
    const fs::perms search = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    std::error_code error;
    fs::permissions(path, folder ? readable | search : readable, fs::perm_options::replace, error);
    if (error) {
        return "无法设置 " + Utf8FromPath(path) + " 的权限（" + error.message() + "）";
    }
    return {};
}
