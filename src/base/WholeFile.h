#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// Every file the station reads whole or produces goes through these two calls: a read never
// runs without bound, and a save never leaves the file it replaces cut short.

enum class FileProblem {
    None,
    Unopenable,    // missing, a folder, or not readable / not creatable
    NotPlainFile,  // a device, pipe or socket: never read or replaced
    TooLarge,      // longer than the format allows
    WriteFailed,   // created, but the bytes did not all reach the disk
};

struct WholeFileResult {
    FileProblem problem = FileProblem::None;
    std::string reason;  // the platform's or our own text; empty when problem is None
    std::string text;    // a read's bytes

    bool ok() const { return problem == FileProblem::None; }
};

// Reads the plain file at file (following links) when it holds at most maxBytes bytes. Reads
// at most maxBytes + 1 bytes whatever the file claims, so a file that grows while it is read
// is still refused. Any thread.
WholeFileResult ReadWholeFile(const std::filesystem::path& file, size_t maxBytes);

// Replaces file with bytes: writes a sibling "<name>.new", created exclusively (never through
// a link), flushes it to the disk, checks its size, keeps the old file's permissions and renames it
// over file. On any failure the old file stays as it was and the sibling is removed. Refuses to
// replace anything but a plain file, and a link at file (NotPlainFile, kSymlinkReason). Any
// thread; two saves of one file must not overlap.
WholeFileResult SaveWholeFile(const std::filesystem::path& file, std::string_view bytes);

// A file written in pieces, for output too large to hold in memory, that replaces file only
// once whole, with SaveWholeFile's guarantees: the sibling "<name>.new" is created exclusively,
// the bytes reach the disk before the rename, and on any failure, or when the object ends
// without Commit, the old file stays as it was. One thread.
class FileReplacement {
public:
    explicit FileReplacement(std::filesystem::path file);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Refuses a link or anything but a plain file at file, and a file its owner made
    // unwritable; creates the sibling.
    WholeFileResult Open();
    // False once any write has failed; Commit then says why.
    bool Write(std::string_view bytes);
    // Flushes to the disk, keeps the old file's permissions and renames over file.
    WholeFileResult Commit();

private:
    WholeFileResult Abandon(FileProblem problem, std::string reason);

    std::filesystem::path file_;
    std::filesystem::path fresh_;
    std::FILE* out_ = nullptr;
    bool exists_ = false;
    std::filesystem::perms permissions_ = std::filesystem::perms::none;
    std::string writeError_;
    size_t written_ = 0;
};

// Why a link at a file to be saved is refused.
inline constexpr const char* kSymlinkReason = "是符号链接，不写入";

// "（不是普通文件）", "（文件超过 N 字节）" for the problems a fixed "cannot open" text does not
// explain, else empty: appended to the operator's message.
std::string FileProblemNote(const WholeFileResult& result);
