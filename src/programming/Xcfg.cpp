/*
 * Reads and writes the .xcfg text format and moves configuration between such files and controller
 * memory. Loading goes LoadXcfg → ParseXcfg → XcfgParser, which fills a scratch vector. Only an
 * accepted file is copied into sets.fileRecords, together with its count and identity. Saving goes
 * SaveXcfg → ReadChipConfiguration, which reads each object in chunks into chipRecords, then
 * FormatXcfg. Programming goes through WriteChipConfiguration, which checks every record, writes
 * the chunks, then commits and resets. In a ConfigRecord, bytes 0–1 hold the address low then
 * high, byte 2 holds the size, and the data starts at byte 3.
 */
#include "programming/Xcfg.h"

#include <algorithm>
#include <functional>
#include <span>

#include "base/Format.h"
#include "base/Sleeper.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "controller/ControllerCommands.h"
#include "controller/ObjectTable.h"

namespace {

// Written files use CRLF. On reading, either LF or CRLF works, because TrimRight drops the
// trailing '\r'.
constexpr std::string_view kLineEnd = "\r\n";
// SectionsToWrite treats these two object types specially: the first object of type 37 is written
// first, and the first object of type 38 starts the run of objects written after it.
constexpr uint8_t kDiagnosticType = 37;
constexpr uint8_t kFirstConfigType = 38;

std::string_view TrimRight(std::string_view text) {
    // Only trailing blanks and CR are dropped. TrimLeft strips spaces and tabs, not CR.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// Decimal digits only, after optional leading blanks.
bool IsDecimal(std::string_view text) {
    // For example, " 12" passes, while "", "+1", "-1" and "0x12" fail.
    text = TrimLeft(text);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number no larger than max; nothing the C conversion would quietly turn into
// another number ("0x12" as 0, "300" as a byte) gets through.
std::optional<int> ParseDecimal(std::string_view text, int max) {
    if (!IsDecimal(text)) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : TrimLeft(text)) {
        const int digit = c - '0';
        // This rejects any digit that would take the value past max. With max 255, "255" passes
        // (25 > (255-5)/10 = 25 is false), while "256" fails (25 > 249/10 = 24). Leading zeros are
        // accepted: "007" gives 7.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Reads a file line by line into a bounded set of records. Every byte lands through one of
// the stage checks, so no line can place a byte past the object it belongs to.
class XcfgParser {
public:
    // records must hold at least xcfg::kMaxRecords entries. ParseXcfg supplies exactly that many.
    explicit XcfgParser(std::vector<ConfigRecord>& records) : records_(records) {}

    // False once the file is rejected; later lines are not to be fed.
    bool Feed(std::string_view rawLine) {
        // Blank lines are counted too, so a rejection reports the 1-based line of the file itself.
        ++lineNumber_;
        const std::string_view line = TrimRight(rawLine);
        if (line.empty()) {
            return true;
        }
        // A header is any line that starts with '[' and has a ']' after it. It ends the previous
        // object, which must be whole.
        if (line.front() == '[' && line.find(']', 1) != std::string_view::npos) {
            return OnSectionHeader(line);
        }
        if (inObject_) {
            return OnObjectLine(line);
        }
        // Any non-blank line in a non-object section after COMMENTS counts as the header body. A
        // file made only of section headers is therefore HeaderMissing.
        if (inOther_ && commentsSeen_) {
            headerSeen_ = true;
        }
        // Only lines in [VERSION_INFO_HEADER] are parsed here. Lines in other sections, and lines
        // before the first section, are skipped.
        return inVersionHeader_ ? OnVersionLine(line) : true;
    }

    XcfgLoadResult Finish() {
        if (result_.verdict == XcfgVerdict::Rejected) {
            return result_;
        }
        // The end of the file closes the last object like a new header would, so a short final
        // object also rejects the file.
        if (!EndObject()) {
            return result_;
        }
        if (!headerSeen_) {
            return {XcfgVerdict::HeaderMissing, std::string(xcfg::kHeaderMissing), 0};
        }
        return {XcfgVerdict::Accepted, {}, 0};
    }

    int RecordCount() const { return recordCount_; }
    const XcfgIdentity& Identity() const { return identity_; }

private:
    // An object moves Address → Size → Data → Complete, and a size of 0 skips Data. The initial
    // Complete keeps EndObject harmless before the first object.
    enum class Stage { Address, Size, Data, Complete };

    bool Reject(std::string_view message) {
        result_ = {XcfgVerdict::Rejected, std::string(message), lineNumber_};
        return false;
    }

    // A section may only end once its object is whole: a short object would program whatever
    // its record held before.
    bool EndObject() {
        if (inObject_ && stage_ != Stage::Complete) {
            return Reject(xcfg::kRejected);
        }
        return true;
    }

    bool OnSectionHeader(std::string_view line) {
        if (!EndObject()) {
            return false;
        }
        // An object header needs both "_T" and "INSTANCE". The type is taken from the two
        // characters after the second "_T" if there is one, otherwise after the first. For
        // "[UNKNOWN_T38 INSTANCE 0]", typeAt is 10 and the type is 38. The type is only
        // range-checked; it is not stored in the record.
        const size_t firstT = line.find("_T", 1);
        if (firstT != std::string_view::npos &&
            line.find("INSTANCE", 1) != std::string_view::npos) {
            const size_t secondT = line.find("_T", firstT + 2);
            const size_t typeAt = (secondT != std::string_view::npos ? secondT : firstT) + 2;
            const int64_t type = ParseLeadingInteger(line.substr(typeAt, 2));
            if (type < 1 || type > 100) {
                return Reject(xcfg::kRejected);
            }
            if (recordCount_ == xcfg::kMaxRecords) {
                return Reject(xcfg::kTooManyObjects);
            }
            // The record is zeroed first, so no bytes left from an earlier use can survive in it.
            records_[recordCount_].fill(0);
            ++recordCount_;
            inObject_ = true;
            inOther_ = false;
            inVersionHeader_ = false;
            stage_ = Stage::Address;
            return true;
        }
        inObject_ = false;
        inOther_ = true;
        inVersionHeader_ = line == "[VERSION_INFO_HEADER]";
        // A non-object section that comes before any COMMENTS section rejects the file.
        if (line.find("COMMENTS", 1) != std::string_view::npos) {
            commentsSeen_ = true;
        } else if (!commentsSeen_) {
            return Reject(xcfg::kRejected);
        }
        return true;
    }

    // What the file says it is for is compared with the controller before programming: a
    // value that is not a byte, or one given twice, would make that comparison meaningless.
    bool OnVersionLine(std::string_view line) {
        const size_t equals = line.find('=');
        const std::string_view key = line.substr(0, equals);
        std::optional<uint8_t>* field = key == "FAMILY_ID" ? &identity_.family
                                        : key == "VARIANT" ? &identity_.variant
                                        : key == "VERSION" ? &identity_.version
                                        : key == "BUILD"   ? &identity_.build
                                                           : nullptr;
        // Keys other than the four identity keys, such as VENDOR_ID, PRODUCT_ID and CHECKSUM as
        // FormatXcfg writes them, are skipped. A line without '=' is matched as a whole, and a
        // bare "FAMILY_ID" line then rejects the file.
        if (field == nullptr) {
            return true;
        }
        const auto value = equals == std::string_view::npos
                               ? std::nullopt
                               : ParseDecimal(line.substr(equals + 1), 0xFF);
        if (!value || field->has_value()) {
            return Reject(xcfg::kRejected);
        }
        *field = static_cast<uint8_t>(*value);
        return true;
    }

    bool OnObjectLine(std::string_view line) {
        const size_t equals = line.find('=');
        const std::string_view key = line.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
        // recordCount_ is at least 1 whenever inObject_ is set, so this is the current object's
        // record.
        ConfigRecord& record = records_[recordCount_ - 1];

        if (key == "OBJECT_ADDRESS") {
            const auto address = ParseDecimal(value, 0xFFFF);
            if (stage_ != Stage::Address || !address) {
                return Reject(xcfg::kRejected);
            }
            address_ = *address;
            // The address is stored low byte first: 4660 (0x1234) gives record[0]=0x34 and
            // record[1]=0x12.
            record[0] = static_cast<uint8_t>(address_ & 0xFF);
            record[1] = static_cast<uint8_t>(address_ >> 8);
            stage_ = Stage::Size;
            return true;
        }
        if (key == "OBJECT_SIZE") {
            // IsDecimal is checked before the bound, so a malformed size gives kRejected while a
            // well-formed size that is too large gives kObjectTooLarge.
            if (stage_ != Stage::Size || !IsDecimal(value)) {
                return Reject(xcfg::kRejected);
            }
            const auto size = ParseDecimal(value, xcfg::kMaxObjectBytes);
            if (!size) {
                return Reject(xcfg::kObjectTooLarge);
            }
            // An object running past the top of the address space would wrap to address 0.
            if (address_ + *size > 0x10000) {
                return Reject(xcfg::kRejected);
            }
            size_ = *size;
            filled_ = 0;
            record[2] = static_cast<uint8_t>(size_);
            // A size of 0 completes the object at once. Any data line after it then fails the
            // Data-stage check.
            stage_ = size_ == 0 ? Stage::Complete : Stage::Data;
            return true;
        }
        return OnDataLine(key, value, record);
    }

    // "offset count DATA=value": the bytes go where the bytes before them end, which is also
    // where the offset must say they belong.
    bool OnDataLine(std::string_view key, std::string_view value, ConfigRecord& record) {
        if (stage_ != Stage::Data) {
            return Reject(xcfg::kRejected);
        }
        const size_t blank = key.find(' ');
        // Only the character right after the blank sets the count ('1' or '2'). The rest of the
        // key, such as " DATA", is not checked.
        if (blank == std::string_view::npos || blank + 1 >= key.size()) {
            return Reject(xcfg::kRejected);
        }
        const auto offset = ParseDecimal(key.substr(0, blank), xcfg::kMaxObjectBytes);
        const char countChar = key[blank + 1];
        const int count = countChar == '1' ? 1 : countChar == '2' ? 2 : 0;
        // Offsets must follow on without gaps or overlaps. With size 3, "0 2 DATA=513" writes
        // bytes 1 and 2 and leaves filled_ at 2. "2 1 DATA=7" then completes the object, while "2
        // 2 …" or "1 1 …" reject it.
        if (!offset || count == 0 || *offset != filled_ || filled_ + count > size_) {
            return Reject(xcfg::kRejected);
        }
        const auto data = ParseDecimal(value, count == 1 ? 0xFF : 0xFFFF);
        if (!data) {
            return Reject(xcfg::kRejected);
        }
        // A two-byte value is stored low byte first, like the address.
        record[3 + filled_] = static_cast<uint8_t>(*data & 0xFF);
        if (count == 2) {
            record[4 + filled_] = static_cast<uint8_t>(*data >> 8);
        }
        filled_ += count;
        if (filled_ == size_) {
            stage_ = Stage::Complete;
        }
        return true;
    }

    std::vector<ConfigRecord>& records_;
    XcfgLoadResult result_{XcfgVerdict::Accepted, {}, 0};
    int lineNumber_ = 0;
    int recordCount_ = 0;
    bool inObject_ = false;
    bool inOther_ = false;
    bool inVersionHeader_ = false;
    bool commentsSeen_ = false;
    bool headerSeen_ = false;
    XcfgIdentity identity_;
    Stage stage_ = Stage::Complete;
    // These hold the current object's address, size and bytes filled so far. They are reset by
    // each OBJECT_SIZE line.
    int address_ = 0;
    int size_ = 0;
    int filled_ = 0;
};

// Runs the parser over the lines nextLine gives and hands an accepted file's records over.
// readFailed tells, after the last line, whether the lines ran out through a read error.
void AppendLine(std::string& text, std::string_view line) {
    // Each line is terminated with CRLF.
    text += line;
    text += kLineEnd;
}

std::string Hex(const std::optional<uint8_t>& value) {
    // An absent value prints a fixed placeholder instead of a hex byte.
    return value ? "0x" + Right(FormatPadded(*value, 16), 2) : "无";
}

// "KEY=0xAB KEY=0xCD" for the two header bytes a comparison is about.
std::string Pair(std::string_view firstKey, const std::optional<uint8_t>& first,
                 std::string_view secondKey, const std::optional<uint8_t>& second) {
    return std::string(firstKey) + "=" + Hex(first) + " " + std::string(secondKey) + "=" +
           Hex(second);
}

}  // namespace

XcfgTableView ViewOfTable(const ObjectTable& table) {
    XcfgTableView view;
    // The identity is the first bytes of the table image, one for each entry of version: family,
    // variant, version and build, in the order MatchXcfgController compares them.
    std::copy_n(table.image.begin(), view.version.size(), view.version.begin());
    // ObjectTable indices are 1-based, while view.objects is 0-based.
    for (int i = 1; i <= table.objectCount; ++i) {
        view.objects.push_back({table.ObjectType(i), table.ObjectAddress(i), table.ObjectSize(i)});
    }
    return view;
}

// Returns 1-based object indices, taking only the first object of each special type and at most
// kMaxRecords objects. Types [6, 37, 38, 7, 8] give [2, 3, 4, 5], and types [38, 9, 37] give [3,
// 1, 2]. With no type 38 only the 37 is listed; with neither type the list is empty.
std::vector<int> SectionsToWrite(const XcfgTableView& table) {
    const int count = std::min<int>(static_cast<int>(table.objects.size()), xcfg::kMaxRecords);
    int diagnostic = 0;
    int firstConfig = 0;
    for (int i = 1; i <= count; ++i) {
        const uint8_t type = table.objects[i - 1].type;
        if (type == kDiagnosticType && diagnostic == 0) {
            diagnostic = i;
        }
        if (type == kFirstConfigType && firstConfig == 0) {
            firstConfig = i;
        }
    }
    std::vector<int> sections;
    if (diagnostic != 0) {
        sections.push_back(diagnostic);
    }
    if (firstConfig != 0) {
        sections.push_back(firstConfig);
        for (int i = firstConfig + 1; i <= count; ++i) {
            if (i != diagnostic) {
                sections.push_back(i);
            }
        }
    }
    return sections;
}

std::optional<std::string> FormatXcfg(const XcfgTableView& table,
                                      const std::array<ConfigRecord, xcfg::kMaxRecords>& chip) {
    const std::vector<int> sections = SectionsToWrite(table);
    for (const int i : sections) {
        // Any listed object larger than a record can hold makes the whole file unwritable, so no
        // partial file is produced.
        if (table.objects[i - 1].size > xcfg::kMaxObjectBytes) {
            return std::nullopt;
        }
    }
    std::string text;
    // The COMMENTS section comes first and has a body line, so the parser sees commentsSeen_ and
    // headerSeen_ when this file is read back.
    AppendLine(text, "[COMMENTS]");
    AppendLine(text, "Saved by: Administrator");
    AppendLine(text, "");
    AppendLine(text, "[VERSION_INFO_HEADER]");
    AppendLine(text, "FAMILY_ID=" + FormatDecimal(table.version[0]));
    AppendLine(text, "VARIANT=" + FormatDecimal(table.version[1]));
    AppendLine(text, "VERSION=" + FormatDecimal(table.version[2]));
    AppendLine(text, "BUILD=" + FormatDecimal(table.version[3]));
    AppendLine(text, "VENDOR_ID=255");
    AppendLine(text, "PRODUCT_ID=TBD");
    AppendLine(text, "CHECKSUM=0x000000");
    for (const int i : sections) {
        const XcfgObject& object = table.objects[i - 1];
        const ConfigRecord& record = chip[i - 1];
        AppendLine(text, "[UNKNOWN_T" + FormatDecimal(object.type) + " INSTANCE 0]");
        AppendLine(text, "OBJECT_ADDRESS=" + FormatDecimal(object.address));
        AppendLine(text, "OBJECT_SIZE=" + FormatDecimal(object.size));
        for (int k = 0; k < object.size; ++k) {
            // Each byte is written as its own one-byte line with consecutive offsets, which is the
            // order OnDataLine requires. chip[i - 1] matches object i because
            // ReadChipConfiguration fills records in table order.
            AppendLine(text, FormatDecimal(k) + " 1 DATA=" + FormatDecimal(record[3 + k]));
        }
    }
    return text;
}

XcfgMatch MatchXcfgController(const XcfgIdentity& file, const std::array<uint8_t, 4>& controller) {
    // An absent file value never equals a controller byte, so a file without FAMILY_ID or VARIANT
    // counts as another controller.
    if (file.family != controller[0] || file.variant != controller[1]) {
        return {XcfgFit::OtherController,
                std::string(xcfg::kOtherController) + "：文件 " +
                    Pair("FAMILY_ID", file.family, "VARIANT", file.variant) + "，控制器 " +
                    Pair("FAMILY_ID", controller[0], "VARIANT", controller[1])};
    }
    if (file.version != controller[2] || file.build != controller[3]) {
        return {XcfgFit::OtherVersion, std::string(xcfg::kOtherVersion) + "：文件 " +
                                           Pair("VERSION", file.version, "BUILD", file.build) +
                                           "，控制器 " +
                                           Pair("VERSION", controller[2], "BUILD", controller[3])};
    }
    // The default match is returned only when all four identity bytes agree.
    return {};
}

XcfgLoadResult LoadXcfg(const std::string& path, ConfigRecordSets& sets) {
    const WholeFileResult read = ReadWholeFile(PathFromUtf8(path), xcfg::kFileLimit);
    if (!read.ok()) {
        // A read failure clears the count and identity just as ParseXcfg does, so neither failure
        // path leaves file records counted.
        sets.fileRecordCount = 0;
        sets.fileIdentity = {};
        return {XcfgVerdict::NotOpenable, std::string(xcfg::kNotOpenable) + FileProblemNote(read),
                0};
    }
    return ParseXcfg(read.text, sets);
}

XcfgLoadResult ParseXcfg(std::string_view text, ConfigRecordSets& sets) {
    sets.fileRecordCount = 0;
    sets.fileIdentity = {};
    // Exactly as many records as a set holds, on the heap, so that a sanitizer sees any write
    // past the last one.
    std::vector<ConfigRecord> records(xcfg::kMaxRecords);
    XcfgParser parser(records);
    std::string line;
    size_t at = 0;
    // The last line is fed even without a trailing newline. A final '\n' adds no empty line,
    // because the loop stops once at reaches the end.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        line.assign(text.substr(at, end - at));
        at = end + 1;
        // Parsing stops at the first rejection, and Finish then returns that rejection.
        if (!parser.Feed(line)) {
            break;
        }
    }
    XcfgLoadResult result = parser.Finish();
    // Only an accepted file replaces fileRecords. A rejected or HeaderMissing file leaves the
    // count and identity cleared.
    if (result.verdict == XcfgVerdict::Accepted) {
        std::copy_n(records.begin(), parser.RecordCount(), sets.fileRecords.begin());
        sets.fileRecordCount = static_cast<uint8_t>(parser.RecordCount());
        sets.fileIdentity = parser.Identity();
    }
    return result;
}

bool ReadChipConfiguration(ControllerCommands& controller, ConfigRecordSets& sets) {
    const XcfgTableView table = ViewOfTable(controller.Table());
    MemoryPort& memory = controller.Memory();
    const int count = std::min<int>(static_cast<int>(table.objects.size()), xcfg::kMaxRecords);
    for (int i = 0; i < count; ++i) {
        const XcfgObject& object = table.objects[i];
        ConfigRecord& record = sets.chipRecords[i];
        // The address and size header is filled even for an oversize object, whose data read is
        // skipped.
        record[0] = static_cast<uint8_t>(object.address & 0xFF);
        record[1] = static_cast<uint8_t>(object.address >> 8);
        record[2] = object.size;
        if (object.size > xcfg::kMaxObjectBytes) {
            continue;
        }
        // With a chunk of C bytes, an object of S bytes takes ceil(S/C) reads, the last one
        // covering what remains.
        for (int offset = 0; offset < object.size; offset += xcfg::kChunkBytes) {
            const int bytes = std::min(xcfg::kChunkBytes, object.size - offset);
            if (!memory.ReadMemory(static_cast<uint16_t>(object.address + offset),
                                   static_cast<uint8_t>(bytes))) {
                // The first failed read ends the whole read, leaving the records read so far in
                // chipRecords.
                return false;
            }
            controller.Sleep().SleepMs(xcfg::kChunkReadSleepMs);
            const InputReport& answer = memory.Answer();
            // The object's bytes start at index 3 of the answer report.
            std::copy_n(answer.begin() + 3, bytes, record.begin() + 3 + offset);
        }
    }
    return true;
}

XcfgOutcome SaveXcfg(const std::string& path, ControllerCommands& controller,
                     ConfigRecordSets& sets) {
    const XcfgTableView table = ViewOfTable(controller.Table());
    // Sizes are checked before anything is read, so an oversize object costs no controller reads.
    for (const int i : SectionsToWrite(table)) {
        if (table.objects[i - 1].size > xcfg::kMaxObjectBytes) {
            return {false, std::string(xcfg::kObjectTooLarge)};
        }
    }
    if (!ReadChipConfiguration(controller, sets)) {
        return {false, std::string(xcfg::kChipReadFailed)};
    }
    const std::optional<std::string> text = FormatXcfg(table, sets.chipRecords);
    if (!text) {
        return {false, std::string(xcfg::kObjectTooLarge)};
    }
    if (!SaveWholeFile(PathFromUtf8(path), *text).ok()) {
        // The failure message starts with the path that could not be saved.
        return {false, path + std::string(xcfg::kSaveFailed)};
    }
    return {true, {}};
}

XcfgOutcome WriteChipConfiguration(ControllerCommands& controller, ConfigRecordSets& sets,
                                   const std::function<void(int percent)>& onProgress) {
    const int records = sets.fileRecordCount;
    // fileRecordCount counts the records in fileRecords, and no more than kMaxRecords may be
    // written.
    if (records > xcfg::kMaxRecords) {
        return {false, std::string(xcfg::kTooManyObjects)};
    }
    // Every record is checked before the first byte goes out: a refused file must leave
    // the controller as it was.
    // The commit and the reset go to the command object; without one they would land at
    // the bottom of the controller's memory.
    if (!controller.Table().Contains(6)) {
        return {false, std::string(xcfg::kProgramFailed)};
    }
    if (records > controller.Table().objectCount) {
        return {false, std::string(xcfg::kMoreRecordsThanObjects)};
    }
    for (int i = 0; i < records; ++i) {
        const ConfigRecord& record = sets.fileRecords[i];
        if (record[2] > xcfg::kMaxObjectBytes) {
            return {false, std::string(xcfg::kObjectTooLarge)};
        }
        // For example, address 0xFFF0 with size 0x20 would end at 65552, past 0x10000, and is
        // refused.
        if (record[0] + 256 * record[1] + record[2] > 0x10000) {
            return {false, std::string(xcfg::kRejected)};
        }
    }
    MemoryPort& memory = controller.Memory();
    // Records are written in file order, at the addresses the file gives.
    for (int i = 0; i < records; ++i) {
        const ConfigRecord& record = sets.fileRecords[i];
        const int address = record[0] + 256 * record[1];
        const int size = record[2];
        for (int offset = 0; offset < size; offset += xcfg::kChunkBytes) {
            const int bytes = std::min(xcfg::kChunkBytes, size - offset);
            const std::span<const uint8_t> chunk(record.data() + 3 + offset,
                                                 static_cast<size_t>(bytes));
            if (!memory.WriteMemory(static_cast<uint16_t>(address + offset), chunk,
                                    xcfg::kChunkSettleMs)) {
                // Without a commit the reset brings back the stored configuration.
                controller.ResetController();
                return {false, std::string(xcfg::kProgramFailed)};
            }
        }
        // Progress is the whole percent of records done: with 3 records it reports 33, 66 and 100.
        // With no records the loop never runs, so nothing is divided, and the commit and reset
        // follow at once.
        sets.programProgress = static_cast<int>((i + 1) * 100.0 / records);
        if (onProgress) {
            onProgress(sets.programProgress);
        }
    }
    // The configuration is committed first and the controller reset after, and a failure of either
    // is reported as kProgramFailed.
    if (!controller.CommitConfiguration() || !controller.ResetController()) {
        return {false, std::string(xcfg::kProgramFailed)};
    }
    return {true, {}};
}
