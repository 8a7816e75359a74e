/*
 * Tests ScanReader by replaying timed keys: Typed spaces a string's characters a fixed gap apart,
 * Joined appends one run to another, and ScansOf feeds every key to one fresh reader and keeps
 * each scan that Enter returns. The table checks that fast runs ending in Enter come back whole
 * and apart, while slow typing, a late or lone Enter, or a gap one past kMaxKeyGapMs yield
 * nothing. The last test checks that a held space bar counts once until released and pressed
 * again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "station/ScannerSession.h"

namespace {

// One key at a time in milliseconds: a character, or "\n" for Enter.
struct Key {
    int64_t ms;
    std::string text;
};

std::vector<std::string> ScansOf(const std::vector<Key>& keys) {
    ScanReader reader;
    std::vector<std::string> scans;
    for (const Key& key : keys) {
        // Any text other than "\n" goes to Character, so a key may carry more than one character.
        if (key.text != "\n") {
            reader.Character(key.text, key.ms);
        } else if (const std::optional<std::string> scan = reader.Enter(key.ms)) {
            scans.push_back(*scan);
        }
    }
    return scans;
}

std::vector<Key> Typed(const std::string& text, int64_t startMs, int64_t gapMs) {
    std::vector<Key> keys;
    int64_t ms = startMs;
    for (const char c : text) {
        // Each key is stamped gapMs after the one before, e.g. "AB\n" from 0 with gap 5 gives keys
        // at 0, 5 and 10.
        keys.push_back({ms, c == '\n' ? "\n" : std::string(1, c)});
        ms += gapMs;
    }
    return keys;
}

std::vector<Key> Joined(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ScanReader, TakesEachScanWholeAndNothingElse) {
    const struct {
        const char* name;
        std::vector<Key> keys;
        std::vector<std::string> scans;
    } cases[] = {
        {"oneScan", Typed("SN0010\n", 0, 5), {"SN0010"}},
        {"spaceInside", Typed("SN 0001\n", 0, 5), {"SN 0001"}},
        {"twoScansNotGlued",
         Joined(Typed("SN0010\n", 0, 5), Typed("SN0011\n", 200, 5)),
         {"SN0010", "SN0011"}},
        // The rest of an aborted scan (no Enter) is not glued onto the next one.
        {"strandedRestDropped", Joined(Typed("SN00", 0, 5), Typed("SN0011\n", 300, 5)), {"SN0011"}},
        {"personTyping", Typed("SN0010\n", 0, 150), {}},
        {"lateEnter", Joined(Typed("SN0010", 0, 5), {{500, "\n"}}), {}},
        {"enterAlone", {{0, "\n"}, {20, "\n"}}, {}},
        {"gapAtLimit", Typed("AB\n", 0, ScanReader::kMaxKeyGapMs), {"AB"}},
        {"gapPastLimit", Typed("AB\n", 0, ScanReader::kMaxKeyGapMs + 1), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScansOf(c.keys), c.scans);
    }
}

TEST(ScanReader, AHeldSpaceBarIsOnePress) {
    ScanReader reader;
    EXPECT_TRUE(reader.SpacePress(false, 0));
    // The platform's repeat, unflagged: release and press again every 33 ms for 3 s.
    int presses = 0;
    // Ninety-one rounds of release then press 1 ms later, none of which may count as a press.
    for (int64_t ms = 500; ms < 3500; ms += 33) {
        reader.SpaceRelease(ms);
        presses += reader.SpacePress(false, ms + 1) ? 1 : 0;
    }
    EXPECT_EQ(presses, 0);
    reader.SpaceRelease(3600);
    EXPECT_TRUE(reader.SpacePress(false, 3800)) << "let go, then pressed again";
    EXPECT_FALSE(reader.SpacePress(true, 5000)) << "flagged as a repeat";
    EXPECT_TRUE(reader.SpacePress(false, 5200));
}

}  // namespace
