#include "judging/JudgingState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/Utf8Path.h"
#include "support/TempFolder.h"

namespace {

std::filesystem::path Data(const std::string& name) {
    return std::filesystem::path(PANELIX_TEST_DATA_DIR) / name;
}

// A working folder holding the small configuration and sample, a sample put to use at
// 10 % / 20 % with its limit files written, and the state captured from it.
class SampleInUse : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(config_);
        std::filesystem::copy_file(Data("samples/small-3x2.txt"), configFile_);
        std::filesystem::copy_file(Data("samples/small-3x2.ini"), sampleFile_);
        ASSERT_EQ(ReadTestConfigFile(Utf8FromPath(configFile_), record_), "");
        standard_.DeviationMethod = 1;
        standard_.RelativeDeviationNegative = 10;
        standard_.RelativeDeviationPositive = 20;
        ASSERT_TRUE(
            DeriveSampleLimits(Utf8FromPath(sampleFile_), record_, standard_, low_, high_).ok);
        ASSERT_TRUE(WriteSampleLimitFiles(config_, low_, high_).ok);
        std::string problem;
        state_ = CaptureJudging({1, Utf8FromPath(configFile_), record_, Utf8FromPath(sampleFile_),
                                 standard_, low_, high_},
                                config_, problem);
        ASSERT_EQ(problem, "");
    }

    TempFolder folder_;
    std::filesystem::path config_ = folder_.path() / "Config";
    std::filesystem::path configFile_ = config_ / "small.txt";
    std::filesystem::path sampleFile_ = folder_.path() / "golden.ini";
    TestConfig record_;
    TestStandard standard_;
    SampleMatrix low_{};
    SampleMatrix high_{};
    JudgingState state_;
};

TEST_F(SampleInUse, SavedStateRestoresTheSameLimits) {
    const std::filesystem::path file = JudgingStatePath(folder_.path());
    ASSERT_EQ(SaveJudgingState(file, state_), "");
    const JudgingStateRead read = ReadJudgingState(file);
    ASSERT_TRUE(read.ok) << read.problem;
    EXPECT_EQ(read.state, state_);

    const RestoredJudging restored = RestoreJudging(read.state, config_);
    ASSERT_TRUE(restored.ok) << restored.problem;
    EXPECT_EQ(restored.config, record_);
    EXPECT_EQ(restored.low, low_);
    EXPECT_EQ(restored.high, high_);
}

// Anything that judges changed since it was accepted: nothing is restored, and the operator
// is told which file.
TEST_F(SampleInUse, AChangedFileIsNotRestored) {
    const struct {
        const char* name;
        std::filesystem::path file;
        std::string from;
        std::string to;
        std::string problem;
    } cases[] = {
        {"a limit of the configuration", configFile_, "rawdata_va_min=16000",
         "rawdata_va_min=16001", "配置文件已被修改"},
        {"a value of the sample", sampleFile_, "Y0= 1523,", "Y0= 1623,", "样本文件已被修改"},
        {"the low limit file", config_ / "SampleRawDataLow.ini", "Y0= 1370,", "Y0= 1000,",
         "样本下限文件已被修改"},
        {"the high limit file", config_ / "SampleRawDataHigh.ini", "Y0= 1827,", "Y0= 9999,",
         "样本上限文件已被修改"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = ReadBytes(c.file);
        std::string changed = original;
        const size_t at = changed.find(c.from);
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, c.from.size(), c.to);
        WriteBytes(c.file, changed);

        const RestoredJudging restored = RestoreJudging(state_, config_);
        EXPECT_FALSE(restored.ok);
        EXPECT_NE(restored.problem.find(c.problem), std::string::npos) << restored.problem;
        WriteBytes(c.file, original);
    }
    std::filesystem::remove(sampleFile_);
    const RestoredJudging restored = RestoreJudging(state_, config_);
    EXPECT_FALSE(restored.ok);
    EXPECT_NE(restored.problem.find("样本文件无法读取"), std::string::npos) << restored.problem;
}

TEST_F(SampleInUse, ASampleNotYetInUseRestoresTheConfigurationAlone) {
    std::string problem;
    const JudgingState state = CaptureJudging(
        {1, Utf8FromPath(configFile_), record_, "", standard_, low_, high_}, config_, problem);
    ASSERT_EQ(problem, "");
    const std::filesystem::path file = JudgingStatePath(folder_.path());
    ASSERT_EQ(SaveJudgingState(file, state), "");
    const JudgingStateRead read = ReadJudgingState(file);
    ASSERT_TRUE(read.ok) << read.problem;
    EXPECT_EQ(read.state.samplePath, "");
    const RestoredJudging restored = RestoreJudging(read.state, config_);
    ASSERT_TRUE(restored.ok) << restored.problem;
    EXPECT_EQ(restored.low, SampleMatrix{});
}

// A state file that is not whole is refused by the key that is wrong, never read as a
// looser state.
TEST(JudgingStateFile, RefusesWhatIsNotAWholeState) {
    const std::string digest(64, 'a');
    const std::string good =
        "[JudgingState]\r\nCriterion=0\r\nConfigFile=/c/panel.txt\r\n"
        "ConfigSha256=" +
        digest + "\r\n";
    const struct {
        const char* name;
        std::string from;
        std::string to;
        std::string key;
    } cases[] = {
        {"criterion 2", "Criterion=0", "Criterion=2", "Criterion"},
        {"criterion with a sign", "Criterion=0", "Criterion=-0", "Criterion"},
        {"no configuration", "ConfigFile=/c/panel.txt\r\n", "", "ConfigFile"},
        {"a short digest", digest, digest.substr(1), "ConfigSha256"},
        {"an upper-case digest", digest, std::string(64, 'A'), "ConfigSha256"},
        {"by sample without its sample key", "Criterion=0", "Criterion=1", "SampleFile"},
    };
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "JudgingState.ini";
    WriteBytes(file, good);
    ASSERT_TRUE(ReadJudgingState(file).ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        text.replace(text.find(c.from), c.from.size(), c.to);
        WriteBytes(file, text);
        const JudgingStateRead read = ReadJudgingState(file);
        EXPECT_FALSE(read.ok);
        EXPECT_FALSE(read.missing);
        EXPECT_NE(read.problem.find("（" + c.key + "）"), std::string::npos) << read.problem;
    }
    std::filesystem::remove(file);
    EXPECT_TRUE(ReadJudgingState(file).missing);
}

}  // namespace
