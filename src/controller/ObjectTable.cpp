/*
 * Reads and decodes the controller's information header and object table, and picks the log lines
 * for a board connection. CheckUsbLink feeds the header to AcceptHeader, which sets objectCount
 * and fullChunks. ReadObjectTable relies on those two fields to fetch the entries into image at
 * their controller addresses. ParseObjectTable then turns image into the per-object arrays, the
 * report-ID ranges and the by-type look-ups. ObjectForReportId, MessageFromType and
 * ObjectTableInfoLines read only those parsed arrays, so they reflect the last parse; ObjectType,
 * FirstOfType and Contains read image directly.
 */
#include "controller/ObjectTable.h"

#include <algorithm>
#include <utility>

#include "base/Format.h"
#include "base/StatusLog.h"
#include "controller/MemoryPort.h"
#include "link/BoardName.h"

namespace {

constexpr int kLinkAttempts = 15;
// Ten 6-byte entries fill one 60-byte report, which is why fullChunks is objectCount / 10.
constexpr int kTableChunk = 60;
constexpr uint8_t kNoMessage = 0xFF;

}  // namespace

bool ObjectTable::AcceptHeader(const uint8_t* header) {
    std::copy(header, header + kHeaderSize, image.begin());
    // With at most 64 entries, 7 + 64 * 6 = 391 bytes, exactly kImageSize.
    objectCount = std::min<uint8_t>(header[6], kMaxObjects);
    // Computed wide: a byte would wrap, and a 141 x 128 matrix would pass as 26 pages.
    const int pages = header[4] * header[5] / 64;
    pageCount = static_cast<uint8_t>(std::min(pages, 255));
    fullChunks = objectCount / 10;
    return pages == kExpectedPageCount;
}

uint8_t ObjectTable::ObjectType(int i) const {
    return i >= 1 && i <= objectCount ? image[kHeaderSize + kEntrySize * (i - 1)] : 0;
}

uint16_t ObjectTable::ObjectAddress(int i) const {
    if (i < 1 || i > objectCount) {
        return 0;
    }
    const size_t at = kHeaderSize + kEntrySize * (i - 1);
    return static_cast<uint16_t>(image[at + 1] | image[at + 2] << 8);
}

uint8_t ObjectTable::ObjectSize(int i) const {
    if (i < 1 || i > objectCount) {
        return 0;
    }
    // Byte 3 holds size minus one; a stored 255 wraps to 0, which stands for 256 bytes.
    return static_cast<uint8_t>(image[kHeaderSize + kEntrySize * (i - 1) + 3] + 1);
}

uint8_t ObjectTable::ObjectInstances(int i) const {
    if (i < 1 || i > objectCount) {
        return 0;
    }
    return static_cast<uint8_t>(image[kHeaderSize + kEntrySize * (i - 1) + 4] + 1);
}

uint8_t ObjectTable::ObjectReportIds(int i) const {
    return i >= 1 && i <= objectCount ? image[kHeaderSize + kEntrySize * (i - 1) + 5] : 0;
}

void ObjectTable::ParseObjectTable() {
    // Cleared first so that entries past a shorter new table do not keep a previous table's
    // values.
    type_IC.fill(0);
    StartAddress.fill(0);
    size_Object.fill(0);
    instances.fill(0);
    ID_perInstance.fill(0);
    report_L.fill(0);
    report_H.fill(0);

    // Report IDs are handed out in table order from 1. For example, entry 1 with no IDs keeps 0-0,
    // and entry 2 with 2 instances of 3 IDs gets 1-6, so the next owner starts at 7.
    uint8_t last = 0;
    for (int i = 1; i <= objectCount; ++i) {
        type_IC[i] = ObjectType(i);
        StartAddress[i] = ObjectAddress(i);
        size_Object[i] = ObjectSize(i);
        instances[i] = ObjectInstances(i);
        ID_perInstance[i] = ObjectReportIds(i);
        if (ID_perInstance[i] != 0) {
            report_L[i] = static_cast<uint8_t>(last + 1);
            report_H[i] = static_cast<uint8_t>(report_L[i] + instances[i] * ID_perInstance[i] - 1);
            last = report_H[i];
        }
    }

    const std::pair<uint8_t, ObjectLookup*> lookups[] = {
        {5, &messageObject}, {6, &commandObject},   {9, &object9},
        {15, &object15},     {25, &selfTestObject}, {37, &diagnosticObject},
        {38, &object38},     {46, &object46},       {62, &object62},
    };
    for (const auto& [type, lookup] : lookups) {
        // Only types present in this table overwrite their look-up; the stored index is 1-based.
        if (const int i = FirstOfType(type); i != 0) {
            *lookup = {static_cast<uint8_t>(i), ObjectAddress(i), ObjectSize(i)};
        }
    }
}

int ObjectTable::ObjectForReportId(uint8_t id) const {
    // Objects without report IDs keep the range 0-0, so id 0 would otherwise match the first of
    // them.
    if (id == 0 || id == kNoMessage) {
        return 0;
    }
    for (int i = 1; i <= objectCount; ++i) {
        if (report_L[i] <= id && id <= report_H[i]) {
            return i;
        }
    }
    return 0;
}

bool ObjectTable::MessageFromType(uint8_t id, uint8_t type) const {
    // Report ID 0 is nobody's: without this an object that sends no messages (range 0-0)
    // would claim it.
    if (id == 0 || id == kNoMessage) {
        return false;
    }
    for (int i = 1; i <= objectCount; ++i) {
        // The search stops at the first entry of the type, whether or not the id matches.
        if (type_IC[i] == type) {
            return report_L[i] <= id && id <= report_H[i];
        }
    }
    return false;
}

bool ObjectTable::Contains(uint8_t type) const {
    return FirstOfType(type) != 0;
}

int ObjectTable::FirstOfType(uint8_t type) const {
    for (int i = 1; i <= objectCount; ++i) {
        // Uses image rather than type_IC, so this works before ParseObjectTable has run.
        if (ObjectType(i) == type) {
            return i;
        }
    }
    return 0;
}

LinkLines LinkLinesOf(std::string_view source) {
    if (IsSimulatedBoard(source)) {
        return {"测试板连接正常（模拟测试板）", "模拟测试板无应答"};
    }
    if (source.starts_with("tcp:")) {
        const std::string address(source.substr(4));
        return {"测试板连接正常（网络 " + address + "）",
                "测试板无应答（网络 " + address + "），请检查网络连接"};
    }
    // Default-constructed lines are the USB cable's, used for "usb" and any unrecognised source.
    return {};
}

bool CheckUsbLink(MemoryPort& memory, ObjectTable& table, StatusLog& log, const LinkLines& lines) {
    for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
        // A header request that cannot be sent or is not answered means there is no board to
        // talk to; repeating it would only hold up the UI thread.
        if (!memory.ReadMemory(0, ObjectTable::kHeaderSize)) {
            break;
        }
        // The header starts at byte 3 of the answer. Only a header with the wrong page count leads
        // to another attempt.
        if (table.AcceptHeader(memory.Answer().data() + 3)) {
            log.AppendLog(lines.connected, 1, 1);
            return true;
        }
    }
    log.AppendLog(lines.failed, 0, 1);
    return false;
}

bool ReadObjectTable(MemoryPort& memory, ObjectTable& table) {
    auto readInto = [&](int offset, int count) {
        if (!memory.ReadMemory(static_cast<uint16_t>(offset), static_cast<uint8_t>(count))) {
            return false;
        }
        const auto& answer = memory.Answer();
        // Each chunk lands at the same offset in image as its controller address, so image mirrors
        // controller memory from address 0. AcceptHeader must have run first to set objectCount
        // and fullChunks.
        std::copy(answer.begin() + 3, answer.begin() + 3 + count, table.image.begin() + offset);
        return true;
    };
    for (int k = 0; k < table.fullChunks; ++k) {
        if (!readInto(ObjectTable::kHeaderSize + kTableChunk * k, kTableChunk)) {
            return false;
        }
    }
    // For example, 23 entries give two 60-byte reads at 7 and 67, then 3 entries (18 bytes) at
    // 127.
    const int rest = table.objectCount - 10 * table.fullChunks;
    if (rest > 0) {
        return readInto(ObjectTable::kHeaderSize + kTableChunk * table.fullChunks,
                        rest * ObjectTable::kEntrySize);
    }
    return true;
}

std::vector<std::string> ObjectTableInfoLines(const ObjectTable& table) {
    const auto& h = table.image;
    std::vector<std::string> lines{
        "family=" + FormatDecimal(h[0]) + " variant=" + FormatDecimal(h[1]) + " version=" +
        FormatDecimal(h[2]) + " build=" + FormatDecimal(h[3]) + " matrix=" + FormatDecimal(h[4]) +
        "x" + FormatDecimal(h[5]) + " objects=" + FormatDecimal(h[6])};
    for (int i = 1; i <= table.objectCount; ++i) {
        const std::string ids =
            table.ID_perInstance[i] == 0
                ? "-"
                : FormatDecimal(table.report_L[i]) + "-" + FormatDecimal(table.report_H[i]);
        // A stored size of 0 means 256 bytes.
        const int size = table.size_Object[i] == 0 ? 256 : table.size_Object[i];
        lines.push_back(FormatDecimal(i) + " " + FormatDecimal(table.type_IC[i]) + " " +
                        FormatDecimal(table.StartAddress[i]) + " " + FormatDecimal(size) + " " +
                        FormatDecimal(table.instances[i]) + " " +
                        FormatDecimal(table.ID_perInstance[i]) + " " + ids);
    }
    return lines;
}
