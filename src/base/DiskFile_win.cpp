/*
 * Implements new-file creation and disk syncing on Windows. CreateNewFile opens a Win32 handle and
 * wraps it first in a C runtime descriptor and then in a FILE stream, so callers write through
 * stdio. SyncToDisk walks back from the stream to that handle to flush it.
 */
#include "base/DiskFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

std::FILE* CreateNewFile(const std::filesystem::path& file) {
    // CREATE_NEW fails on any existing name, a link among them, so nothing is written through.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Win32 error codes become the errno values callers test; any code not listed becomes EIO.
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                : error == ERROR_ACCESS_DENIED                              ? EACCES
                : error == ERROR_PATH_NOT_FOUND                             ? ENOENT
                : error == ERROR_DISK_FULL                                  ? ENOSPC
                                                                            : EIO;
        return nullptr;
    }
    // On success the descriptor owns the handle; only when wrapping fails must the handle be
    // closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        // Closing the descriptor also closes the handle it owns.
        _close(fd);
    }
    return stream;
}

bool SyncToDisk(std::FILE* stream) {
    // stdio's buffer must reach the operating system first; FlushFileBuffers then pushes the
    // system's cache to the disk.
    if (std::fflush(stream) != 0) {
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

// NTFS journals its names: a rename is durable once it returns.
void SyncFolder(const std::filesystem::path&) {}
