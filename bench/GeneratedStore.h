#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "provenance/Signing.h"
#include "records/RecordChain.h"
#include "records/SqliteRecordStore.h"
#include "support/GeneratedRecords.h"

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The count of records a benchmark's first argument asks for (100 000 without one); nothing,
// after usage on the error stream, when it is not a positive number.
inline std::optional<int> RecordCount(int argc, char** argv, const char* usage) {
    int count = 100000;
    if (argc > 1) {
        const std::string_view text = argv[1];
        const auto result = std::from_chars(text.data(), text.data() + text.size(), count);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || count <= 0) {
            std::cerr << "usage: " << usage << "\n";
            return std::nullopt;
        }
    }
    return count;
}

// A store of count generated records, chained and signed per station as stations keep them
// (each station's key enrolled in the store), for the
// benchmarks of its statistics: kept in folder when one is given, else made in /dev/shm (or
// the temporary folder) and removed at the end. batch: records per transaction (a station
// writes one; a larger batch fills a large store in minutes rather than hours).
class GeneratedStore {
public:
    explicit GeneratedStore(int count, const std::filesystem::path& folder = {}, int batch = 1) {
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
        std::map<std::string, std::string> chainEnds;
        // Each station's key and its count of records, as stations sign them.
        std::map<std::string, std::pair<SigningKeyPair, int64_t>> signers;
        std::vector<TestRecord> pending;
        for (int n = 0; n < count; ++n) {
            TestRecord record = generated::Record(n, count);
            NormalizeRecord(record);
            auto signer = signers.find(record.station);
            if (signer == signers.end()) {
                signer = signers.emplace(record.station, std::pair(*NewSigningKeyPair(), 0)).first;
                store->EnrollKey(false,
                                 {record.station,
                                  signer->second.first.publicKey,
                                  KeyFingerprint(signer->second.first.publicKey),
                                  false,
                                  {},
                                  {}},
                                 UtcNowIso8601());
            }
            record.stationSeq = ++signer->second.second;
            record.signer = KeyFingerprint(signer->second.first.publicKey);
            record.prevSha256 = chainEnds[record.station];
            record.recordSha256 = RecordDigest(record);
            record.signature = SignWith(signer->second.first, record.recordSha256);
            chainEnds[record.station] = record.recordSha256;
            pending.push_back(std::move(record));
            if (pending.size() < static_cast<size_t>(std::max(batch, 1)) && n + 1 < count) {
                continue;
            }
            if (const StoreStatus status = store->AppendAll(pending); !status.ok) {
                std::cerr << "error: " << status.message << "\n";
                return;
            }
            pending.clear();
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
