#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ControllerCommands;
class ObjectTable;

// Controller configuration files (.xcfg): the records between file and controller, the file's
// writer and reader.

// One configuration object: bytes 0-1 its start address (low byte first), byte 2 its size in
// bytes (at most xcfg::kMaxObjectBytes), bytes 3 .. 3 + size - 1 its bytes from offset 0.
using ConfigRecord = std::array<uint8_t, 256>;

namespace xcfg {
constexpr int kMaxRecords = 64;
constexpr int kMaxObjectBytes = 253;  // what a ConfigRecord holds after its 3-byte head
// 64 full objects take about 300 KB as the writer lays them out; longer files are refused.
constexpr size_t kFileLimit = 1024 * 1024;

// The texts the programming window shows.
constexpr std::string_view kNotOpenable = "打开烧录文件失败！";
constexpr std::string_view kRejected = "烧录文件不正确！";
constexpr std::string_view kHeaderMissing = "烧录文件头错误！";
constexpr std::string_view kObjectTooLarge = "烧录文件对象超过253字节！";
constexpr std::string_view kTooManyObjects = "烧录文件对象超过64个！";
constexpr std::string_view kSaveFailed = "保存失败！";  // follows the path
constexpr std::string_view kChipReadFailed = "读取芯片配置失败！";
constexpr std::string_view kMoreRecordsThanObjects = "烧录文件对象多于芯片对象！";
constexpr std::string_view kProgramFailed = "烧录失败！";
constexpr std::string_view kOtherController = "烧录文件与控制器不符";
constexpr std::string_view kOtherVersion = "烧录文件版本与控制器不同";

// Transfers move an object in reads and writes of this many bytes.
constexpr int kChunkBytes = 58;
// Sleep after each answered read of a chunk.
constexpr int kChunkReadSleepMs = 10;
// Settle time after each written chunk.
constexpr int kChunkSettleMs = 10;
}  // namespace xcfg

// The controller a file was saved for, as its [VERSION_INFO_HEADER] names it (information
// header bytes 0-3); a key the file does not give is empty.
struct XcfgIdentity {
    std::optional<uint8_t> family;   // FAMILY_ID
    std::optional<uint8_t> variant;  // VARIANT
    std::optional<uint8_t> version;  // VERSION
    std::optional<uint8_t> build;    // BUILD

    friend bool operator==(const XcfgIdentity&, const XcfgIdentity&) = default;
};

// The record sets the station holds for the programming window; they keep their contents
// between openings of the window. UI thread only.
struct ConfigRecordSets {
    // Filled by LoadXcfg, one per object section in file order; only the first
    // fileRecordCount are meaningful.
    std::array<ConfigRecord, xcfg::kMaxRecords> fileRecords{};
    uint8_t fileRecordCount = 0;
    // Whom the file loaded last says it is for; empty unless it was accepted.
    XcfgIdentity fileIdentity;
    // Filled by ReadChipConfiguration: record i for object table entry i + 1.
    std::array<ConfigRecord, xcfg::kMaxRecords> chipRecords{};
    // Percentage (0..100) of records the last WriteChipConfiguration programmed.
    int programProgress = 0;
};

// What the file's writer needs of the controller's information header and object table.
struct XcfgObject {
    uint8_t type = 0;
    uint16_t address = 0;
    uint8_t size = 0;  // 8 bits, as the table gives it
};
struct XcfgTableView {
    // Header bytes 0-3: FAMILY_ID, VARIANT, VERSION, BUILD.
    std::array<uint8_t, 4> version{};
    // Table entry i at objects[i - 1]; at most xcfg::kMaxRecords entries are used.
    std::vector<XcfgObject> objects;
};

// The header bytes and entries 1..objectCount of a parsed table.
XcfgTableView ViewOfTable(const ObjectTable& table);

// The 1-based table entries a saved file holds, in file order: the first entry of type 37,
// the first of type 38, then every entry after that type-38 entry. An entry is written once
// even when the type-37 entry comes after the type-38 one.
std::vector<int> SectionsToWrite(const XcfgTableView& table);

// The whole text of a saved file (lines ended by CR LF) for the table and the chip records
// read from it. Empty when a section to be written is larger than a record holds.
std::optional<std::string> FormatXcfg(const XcfgTableView& table,
                                      const std::array<ConfigRecord, xcfg::kMaxRecords>& chip);

enum class XcfgVerdict { Accepted, Rejected, HeaderMissing, NotOpenable };

struct XcfgLoadResult {
    XcfgVerdict verdict = XcfgVerdict::NotOpenable;
    std::string message;  // empty when accepted, else the text to show (xcfg::k...)
    int line = 0;         // 1-based line at which reading stopped on a rejection, else 0
};

// Reads a .xcfg file into sets.fileRecords and sets.fileIdentity. Only an accepted file
// changes fileRecords; every other verdict leaves fileRecordCount 0 and fileIdentity empty,
// so nothing of it can be programmed. A device or
// pipe, or a file over kFileLimit, is NotOpenable with its reason in brackets after the text.
//
// Accepted needs: a COMMENTS section before any other non-object section; at least one line
// in a non-object section once COMMENTS has been seen; object types (the two characters
// after the second "_T" of the header if there is one, else after the first) in 1..100; at
// most 64 object sections; and every object section complete and in the order the writer
// uses: OBJECT_ADDRESS, OBJECT_SIZE (at most 253), then data lines "offset count DATA=value"
// with count 1 or 2, each at the offset the bytes before it reach, until the size is filled.
// Numbers are plain decimal and must fit their bytes. Anything else in an object section
// rejects the file, since its bytes would reach the controller at the wrong place. In
// [VERSION_INFO_HEADER], FAMILY_ID, VARIANT, VERSION and BUILD are each given at most once,
// as a decimal byte; the other keys there are not read.
XcfgLoadResult LoadXcfg(const std::string& path, ConfigRecordSets& sets);

// As LoadXcfg, on the file's text.
XcfgLoadResult ParseXcfg(std::string_view text, ConfigRecordSets& sets);

// How a file fits the controller it is to be programmed into.
enum class XcfgFit {
    Same,             // family, variant, version and build all agree
    OtherVersion,     // same family and variant, another (or no) version or build
    OtherController,  // another (or no) family or variant: its objects are another's
};
struct XcfgMatch {
    XcfgFit fit = XcfgFit::Same;
    // Empty for Same; else kOtherController or kOtherVersion, "：", and both sides in hex:
    // "烧录文件与控制器不符：文件 FAMILY_ID=0xA4 VARIANT=0x02，控制器 FAMILY_ID=0x6A VARIANT=0x03"
    // ("无" for a value the file does not give).
    std::string message;
};

// Compares what a file names with the controller's information header bytes 0-3.
XcfgMatch MatchXcfgController(const XcfgIdentity& file, const std::array<uint8_t, 4>& controller);

// Outcome of a save or a programming: on failure, the text to show.
struct XcfgOutcome {
    bool ok = false;
    std::string message;
};

// Fills sets.chipRecords from the controller: for table entry i, record i - 1 gets the
// entry's address and size, and the object's bytes read in chunks of 58 with a 10 ms sleep
// after each answered chunk. An object larger than a record holds gets address and size
// only. Stops at the first chunk that is not answered (the rest of the records keep what they
// held) and returns false. UI thread; blocks for about 10 ms per chunk plus the link's time.
bool ReadChipConfiguration(ControllerCommands& controller, ConfigRecordSets& sets);

// Saves the connected controller's configuration as a .xcfg file at path. Refuses, before
// reading anything, a controller whose objects to be saved are larger than a record holds;
// reads the chip configuration; then writes the file through SaveWholeFile. Failure texts:
// kObjectTooLarge, kChipReadFailed, or path + kSaveFailed when the file cannot be written.
// On every failure a file already at path stays whole. UI thread.
XcfgOutcome SaveXcfg(const std::string& path, ControllerCommands& controller,
                     ConfigRecordSets& sets);

// Programs the first fileRecordCount records into the controller at the addresses they name,
// in file order, in chunks of 58 bytes with a 10 ms settle each; sets programProgress to
// (i + 1) * 100 / n, truncated, after record i and calls onProgress with it; then commits the
// configuration and resets the controller.
//
// Nothing is written when the records do not fit (more than 64, more than the table's
// objects, an object larger than 253 bytes or running past address 0xFFFF). A chunk that
// fails ends the programming without a commit and resets the controller, so that it drops
// the partly written configuration and runs on the stored one; the result is then
// kProgramFailed. UI thread; blocks for the whole programming (about 10 ms per chunk).
XcfgOutcome WriteChipConfiguration(ControllerCommands& controller, ConfigRecordSets& sets,
                                   const std::function<void(int percent)>& onProgress = {});
