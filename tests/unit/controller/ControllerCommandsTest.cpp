/*
 * Unit tests for ControllerCommands and the page helpers, each built on a ControllerRig whose
 * FakeController records every transaction. They check the address, bytes, count and settle time
 * of each command write, and how whole objects are split into reads of at most 60 bytes. They also
 * cover when the message loops stop and how reference pages are stepped into place and stored.
 * Every polling loop must return false within its bound when the controller never answers as
 * expected or starts failing. Setting failFrom to n makes transaction n and all later ones fail,
 * which is how the failure paths are reached.
 */
#include "controller/ControllerCommands.h"

#include <gtest/gtest.h>

#include "unit/controller/FakeController.h"

namespace {

using Rig = ControllerRig;

// Two characters follow P: a single digit is padded with a space, and a larger number keeps only
// its last two digits, so 255 gives P55.
TEST(PageLabel, TwoCharacters) {
    EXPECT_EQ(PageLabel(0), "P 0");
    EXPECT_EQ(PageLabel(7), "P 7");
    EXPECT_EQ(PageLabel(12), "P12");
    EXPECT_EQ(PageLabel(255), "P55");
}

TEST(StoreDiagnosticPage, LittleEndianIntoPageOrder) {
    DiagnosticData data;
    // Each page is 128 bytes holding 64 little-endian nodes. Page 1 bytes 10 and 11 are its node
    // 5, stored as node 64 + 5 = 69. Page 25's last two bytes are node 25 * 64 + 63 = 1663, the
    // last of 32 * 52.
    data.pageBuffer[0] = 0x34;
    data.pageBuffer[1] = 0x12;
    data.pageBuffer[128 + 10] = 0xCD;
    data.pageBuffer[128 + 11] = 0xAB;
    data.pageBuffer[25 * 128 + 126] = 0xFF;
    data.pageBuffer[25 * 128 + 127] = 0xFF;
    // Pages 26 and -1 are passed too, and the values checked below must still be those stored from
    // the valid pages.
    for (int page : {0, 1, 25, 26, -1}) {
        StoreDiagnosticPage(data, page);
    }
    EXPECT_EQ(data.rawNodes[0], 0x1234);
    EXPECT_EQ(data.rawNodes[69], 0xABCD);  // page 1 index 5: node x 1, y 17
    // Index is 52 * x + y, one run of 52 nodes per x.
    EXPECT_EQ(data.rawNodes[69], data.rawNodes[52 * 1 + 17]);
    EXPECT_EQ(data.rawNodes[1663], 0xFFFF);
}

TEST(ControllerCommands, CommandBytesOffsetsAndSettleTimes) {
    const struct {
        const char* name;
        bool (*run)(ControllerCommands&);
        int offset;
        uint8_t value;
        int settleMs;
    } cases[] = {
        {"reset", [](ControllerCommands& c) { return c.ResetController(); }, 0, 0x01, 100},
        {"commit", [](ControllerCommands& c) { return c.CommitConfiguration(); }, 1, 0x55, 40},
        {"calibrate", [](ControllerCommands& c) { return c.CalibrateController(); }, 2, 0x01, 20},
        {"reportAll", [](ControllerCommands& c) { return c.RequestAllReports(); }, 3, 0x01, 40},
        {"diagnostic", [](ControllerCommands& c) { return c.SendDiagnosticCommand(0x11); }, 5, 0x11,
         10},
    };
    // Each command is one byte written at its offset from the command object at 0x0110, with its
    // own settle time; for example, commit writes 0x55 at 0x0111 and waits 40 ms.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EXPECT_TRUE(c.run(rig.commands));
        ASSERT_EQ(rig.controller.trace.size(), 1u);
        const Transaction& t = rig.controller.trace[0];
        EXPECT_TRUE(t.write);
        EXPECT_EQ(t.address, 0x0110 + c.offset);
        EXPECT_EQ(t.bytes, std::vector<uint8_t>{c.value});
        EXPECT_EQ(t.settleMs, c.settleMs);

        // With one transaction already recorded, failFrom 0 makes the next one fail, and the
        // command must return false.
        rig.controller.failFrom = 0;
        EXPECT_FALSE(c.run(rig.commands));
    }
}

TEST(ControllerCommands, BringUpSettingsThenCommit) {
    Rig rig;
    EXPECT_TRUE(rig.commands.ApplyBringUpSettings());
    // The settings are two bytes at offset 6 of the type-9 object and a zero at the type-62 object
    // at 0x0310, each settling 40 ms, then the commit at command offset 1.
    ASSERT_EQ(rig.controller.trace.size(), 3u);
    EXPECT_EQ(rig.controller.trace[0].address, 0x0120 + 6);
    EXPECT_EQ(rig.controller.trace[0].bytes, (std::vector<uint8_t>{0x69, 0xFF}));
    EXPECT_EQ(rig.controller.trace[0].settleMs, 40);
    EXPECT_EQ(rig.controller.trace[1].address, 0x0310);
    EXPECT_EQ(rig.controller.trace[1].bytes, std::vector<uint8_t>{0x00});
    EXPECT_EQ(rig.controller.trace[1].settleMs, 40);
    EXPECT_EQ(rig.controller.trace[2].address, 0x0110 + 1);

    Rig failing;
    // The second write fails, so the commit is never sent and the trace stops at two.
    failing.controller.failFrom = 1;
    EXPECT_FALSE(failing.commands.ApplyBringUpSettings());
    EXPECT_EQ(failing.controller.trace.size(), 2u);
}

TEST(ControllerCommands, WholeObjectReads) {
    const struct {
        const char* name;
        uint8_t size9;
        std::vector<std::pair<int, int>> reads;  // offset from the type-9 object, count
    } cases[] = {
        {"oneThirty", 130, {{0, 60}, {60, 60}, {120, 10}}},
        {"exactlySixty", 60, {{0, 60}}},
        {"oneTwenty", 120, {{0, 60}, {60, 60}}},
        {"sixtyOne", 61, {{0, 60}, {60, 1}}},
    };
    // Type 9 is read from its start in pieces of 60 bytes plus a shorter last piece: 130 gives 60,
    // 60, 10 and 61 gives 60, 1. entries[2] is the type-9 entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = StandardEntries();
        entries[2].size = c.size9;
        Rig rig(entries);
        EXPECT_TRUE(rig.commands.ReadObject9());
        ASSERT_EQ(rig.controller.trace.size(), c.reads.size());
        for (size_t r = 0; r < c.reads.size(); ++r) {
            EXPECT_EQ(rig.controller.trace[r].address, 0x0120 + c.reads[r].first);
            EXPECT_EQ(rig.controller.trace[r].count, c.reads[r].second);
        }
    }

    Rig rig;
    // Failing the second chunk ends the read there, with no third chunk.
    rig.controller.failFrom = 1;
    EXPECT_FALSE(rig.commands.ReadObject9());
    EXPECT_EQ(rig.controller.trace.size(), 2u);

    Rig whole;
    EXPECT_TRUE(whole.commands.ReadObject15());
    EXPECT_TRUE(whole.commands.ReadCommandObject());
    EXPECT_TRUE(whole.commands.ReadMessage());
    // Each of these objects fits in one read of its full size: 11 bytes of type 15, 6 of the
    // command object and 10 of the message object at 0x0100.
    ASSERT_EQ(whole.controller.trace.size(), 3u);
    EXPECT_EQ(whole.controller.trace[0].address, 0x0200);
    EXPECT_EQ(whole.controller.trace[0].count, 11);
    EXPECT_EQ(whole.controller.trace[1].count, 6);
    EXPECT_EQ(whole.controller.trace[2].address, 0x0100);
    EXPECT_EQ(whole.controller.trace[2].count, 10);
    // A size of 0 and one above 60 both give a 60-byte read.
    EXPECT_EQ(WholeReadCount(0), 60);
    EXPECT_EQ(WholeReadCount(200), 60);
}

using Message = FakeController::Message;

TEST(DrainToCommandMessage, StopsAtNoMessageOrTheCommandObject) {
    const struct {
        const char* name;
        std::vector<Message> queue;
        bool ok;
        int reads;
        uint8_t lastId, lastStatus;
    } cases[] = {
        {"emptyQueue", {}, true, 1, 0xFF, 0},
        {"selfTestThenCommand", {{2, 0xFE}, {3, 0}, {1, 0x10}, {1, 0}}, true, 3, 1, 0x10},
        {"othersThenEmpty", {{2, 0}, {4, 0}}, true, 3, 0xFF, 0},
        // The second command object (IDs 5) does not end the drain; the first (1) does.
        {"secondCommandObject", {{5, 0x80}, {1, 0x90}}, true, 2, 1, 0x90},
    };
    // An empty queue answers ID 0xFF, which ends the drain. A drain that stops on ID 1 leaves the
    // rest queued, as with the trailing 1, 0 in selfTestThenCommand, and the last ID and status
    // stay readable afterwards.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = StandardEntries();
        entries.push_back({6, 0x0400, 6, 1, 1});  // report ID 5
        Rig rig(entries);
        rig.controller.messages.assign(c.queue.begin(), c.queue.end());
        EXPECT_EQ(rig.commands.DrainToCommandMessage(), c.ok);
        // Reads are counted at the message object, 0x0100.
        EXPECT_EQ(rig.controller.Reads(0x0100), c.reads);
        EXPECT_EQ(rig.commands.LastMessageId(), c.lastId);
        EXPECT_EQ(rig.commands.LastMessageStatus(), c.lastStatus);
    }
}

TEST(WaitMessagesQuiet, StopsAtNoMessageOrStatusZero) {
    const struct {
        const char* name;
        std::vector<Message> queue;
        int reads;
    } cases[] = {
        {"emptyQueue", {}, 1},
        {"busyThenQuiet", {{1, 0x10}, {1, 0x10}, {2, 0}, {1, 0x10}}, 3},
        {"busyThenEmpty", {{1, 0x10}}, 2},
    };
    // Quiet means no message, or a message with status zero whatever its ID: busyThenQuiet stops
    // at 2, 0 on the third read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.controller.messages.assign(c.queue.begin(), c.queue.end());
        EXPECT_TRUE(rig.commands.WaitMessagesQuiet());
        EXPECT_EQ(rig.controller.Reads(0x0100), c.reads);
        // One 10 ms sleep per message read.
        EXPECT_EQ(rig.sleeper.Calls(), c.reads);
        EXPECT_EQ(rig.sleeper.TotalMs(), 10 * c.reads);
    }
}

TEST(EnterReferenceMode, SwitchesAndConfirms) {
    Rig rig;
    // After 0x11 is written at command offset 5, the fake puts commandReadback, 0, into byte 5, so
    // a single read of the command object confirms the switch.
    rig.controller.messages = {{1, 0x10}, {1, 0}};
    EXPECT_TRUE(rig.commands.EnterReferenceMode());
    EXPECT_EQ(rig.log.Text(), "切换到参考数据\r\n参考数据已确认\r\n");
    EXPECT_EQ(rig.controller.trace[0].address, 0x0110 + 5);
    EXPECT_EQ(rig.controller.trace[0].bytes, std::vector<uint8_t>{0x11});
    EXPECT_EQ(rig.controller.Reads(0x0110), 1);
}

// A controller that answers but never shows what a loop waits for, or that stops answering
// inside the loop: every loop gives up within its bound and says so.
TEST(ControllerCommands, EveryLoopEndsInAReportedFailure) {
    // Each case must reach maxTransactions or fall one short of it; with failFrom n it is n + 1,
    // since the failing transaction is still recorded.
    const struct {
        const char* name;
        std::function<void(FakeController&)> arrange;
        std::function<bool(ControllerCommands&)> run;
        int maxTransactions;
    } cases[] = {
        {"drainEndlessOtherMessages",
         [](FakeController& c) {
             // An endless ID 2 never ends the drain, so only the read bound stops it.
             c.endlessMessage = Message{2, 0};
         },
         [](ControllerCommands& c) { return c.DrainToCommandMessage(); },
         controller_bounds::kMessageReads},
        {"drainStopsAnswering",
         [](FakeController& c) {
             c.endlessMessage = Message{2, 0};
             c.failFrom = 3;
         },
         [](ControllerCommands& c) { return c.DrainToCommandMessage(); }, 4},
        {"quietNeverComes",
         [](FakeController& c) {
             // Status 0x10 never counts as quiet.
             c.endlessMessage = Message{1, 0x10};
         },
         [](ControllerCommands& c) { return c.WaitMessagesQuiet(); },
         controller_bounds::kMessageReads},
        {"quietStopsAnswering",
         [](FakeController& c) {
             c.endlessMessage = Message{1, 0x10};
             c.failFrom = 2;
         },
         [](ControllerCommands& c) { return c.WaitMessagesQuiet(); }, 3},
        {"commandNeverTaken", [](FakeController& c) { c.commandReadback = 0x11; },
         [](ControllerCommands& c) { return c.EnterReferenceMode(); },
         2 + controller_bounds::kCommandPolls},
        {"referenceModeStopsAnswering", [](FakeController& c) { c.failFrom = 2; },
         [](ControllerCommands& c) { return c.EnterReferenceMode(); }, 3},
        {"pageNeverShown",
         [](FakeController& c) {
             // The page never moves, so each step toward page 3 changes nothing until kPageSteps
             // steps are used up; the bound allows one read plus two transactions per step.
             c.pagesStuck = true;
             c.shownPage = 9;
         },
         [](ControllerCommands& c) { return c.ReadDiagnosticPage(3); },
         1 + 2 * controller_bounds::kPageSteps},
        {"pageStopsAnswering", [](FakeController& c) { c.failFrom = 1; },
         [](ControllerCommands& c) { return c.ReadDiagnosticPage(0); }, 2},
        {"pageSyncStopsAnswering",
         [](FakeController& c) {
             // Page 4 shown when 0 is wanted forces stepping, and the fourth transaction, inside
             // that stepping, fails.
             c.shownPage = 4;
             c.failFrom = 3;
         },
         [](ControllerCommands& c) { return c.ReadDiagnosticPage(0); }, 4},
        {"object9StopsAnswering", [](FakeController& c) { c.failFrom = 0; },
         [](ControllerCommands& c) { return c.ReadObject9(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig.controller);
        EXPECT_FALSE(c.run(rig.commands));
        EXPECT_LE(static_cast<int>(rig.controller.trace.size()), c.maxTransactions);
        EXPECT_GE(static_cast<int>(rig.controller.trace.size()), c.maxTransactions - 1);
    }
}

TEST(ReadDiagnosticPage, PageShownAtOnceCostsNoStepBeforeItsReads) {
    Rig rig;
    // The shown page already matches, so reading starts at once. It reads three chunks of the
    // type-37 object at 0x0220, does a quiet wait at the message object, then writes 0x01, which
    // moves the fake to page 2.
    rig.controller.shownPage = 1;
    rig.controller.nodes[64 + 5] = 0x1234;
    rig.controller.nodes[64 + 63] = 0xBEEF;
    ASSERT_TRUE(rig.commands.ReadDiagnosticPage(1));
    const auto& trace = rig.controller.trace;
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace[0].address, 0x0220);
    EXPECT_EQ(trace[0].count, 60);
    EXPECT_EQ(trace[1].address, 0x0220 + 60);
    EXPECT_EQ(trace[1].count, 60);
    EXPECT_EQ(trace[2].address, 0x0220 + 120);
    EXPECT_EQ(trace[2].count, 10);
    EXPECT_EQ(trace[3].address, 0x0100);  // the quiet wait
    EXPECT_TRUE(trace.back().write);
    EXPECT_EQ(trace.back().bytes, std::vector<uint8_t>{0x01});
    EXPECT_EQ(rig.controller.shownPage, 2);

    // Node 5 of page 1 lands at 69, the same place StoreDiagnosticPage uses.
    EXPECT_EQ(rig.data.rawNodes[69], 0x1234);
    EXPECT_EQ(rig.data.rawNodes[127], 0xBEEF);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(rig.data.rawNodes[64 + i], rig.controller.nodes[64 + i]) << i;
    }
    EXPECT_EQ(rig.data.pageLabel, "P 1");
    EXPECT_EQ(rig.log.Text(), "");
}

TEST(ReadDiagnosticPage, OutOfStepPageIsStepped) {
    const struct {
        const char* name;
        int page, shown;
        const char* log;
    } cases[] = {
        {"threeShownAsFive", 3, 5,
         "页错位：应为第 3 页，实为第 5 页\r\n向前翻一页\r\n"
         "页错位：应为第 3 页，实为第 4 页\r\n向前翻一页\r\n"},
        {"zeroShownAsTwo", 0, 2,
         "页错位：应为第 0 页，实为第 2 页\r\n向前翻一页\r\n"
         "页错位：应为第 0 页，实为第 1 页\r\n向前翻一页\r\n"},
        {"twelveShownAsEleven", 12, 11, "页错位：应为第 12 页，实为第 11 页\r\n向后翻一页\r\n"},
    };
    // Each mismatch is logged and followed by one step toward the wanted page, so a distance of
    // two gives two pairs of lines, and the page is read only once it is shown. In the fake, 0x01
    // moves forward a page and 0x02 back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.controller.shownPage = c.shown;
        ASSERT_TRUE(rig.commands.ReadDiagnosticPage(c.page));
        EXPECT_EQ(rig.log.Text(), c.log);
        EXPECT_EQ(rig.data.pageLabel, PageLabel(c.page));
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(rig.data.rawNodes[64 * c.page + i], rig.controller.nodes[64 * c.page + i]);
        }
    }
}

TEST(ReadDiagnosticPage, AllPagesInOrder) {
    Rig rig;
    // Each read leaves the fake one page further on, so reading 0 to 25 in order never finds a
    // page out of step and logs nothing.
    for (int page = 0; page < 26; ++page) {
        ASSERT_TRUE(rig.commands.ReadDiagnosticPage(page));
    }
    EXPECT_EQ(rig.data.rawNodes, rig.controller.nodes);
    EXPECT_EQ(rig.log.Text(), "");
    // Pages outside 0 to 25 are refused with false.
    EXPECT_FALSE(rig.commands.ReadDiagnosticPage(26));
    EXPECT_FALSE(rig.commands.ReadDiagnosticPage(-1));
}

}  // namespace
