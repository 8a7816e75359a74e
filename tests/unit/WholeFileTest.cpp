// Whole-file reads stop at their bound; every file the station produces, saved over a good
// file by a write that fails part-way, leaves the good file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/IniProfile.h"
#include "base/WholeFile.h"
#include "config/AdditionalParams.h"
#include "config/TestConfig.h"
#include "programming/Xcfg.h"
#include "samples/SampleFiles.h"
#include "support/TempFolder.h"
#include "unit/config/ConfigTestSupport.h"
#include "unit/controller/FakeController.h"
#include "unit/samples/SampleTestSupport.h"

namespace {

namespace fs = std::filesystem;

// One bounded-read case: its name, a function that creates the file to read inside a temporary
// folder, and the problem the read must report.
struct ReadCase {
    const char* name;
    std::function<fs::path(const fs::path& folder)> make;
    FileProblem problem;
};

// GoogleTest calls this to print a parameter, so failures show the case name instead of the
// struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class WholeFileRead : public testing::TestWithParam<ReadCase> {};

// /dev/zero never ends and claims no size: only reading to the bound stops it.
TEST_P(WholeFileRead, StopsAtTheBound) {
    // Every case reads with a bound of 100 bytes.
    TempFolder folder;
    const fs::path file = GetParam().make(folder.path());
    const WholeFileResult result = ReadWholeFile(file, 100);
    EXPECT_EQ(result.problem, GetParam().problem) << result.reason;
    // A successful read must return the file's exact bytes. A refused read must give a reason and
    // leave the text empty, never a partial read.
    if (result.ok()) {
        EXPECT_EQ(result.text, ReadBytes(file));
    } else {
        EXPECT_FALSE(result.reason.empty());
        EXPECT_TRUE(result.text.empty());
    }
}

// Writes size bytes of 'a' to "file" in the folder and returns its path.
fs::path Sized(const fs::path& folder, size_t size) {
    WriteBytes(folder / "file", std::string(size, 'a'));
    return folder / "file";
}

// The bound is inclusive: 100 bytes read, 101 are TooLarge. A missing name and a folder both count
// as Unopenable, /dev/zero is NotPlainFile, and a link to a plain file is followed.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeFileRead,
    testing::Values(
        ReadCase{"empty", [](const fs::path& f) { return Sized(f, 0); }, FileProblem::None},
        ReadCase{"atTheBound", [](const fs::path& f) { return Sized(f, 100); }, FileProblem::None},
        ReadCase{"oneOver", [](const fs::path& f) { return Sized(f, 101); }, FileProblem::TooLarge},
        ReadCase{"missing", [](const fs::path& f) { return f / "none"; }, FileProblem::Unopenable},
        ReadCase{"folder", [](const fs::path& f) { return f; }, FileProblem::Unopenable},
        ReadCase{"endlessDevice", [](const fs::path&) { return fs::path("/dev/zero"); },
                 FileProblem::NotPlainFile},
        ReadCase{"linkToAFile",
                 [](const fs::path& f) {
                     // The link points at a 5-byte file, so the read follows it and returns those
                     // five bytes.
                     fs::create_symlink(Sized(f, 5), f / "link");
                     return f / "link";
                 },
                 FileProblem::None}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A save keeps the file's permissions, and never writes through a link: one at the file is
// refused, one planted as the temporary is replaced, its target untouched.
TEST(WholeFileSave, KeepsPermissionsAndNeverFollowsALink) {
    TempFolder folder;
    const fs::path file = folder.path() / "file";
    const fs::path victim = folder.path() / "victim";
    WriteBytes(file, "old");
    WriteBytes(victim, "victim");
    // Permissions set to 0640 so the test can check the save keeps exactly these bits rather than
    // the defaults for a new file.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A link planted at the temporary's name points at the victim. A save that followed it would
    // overwrite the victim.
    fs::create_symlink(victim, folder.path() / "file.new");
    ASSERT_TRUE(SaveWholeFile(file, "new").ok());
    EXPECT_EQ(ReadBytes(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // After the save no temporary is left, neither the planted link nor a new file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "file.new")));

    fs::create_symlink(victim, folder.path() / "link");
    const WholeFileResult refused = SaveWholeFile(folder.path() / "link", "new");
    EXPECT_EQ(refused.problem, FileProblem::NotPlainFile);
    // The note for a refused link is kSymlinkReason wrapped in full-width parentheses.
    EXPECT_EQ(FileProblemNote(refused), std::string("（") + kSymlinkReason + "）");
    EXPECT_TRUE(fs::is_symlink(folder.path() / "link"));
    // A dangling link would otherwise create the file it names.
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "dangling");
    EXPECT_EQ(SaveWholeFile(folder.path() / "dangling", "new").problem, FileProblem::NotPlainFile);
    // The dangling link's target must not have been created by the refused save.
    EXPECT_FALSE(fs::exists(folder.path() / "nowhere"));
    EXPECT_EQ(ReadBytes(victim), "victim");
    // A device is refused just as a link is, even though writing to it would succeed.
    EXPECT_EQ(SaveWholeFile("/dev/null", "x").problem, FileProblem::NotPlainFile);
}

// Larger than this no file may grow in the child: every new content is longer.
constexpr rlim_t kSizeLimit = 64;

// A good file of a few hundred bytes that none of the writers would produce.
const std::string kGood = "[Sample_Configuration]\r\nTime=0101000000\r\n" + std::string(300, ';');

// One writer under test: the files it must leave untouched, and a save that returns true only when
// it reported its failure.
struct SaveCase {
    const char* name;
    std::vector<std::string> files;  // below the folder: good files the save must keep
    // Runs the save; true when it reported the failure with a message.
    std::function<bool(const fs::path& folder)> save;
};

TestConfig SampleConfig() {
    return sample_test::SmallConfig();
}

// Every case writes new content longer than the 64-byte size limit in the child, so each write
// fails part-way.
std::vector<SaveCase> Cases() {
    // The name the fixed clock gives a new sample file, so the good file sits where the writer
    // would save.
    const std::string sample = "20240305070809.ini";  // the fixed clock's name
    return {
        {"configuration",
         {"panel.txt"},
         [](const fs::path& folder) {
             RecordingPrompter prompter;
             return !SaveTestConfig((folder / "panel.txt").string(), SampleConfig(), prompter) &&
                    prompter.messages.size() == 1 && !prompter.messages[0].text.empty();
         }},
        {"xcfg",
         {"chip.xcfg"},
         [](const fs::path& folder) {
             // The fake controller answers from the standard entries plus one added entry, and the
             // commands run against it with a counting sleeper.
             std::vector<FakeEntry> entries = StandardEntries();
             entries.push_back({38, 0x0400, 20, 1, 0});
             FakeController fake(entries);
             ObjectTable table = ParsedTable(entries);
             DiagnosticData data;
             StatusLog log;
             CountingSleeper sleeper{false};
             ControllerCommands commands(fake, table, data, log, sleeper);
             ConfigRecordSets sets;
             const XcfgOutcome outcome = SaveXcfg((folder / "chip.xcfg").string(), commands, sets);
             // The outcome must be a failure whose message ends with the module's save-failed
             // text.
             return !outcome.ok && outcome.message.ends_with(xcfg::kSaveFailed);
         }},
        {"sample",
         {sample},
         [](const fs::path& folder) {
             const SampleFolders folders{folder, folder};
             SampleMatrix values{};
             values[0][0] = 1234;
             SampleRecord record;
             const SampleFileResult result =
                 WriteSampleFile(folders, SampleConfig(), values, SampleSource::CurrentData, record,
                                 sample_test::FixedClock());
             // The failure message must start with the writers' shared write-error prefix.
             return !result.ok && result.message.starts_with("写入文件");
         }},
        {"average",
         {sample},
         [](const fs::path& folder) {
             const SampleFolders folders{folder, folder};
             const std::string data = PANELIX_TEST_DATA_DIR "/samples/";
             SampleMatrix average;
             SampleRecord record;
             const SampleFileResult result =
                 AverageSampleFiles(folders, SampleConfig(),
                                    {data + "avg-a.ini", data + "avg-b.ini", data + "avg-c.ini"},
                                    average, record, sample_test::FixedClock());
             // The three average inputs are read from the test data folder; only the output lands
             // in the temporary folder.
             return !result.ok && result.message.starts_with("写入文件");
         }},
        {"limits",
         {"SampleRawDataLow.ini", "SampleRawDataHigh.ini"},
         [](const fs::path& folder) {
             SampleMatrix low{};
             SampleMatrix high{};
             high[1][1] = 99;
             const SampleFileResult result = WriteSampleLimitFiles(folder, low, high);
             // Both limit files already exist with good content, and neither may be changed by the
             // failed write.
             return !result.ok && result.message.starts_with("写入文件");
         }},
        {"parameters",
         {"AdditionalPara1.ini"},
         [](const fs::path& folder) {
             AdditionalParams params;
             params.DeviationMethod = 1;
             // WriteOrganiserParams returns false on failure, so the negation reports the failure
             // as true.
             return !WriteOrganiserParams(folder / "AdditionalPara1.ini", params, "panel.txt");
         }},
        {"criterion",
         {"AdditionalPara1.ini"},
         [](const fs::path& folder) { return !WriteCriterion(folder / "AdditionalPara1.ini", 1); }},
        {"helper",
         {"any.bin"},
         [](const fs::path& folder) {
             // 4096 bytes is far over the 64-byte limit. The helper itself must report WriteFailed
             // with a reason.
             const WholeFileResult result =
                 SaveWholeFile(folder / "any.bin", std::string(4096, 'x'));
             return result.problem == FileProblem::WriteFailed && !result.reason.empty();
         }},
    };
}

void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class SafeSave : public testing::TestWithParam<SaveCase> {};

// Each case seeds its files with kGood, then runs the save in a forked child. The size limit and
// the ignored signal then apply only to that child, not to the test runner.
TEST_P(SafeSave, FailedWriteKeepsTheGoodFile) {
    const SaveCase& c = GetParam();
    TempFolder folder;
    for (const std::string& name : c.files) {
        WriteBytes(folder.path() / name, kGood);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The write fails with EFBIG instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kSizeLimit, kSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit ends the child without running exit handlers or flushing stdio buffers it shares
        // with the parent.
        _exit(c.save(folder.path()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit rules out the child being killed, for instance by SIGXFSZ.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not report its failure";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    // The folder must hold exactly the seeded files. Any leftover temporary would appear in this
    // list and fail the comparison.
    EXPECT_EQ(left, expected);
    for (const std::string& name : c.files) {
        EXPECT_EQ(ReadBytes(folder.path() / name), kGood) << name;
    }
}

// One instance per writer, named after its case.
INSTANTIATE_TEST_SUITE_P(EveryWriter, SafeSave, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SaveCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
