/*
 * Tests for the xcfg text format. They cover which table entries become sections (SectionsToWrite)
 * and byte-exact formatting against a stored file (FormatXcfg). They cover parsing text back into
 * ConfigRecordSets with a verdict, message and line (ParseXcfg, LoadXcfg), reading the version
 * header identity, and comparing that identity with a controller header (MatchXcfgController).
 * kHead and Section assemble file text, and SavedTable and SavedChip hold the data behind the
 * stored file. Rejection tests seed the output sets with marker values beforehand, so they can
 * check that a rejected file leaves the record count at zero and the first record untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "programming/Xcfg.h"

namespace {

// Comments and version header as the writer puts them, then the caller's sections.
const std::string kHead =
    "[COMMENTS]\r\nSaved by: Administrator\r\n\r\n[VERSION_INFO_HEADER]\r\nFAMILY_ID=164\r\n"
    "VARIANT=2\r\nVERSION=16\r\nBUILD=170\r\nVENDOR_ID=255\r\nPRODUCT_ID=TBD\r\n"
    "CHECKSUM=0x000000\r\n";

// One well-formed object section of `size` bytes valued offset + 1.
std::string Section(int type, int address, int size) {
    // The header carries the type as "UNKNOWN_T<type> INSTANCE 0", and each data line is "offset
    // count DATA=value" with count 1. For example, Section(7, 9, 3) yields lines "0 1 DATA=1" to
    // "2 1 DATA=3".
    std::string text = "[UNKNOWN_T" + std::to_string(type) +
                       " INSTANCE 0]\r\nOBJECT_ADDRESS=" + std::to_string(address) +
                       "\r\nOBJECT_SIZE=" + std::to_string(size) + "\r\n";
    for (int k = 0; k < size; ++k) {
        text += std::to_string(k) + " 1 DATA=" + std::to_string(k + 1) + "\r\n";
    }
    return text;
}

// Binary mode keeps the CRLF line ends, so comparisons stay byte-exact; a path that cannot be
// opened yields an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The table behind tests/data/xcfg/saved.xcfg.
XcfgTableView SavedTable() {
    XcfgTableView table;
    table.version = {164, 28, 16, 170};
    // Entries are {type, address, size}, and their position in the table gives the 1-based section
    // number that SectionsToWrite returns.
    table.objects = {{6, 200, 10}, {37, 300, 2}, {38, 430, 3}, {7, 433, 0}};
    return table;
}

// Records are indexed by section number minus one and keep their data from byte 3. With SavedTable
// the written sections are 2, 3 and 4, so chip[1] is the type-37 entry, chip[2] the type-38 entry
// and chip[3] the size-0 type-7 entry, which carries no data.
std::array<ConfigRecord, xcfg::kMaxRecords> SavedChip() {
    std::array<ConfigRecord, xcfg::kMaxRecords> chip{};
    chip[1][3] = 0;
    chip[1][4] = 255;
    chip[2][3] = 1;
    chip[2][4] = 20;
    chip[2][5] = 128;
    return chip;
}

// The rule the cases pin down: the first type-37 entry comes first, then the first type-38 entry
// and every entry after it, with the type-37 entry never repeated. In {38, 7, 37, 8} that gives 3,
// then 1, 2, 4; with no type-38 entry only the type-37 entry is written, and with neither type
// nothing is.
TEST(XcfgSections, OrderOfTheWrittenEntries) {
    const struct {
        const char* name;
        std::vector<uint8_t> types;
        std::vector<int> sections;
    } cases[] = {
        {"diagnosticThenConfigAndAllAfter", {5, 6, 37, 25, 38, 7, 8, 37, 38}, {3, 5, 6, 7, 8, 9}},
        {"noConfigObject", {5, 37, 6, 7}, {2}},
        {"noDiagnosticObject", {5, 38, 7}, {2, 3}},
        {"diagnosticAfterConfigWrittenOnce", {38, 7, 37, 8}, {3, 1, 2, 4}},
        {"neither", {5, 6, 7}, {}},
    };
    for (const auto& c : cases) {
        XcfgTableView table;
        for (const uint8_t type : c.types) {
            // Only the types vary, so the selection here depends on type and position alone.
            table.objects.push_back({type, 0, 1});
        }
        EXPECT_EQ(SectionsToWrite(table), c.sections) << c.name;
    }
}

TEST(XcfgFormat, WritesTheFileByteForByte) {
    const auto text = FormatXcfg(SavedTable(), SavedChip());
    ASSERT_TRUE(text);
    // The stored file is compared whole, comments, CRLF ends and all, so any change to spacing or
    // order in the writer fails here.
    EXPECT_EQ(*text, ReadBytes(PANELIX_TEST_DATA_DIR "/xcfg/saved.xcfg"));
}

TEST(XcfgFormat, RefusesAnObjectLargerThanARecord) {
    XcfgTableView table = SavedTable();
    // objects[2] is the type-38 entry and is written; 254 data bytes plus the 3 record header
    // bytes do not fit a record, so formatting fails.
    table.objects[2].size = 254;
    EXPECT_FALSE(FormatXcfg(table, SavedChip()));
    // An object that is not written may be as large as the table says.
    table.objects[2].size = 3;
    // objects[0] is type 6 and comes before the type-38 entry, so it is not among the written
    // sections and its size is never checked.
    table.objects[0].size = 255;
    EXPECT_TRUE(FormatXcfg(table, SavedChip()));
}

// Types {5, 37, 6, 38, 7, 8, 9, 46} select sections 2, 4, 5, 6, 7 and 8. Their sizes (130, 253, 1,
// 58, 59, 0) include the largest allowed object and an empty one, and the addresses run on from
// 100 without gaps.
TEST(XcfgLoad, WrittenFileReadsBackAsTheChipRecords) {
    XcfgTableView table;
    table.version = {1, 2, 3, 4};
    std::array<ConfigRecord, xcfg::kMaxRecords> chip{};
    const uint8_t types[] = {5, 37, 6, 38, 7, 8, 9, 46};
    const uint8_t sizes[] = {10, 130, 7, 253, 1, 58, 59, 0};
    uint16_t address = 100;
    for (int i = 0; i < 8; ++i) {
        table.objects.push_back({types[i], address, sizes[i]});
        chip[i][0] = static_cast<uint8_t>(address & 0xFF);
        chip[i][1] = static_cast<uint8_t>(address >> 8);
        chip[i][2] = sizes[i];
        for (int k = 0; k < sizes[i]; ++k) {
            // The pattern wraps modulo 256, so neighbouring bytes and records differ.
            chip[i][3 + k] = static_cast<uint8_t>(i * 31 + k * 7);
        }
        address = static_cast<uint16_t>(address + sizes[i]);
    }
    const auto text = FormatXcfg(table, chip);
    ASSERT_TRUE(text);

    ConfigRecordSets sets;
    const XcfgLoadResult result = ParseXcfg(*text, sets);
    ASSERT_EQ(result.verdict, XcfgVerdict::Accepted) << result.message << " line " << result.line;
    const std::vector<int> written = SectionsToWrite(table);
    // Records are parsed in file order, which is the SectionsToWrite order, so file record s
    // corresponds to chip record written[s] - 1.
    ASSERT_EQ(sets.fileRecordCount, written.size());
    for (size_t s = 0; s < written.size(); ++s) {
        const ConfigRecord& chipRecord = chip[written[s] - 1];
        const ConfigRecord& fileRecord = sets.fileRecords[s];
        // Only the address bytes, size byte and the object's own data are compared; bytes past the
        // object are not part of the contract.
        const int used = 3 + chipRecord[2];
        EXPECT_TRUE(std::equal(fileRecord.begin(), fileRecord.begin() + used, chipRecord.begin()))
            << "section " << s;
    }
}

// The cases show the rules at the top of the file. Lines before the first section are ignored, and
// a version header before COMMENTS is rejected. Empty comments with no header line, or with only a
// blank one, give HeaderMissing, as does an empty file. LF-only ends and trailing spaces or tabs
// are accepted.
TEST(XcfgLoad, Verdicts) {
    const struct {
        const char* name;
        std::string text;
        XcfgVerdict verdict;
        std::string_view message;
        int records;
    } cases[] = {
        {"savedShape", kHead + Section(38, 400, 3), XcfgVerdict::Accepted, "", 1},
        {"noObjectSections", kHead, XcfgVerdict::Accepted, "", 0},
        {"linesBeforeAnySectionIgnored", "junk\r\n" + kHead, XcfgVerdict::Accepted, "", 0},
        {"versionHeaderFirst", "[VERSION_INFO_HEADER]\r\nFAMILY_ID=1\r\n[COMMENTS]\r\nx\r\n",
         XcfgVerdict::Rejected, xcfg::kRejected, 0},
        {"emptyCommentsOnly", "[COMMENTS]\r\n" + Section(38, 400, 1), XcfgVerdict::HeaderMissing,
         xcfg::kHeaderMissing, 0},
        {"emptyCommentsEmptyHeader", "[COMMENTS]\r\n\r\n[VERSION_INFO_HEADER]\r\n   \r\n",
         XcfgVerdict::HeaderMissing, xcfg::kHeaderMissing, 0},
        {"emptyCommentsThenHeaderLine", "[COMMENTS]\r\n[VERSION_INFO_HEADER]\r\nBUILD=1\r\n",
         XcfgVerdict::Accepted, "", 0},
        {"emptyFile", "", XcfgVerdict::HeaderMissing, xcfg::kHeaderMissing, 0},
        {"lfOnlyLineEnds",
         "[COMMENTS]\nSaved by: x\n[UNKNOWN_T38 INSTANCE 0]\nOBJECT_ADDRESS=1\n"
         "OBJECT_SIZE=1\n0 1 DATA=9\n",
         XcfgVerdict::Accepted, "", 1},
        {"trailingBlanks",
         "[COMMENTS]  \r\nx\r\n[UNKNOWN_T38 INSTANCE 0] \r\nOBJECT_ADDRESS=1  \r\n"
         "OBJECT_SIZE=1\t\r\n0 1 DATA=9 \r\n",
         XcfgVerdict::Accepted, "", 1},
    };
    for (const auto& c : cases) {
        ConfigRecordSets sets;
        const XcfgLoadResult result = ParseXcfg(c.text, sets);
        EXPECT_EQ(result.verdict, c.verdict) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(sets.fileRecordCount, c.records) << c.name;
    }
}

// The type is taken from the second "_T" if there is one, otherwise from the first, and at most
// two digits are read; zero, a missing number or a sign rejects the file. For example, "_T101"
// reads as 10, and "SPT_T25_T0" reads 0 and is rejected.
TEST(XcfgLoad, ObjectTypeFromTheSectionHeader) {
    const struct {
        const char* header;
        bool accepted;
    } cases[] = {
        {"[UNKNOWN_T25 INSTANCE 0]", true},
        {"[UNKNOWN_T101 INSTANCE 0]", true},  // two characters only: 10
        {"[UNKNOWN_T0 INSTANCE 0]", false},
        {"[UNKNOWN_T INSTANCE 0]", false},
        {"[UNKNOWN_T-5 INSTANCE 0]", false},
        {"[SPT_T0_T25 INSTANCE 0]", true},  // the second "_T" counts
        {"[SPT_T25_T0 INSTANCE 0]", false},
        {"[A_T0_T7_T0 INSTANCE 0]", true},  // a third "_T" does not
        {"[UNKNOWN_T5]", false},            // no INSTANCE: another section, before COMMENTS
    };
    for (const auto& c : cases) {
        ConfigRecordSets sets;
        const std::string text = std::string(c.header) +
                                 "\r\nOBJECT_ADDRESS=1\r\nOBJECT_SIZE=1\r\n0 1 DATA=1\r\n" + kHead;
        const XcfgLoadResult result = ParseXcfg(text, sets);
        EXPECT_EQ(result.verdict == XcfgVerdict::Accepted, c.accepted) << c.header;
        if (!c.accepted) {
            EXPECT_EQ(result.message, xcfg::kRejected) << c.header;
            EXPECT_EQ(result.line, 1) << c.header;
        }
    }
}

// 4660 is 0x1234, so the address is stored low byte first as 0x34, 0x12. The count-2 value at
// offset 5 lands the same way in record bytes 8 and 9, after the address, the size and the five
// single bytes.
TEST(XcfgLoad, RecordBytes) {
    ConfigRecordSets sets;
    const std::string text =
        kHead +
        "[UNKNOWN_T38 INSTANCE 0]\r\nOBJECT_ADDRESS=4660\r\nOBJECT_SIZE=7\r\n"
        "0 1 DATA=1\r\n1 1 DATA=2\r\n2 1 DATA=3\r\n3 1 DATA=4\r\n4 1 DATA=5\r\n"
        "5 2 DATA=4660\r\n" +
        Section(7, 9, 3);
    ASSERT_EQ(ParseXcfg(text, sets).verdict, XcfgVerdict::Accepted);
    ASSERT_EQ(sets.fileRecordCount, 2);
    const std::vector<uint8_t> first(sets.fileRecords[0].begin(), sets.fileRecords[0].begin() + 10);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x34, 0x12, 7, 1, 2, 3, 4, 5, 0x34, 0x12}));
    // A size-3 object is complete after offset 2; the next section starts its own record.
    const std::vector<uint8_t> second(sets.fileRecords[1].begin(), sets.fileRecords[1].begin() + 7);
    // Record byte 6 lies past the 3-byte object and stays zero.
    EXPECT_EQ(second, (std::vector<uint8_t>{9, 0, 3, 1, 2, 3, 0}));
}

// Every case would put bytes at the wrong place of a record, past its object, or leave stale
// bytes in it: none may reach the controller.
TEST(XcfgLoad, MalformedObjectSectionsAreRejected) {
    const std::string s = "[UNKNOWN_T38 INSTANCE 0]\r\n";
    const struct {
        const char* name;
        std::string body;
        std::string_view message;
        int line;  // counted from the section header
    } cases[] = {
        {"sizeBeforeAddress", "OBJECT_SIZE=1\r\nOBJECT_ADDRESS=5\r\n0 1 DATA=1\r\n",
         xcfg::kRejected, 2},
        {"dataBeforeSize", "OBJECT_ADDRESS=5\r\n0 1 DATA=1\r\nOBJECT_SIZE=1\r\n", xcfg::kRejected,
         3},
        {"offsetOutOfStep", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=3\r\n0 1 DATA=1\r\n2 1 DATA=1\r\n",
         xcfg::kRejected, 5},
        {"dataPastTheSize", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=1\r\n0 2 DATA=1\r\n", xcfg::kRejected,
         4},
        {"dataAfterComplete", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=1\r\n0 1 DATA=1\r\n0 1 DATA=1\r\n",
         xcfg::kRejected, 5},
        {"secondAddressAfterComplete",
         "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=1\r\n0 1 DATA=1\r\nOBJECT_ADDRESS=0\r\n", xcfg::kRejected,
         5},
        {"shortBeforeNextSection", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=2\r\n0 1 DATA=1\r\n" + s,
         xcfg::kRejected, 5},
        {"shortAtEndOfFile", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=2\r\n0 1 DATA=1\r\n", xcfg::kRejected,
         4},
        {"emptySection", "[COMMENTS]\r\n", xcfg::kRejected, 2},
        {"countThree", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=3\r\n0 3 DATA=1\r\n", xcfg::kRejected, 4},
        {"countZero", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=3\r\n0 0 DATA=1\r\n", xcfg::kRejected, 4},
        {"byteValueTooLarge", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=1\r\n0 1 DATA=256\r\n",
         xcfg::kRejected, 4},
        {"wordValueTooLarge", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=2\r\n0 2 DATA=65536\r\n",
         xcfg::kRejected, 4},
        {"hexValue", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=1\r\n0 1 DATA=0x12\r\n", xcfg::kRejected, 4},
        {"negativeValue", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=1\r\n0 1 DATA=-1\r\n", xcfg::kRejected,
         4},
        {"lineWithoutEquals", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=1\r\n0 1 DATA\r\n", xcfg::kRejected,
         4},
        {"unknownKey", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=1\r\nCHECKSUM=0\r\n", xcfg::kRejected, 4},
        {"addressTooLarge", "OBJECT_ADDRESS=65536\r\nOBJECT_SIZE=1\r\n0 1 DATA=1\r\n",
         xcfg::kRejected, 2},
        {"objectWrapsAddressSpace", "OBJECT_ADDRESS=65535\r\nOBJECT_SIZE=2\r\n", xcfg::kRejected,
         3},
        {"sizeNotANumber", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=x\r\n", xcfg::kRejected, 3},
        {"size254", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=254\r\n", xcfg::kObjectTooLarge, 3},
        {"sizeAsByteWouldWrap", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=300\r\n", xcfg::kObjectTooLarge,
         3},
        {"sizeHuge", "OBJECT_ADDRESS=5\r\nOBJECT_SIZE=99999999999999\r\n", xcfg::kObjectTooLarge,
         3},
    };
    const int headLines = 11;
    for (const auto& c : cases) {
        ConfigRecordSets sets;
        // The markers show that a rejection resets the count to 0 yet never writes into a record.
        sets.fileRecordCount = 9;
        sets.fileRecords[0].fill(0xAA);
        const XcfgLoadResult result = ParseXcfg(kHead + s + c.body, sets);
        EXPECT_EQ(result.verdict, XcfgVerdict::Rejected) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(result.line, headLines + c.line) << c.name;
        EXPECT_EQ(sets.fileRecordCount, 0) << c.name;
        EXPECT_EQ(sets.fileRecords[0][0], 0xAA) << c.name << ": a rejected file changed a record";
    }
}

TEST(XcfgLoad, SixtyFourObjectSectionsFitTheSixtyFifthDoesNot) {
    std::string text = kHead;
    for (int i = 0; i < 64; ++i) {
        // Each section is 2 bytes, 10 addresses apart, so no two objects overlap.
        text += Section(38, 1000 + 10 * i, 2);
    }
    ConfigRecordSets sets;
    ASSERT_EQ(ParseXcfg(text, sets).verdict, XcfgVerdict::Accepted);
    EXPECT_EQ(sets.fileRecordCount, 64);
    // The last of 64 sections has address 1000 + 630 = 1630, and its low byte leads the record.
    EXPECT_EQ(sets.fileRecords[63][0], (1000 + 630) & 0xFF);

    text += Section(38, 2000, 2);
    // The same sets are reused, and the 65th section resets the count from 64 to 0 instead of
    // keeping the earlier result.
    const XcfgLoadResult result = ParseXcfg(text, sets);
    EXPECT_EQ(result.verdict, XcfgVerdict::Rejected);
    EXPECT_EQ(result.message, xcfg::kTooManyObjects);
    EXPECT_EQ(sets.fileRecordCount, 0);
}

// 65283 + 253 = 65536, so the object ends exactly at the top of the 16-bit address space and is
// accepted, while 65535 + 2 in the rejection cases is not. The 3 header bytes plus 253 data bytes
// fill all 256 record bytes, and the final word 65535 lands in bytes 254 and 255.
TEST(XcfgLoad, LargestObjectFillsTheRecordExactly) {
    ConfigRecordSets sets;
    std::string text =
        kHead + "[UNKNOWN_T38 INSTANCE 0]\r\nOBJECT_ADDRESS=65283\r\nOBJECT_SIZE=253\r\n";
    for (int k = 0; k < 251; ++k) {
        text += std::to_string(k) + " 1 DATA=7\r\n";
    }
    text += "251 2 DATA=65535\r\n";
    ASSERT_EQ(ParseXcfg(text, sets).verdict, XcfgVerdict::Accepted);
    EXPECT_EQ(sets.fileRecords[0][2], 253);
    EXPECT_EQ(sets.fileRecords[0][254], 0xFF);
    EXPECT_EQ(sets.fileRecords[0][255], 0xFF);
}

TEST(XcfgLoad, FilesOnDisk) {
    ConfigRecordSets sets;
    // The stored file holds the SavedTable sections, so 3 records result and the identity comes
    // from its version header.
    const XcfgLoadResult saved = LoadXcfg(PANELIX_TEST_DATA_DIR "/xcfg/saved.xcfg", sets);
    EXPECT_EQ(saved.verdict, XcfgVerdict::Accepted);
    EXPECT_EQ(sets.fileRecordCount, 3);
    EXPECT_EQ(sets.fileIdentity, (XcfgIdentity{164, 28, 16, 170}));

    const std::string missing = PANELIX_TEST_DATA_DIR "/xcfg/no-such-file.xcfg";
    // A missing file and a directory both count as not openable; the count and identity from the
    // previous load are cleared.
    for (const std::string& path : {missing, std::string(PANELIX_TEST_DATA_DIR "/xcfg")}) {
        const XcfgLoadResult result = LoadXcfg(path, sets);
        EXPECT_EQ(result.verdict, XcfgVerdict::NotOpenable) << path;
        EXPECT_EQ(result.message, xcfg::kNotOpenable) << path;
        EXPECT_EQ(sets.fileRecordCount, 0) << path;
        EXPECT_EQ(sets.fileIdentity, XcfgIdentity{}) << path;
    }
}

// The version header is what programming compares with the controller: it is read only from
// its own section, and a value that is not one byte, or given twice, rejects the file there.
TEST(XcfgLoad, VersionHeaderNamesTheController) {
    const std::string comments = "[COMMENTS]\r\nSaved by: Administrator\r\n";
    const std::string header = "[VERSION_INFO_HEADER]\r\n";
    const struct {
        const char* name;
        std::string head;
        int rejectedAt;  // 0: accepted
        XcfgIdentity identity;
    } cases[] = {
        {"asWritten", kHead, 0, {164, 2, 16, 170}},
        {"noHeader", comments, 0, {}},
        {"partOfAHeader", comments + header + "VARIANT=0\r\nBUILD=255\r\n", 0, {{}, 0, {}, 255}},
        {"onlyInItsSection",
         comments + "FAMILY_ID=1\r\n" + header + "VARIANT=3\r\n",
         0,
         {{}, 3, {}, {}}},
        {"hex", comments + header + "FAMILY_ID=0xA4\r\n", 4, {}},
        {"beyondAByte", comments + header + "VERSION=256\r\n", 4, {}},
        {"empty", comments + header + "BUILD=\r\n", 4, {}},
        {"givenTwice", comments + header + "VARIANT=2\r\nVARIANT=3\r\n", 5, {}},
    };
    for (const auto& c : cases) {
        ConfigRecordSets sets;
        // The seeded identity must be replaced: it is emptied when there is no header or the file
        // is rejected, and set field by field otherwise.
        sets.fileIdentity = {1, 1, 1, 1};
        const XcfgLoadResult result = ParseXcfg(c.head + Section(38, 430, 2), sets);
        EXPECT_EQ(result.verdict, c.rejectedAt == 0 ? XcfgVerdict::Accepted : XcfgVerdict::Rejected)
            << c.name;
        EXPECT_EQ(result.line, c.rejectedAt) << c.name;
        EXPECT_EQ(sets.fileIdentity, c.identity) << c.name;
    }
}

// Another family or variant is another controller's configuration; another version or build
// of the same one may be meant. Each message shows both sides.
TEST(XcfgMatch, ComparesTheFileWithTheControllersHeader) {
    // The controller header is ordered {family, variant, version, build}. "otherVariant" differs
    // in all of variant, version and build yet reports OtherController, so the family and variant
    // check comes before the version check. Values are shown as two-digit hex, with a fixed word
    // for an absent one.
    const std::array<uint8_t, 4> controller = {0x6A, 0x03, 0x21, 0x07};
    const struct {
        const char* name;
        XcfgIdentity file;
        XcfgFit fit;
        std::string message;
    } cases[] = {
        {"same", {0x6A, 0x03, 0x21, 0x07}, XcfgFit::Same, ""},
        {"otherFamily",
         {0xA4, 0x03, 0x21, 0x07},
         XcfgFit::OtherController,
         "烧录文件与控制器不符：文件 FAMILY_ID=0xA4 VARIANT=0x03，控制器 FAMILY_ID=0x6A "
         "VARIANT=0x03"},
        {"otherVariant",
         {0x6A, 0x1C, 0x10, 0xAA},
         XcfgFit::OtherController,
         "烧录文件与控制器不符：文件 FAMILY_ID=0x6A VARIANT=0x1C，控制器 FAMILY_ID=0x6A "
         "VARIANT=0x03"},
        {"noFamily",
         {{}, 0x03, 0x21, 0x07},
         XcfgFit::OtherController,
         "烧录文件与控制器不符：文件 FAMILY_ID=无 VARIANT=0x03，控制器 FAMILY_ID=0x6A "
         "VARIANT=0x03"},
        {"otherVersion",
         {0x6A, 0x03, 0x20, 0x07},
         XcfgFit::OtherVersion,
         "烧录文件版本与控制器不同：文件 VERSION=0x20 BUILD=0x07，控制器 VERSION=0x21 BUILD=0x07"},
        {"otherBuild",
         {0x6A, 0x03, 0x21, 0x00},
         XcfgFit::OtherVersion,
         "烧录文件版本与控制器不同：文件 VERSION=0x21 BUILD=0x00，控制器 VERSION=0x21 BUILD=0x07"},
        {"noVersion",
         {0x6A, 0x03, {}, {}},
         XcfgFit::OtherVersion,
         "烧录文件版本与控制器不同：文件 VERSION=无 BUILD=无，控制器 VERSION=0x21 BUILD=0x07"},
    };
    for (const auto& c : cases) {
        const XcfgMatch match = MatchXcfgController(c.file, controller);
        EXPECT_EQ(match.fit, c.fit) << c.name;
        EXPECT_EQ(match.message, c.message) << c.name;
    }
}

}  // namespace
