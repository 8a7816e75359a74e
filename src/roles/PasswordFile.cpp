/*
 * Stores and loads a single Argon2id password hash as a one-line file. LooksLikePasswordHash gates
 * both directions. ReadPasswordFile reads a bounded amount, trims the line ending and accepts the
 * text only if it passes. WritePasswordFile refuses a failing hash, then creates a temporary
 * sibling, restricts it to its owner, fills it and renames it over the target.
 */
#include "roles/PasswordFile.h"

#include <fstream>
#include <system_error>

namespace {

constexpr size_t kMaxHashBytes = 255;
constexpr std::string_view kArgon2idPrefix = "$argon2id$";

}  // namespace

std::filesystem::path EngineerPasswordPath(const std::filesystem::path& workingFolder) {
    return workingFolder / "Config" / "EngineerPassword";
}

bool LooksLikePasswordHash(const std::string& text) {
    if (text.size() > kMaxHashBytes || !text.starts_with(kArgon2idPrefix)) {
        return false;
    }
    for (const char c : text) {
        // Printable ASCII without the space: a space, a newline or any byte outside 0x21 to 0x7E
        // fails.
        if (c < 0x21 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

PasswordFileRead ReadPasswordFile(const std::filesystem::path& file) {
    PasswordFileRead result;
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // Only not_found means no file; any other status failure sets exists and is reported below.
    if (status.type() == std::filesystem::file_type::not_found) {
        return result;
    }
    result.exists = true;
    if (error || status.type() != std::filesystem::file_type::regular) {
        result.message = "不是可读的文件";
        return result;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.message = "无法打开";
        return result;
    }
    // One line, bounded: anything longer than a hash is not one.
    std::string text(kMaxHashBytes + 3, '\0');
    // At most 258 bytes are read, enough for a 255-byte hash with a CR and LF and one byte to
    // spare; nothing beyond them is read.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // Only trailing CR and LF are removed; a newline inside the text fails LooksLikePasswordHash.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (!LooksLikePasswordHash(text)) {
        result.message = "内容不是密码散列";
        return result;
    }
    result.hash = text;
    return result;
}

std::string WritePasswordFile(const std::filesystem::path& file, const std::string& hash) {
    if (!LooksLikePasswordHash(hash)) {
        return "not a password hash";
    }
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    std::filesystem::path temporary = file;
    temporary += ".new";
    // Clears a temporary left by an earlier failed write; its error, as when there is none, is not
    // reported.
    std::filesystem::remove(temporary, error);
    {
        // Created empty, narrowed to its owner, and only then given the hash.
        std::ofstream create(temporary, std::ios::binary | std::ios::trunc);
        if (!create) {
            return "cannot create " + temporary.string();
        }
    }
    // Narrowed while still empty, so the hash is written only into a file that its owner alone may
    // read and write.
    std::filesystem::permissions(
        temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return "cannot restrict the permissions of " + temporary.string();
    }
    // Appending to the empty, already-restricted file keeps the permissions just set.
    std::ofstream out(temporary, std::ios::binary | std::ios::app);
    out << hash << '\n';
    out.flush();
    if (!out) {
        out.close();
        std::filesystem::remove(temporary, error);
        return "cannot write " + temporary.string();
    }
    out.close();
    // The temporary replaces file only after a complete, flushed write; each earlier failure
    // removes the temporary and leaves file as it was.
    std::filesystem::rename(temporary, file, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return "cannot replace " + file.string() + ": " + error.message();
    }
    return {};
}
