#pragma once

#include <string>
#include <vector>

#include "records/TestRecord.h"

// A folder of records that could not be stored yet, one small text file each
// ("<record id>.rec"). A file is written under a temporary name and renamed, so a spooled
// record is whole or absent even when the process is killed. Any thread; files of different
// records never collide.
class RecordSpool {
public:
    explicit RecordSpool(std::string folder);

    // Writes record; false with the reason in error.
    bool Put(const TestRecord& record, std::string& error) const;
    // The spooled files, oldest name first.
    std::vector<std::string> Files() const;
    // Reads one file; false when it does not hold a whole record.
    static bool Read(const std::string& file, TestRecord& record);
    // Takes file out of the spool once its record is stored; false with the reason in error.
    static bool Remove(const std::string& file, std::string& error);
    // Sets a file that holds no record aside as "<name>.bad", out of the spool but kept.
    static void SetAside(const std::string& file);

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

// The record as the spool's text: "name=value" lines, values escaped (\\, \n, \r).
std::string SpoolText(const TestRecord& record);
// False unless text holds every field of a record.
bool RecordFromSpoolText(const std::string& text, TestRecord& record);
