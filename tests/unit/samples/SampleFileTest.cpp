/*
 * Checks the sample file routines against fixed expectations. WriteSampleFile names each sample
 * from an injected clock and fills a SampleRecord, and ReadSampleHeader reads only the header.
 * DeriveSampleLimits turns a sample's displayed nodes into low and high limit matrices,
 * AverageSampleFiles averages several samples into a new file, and WriteSampleLimitFiles writes
 * the two limit files. Each test runs in a fresh temporary working folder, and FixedClock makes
 * every write land on the same file name, which is how same-second replacement is exercised.
 * Output is compared byte for byte with reference files under the test data folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SampleTestSupport.h"
#include "base/IniProfile.h"
#include "samples/SampleFiles.h"

namespace {

using sample_test::FixedClock;
using sample_test::ReadBytes;
using sample_test::SetFlags;
using sample_test::SmallConfig;
using sample_test::TempFolder;
using sample_test::WriteBytes;

// Reference samples and templates; the base folder comes from the compile-time macro
// PANELIX_TEST_DATA_DIR.
const std::filesystem::path kData = std::filesystem::path(PANELIX_TEST_DATA_DIR) / "samples";

class SampleFileTest : public ::testing::Test {
protected:
    // Gives the writers a working folder with Config and a temporary sample folder, in that order,
    // as workingFolder and tempSampleFolder; FailedWriteIsReported later points the temporary one
    // at a folder that does not exist.
    SampleFileTest() {
        std::filesystem::create_directories(work_.path() / "Config");
        std::filesystem::create_directories(work_.path() / "TemporarySamples");
        folders_ = {work_.path(), work_.path() / "TemporarySamples"};
    }

    // The values of SmallConfig's three measured nodes.
    static SampleNodeMatrix SmallValues() {
        // Value-initialised, so every node not set below is 0.
        SampleNodeMatrix values{};
        // With these values the record's VA figures come from [0][0] and [1][0] (min 7, max 1523,
        // average (1523 + 7) / 2 = 765), and the KEY figures from [2][1].
        values[0][0] = 1523;
        values[1][0] = 7;
        values[2][1] = 65535;
        values[2][0] = 4444;  // untested: written as 0
        return values;
    }

    // Writes one sample with the fixed clock and returns its path; a failed write is only an
    // EXPECT failure, so the caller still gets whatever path the record holds.
    std::string WriteSample(const TestConfig& config, const SampleMatrix& values) {
        SampleRecord record;
        EXPECT_TRUE(WriteSampleFile(folders_, config, values, SampleSource::CurrentData, record,
                                    FixedClock())
                        .ok);
        return record.path;
    }

    TempFolder work_;
    SampleFolders folders_;
};

TEST_F(SampleFileTest, WritesTheWholeFileInKeyOrder) {
    SampleRecord record;
    const SampleFileResult result = WriteSampleFile(
        folders_, SmallConfig(), SmallValues(), SampleSource::CurrentData, record, FixedClock());
    ASSERT_TRUE(result.ok) << result.message;
    // The name comes from the fixed clock's stamp, and Time keeps that stamp without its
    // four-digit year.
    EXPECT_EQ(record.path, (folders_.tempSampleFolder / "20240305070809.ini").string());
    EXPECT_EQ(record.Source, SampleSource::CurrentData);
    EXPECT_EQ(record.Time, "0305070809");
    EXPECT_EQ(record.VAmin, 7);
    EXPECT_EQ(record.VAmax, 1523);
    EXPECT_EQ(record.VAaverage, 765);
    EXPECT_EQ(record.KEYaverage, 65535);
    // Header and rows must equal the reference byte for byte, which also fixes key order, spacing
    // and line endings.
    EXPECT_EQ(ReadBytes(record.path), ReadBytes(kData / "small-3x2.ini"));
}

TEST_F(SampleFileTest, TemplateContentComesFirstAndItsKeysAreReplacedInPlace) {
    // A SampleTemplate.ini in the working folder's Config is taken up by the writer; the expected
    // file has the template's content first, with its matching keys overwritten where they stand.
    std::filesystem::copy_file(kData / "template.ini",
                               folders_.workingFolder / "Config" / "SampleTemplate.ini");
    SampleRecord record;
    ASSERT_TRUE(WriteSampleFile(folders_, SmallConfig(), SmallValues(), SampleSource::CurrentData,
                                record, FixedClock())
                    .ok);
    EXPECT_EQ(ReadBytes(record.path), ReadBytes(kData / "small-3x2-from-template.ini"));
}

TEST_F(SampleFileTest, SecondSampleInTheSameSecondReplacesTheKeys) {
    SampleMatrix first{};
    first[0][0] = 1111;
    first[1][0] = 2222;
    SampleMatrix second{};
    second[0][0] = 3333;
    second[2][1] = 4444;
    // Both writes fall on the same second, so they share one path, and the second write must
    // overwrite rather than merge.
    const std::string firstPath = WriteSample(SmallConfig(), first);
    const std::string secondPath = WriteSample(SmallConfig(), second);
    EXPECT_EQ(firstPath, secondPath);

    // A separate folder gives a reference file holding only the second sample; if the first
    // sample's 2222 at [1][0] survived in the shared file, the bytes would differ.
    TempFolder alone;
    SampleFolders aloneFolders{alone.path(), alone.path()};
    SampleRecord record;
    ASSERT_TRUE(WriteSampleFile(aloneFolders, SmallConfig(), second, SampleSource::CurrentData,
                                record, FixedClock())
                    .ok);
    EXPECT_EQ(ReadBytes(secondPath), ReadBytes(record.path))
        << "nothing of the first sample may remain";
}

TEST_F(SampleFileTest, FailedWriteIsReported) {
    // The folder does not exist, so the write fails, yet the record is still filled with path and
    // time for the caller's message, and no file may appear.
    folders_.tempSampleFolder = work_.path() / "missing";
    SampleRecord record;
    const SampleFileResult result = WriteSampleFile(
        folders_, SmallConfig(), SmallValues(), SampleSource::CurrentData, record, FixedClock());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(record.path), std::string::npos) << result.message;
    EXPECT_EQ(record.Time, "0305070809") << "the record is filled for the caller's message";
    EXPECT_FALSE(std::filesystem::exists(record.path));
}

TEST_F(SampleFileTest, SampleWithAnUndisplayedChannelReadsBackToTheSameNodes) {
    // X1 is left out of the display area: rows hold entries for X0, X2 and X3 only.
    TestConfig config;
    config.x_channel_valid = 4;
    config.y_channel_valid = 2;
    SetFlags(config.display_area_x, {0, 2, 3});
    SetFlags(config.display_area_y, {0, 1});
    SetFlags(config.test_va_area_x, {0, 1, 2, 3});
    SetFlags(config.test_va_area_y, {0, 1});
    SampleMatrix values{};
    values[0][0] = 100;
    values[1][0] = 200;
    values[2][0] = 300;
    values[3][0] = 400;
    values[0][1] = 500;
    values[2][1] = 600;
    values[3][1] = 700;
    // Entries are written only for displayed channels, so Y0 holds X0, X2 and X3, and the 200 at
    // X1 is dropped.
    const std::string path = WriteSample(config, values);
    EXPECT_EQ(ReadProfileString(path, "Sample_Context", "Y0", ""), "100,  300,  400,");

    SampleMatrix expected = values;
    expected[1][0] = 0;  // not displayed: never stored, never limited
    SampleMatrix low;
    SampleMatrix high;
    // An all-zero standard makes both limits equal to the stored values, which shows that reading
    // maps the three entries back to X0, X2 and X3 rather than to X0..X2.
    ASSERT_TRUE(DeriveSampleLimits(path, config, {0, 0, 0, 0, 0}, low, high).ok);
    EXPECT_EQ(low, expected);
    EXPECT_EQ(high, expected);

    SampleMatrix average;
    SampleRecord record;
    ASSERT_TRUE(
        AverageSampleFiles(folders_, config, {path, path, path}, average, record, FixedClock()).ok);
    EXPECT_EQ(average, expected);
}

TEST_F(SampleFileTest, AverageOfThreeSamples) {
    const TestConfig config = SmallConfig();
    std::vector<std::string> paths;
    // Each sample is renamed away at once: with the fixed clock the next write would otherwise
    // land on the same file.
    for (int32_t value : {100, 101, 103}) {
        SampleMatrix values{};
        values[0][0] = value;
        values[1][0] = 65535 - value;
        values[2][1] = 3 * value;
        const std::filesystem::path path = work_.path() / ("s" + std::to_string(value) + ".ini");
        std::filesystem::rename(WriteSample(config, values), path);
        paths.push_back(path.string());
    }
    SampleMatrix average;
    SampleRecord record;
    const SampleFileResult result =
        AverageSampleFiles(folders_, config, paths, average, record, FixedClock());
    ASSERT_TRUE(result.ok) << result.message;
    // (100 + 101 + 103) / 3 = 304 / 3, truncated to 101; [2][1] sums 300 + 303 + 309 = 912, giving
    // 304.
    EXPECT_EQ(average[0][0], 101);
    EXPECT_EQ(average[1][0], 65433) << "sums beyond 16 bits, 196301 / 3 truncated";
    EXPECT_EQ(average[2][1], 304);
    EXPECT_EQ(average[2][0], 0) << "untested";
    // The average is a new sample in the temporary folder with Source written as 3; its rows hold
    // five-wide right-aligned numbers, each followed by a comma.
    EXPECT_EQ(record.Source, SampleSource::AverageSample);
    EXPECT_EQ(record.path, (folders_.tempSampleFolder / "20240305070809.ini").string());
    EXPECT_EQ(ReadProfileInt(record.path, "Sample_Configuration", "Source", 0), 3);
    EXPECT_NE(ReadBytes(record.path).find("\r\nY0=  101,65433,    0,\r\n"), std::string::npos);
    EXPECT_EQ(record.VAmin, 101);
    EXPECT_EQ(record.KEYmax, 304);
}

TEST_F(SampleFileTest, AverageFailsOnAnUnreadableSampleWithoutWriting) {
    // The good sample is moved out, so the temporary folder starts empty and the emptiness check
    // below proves that a failed average writes nothing.
    const std::string good = WriteSample(SmallConfig(), {});
    const std::filesystem::path moved = work_.path() / "good.ini";
    std::filesystem::rename(good, moved);
    const std::string missing = (work_.path() / "gone.ini").string();
    // One list has a missing file in the middle and the other is empty; both must fail before
    // anything is written.
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{moved.string(), missing, moved.string()},
          std::vector<std::string>{}}) {
        SampleMatrix average;
        // The preset values show what a failure does to the outputs: the matrix is reset to zero,
        // while the record keeps its old Time.
        average[0][0] = 9;
        SampleRecord record;
        record.Time = "before";
        const SampleFileResult result =
            AverageSampleFiles(folders_, SmallConfig(), paths, average, record, FixedClock());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(record.Time, "before");
        EXPECT_EQ(average, SampleMatrix{});
        EXPECT_TRUE(std::filesystem::is_empty(folders_.tempSampleFolder));
    }
}

TEST_F(SampleFileTest, ImportedHeaderIsAlwaysASampleFile) {
    const std::filesystem::path file = work_.path() / "imported.ini";
    // The section name is lower case, Source says 3 and KEYmax is not a number, yet the header is
    // still found, so the section is matched whatever its case.
    WriteBytes(file,
               "[sample_configuration]\r\nTime=1231235959\r\nSource=3\r\nVAmax=  1600\r\n"
               "VAmin=-20\r\nVAaverage=1500\r\nKEYmax=x\r\n[Sample_Context]\r\n");
    SampleRecord record;
    // KEYmin is preset, so the comparison shows that keys absent from the file come back as 0
    // rather than being left alone.
    record.KEYmin = 77;
    ASSERT_TRUE(ReadSampleHeader(file.string(), record).ok);
    // Whatever Source the file states, an imported header is labelled a sample file.
    EXPECT_EQ(SampleSourceText(record.Source), "样本文件");
    SampleRecord expected;
    expected.path = file.string();
    expected.Source = SampleSource::SampleFile;
    expected.Time = "1231235959";
    expected.VAmax = 1600;
    expected.VAmin = -20;
    expected.VAaverage = 1500;
    EXPECT_EQ(record, expected) << "missing and non-numeric keys read as 0";

    const std::string missing = (work_.path() / "none.ini").string();
    // For a file that cannot be opened, the message names it, the record keeps the path and the
    // earlier values are cleared.
    const SampleFileResult result = ReadSampleHeader(missing, record);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "打开文件 \"" + missing + "\" 失败！");
    EXPECT_EQ(record.path, missing);
    EXPECT_EQ(record.VAmax, 0);
}

TEST_F(SampleFileTest, DerivedLimitsCoverOnlyMeasuredNodes) {
    const std::filesystem::path file = work_.path() / "sample.ini";
    // Three columns per row; Y2 is a row beyond the configured count and must be ignored.
    WriteBytes(file,
               "[Sample_Configuration]\r\n[Sample_Context]\r\nY0=  999,   50, 1234,\r\n"
               "Y1=  999,   50,  100,\r\nY2=5,5,5,\r\n");
    SampleMatrix low;
    SampleMatrix high;
    // A stale value at the last node must be cleared, so the outputs are reset before they are
    // filled.
    low[31][51] = 5;
    // {1, 0, 0, 15, 20} is the percentage method with 15% below and 20% above: 999 × 85 / 100 =
    // 849.15 gives 849, 999 × 120 / 100 = 1198.8 gives 1198, 50 × 85 / 100 = 42.5 gives 42, and
    // 100 × 120 / 100 = 120.
    ASSERT_TRUE(DeriveSampleLimits(file.string(), SmallConfig(), {1, 0, 0, 15, 20}, low, high).ok);
    EXPECT_EQ(low[0][0], 849);
    EXPECT_EQ(high[0][0], 1198);
    EXPECT_EQ(low[1][0], 42);
    EXPECT_EQ(high[2][1], 120);
    SampleMatrix measured{};
    measured[0][0] = low[0][0];
    measured[1][0] = low[1][0];
    measured[2][1] = low[2][1];
    EXPECT_EQ(low, measured) << "untested nodes and rows beyond the count stay 0";

    // The absolute method subtracts 100 from 50, so a low limit may go below zero.
    ASSERT_TRUE(DeriveSampleLimits(file.string(), SmallConfig(), {0, 100, 0, 0, 0}, low, high).ok);
    EXPECT_EQ(low[1][0], -50);

    // A missing file fails and leaves both matrices zeroed rather than holding the earlier limits.
    EXPECT_FALSE(
        DeriveSampleLimits((work_.path() / "x.ini").string(), SmallConfig(), {}, low, high).ok);
    EXPECT_EQ(low, SampleMatrix{});
    EXPECT_EQ(high, SampleMatrix{});
}

// A file that is not a whole sample for the configuration would judge or average the nodes
// it lacks as 0, and one whose values no node can give, or with more values than nodes, is not
// the sample it claims to be: every reader refuses it by name and says what is wrong.
TEST_F(SampleFileTest, PartialOrFaultySamplesAreRefused) {
    // head is the reference file's header up to its row section, and the faulty cases are built on
    // it.
    const std::string whole = ReadBytes(PANELIX_TEST_DATA_DIR "/samples/small-3x2.ini");
    const std::string head = whole.substr(0, whole.find("[Sample_Context]"));
    struct Case {
        const char* name;
        std::string text;
        std::string fault;  // after the file's name; empty: accepted
    };
    const std::string context = head + "[Sample_Context]\r\n";
    // The 600 spaces push the extra value past the first 511 characters of the row, so the row
    // must be read beyond that length. The twenty-digit value must be reported as written, 00000
    // is accepted as zero, and the last case relies on the loop hiding Y1.
    const Case cases[] = {
        {"whole", whole, ""},
        {"empty", "", "不完整：缺少 [Sample_Configuration]"},
        {"binary",
         std::string("\x7F"
                     "ELF\0\x01\xFF[x]\0",
                     12),
         "不完整：缺少 [Sample_Configuration]"},
        {"noRows", head, "不完整：缺少 [Sample_Context]"},
        {"rowMissing", head + "[Sample_Context]\r\nY0= 1523,    7,    0,\r\n",
         "不完整：缺少 [Sample_Context] Y1"},
        {"cutInARow", whole.substr(0, whole.size() - 5), "不完整：Y1 只有 2 个数值，应有 3 个"},
        {"wordForANumber", head + "[Sample_Context]\r\nY0= 1523,seven,    0,\r\nY1=0,0,0,\r\n",
         "不完整：Y0 只有 1 个数值，应有 3 个"},
        {"negative", context + "Y0= 1523,   -7,    0,\r\nY1=    0,    0,65535,\r\n",
         "有误：Y0 第 2 个数值 -7 超出 0~65535"},
        {"beyond16Bits", context + "Y0= 1523,    7,    0,\r\nY1=    0,    0,65536,\r\n",
         "有误：Y1 第 3 个数值 65536 超出 0~65535"},
        {"beyond64Bits", context + "Y0=99999999999999999999,7,0,\r\nY1=0,0,1,\r\n",
         "有误：Y0 第 1 个数值 99999999999999999999 超出 0~65535"},
        {"extraValue", context + "Y0= 1523,    7,    0,   12,\r\nY1=    0,    0,65535,\r\n",
         "有误：Y0 的数值多于 3 个"},
        {"textAfterTheLastValue", context + "Y0= 1523,    7,    0,\r\nY1=    0,    0,65535,x\r\n",
         "有误：Y1 的数值多于 3 个"},
        {"extraValueBeyond511Characters",
         context + "Y0= 1523,    7,    0," + std::string(600, ' ') + "1,\r\nY1=0,0,0,\r\n",
         "有误：Y0 的数值多于 3 个"},
        {"zeroAndTopOfTheRange", context + "Y0=0,65535,00000,\r\nY1=    0,    0,65535,\r\n", ""},
        // Y1 is not displayed: its row may be missing.
        {"undisplayedRowMissing", head + "[Sample_Context]\r\nY0=1,2,3,\r\n", ""},
    };
    for (const Case& c : cases) {
        TestConfig config = SmallConfig();
        // Only this case hides Y1, which is what allows its row to be missing.
        if (std::string_view(c.name) == "undisplayedRowMissing") {
            config.display_area_y[1] = 0;
        }
        const std::filesystem::path file = work_.path() / "sample.ini";
        WriteBytes(file, c.text);
        // Each reader reports the fault after the file's quoted name; an accepted file gives an
        // empty message.
        const std::string expected =
            c.fault.empty() ? "" : "样本文件 \"" + file.string() + "\" " + c.fault;
        SampleMatrix low;
        SampleMatrix high;
        const SampleFileResult limits =
            DeriveSampleLimits(file.string(), config, {0, 1, 1, 0, 0}, low, high);
        EXPECT_EQ(limits.message, expected) << c.name;
        EXPECT_EQ(limits.ok, c.fault.empty()) << c.name;
        if (!limits.ok) {
            EXPECT_EQ(low, SampleMatrix{}) << c.name;
        }
        SampleMatrix average;
        SampleRecord record;
        const std::string good = (work_.path() / "good.ini").string();
        // The faulty file sits between two good copies, so only the bad one can cause a refusal,
        // and a file is written only when all are accepted.
        WriteBytes(good, whole);
        const SampleFileResult averaged = AverageSampleFiles(
            folders_, config, {good, file.string(), good}, average, record, FixedClock());
        EXPECT_EQ(averaged.message, expected) << c.name;
        EXPECT_EQ(std::filesystem::is_empty(folders_.tempSampleFolder), !averaged.ok) << c.name;
        // The folder is emptied after each case, so the emptiness check sees only that case's
        // write.
        std::filesystem::remove_all(folders_.tempSampleFolder);
        std::filesystem::create_directories(folders_.tempSampleFolder);
    }
    // The header alone is read at import; a file without the sections is no sample.
    const std::filesystem::path empty = work_.path() / "empty.ini";
    WriteBytes(empty, "");
    SampleRecord record;
    EXPECT_EQ(ReadSampleHeader(empty.string(), record).message,
              "样本文件 \"" + empty.string() + "\" 不完整：缺少 [Sample_Configuration]");
}

// A device never ends: it is refused before a byte is read.
TEST_F(SampleFileTest, DeviceIsNoSample) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that reads as an endless file";
#endif
    SampleRecord record;
    // The message adds that the path is not a regular file.
    EXPECT_EQ(ReadSampleHeader("/dev/zero", record).message,
              "打开文件 \"/dev/zero\" 失败！（不是普通文件）");
}

TEST_F(SampleFileTest, LimitFilesHold52RowsOf32Entries) {
    // The limits hold a negative low, a high wider than 16 bits and a value at the last node, so
    // every one of the 32 × 52 entries must be written.
    SampleMatrix low{};
    SampleMatrix high{};
    low[0][0] = -50;
    high[0][0] = 131070;
    high[31][51] = 65535;
    const std::filesystem::path folder = folders_.workingFolder / "Config";
    ASSERT_TRUE(WriteSampleLimitFiles(folder, low, high).ok);

    // A configuration that displays all 32 X channels lets ParseSampleRowNodes map each entry back
    // to its own channel.
    TestConfig everyChannel;
    everyChannel.x_channel_valid = 32;
    everyChannel.display_area_x.fill(1);
    for (const auto& [name, limits] :
         {std::pair{"SampleRawDataLow.ini", low}, std::pair{"SampleRawDataHigh.ini", high}}) {
        const std::filesystem::path file = folder / name;
        const std::string bytes = ReadBytes(file);
        EXPECT_TRUE(bytes.starts_with("[Sample_Context]\r\nY0=")) << name;
        // Rows stop at Y51.
        EXPECT_EQ(bytes.find("Y52="), std::string::npos) << name;
        for (size_t y = 0; y < 52; ++y) {
            const std::string row =
                ReadProfileString(file, "Sample_Context", "Y" + std::to_string(y), "");
            ASSERT_TRUE(row.ends_with(",")) << name << " Y" << y;
            const auto values = ParseSampleRowNodes(row, everyChannel);
            for (size_t x = 0; x < 32; ++x) {
                EXPECT_EQ(values[x], limits[x][y]) << name << " " << x << "," << y;
            }
        }
    }
    // An all-zero row is 32 entries, each padded to five characters and followed by a comma.
    std::string zeros;
    for (int x = 0; x < 32; ++x) {
        zeros += "    0,";
    }
    EXPECT_NE(ReadBytes(folder / "SampleRawDataLow.ini").find("\r\nY1=" + zeros + "\r\n"),
              std::string::npos);
    EXPECT_NE(ReadBytes(folder / "SampleRawDataHigh.ini").find("\nY0=131070,    0,"),
              std::string::npos)
        << "a wide limit is written whole";

    // Writing into a folder that does not exist fails.
    EXPECT_FALSE(WriteSampleLimitFiles(work_.path() / "missing", low, high).ok);
}

}  // namespace
