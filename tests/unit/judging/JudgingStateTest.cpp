/*
 * Tests the saved judging state. It covers capturing a state from the configuration, sample and
 * limit files, and saving and rereading the state file. It checks that restoring is refused once
 * any recorded file has changed, and it covers the signed approval with its running number for
 * each station. The SampleInUse fixture builds real files in a temporary folder and captures a
 * state from them, which the restore tests then save, reread or edit. The file-format tests start
 * from hand-written state text and change one key at a time, expecting the problem text to name
 * that key inside full-width parentheses. The LastApproval tests cover the count file that
 * MakeApproval advances before it asks for a signature.
 */
#include "judging/JudgingState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Sha256.h"
#include "base/Utf8Path.h"
#include "provenance/ApprovalStatement.h"
#include "support/TempFolder.h"

namespace {

// A state file's text with from replaced by to, refused naming key.
struct FileChange {
    // name is only the SCOPED_TRACE label. key is the one key the refusal must name, searched for
    // as （key） with full-width parentheses.
    const char* name;
    std::string from;
    std::string to;
    std::string key;
};

// Resolves a name under the compile-time PANELIX_TEST_DATA_DIR. The fixture copies from here so
// that edits never touch the shared data.
std::filesystem::path Data(const std::string& name) {
    return std::filesystem::path(PANELIX_TEST_DATA_DIR) / name;
}

// A working folder holding the small configuration and sample, a sample put to use at
// 10 % / 20 % with its limit files written, and the state captured from it.
class SampleInUse : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(config_);
        // Copies are used because AChangedFileIsNotRestored rewrites the configuration and sample
        // in place.
        std::filesystem::copy_file(Data("samples/small-3x2.txt"), configFile_);
        std::filesystem::copy_file(Data("samples/small-3x2.ini"), sampleFile_);
        // An empty returned string means the configuration was read.
        ASSERT_EQ(ReadTestConfigFile(Utf8FromPath(configFile_), record_), "");
        // A relative band of 10 below and 20 above. For the sample's Y0 of 1523 this gives 1523 ×
        // 0.9 = 1370.7 and 1523 × 1.2 = 1827.6, which match the 1370 and 1827 that the limit files
        // hold.
        standard_.DeviationMethod = 1;
        standard_.RelativeDeviationNegative = 10;
        standard_.RelativeDeviationPositive = 20;
        ASSERT_TRUE(
            DeriveSampleLimits(Utf8FromPath(sampleFile_), record_, standard_, low_, high_).ok);
        // The limit files land in config_ as SampleRawDataLow.ini and SampleRawDataHigh.ini, the
        // paths the restore test later edits.
        ASSERT_TRUE(WriteSampleLimitFiles(config_, low_, high_).ok);
        std::string problem;
        // The leading 1 is the criterion, the one that the file-format test shows needs a
        // SampleFile key. problem stays empty on success.
        state_ = CaptureJudging({1, Utf8FromPath(configFile_), record_, Utf8FromPath(sampleFile_),
                                 standard_, low_, high_},
                                config_, problem);
        ASSERT_EQ(problem, "");
    }

    // Members are initialised in declaration order, so folder_ must come first: every path below
    // is built from its path().
    TempFolder folder_;
    std::filesystem::path config_ = folder_.path() / "Config";
    std::filesystem::path configFile_ = config_ / "small.txt";
    std::filesystem::path sampleFile_ = folder_.path() / "golden.ini";
    TestConfig record_;
    TestStandard standard_;
    // Both start value-initialised and are filled by DeriveSampleLimits in SetUp.
    SampleMatrix low_{};
    SampleMatrix high_{};
    JudgingState state_;
};

// Round trip through the file: the reread state must equal the captured one, and restoring it must
// give back the same configuration record and both limit matrices.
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
    // Each case changes one recorded file by a single text replacement. problem is the part of the
    // message that must identify that file.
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
        // The original bytes are written back after each case, so each case sees only its own
        // change.
        const std::string original = ReadBytes(c.file);
        std::string changed = original;
        const size_t at = changed.find(c.from);
        // The text to replace must be present, or the case would restore an unchanged file and
        // prove nothing.
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, c.from.size(), c.to);
        WriteBytes(c.file, changed);

        // state_ is used as captured, so the file contents are the only thing that differs from
        // capture.
        const RestoredJudging restored = RestoreJudging(state_, config_);
        EXPECT_FALSE(restored.ok);
        EXPECT_NE(restored.problem.find(c.problem), std::string::npos) << restored.problem;
        WriteBytes(c.file, original);
    }
    // A sample that is gone is a separate failure from a changed one and has its own message.
    std::filesystem::remove(sampleFile_);
    const RestoredJudging restored = RestoreJudging(state_, config_);
    EXPECT_FALSE(restored.ok);
    EXPECT_NE(restored.problem.find("样本文件无法读取"), std::string::npos) << restored.problem;
}

// Capturing with an empty sample path restores the configuration alone. low comes back as an empty
// matrix even though low_ and high_ were passed in.
TEST_F(SampleInUse, ASampleNotYetInUseRestoresTheConfigurationAlone) {
    std::string problem;
    const JudgingState state = CaptureJudging(
        {1, Utf8FromPath(configFile_), record_, "", standard_, low_, high_}, config_, problem);
    ASSERT_EQ(problem, "");
    const std::filesystem::path file = JudgingStatePath(folder_.path());
    ASSERT_EQ(SaveJudgingState(file, state), "");
    const JudgingStateRead read = ReadJudgingState(file);
    ASSERT_TRUE(read.ok) << read.problem;
    // The empty sample path survives the save and the reread as empty.
    EXPECT_EQ(read.state.samplePath, "");
    const RestoredJudging restored = RestoreJudging(read.state, config_);
    ASSERT_TRUE(restored.ok) << restored.problem;
    EXPECT_EQ(restored.low, SampleMatrix{});
}

// A state file that is not whole is refused by the key that is wrong, never read as a
// looser state.
TEST(JudgingStateFile, RefusesWhatIsNotAWholeState) {
    // Any 64 lowercase hex characters pass as a digest here. No configuration file is needed
    // because only the file's own form is checked.
    const std::string digest(64, 'a');
    // Lines end in \r\n. With criterion 0 this text is a whole state, as the check before the loop
    // confirms.
    const std::string good =
        "[JudgingState]\r\nCriterion=0\r\nConfigFile=/c/panel.txt\r\n"
        "ConfigSha256=" +
        digest + "\r\n";
    // Each case makes one change to good and gives the key the refusal must cite. -0 is refused
    // even though its value is zero, and an upper-case digest is refused like a short one.
    const FileChange cases[] = {
        {"criterion 2", "Criterion=0", "Criterion=2", "Criterion"},
        {"criterion with a sign", "Criterion=0", "Criterion=-0", "Criterion"},
        {"no configuration", "ConfigFile=/c/panel.txt\r\n", "", "ConfigFile"},
        {"a short digest", digest, digest.substr(1), "ConfigSha256"},
        {"an upper-case digest", digest, std::string(64, 'A'), "ConfigSha256"},
        {"by sample without its sample key", "Criterion=0", "Criterion=1", "SampleFile"},
        // SaveJudgingState never writes one, so a state read with it could not be kept.
        {"a carriage return in the path", "/c/panel.txt", "/c/pa\rnel.txt", "ConfigFile"},
    };
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "JudgingState.ini";
    WriteBytes(file, good);
    // The base text is confirmed first, so each refusal below comes only from its one change.
    ASSERT_TRUE(ReadJudgingState(file).ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        text.replace(text.find(c.from), c.from.size(), c.to);
        WriteBytes(file, text);
        const JudgingStateRead read = ReadJudgingState(file);
        EXPECT_FALSE(read.ok);
        // A file that is present but broken is never reported as missing. Only removing the file,
        // below, sets missing.
        EXPECT_FALSE(read.missing);
        EXPECT_NE(read.problem.find("（" + c.key + "）"), std::string::npos) << read.problem;
    }
    std::filesystem::remove(file);
    EXPECT_TRUE(ReadJudgingState(file).missing);
}

// A station id of 32 lowercase hex characters. The approval cases show an upper-case one is
// refused.
const std::string kStation = "0123456789abcdef0123456789abcdef";

// A state judging by limits and its file's text, for the approval's cases.
JudgingState ByLimits() {
    JudgingState state;
    state.configPath = "/c/panel.txt";
    state.configSha256 = std::string(64, 'a');
    return state;
}

// Fields in order: station, number, engineer, time, engineer key (64 hex) and signature (128 hex).
// Only the number varies between calls.
JudgingApproval ApprovalNumber(int64_t number) {
    return {kStation,
            number,
            "alice",
            "2026-12-14 03:00:00",
            std::string(64, 'e'),
            std::string(128, 'f')};
}

// An approval names its station and number and reads back exactly; one written before it
// did reads as it stands, for the station to refuse; any other is refused as damaged.
TEST(JudgingStateFile, AnApprovalReadsBackWithItsStationAndNumber) {
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "JudgingState.ini";
    // The approval is written after the state as an [Approval] section that carries Station,
    // Number and EngineerKey.
    ASSERT_EQ(SaveJudgingState(file, ByLimits(), ApprovalNumber(7)), "");
    // good is the saved text with its approval, the base that every damage case edits.
    const std::string good = ReadBytes(file);
    JudgingStateRead read = ReadJudgingState(file);
    ASSERT_TRUE(read.ok) << read.problem;
    EXPECT_EQ(read.approval, ApprovalNumber(7));

    // An older approval section has only Engineer, Time and Signature, with no Station, Number or
    // EngineerKey.
    const std::string older = FormatJudgingState(ByLimits()) +
                              "[Approval]\r\nEngineer=alice\r\nTime=2026-01-02 03:04:05\r\n"
                              "Signature=" +
                              std::string(128, 'f') + "\r\n";
    WriteBytes(file, older);
    read = ReadJudgingState(file);
    ASSERT_TRUE(read.ok) << read.problem;
    // It reads ok with its fields kept, but Bound() is false, so a caller can see it names no
    // station.
    EXPECT_FALSE(read.approval.Bound());
    EXPECT_EQ(read.approval.engineer, "alice");
    // Saving the old approval back must reproduce the exact bytes, so a reread-and-save neither
    // drops nor upgrades it.
    ASSERT_EQ(SaveJudgingState(file, read.state, read.approval), "");
    EXPECT_EQ(ReadBytes(file), older) << "kept as it was read";

    // A key that is missing, or a number not written as plain digits, is refused under that key's
    // own name. A value that parses but breaks the approval's form is refused under Approval:
    // number 0, a short or upper-case station, another time form, or a short key or signature.
    // 1000000000000000 has 16 digits, one more than the 15 allowed.
    const FileChange cases[] = {
        {"no number", "Number=7\r\n", "", "Number"},
        {"no engineer's key", "EngineerKey=", "Engineer-Key=", "EngineerKey"},
        {"number 0", "Number=7", "Number=0", "Approval"},
        {"a padded number", "Number=7", "Number=07", "Number"},
        {"a negative number", "Number=7", "Number=-7", "Number"},
        {"a number past 15 digits", "Number=7", "Number=1000000000000000", "Number"},
        {"a short station", "Station=0", "Station=", "Approval"},
        {"an upper-case station", "Station=0123456789abcdef", "Station=0123456789ABCDEF",
         "Approval"},
        {"a time of another form", "03:00:00", "03:00", "Approval"},
        {"a short signature", "Signature=f", "Signature=", "Approval"},
        {"a short engineer's key", "EngineerKey=e", "EngineerKey=", "Approval"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        WriteBytes(file, text);
        read = ReadJudgingState(file);
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.problem.find("（" + c.key + "）"), std::string::npos) << read.problem;
    }
}

// What the engineer signs is the statement the line checks: this station, this number, the
// engineer, the time and the state's digest.
TEST(JudgingApproval, SignsTheStatementOfStationNumberAndState) {
    // ApprovalText is the text that gets signed. Parsed back, it must give the station, number,
    // engineer, time, and the SHA-256 hex of FormatJudgingState's text for the state.
    const JudgingApproval approval = ApprovalNumber(7);
    const std::optional<ApprovalStatement> statement =
        ParseApprovalStatement(ApprovalText(ByLimits(), approval));
    ASSERT_TRUE(statement);
    EXPECT_EQ(*statement, (ApprovalStatement{kStation, 7, "alice", "2026-12-14 03:00:00",
                                             Sha256Hex(FormatJudgingState(ByLimits()))}));
    // Changing a single digest in the state changes the signed text, so the signature covers the
    // whole formatted state.
    JudgingState other = ByLimits();
    other.configSha256 = std::string(64, 'b');
    EXPECT_NE(ApprovalText(other, approval), ApprovalText(ByLimits(), approval));
    EXPECT_EQ(ApprovalName(approval), "批准 #7（alice，2026-12-14 03:00:00）");
    // A default-constructed approval has a distinct name of its own.
    EXPECT_EQ(ApprovalName({}), "未经批准");
}

// The station's count of approvals: a missing file is none yet; what is not the number as
// written is refused, never taken for 0, which would let any older approval judge again.
TEST(LastApproval, OnlyTheNumberAsWrittenIsRead) {
    TempFolder folder;
    // A fresh folder has no count file, and that reads ok as 0.
    const std::filesystem::path file = LastApprovalPath(folder.path());
    LastApprovalRead read = ReadLastApproval(file);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.number, 0);
    std::filesystem::create_directories(file.parent_path());
    // A saved count must reread as exactly 12.
    ASSERT_EQ(SaveLastApproval(file, 12), "");
    read = ReadLastApproval(file);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.number, 12);
    // Only plain digits with no leading zero, a value above 0, at most 15 digits and one trailing
    // newline are read. Each of these is refused: empty, no newline, 012, 0, -1, an extra blank
    // line, an inner space, a letter, and 16 nines.
    for (const char* text :
         {"", "12", "012\n", "0\n", "-1\n", "12\n\n", "1 2\n", "x\n", "9999999999999999\n"}) {
        SCOPED_TRACE(text);
        WriteBytes(file, text);
        read = ReadLastApproval(file);
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.problem.find("批准序号文件损坏"), std::string::npos) << read.problem;
    }
}

// Each approval takes the next number, kept before the signature is made; without a station
// key or with a damaged count none is made and the count is left as it was.
TEST(LastApproval, EachNewApprovalTakesTheNextNumber) {
    TempFolder folder;
    std::filesystem::create_directories(folder.path() / "Config");
    std::string signedText;
    // The signing stub records what it was asked to sign and returns a 128-character signature, so
    // the signed text can be compared with ApprovalText.
    const auto sign = [&signedText](std::string_view text) {
        signedText = text;
        return std::string(128, 'f');
    };
    // Two calls in a row take 1 and then 2, and the count file holds each number right after its
    // approval is made.
    for (const int64_t number : {1, 2}) {
        const NewApproval made =
            MakeApproval(folder.path(), ByLimits(), kStation, "alice", std::string(64, 'e'), sign);
        ASSERT_TRUE(made.approval) << made.problem;
        EXPECT_EQ(made.approval->number, number);
        EXPECT_EQ(made.approval->station, kStation);
        EXPECT_EQ(signedText, ApprovalText(ByLimits(), *made.approval));
        EXPECT_EQ(ReadLastApproval(LastApprovalPath(folder.path())).number, number);
    }

    signedText.clear();
    // An empty station key refuses the approval before anything is signed.
    NewApproval made =
        MakeApproval(folder.path(), ByLimits(), "", "alice", std::string(64, 'e'), sign);
    EXPECT_FALSE(made.approval);
    EXPECT_EQ(made.problem, "本工位没有工位密钥");
    // A damaged count refuses the approval and is left byte for byte as it was, not reset.
    WriteBytes(LastApprovalPath(folder.path()), "2x\n");
    made = MakeApproval(folder.path(), ByLimits(), kStation, "alice", std::string(64, 'e'), sign);
    EXPECT_FALSE(made.approval);
    EXPECT_NE(made.problem.find("批准序号文件损坏"), std::string::npos) << made.problem;
    EXPECT_EQ(ReadBytes(LastApprovalPath(folder.path())), "2x\n");
    // signedText was cleared before both refusals, so any signing attempt would show here.
    EXPECT_EQ(signedText, "") << "nothing signed";
}

}  // namespace
