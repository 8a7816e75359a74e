#include "base/WholeFile.h"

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
    while (in && result.text.size() <= maxBytes) {
        const size_t want = std::min(kReadChunk, maxBytes + 1 - result.text.size());
        const size_t had = result.text.size();
        result.text.resize(had + want);
        in.read(result.text.data() + had, static_cast<std::streamsize>(want));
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

WholeFileResult SaveWholeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code error;
    // A link would let whoever planted it aim the station's write (run as root, perhaps) at
    // any file.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, error))) {
        return Failure(FileProblem::NotPlainFile, kSymlinkReason);
    }
    const std::filesystem::file_status old = std::filesystem::status(file, error);
    const bool exists = !error && std::filesystem::exists(old);
    if (exists && !std::filesystem::is_regular_file(old)) {
        return Failure(std::filesystem::is_directory(old) ? FileProblem::Unopenable
                                                          : FileProblem::NotPlainFile,
                       "不是普通文件");
    }
    // The rename needs only the folder's permission; a file its owner made read-only stays.
    errno = 0;
    if (exists && !std::ofstream(file, std::ios::binary | std::ios::app)) {
        return Failure(FileProblem::Unopenable, ErrnoText(EACCES));
    }
    std::filesystem::path fresh = file;
    fresh += ".new";
    // Created exclusively, so nothing standing under the temporary name (a link above all) is
    // written through; a temporary left by an interrupted save is removed (not followed) once.
    std::FILE* out = nullptr;
    for (int tries = 0; tries < 2 && out == nullptr; ++tries) {
        errno = 0;
        out = std::fopen(fresh.string().c_str(), "wbx");
        if (out == nullptr && errno == EEXIST && tries == 0) {
            std::filesystem::remove(fresh, error);
        }
    }
    if (out == nullptr) {
        return Failure(FileProblem::Unopenable, ErrnoText(EACCES));
    }
    errno = 0;
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
    const int writeErrno = errno;
    const bool closed = std::fclose(out) == 0;
    std::string reason;
    if (!written || !closed) {
        errno = writeErrno;
        reason = ErrnoText(EIO);
    } else if (std::filesystem::file_size(fresh, error) != bytes.size() || error) {
        reason = std::make_error_code(std::errc::io_error).message();
    }
    if (reason.empty() && exists) {
        std::filesystem::permissions(
            fresh, old.permissions(),
            std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow,
            error);
    }
    if (reason.empty()) {
        std::filesystem::rename(fresh, file, error);
        if (error) {
            reason = error.message();
        }
    }
    if (!reason.empty()) {
        std::filesystem::remove(fresh, error);
        return Failure(FileProblem::WriteFailed, reason);
    }
    return {};
}

std::string FileProblemNote(const WholeFileResult& result) {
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
