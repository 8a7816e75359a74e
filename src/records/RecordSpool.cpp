/*
 * Turns a TestRecord into a small text file and back, and keeps one such file per record id in a
 * folder. SpoolText writes a "name=value" line per text column of SqlRecordStore, then the nodes
 * in hex and any failures. RecordFromSpoolText rebuilds that row and hands it to
 * SqlRecordStore::RecordFromRow, so both sides depend on that class's column list and order. A
 * caller puts a record, lists the files and reads one, then removes it once it is stored or sets
 * it aside when it cannot be read.
 */
#include "records/RecordSpool.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "records/SqlRecordStore.h"

namespace {

// A record's text is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxSpoolFileBytes = 1 << 20;

// Escaping backslash, LF and CR keeps each value on one line: a value of a, LF, b is written as
// the four characters a, \, n, b.
std::string Escape(const std::string& value) {
    std::string text;
    for (const char c : value) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else {
            text += c;
        }
    }
    return text;
}

// A backslash at the end, or before anything but \\, n or r, rejects the whole value instead of
// reading it wrongly.
bool Unescape(std::string_view text, std::string& value) {
    value.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            value += text[i];
            continue;
        }
        if (++i == text.size()) {
            return false;
        }
        switch (text[i]) {
            case '\\':
                value += '\\';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

// A record id names its file: keep only characters every file system takes.
std::string SafeFileName(const std::string& id) {
    std::string name;
    for (const char c : id) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        // Each byte is replaced on its own, so a multi-byte UTF-8 character becomes several
        // underscores and the name keeps the id's length in bytes.
        name += plain ? c : '_';
    }
    return name;
}

// "x,y,value,low,high,key;" per node; older files have none.
bool FailuresFromText(std::string_view text, std::vector<NodeFailure>& failures) {
    failures.clear();
    // Every item, the last one too, must end in ';'. The item "3,7,120,100,200,1;" gives x 3, y 7,
    // value 120, low 100, high 200 and key true.
    while (!text.empty()) {
        const size_t end = text.find(';');
        if (end == std::string_view::npos) {
            return false;
        }
        int numbers[6] = {};
        std::string_view item = text.substr(0, end);
        for (int i = 0; i < 6; ++i) {
            // The sixth field runs to the item's end and so may hold no comma; from_chars must
            // then consume each field exactly, so an empty or padded field fails, as does a number
            // outside int.
            const size_t comma = i < 5 ? item.find(',') : item.size();
            if (comma == std::string_view::npos) {
                return false;
            }
            const auto result = std::from_chars(item.data(), item.data() + comma, numbers[i]);
            if (result.ec != std::errc() || result.ptr != item.data() + comma) {
                return false;
            }
            item.remove_prefix(std::min(item.size(), comma + 1));
        }
        // Only x and y are range-checked; value, low and high are kept as written.
        if (numbers[0] < 0 || numbers[0] >= kMatrixXChannels || numbers[1] < 0 ||
            numbers[1] >= kMatrixYChannels) {
            return false;
        }
        failures.push_back(
            {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5] != 0});
        text.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

std::string SpoolText(const TestRecord& record) {
    const std::vector<std::string> values = SqlRecordStore::TextValues(record);
    std::string text;
    // Relies on TextValues giving one value per TextColumns entry, in the same order; the column
    // names become the keys RecordFromSpoolText looks up.
    for (size_t i = 0; i < values.size(); ++i) {
        text += SqlRecordStore::TextColumns()[i] + "=" + Escape(values[i]) + "\n";
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    text += "nodes=";
    // Two lowercase hex digits per byte, high nibble first (0xA7 gives "a7"), so the line is 2 x
    // kNodeBlobSize characters long, the length reading requires.
    for (const char byte : NodeBlob(record.nodes)) {
        text += kDigits[static_cast<uint8_t>(byte) >> 4];
        text += kDigits[static_cast<uint8_t>(byte) & 15];
    }
    text += "\n";
    if (!record.failures.empty()) {
        text += "failures=";
        for (const NodeFailure& node : record.failures) {
            text += std::to_string(node.x) + "," + std::to_string(node.y) + "," +
                    std::to_string(node.value) + "," + std::to_string(node.low) + "," +
                    std::to_string(node.high) + "," + (node.key ? "1" : "0") + ";";
        }
        text += "\n";
    }
    return text;
}

bool RecordFromSpoolText(const std::string& text, TestRecord& record) {
    std::map<std::string, std::string, std::less<>> fields;
    size_t start = 0;
    // Every line, the last one too, must end in LF; the name ends at the first '=', so a value may
    // hold '=', and a name seen twice keeps its last value.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            return false;  // a torn last line
        }
        const std::string_view line(text.data() + start, end - start);
        const size_t equals = line.find('=');
        std::string value;
        if (equals == std::string_view::npos || !Unescape(line.substr(equals + 1), value)) {
            return false;
        }
        fields[std::string(line.substr(0, equals))] = std::move(value);
        start = end + 1;
    }
    std::vector<std::string> row;
    // The row is rebuilt in TextColumns order; only the columns listed below may be missing and
    // get a default, and any other missing column rejects the file.
    for (const std::string& column : SqlRecordStore::TextColumns()) {
        const auto field = fields.find(column);
        if (field != fields.end()) {
            row.push_back(field->second);
        } else if (column.starts_with("pin_fault_") || column == "station_seq") {
            row.push_back("0");  // spooled before records kept the pin fault's channels, or
                                 // before stations signed them
        } else if (column == "board_source" || column.ends_with("_sha256") || column == "os_user" ||
                   column == "engineer" || column == "signer" || column == "signature" ||
                   column.starts_with("approval")) {
            row.emplace_back();  // spooled before records named their source, chain and signer
        } else {
            return false;
        }
    }
    const auto nodes = fields.find("nodes");
    // Only the hex text's length is checked here; it goes to RecordFromRow as the row's last
    // value, after the text columns.
    if (nodes == fields.end() || nodes->second.size() != 2 * kNodeBlobSize) {
        return false;
    }
    row.push_back(nodes->second);
    if (!SqlRecordStore::RecordFromRow(row, record)) {
        return false;
    }
    const auto failures = fields.find("failures");
    // Without a failures line the record keeps the failures RecordFromRow gave it.
    return failures == fields.end() || FailuresFromText(failures->second, record.failures);
}

RecordSpool::RecordSpool(std::string folder) : folder_(std::move(folder)) {}

bool RecordSpool::Put(const TestRecord& record, std::string& error) const {
    const std::filesystem::path folder = PathFromUtf8(folder_);
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
        error = "cannot create " + folder_ + ": " + code.message();
        return false;
    }
    // Written whole, to the disk and never through a link: a spooled record is one the station
    // has announced.
    const std::filesystem::path final = folder / (SafeFileName(record.recordId) + ".rec");
    // One id always gives the same file name, so a record put again goes to the same file.
    if (const WholeFileResult saved = SaveWholeFile(final, SpoolText(record)); !saved.ok()) {
        error = "cannot write " + Utf8FromPath(final) + ": " + saved.reason;
        return false;
    }
    return true;
}

std::vector<std::string> RecordSpool::Files() const {
    std::vector<std::string> files;
    std::error_code code;
    for (std::filesystem::directory_iterator entry(PathFromUtf8(folder_), code), end;
         !code && entry != end; entry.increment(code)) {
        // A missing or unreadable folder ends the listing quietly with what was found so far;
        // files set aside end in ".bad" and are skipped here.
        if (entry->path().extension() == ".rec") {
            files.push_back(Utf8FromPath(entry->path()));
        }
    }
    // Sorted by path as bytes, which is by name, not by time written.
    std::sort(files.begin(), files.end());
    return files;
}

bool RecordSpool::Read(const std::string& file, TestRecord& record) {
    // Reading is bounded by kMaxSpoolFileBytes (1 << 20 bytes); a failed read counts as no record.
    const WholeFileResult read = ReadWholeFile(PathFromUtf8(file), kMaxSpoolFileBytes);
    return read.ok() && RecordFromSpoolText(read.text, record);
}

bool RecordSpool::Remove(const std::string& file, std::string& error) {
    std::error_code code;
    std::filesystem::remove(PathFromUtf8(file), code);
    if (code) {
        error = "cannot remove " + file + ": " + code.message();
        return false;
    }
    return true;
}

void RecordSpool::SetAside(const std::string& file) {
    std::error_code code;
    // A failed rename is ignored: the file keeps its ".rec" name, stays in the spool and is read
    // again on the next pass.
    std::filesystem::rename(PathFromUtf8(file), PathFromUtf8(file + ".bad"), code);
}
