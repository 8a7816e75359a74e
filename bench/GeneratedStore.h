#pragma once

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "records/SqliteRecordStore.h"
#include "support/GeneratedRecords.h"

// A store of count generated records, one record per transaction as a station writes them,
// for the benchmarks of its statistics: kept in folder when one is given, else made in
// /dev/shm (or the temporary folder) and removed at the end.
class GeneratedStore {
public:
    explicit GeneratedStore(int count, const std::filesystem::path& folder = {}) {
        std::error_code error;
        keep_ = !folder.empty();
        const std::filesystem::path where = !folder.empty() ? folder
                                            : std::filesystem::is_directory("/dev/shm", error)
                                                ? std::filesystem::path("/dev/shm")
                                                : std::filesystem::temp_directory_path(error);
        path_ = where / "panelix-records-bench.db";
        Remove();
        std::unique_ptr<SqliteRecordStore> store;
        if (const StoreStatus opened = SqliteRecordStore::Open(path_.string(), store); !opened.ok) {
            std::cerr << "error: " << opened.message << "\n";
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < count; ++n) {
            if (const StoreStatus status = store->Append(generated::Record(n, count)); !status.ok) {
                std::cerr << "error: " << status.message << "\n";
                return;
            }
        }
        std::cout << "appended " << count << " records in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                  << " s (" << path_.string() << ")\n";
        filled_ = true;
    }
    ~GeneratedStore() {
        if (!keep_) {
            Remove();
        }
    }
    GeneratedStore(const GeneratedStore&) = delete;
    GeneratedStore& operator=(const GeneratedStore&) = delete;

    bool filled() const { return filled_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void Remove() const {
        std::error_code error;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path_.string() + suffix, error);
        }
    }

    std::filesystem::path path_;
    bool filled_ = false;
    bool keep_ = false;
};
