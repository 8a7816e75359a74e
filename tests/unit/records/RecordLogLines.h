#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "records/RecordWriter.h"

// What the records' workers log, collected from any thread for a test to read.
struct RecordLogLines {
    std::mutex mutex;
    std::vector<std::string> lines;

    RecordLog Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    // How many lines contain text.
    int Containing(const std::string& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    // Every line, each ended by a newline, for a failure message.
    std::string All() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& line : lines) {
            all += line + "\n";
        }
        return all;
    }
};
