/*
 * Reads, checks, writes and removes the trust anchor's engineer records, each a file named after
 * its engineer in <folder>/engineers. Readers first pass AnchorFolders, which vets the anchor
 * folder and its engineers folder through Unsound. ReadAnchor then reads every record in name
 * order, and ReadEngineer reads just one, each through ReadRecordFile, which vets the file the
 * same way before ParseEngineerRecord reads it strictly. Writers create the folders, protect them
 * with ProtectAnchorEntry, then save and protect the record file; removal deletes only the file.
 */
#include "roles/EngineerAnchor.h"

#include <algorithm>
#include <system_error>

#include "base/Format.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "roles/AnchorProtection.h"

namespace {

namespace fs = std::filesystem;

// A record is six short lines.
constexpr size_t kRecordLimit = 4096;
// An engineers folder holding more entries than this is refused whole rather than read in part.
constexpr size_t kMaxEngineers = 256;

// Writable by anyone but its owner, or not what it should be: the anchor cannot be trusted.
std::string Unsound(const fs::path& path, fs::file_type expected) {
    std::error_code error;
    // symlink_status, not status: a link reports as a symlink, fails the type check and is never
    // followed.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
        return "无法读取 " + Utf8FromPath(path);
    }
    if (status.type() != expected) {
        return Utf8FromPath(path) + " 不是" +
               (expected == fs::file_type::directory ? "文件夹" : "普通文件");
    }
    return OthersMayChange(path);
}

// The record in file, or why not (naming the file).
std::string ReadRecordFile(const fs::path& file, EngineerRecord& record) {
    if (std::string why = Unsound(file, fs::file_type::regular); !why.empty()) {
        return why;
    }
    const WholeFileResult read = ReadWholeFile(file, kRecordLimit);
    std::string why;
    if (!read.ok()) {
        why = read.reason;
    } else if (ParseEngineerRecord(read.text, record, why) &&
               Utf8FromPath(file.filename()) != record.name) {
        // Reached only after a clean parse, so a malformed record reports its own problem; a file
        // named bob holding name=alice is refused here.
        why = "文件名与工程师名称不符";
    }
    // Any failure is prefixed with the file's path; success stays empty.
    return why.empty() ? why : Utf8FromPath(file) + "：" + why;
}

}  // namespace

bool IsEngineerName(std::string_view name) {
    // The leading-dot rule keeps out '.' and '..', which as a path component would leave the
    // engineers folder.
    if (name.empty() || name.size() > 32 || name.front() == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

std::string FormatEngineerRecord(const EngineerRecord& record) {
    // A record that ParseEngineerRecord accepts has no newline in any field, so formatting it and
    // parsing the text back gives the same record.
    return "name=" + record.name + "\nkdf=" + record.kdf + "\nsalt=" + record.salt +
           "\npublic_key=" + record.publicKey + "\nnonce=" + record.nonce +
           "\nsealed_secret=" + record.sealedSecret + "\n";
}

bool ParseEngineerRecord(std::string_view text, EngineerRecord& record, std::string& problem) {
    // Exactly the six lines FormatEngineerRecord writes, in its order.
    const struct {
        std::string_view key;
        std::string* value;
    } fields[] = {
        {"name", &record.name},   {"kdf", &record.kdf},
        {"salt", &record.salt},   {"public_key", &record.publicKey},
        {"nonce", &record.nonce}, {"sealed_secret", &record.sealedSecret},
    };
    for (const auto& [key, value] : fields) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Each line must begin with its key followed at once by '=', and must end in '\n', so an
        // unterminated last line counts as missing. "salt=" passes here with an empty value that
        // the checks below refuse.
        if (end == std::string_view::npos || !line.starts_with(key) || line.size() <= key.size() ||
            line[key.size()] != '=') {
            problem = "缺少 " + std::string(key);
            return false;
        }
        *value = std::string(line.substr(key.size() + 1));
        text.remove_prefix(end + 1);
    }
    // Anything after the sixth line, even a single extra blank line, is refused.
    if (!text.empty()) {
        problem = "多余的内容";
    } else if (!IsEngineerName(record.name)) {
        problem = "工程师名称无效";
    } else if (record.kdf != EngineerKdf::kText) {
        problem = "不支持的密码散列参数 " + record.kdf;
    } else if (!IsLowerHex(record.salt, 32) || !IsLowerHex(record.publicKey, 64) ||
               !IsLowerHex(record.nonce, 48) || !IsLowerHex(record.sealedSecret, 160)) {
        problem = "密钥格式错误";
    }
    return problem.empty();
}

namespace {

// The anchor's state before its records are read: Absent without the folder, Broken (with
// why) when it or its engineers folder is unsound, else Ready.
AnchorState AnchorFolders(const fs::path& folder, std::string& problem) {
    std::error_code error;
    // Only not_found means Absent. Any other failure to read the status falls through to Unsound,
    // which reports it as Broken.
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found) {
        return AnchorState::Absent;
    }
    for (const fs::path& path : {folder, folder / "engineers"}) {
        // The first unsound folder stops the loop and its reason becomes problem; the anchor
        // folder is checked before its engineers folder.
        if (problem = Unsound(path, fs::file_type::directory); !problem.empty()) {
            return AnchorState::Broken;
        }
    }
    return AnchorState::Ready;
}

}  // namespace

AnchorRead ReadAnchor(const fs::path& folder) {
    AnchorRead result;
    if (result.state = AnchorFolders(folder, result.problem); result.state != AnchorState::Ready) {
        return result;
    }
    // Assumed Broken until every record is read, so each early return below reports Broken with
    // its problem.
    result.state = AnchorState::Broken;
    const fs::path engineers = folder / "engineers";
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(engineers, error), end; !error && it != end;
         it.increment(error)) {
        files.push_back(it->path());
        // Collecting one entry past the limit is enough to tell: with 256 allowed, the 257th stops
        // the loop and is refused below.
        if (files.size() > kMaxEngineers) {
            break;
        }
    }
    // A listing error partway through also refuses the anchor instead of using the entries already
    // gathered.
    if (error || files.size() > kMaxEngineers) {
        result.problem = "无法读取 " + Utf8FromPath(engineers);
        return result;
    }
    // Sorted so engineers come back in path order whatever order the directory lists them, and the
    // first bad file reported is the same each time.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        EngineerRecord record;
        // Any entry in engineers, a subfolder included, must be a sound record, or the whole
        // anchor is Broken.
        if (std::string why = ReadRecordFile(file, record); !why.empty()) {
            result.problem = why;
            return result;
        }
        result.engineers.push_back(std::move(record));
    }
    // An engineers folder with no records is Broken, not Absent, so roles stay required.
    if (result.engineers.empty()) {
        result.problem = Utf8FromPath(engineers) + " 中没有工程师";
        return result;
    }
    result.state = AnchorState::Ready;
    return result;
}

EngineerLookup ReadEngineer(const fs::path& folder, std::string_view name) {
    EngineerLookup result;
    if (result.state = AnchorFolders(folder, result.problem); result.state != AnchorState::Ready) {
        return result;
    }
    // Only the path is built here. IsEngineerName is tested before the file is touched, and an
    // invalid or absent name returns Ready with no record.
    const fs::path file = folder / "engineers" / std::string(name);
    std::error_code error;
    if (!IsEngineerName(name) ||
        fs::symlink_status(file, error).type() == fs::file_type::not_found) {
        return result;
    }
    EngineerRecord record;
    // Vetted as ReadAnchor vets it, so a bad file for this one name makes the lookup Broken.
    if (std::string why = ReadRecordFile(file, record); !why.empty()) {
        result.state = AnchorState::Broken;
        result.problem = why;
        return result;
    }
    result.record = std::move(record);
    return result;
}

// Returns the first record whose name matches exactly, comparing case as well.
const EngineerRecord* FindEngineer(const AnchorRead& anchor, std::string_view name) {
    for (const EngineerRecord& record : anchor.engineers) {
        if (record.name == name) {
            return &record;
        }
    }
    return nullptr;
}

std::string WriteEngineerRecord(const fs::path& folder, const EngineerRecord& record) {
    // Checked first, so a name such as '..' can never place the record file outside engineers.
    if (!IsEngineerName(record.name)) {
        return "工程师名称无效：" + record.name;
    }
    const fs::path engineers = folder / "engineers";
    std::error_code error;
    // Also succeeds when both folders already exist.
    fs::create_directories(engineers, error);
    if (error) {
        return "无法创建 " + Utf8FromPath(engineers) + "（" + error.message() + "）";
    }
    // The folders are protected on every write, not only when created, and before the record is
    // saved.
    for (const fs::path& path : {folder, engineers}) {
        if (const std::string why = ProtectAnchorEntry(path, true); !why.empty()) {
            return why;
        }
    }
    const fs::path file = engineers / record.name;
    const WholeFileResult saved = SaveWholeFile(file, FormatEngineerRecord(record));
    if (!saved.ok()) {
        return "无法写入 " + Utf8FromPath(file) + "（" + saved.reason + "）";
    }
    // The file's protection result is the whole result: empty only when the record is both saved
    // and protected.
    return ProtectAnchorEntry(file, false);
}

std::string RemoveEngineerRecord(const fs::path& folder, std::string_view name) {
    if (!IsEngineerName(name)) {
        return "工程师名称无效：" + std::string(name);
    }
    const fs::path file = folder / "engineers" / std::string(name);
    std::error_code error;
    // remove returns false with no error when the file does not exist, which yields the
    // no-such-engineer message.
    if (!fs::remove(file, error)) {
        return error ? "无法删除 " + Utf8FromPath(file) + "（" + error.message() + "）"
                     : "没有工程师 " + std::string(name);
    }
    return {};
}
