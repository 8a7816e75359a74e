/*
 * ReadWholeFile checks what the path is before opening it, then reads in chunks up to one byte
 * past the limit. FileReplacement writes a sibling file from Open, through Write, to Commit, which
 * flushes, checks the size, copies permissions and renames. A failure, or destruction before
 * Commit, removes the sibling. SaveWholeFile runs that sequence once, and FileProblemNote turns a
 * result into the operator's note.
 */
#include "base/WholeFile.h"

#include "base/DiskFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace {

constexpr size_t kReadChunk = 64 * 1024;

WholeFileResult Failure(FileProblem problem, std::string reason) {
    WholeFileResult result;
    result.problem = problem;
    result.reason = std::move(reason);
    return result;
}

std::string ErrnoText(int fallback) {
    // errno is cleared before each call whose failure this reports, so fallback applies when that
    // call left errno unset.
    const int error = errno != 0 ? errno : fallback;
    return std::generic_category().message(error);
}

}  // namespace

WholeFileResult ReadWholeFile(const std::filesystem::path& file, size_t maxBytes) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status)) {
        return Failure(
            FileProblem::Unopenable,
            (error ? error : std::make_error_code(std::errc::no_such_file_or_directory)).message());
    }
    if (std::filesystem::is_directory(status)) {
        return Failure(FileProblem::Unopenable,
                       std::make_error_code(std::errc::is_a_directory).message());
    }
    if (!std::filesystem::is_regular_file(status)) {
        return Failure(FileProblem::NotPlainFile, "不是普通文件");
    }
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return Failure(FileProblem::Unopenable, ErrnoText(EACCES));
    }
    WholeFileResult result;
    // Example: with maxBytes 100000 the loop reads 65536 bytes, then at most 34465, reaching
    // 100001 only for a longer file, which is refused below. End of file clears in and stops the
    // loop.
    while (in && result.text.size() <= maxBytes) {
        const size_t want = std::min(kReadChunk, maxBytes + 1 - result.text.size());
        const size_t had = result.text.size();
        result.text.resize(had + want);
        in.read(result.text.data() + had, static_cast<std::streamsize>(want));
        // gcount shrinks the string back to what was actually read, since a short read at the end
        // is normal.
        result.text.resize(had + static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return Failure(FileProblem::Unopenable, ErrnoText(EIO));
    }
    if (result.text.size() > maxBytes) {
        return Failure(FileProblem::TooLarge, "文件超过 " + std::to_string(maxBytes) + " 字节");
    }
    return result;
}

FileReplacement::FileReplacement(std::filesystem::path file) : file_(std::move(file)) {
    fresh_ = file_;
    // The suffix goes onto the whole name, so "a.ini" gets "a.ini.new" beside it.
    fresh_ += ".new";
}

FileReplacement::~FileReplacement() {
    // A replacement never committed is abandoned, which leaves the old file untouched.
    if (out_ != nullptr) {
        Abandon(FileProblem::WriteFailed, {});
    }
}

WholeFileResult FileReplacement::Abandon(FileProblem problem, std::string reason) {
    // Only an open sibling is closed and removed; otherwise just the failure result is built.
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
        std::error_code ignored;
        std::filesystem::remove(fresh_, ignored);
    }
    return Failure(problem, std::move(reason));
}

WholeFileResult FileReplacement::Open() {
    std::error_code error;
    // A link would let whoever planted it aim the station's write (run as root, perhaps) at
    // any file.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(file_, error))) {
        return Failure(FileProblem::NotPlainFile, kSymlinkReason);
    }
    // An error here counts as no old file, so a missing file is created anew.
    const std::filesystem::file_status old = std::filesystem::status(file_, error);
    exists_ = !error && std::filesystem::exists(old);
    if (exists_ && !std::filesystem::is_regular_file(old)) {
        return Failure(std::filesystem::is_directory(old) ? FileProblem::Unopenable
                                                          : FileProblem::NotPlainFile,
                       "不是普通文件");
    }
    permissions_ = old.permissions();
    // The rename needs only the folder's permission; a file its owner made read-only stays.
    errno = 0;
    // Opening for append tests write access without changing the file's bytes.
    if (exists_ && !std::ofstream(file_, std::ios::binary | std::ios::app)) {
        return Failure(FileProblem::Unopenable, ErrnoText(EACCES));
    }
    // A temporary left by an interrupted save is removed (not followed) once.
    for (int tries = 0; tries < 2 && out_ == nullptr; ++tries) {
        errno = 0;
        out_ = CreateNewFile(fresh_);
        // Only EEXIST on the first try removes the stale sibling; a failure on the second try is
        // reported.
        if (out_ == nullptr && errno == EEXIST && tries == 0) {
            std::filesystem::remove(fresh_, error);
        }
    }
    if (out_ == nullptr) {
        return Failure(FileProblem::Unopenable, ErrnoText(EACCES));
    }
    return {};
}

bool FileReplacement::Write(std::string_view bytes) {
    // A write failure is sticky: later writes are refused so that Commit can report the first
    // error.
    if (out_ == nullptr || !writeError_.empty()) {
        return false;
    }
    errno = 0;
    // An empty view may hold no pointer at all, which fwrite must not be given.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
        writeError_ = ErrnoText(EIO);
        return false;
    }
    written_ += bytes.size();
    return true;
}

WholeFileResult FileReplacement::Commit() {
    if (out_ == nullptr) {
        return Failure(FileProblem::WriteFailed, "not open");
    }
    if (!writeError_.empty()) {
        return Abandon(FileProblem::WriteFailed, writeError_);
    }
    errno = 0;
    if (!SyncToDisk(out_)) {
        return Abandon(FileProblem::WriteFailed, ErrnoText(EIO));
    }
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    std::error_code error;
    std::string reason;
    if (!closed) {
        reason = ErrnoText(EIO);
    } else if (std::filesystem::file_size(fresh_, error) != written_ || error) {
        reason = std::make_error_code(std::errc::io_error).message();
    }
    // Permissions are copied only when an existing file is replaced; a new file keeps the ones it
    // was created with.
    if (reason.empty() && exists_) {
        std::filesystem::permissions(
            fresh_, permissions_,
            std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow,
            error);
    }
    if (reason.empty()) {
        std::filesystem::rename(fresh_, file_, error);
        if (error) {
            reason = error.message();
        }
    }
    if (!reason.empty()) {
        // Any failure after the close removes the sibling and leaves file_ as it was.
        std::filesystem::remove(fresh_, error);
        return Failure(FileProblem::WriteFailed, reason);
    }
    SyncFolder(file_.parent_path());
    return {};
}

WholeFileResult SaveWholeFile(const std::filesystem::path& file, std::string_view bytes) {
    FileReplacement replacement(file);
    if (WholeFileResult opened = replacement.Open(); !opened.ok()) {
        return opened;
    }
    // Write's result is ignored here because Commit reports any write error it recorded.
    replacement.Write(bytes);
    return replacement.Commit();
}

std::string FileProblemNote(const WholeFileResult& result) {
    // Only these two problems get a note; the caller's fixed text already explains the others.
    switch (result.problem) {
        case FileProblem::NotPlainFile:
        case FileProblem::TooLarge:
            return "（" + result.reason + "）";
        case FileProblem::None:
        case FileProblem::Unopenable:
        case FileProblem::WriteFailed:
            break;
    }
    return {};
}
