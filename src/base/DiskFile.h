#pragma once

#include <cstdio>
#include <filesystem>

// The platform's part of writing a file so that it survives a crash: a new file opened without
// following a link, and the calls that push bytes and names to the disk.

// Creates file for binary writing only when nothing stands under its name (a link included);
// nullptr with errno set otherwise. The name may hold any Unicode text.
std::FILE* CreateNewFile(const std::filesystem::path& file);

// Pushes what was written to stream through the operating system's cache to the disk.
bool SyncToDisk(std::FILE* stream);

// Makes a file's creation or renaming in folder durable where the platform needs it.
void SyncFolder(const std::filesystem::path& folder);
