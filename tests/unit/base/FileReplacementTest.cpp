#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/Gbk.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Written in pieces, the file is replaced only at Commit; one abandoned half way leaves the old
// file and no temporary. The name is Chinese, as a station's folders are.
TEST(FileReplacement, ReplacesOnlyWhenCommitted) {
    TempFolder folder;
    const fs::path file = folder.path() / PathFromUtf8("导出记录.csv");
    const fs::path fresh = folder.path() / PathFromUtf8("导出记录.csv.new");
    ASSERT_TRUE(SaveWholeFile(file, "old").ok());
    {
        FileReplacement abandoned(file);
        ASSERT_TRUE(abandoned.Open().ok());
        EXPECT_TRUE(abandoned.Write("half"));
        EXPECT_TRUE(fs::exists(fresh));
    }
    EXPECT_EQ(ReadBytes(file), "old");
    EXPECT_FALSE(fs::exists(fresh));

    FileReplacement replacement(file);
    ASSERT_TRUE(replacement.Open().ok());
    for (const char* piece : {"a,", "b,", "c\n"}) {
        EXPECT_TRUE(replacement.Write(piece));
    }
    EXPECT_EQ(ReadBytes(file), "old");
    ASSERT_TRUE(replacement.Commit().ok());
    EXPECT_EQ(ReadBytes(file), "a,b,c\n");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST(FileReplacement, RefusesAFolderAndANameItCannotCreate) {
    TempFolder folder;
    FileReplacement onFolder(folder.path());
    EXPECT_EQ(onFolder.Open().problem, FileProblem::Unopenable);
    FileReplacement nowhere(folder.path() / "missing" / "file");
    const WholeFileResult opened = nowhere.Open();
    EXPECT_EQ(opened.problem, FileProblem::Unopenable);
    EXPECT_FALSE(opened.reason.empty());
    EXPECT_FALSE(nowhere.Write("x"));
    EXPECT_EQ(nowhere.Commit().problem, FileProblem::WriteFailed);
}

struct GbkCase {
    const char* bytes;
    std::optional<std::string> utf8;
};

TEST(Gbk, ConvertsWhatIsGbkThroughoutAndNothingElse) {
    const GbkCase cases[] = {
        {"Line 3", "Line 3"},           {"\xC9\xEE\xDB\xDA\xCF\xDF", "深圳线"},
        {"A\xB2\xE2\xCA\xD4", "A测试"}, {"\xFF\xFF", std::nullopt},  // no such lead byte
        {"\xC9", std::nullopt},                                      // cut after a lead byte
        {"\xC9\x20", std::nullopt},  // a lead byte without its trail
    };
    for (const GbkCase& c : cases) {
        EXPECT_EQ(Utf8FromGbk(c.bytes), c.utf8) << c.bytes;
    }
}

}  // namespace
