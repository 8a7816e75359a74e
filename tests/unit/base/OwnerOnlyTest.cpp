// A file that holds a secret is kept from every other account, and stays the owner's to read
// and rewrite.
#include <gtest/gtest.h>

#include <fstream>

#include "base/OwnerOnly.h"
#include "support/OthersMayRead.h"
#include "support/TempFolder.h"

namespace {

TEST(OwnerOnly, OthersLoseReadingAndTheOwnerKeepsIt) {
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "AdditionalPara1.ini";
    WriteBytes(file, "RecordsUrl=postgresql://u:secret@db/line\r\n");
    ASSERT_TRUE(OthersMayRead(file)) << "a new file is readable by others to begin with";

    EXPECT_EQ(KeepOwnerOnly(file), "");
    EXPECT_FALSE(OthersMayRead(file));
    EXPECT_EQ(ReadBytes(file), "RecordsUrl=postgresql://u:secret@db/line\r\n");
    std::ofstream(file, std::ios::binary | std::ios::app) << "StationName=A\r\n";
    EXPECT_EQ(ReadBytes(file), "RecordsUrl=postgresql://u:secret@db/line\r\nStationName=A\r\n");

    EXPECT_NE(KeepOwnerOnly(folder.path() / "missing.ini"), "");
}

}  // namespace
