#pragma once

#include <string>
#include <vector>

#include "config/TestConfig.h"
#include "records/TestRecord.h"

// Test records of three stations over some hours with known faults: drive channel 5 of
// station S1 reads low on rows 10..12 in every 7th test, key node (31, 50) drifts up until it
// passes its high limit, and station S3 finds a pin fault on X channel 3 in every 10th test.
namespace generated {

constexpr int kVaLow = 1000;
constexpr int kVaHigh = 3000;
constexpr int kKeyLow = 500;
constexpr int kKeyHigh = 1500;
constexpr int kKeyX = 31;
constexpr int kKeyY = 50;
constexpr int kWeakX = 5;
constexpr int kWeakFirstY = 10;
constexpr int kWeakLastY = 12;
inline const char* const kPinFault = "通道对GND短路，位置在X03";
inline const char* const kPinFaultCause = "通道对GND短路";
constexpr int kPinFaultX = 3;  // counted from 0, as the map counts channels

// The line's panel: every node of the visible area but the drifting key, with the limits the
// records were judged by.
inline TestConfig Panel() {
    TestConfig config;
    config.x_channel_valid = kMatrixXChannels;
    config.y_channel_valid = kMatrixYChannels;
    config.rawdata_va_min = kVaLow;
    config.rawdata_va_max = kVaHigh;
    config.rawdata_key_min = kKeyLow;
    config.rawdata_key_max = kKeyHigh;
    for (int x = 0; x < kMatrixXChannels - 1; ++x) {
        config.test_va_area_x[x] = 1;
    }
    for (int y = 0; y < kMatrixYChannels; ++y) {
        config.test_va_area_y[y] = 1;
    }
    config.test_key_area_x[kKeyX] = 1;
    config.test_key_area_y[kKeyY] = 1;
    config.test_key_number_x = 1;
    config.test_key_number_y = 1;
    return config;
}

inline std::string TimeOf(int n, int count) {
    // Spread over ten hours from midnight, in order.
    const long long millis = 10LL * 3600 * 1000 * n / count;
    char text[64];
    std::snprintf(text, sizeof text, "2026-12-01T%02lld:%02lld:%02lld.%03lldZ", millis / 3600000,
                  millis / 60000 % 60, millis / 1000 % 60, millis % 1000);
    return text;
}

inline TestRecord Record(int n, int count) {
    TestRecord record;
    record.recordId = "gen-" + std::to_string(n);
    record.station = n % 3 == 0 ? "S1" : n % 3 == 1 ? "S2" : "S3";
    record.timeUtc = TimeOf(n, count);
    record.configName = n % 2 == 0 ? "panel-a.ini" : "panel-b.ini";
    record.attempts = 1;
    record.cycleSeconds = 2.0 + (n % 50) / 25.0;
    for (auto& column : record.nodes) {
        column.fill(2000);
    }
    const int key = kKeyLow + 100 + 1200 * n / count;
    record.nodes[kKeyX][kKeyY] = static_cast<uint16_t>(key);
    if (key > kKeyHigh) {
        record.failures.push_back({kKeyX, kKeyY, key, kKeyLow, kKeyHigh, true});
    }
    if (record.station == "S1" && n % 7 == 0) {
        for (int y = kWeakFirstY; y <= kWeakLastY; ++y) {
            const int value = 900 - y - n % 40;
            record.nodes[kWeakX][y] = static_cast<uint16_t>(value);
            record.failures.push_back({kWeakX, y, value, kVaLow, kVaHigh, false});
        }
    }
    if (record.station == "S3" && n % 10 == 0) {
        record.verdict = Verdict::Ng;
        record.reasonCode = kPinFault;
        record.reason = kPinFault;
        record.pinFaultX = kPinFaultX + 1;
    } else if (!record.failures.empty()) {
        record.verdict = Verdict::Ng;
        record.reasonCode = "node out of limits";
        record.reason = "nodes";
    } else if (n % 97 == 0) {
        record.verdict = Verdict::NotMeasured;
        record.reasonCode = "not measured";
        record.reason = "lost";
    } else {
        record.verdict = Verdict::Pass;
    }
    return record;
}

inline std::vector<TestRecord> Records(int count) {
    std::vector<TestRecord> records;
    records.reserve(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        records.push_back(Record(n, count));
    }
    return records;
}

// A sample's acquisition as older stations stored it: judged against limits of 0~0, so every
// node of the panel is a "failure", with a pin fault on top. No figure of failures may hold
// any of it.
inline TestRecord OldAcquisition(int n, int count) {
    TestRecord record = Record(n, count);
    record.recordId = "gen-sample-" + std::to_string(n);
    record.verdict = Verdict::Sample;
    record.failures.clear();
    for (int x = 0; x < kMatrixXChannels; ++x) {
        for (int y = 0; y < kMatrixYChannels; ++y) {
            record.failures.push_back({x, y, record.nodes[x][y], 0, 0, x == kKeyX && y == kKeyY});
        }
    }
    record.reasonCode = kPinFault;
    record.reason = kPinFault;
    record.pinFaultX = kPinFaultX + 1;
    return record;
}

}  // namespace generated
