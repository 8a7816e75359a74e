/*
 * Drives BringUpController against a FakeController holding the standard object table. Each test
 * checks the result, the station's link and ready flags, how often the station was closed, and the
 * transactions and log left behind. Rig installs a write hook so that writing the report-all byte
 * queues a scripted answer, which lets each case decide what the handshake sees. The cases cover
 * the command object's status bits in the message queue, the order of the first transactions, a
 * bad header, each required object missing, a controller failing at each possible transaction, and
 * one that never stops sending messages.
 */
#include <gtest/gtest.h>

#include "controller/ControllerCommands.h"
#include "support/FakeStationView.h"
#include "unit/controller/FakeController.h"

namespace {

using Message = FakeController::Message;

// Addresses of the type 6, 9, 15 and 25 objects in StandardEntries; a change to that layout must
// be copied here.
constexpr uint16_t kCommand = 0x0110;
constexpr uint16_t kObject9 = 0x0120;
constexpr uint16_t kObject15 = 0x0200;
constexpr uint16_t kSelfTest = 0x0210;

struct Rig : ControllerRig {
    explicit Rig(const std::vector<FakeEntry>& entries = StandardEntries())
        : ControllerRig(entries) {
        // The standard table's answer to a report-all request.
        reportAllAnswer = {{1, 0}, {2, 0}, {3, 0}, {1, 0}};
        // Replaces the fake's single write hook. A write at offset 3 of the command object, the
        // report-all byte, appends reportAllAnswer to the queue, so the answer appears only after
        // a request and once per request.
        controller.onWrite = [this](uint16_t address, std::span<const uint8_t>) {
            if (address == kCommand + 3) {
                controller.messages.insert(controller.messages.end(), reportAllAnswer.begin(),
                                           reportAllAnswer.end());
            }
        };
    }

    BringUpResult Run() { return BringUpController(table, commands, selfTest, station); }

    std::vector<Message> reportAllAnswer;
    bool linkOk = false;
    bool controllerReady = false;
    int closes = 0;
    // Declared after the flags and counter it is given, so those members are built before it;
    // closes counts each call of the close callback.
    BringUpStation station{linkOk, controllerReady, [this] { ++closes; }};
};

TEST(BringUpController, StatusBranches) {
    // Each case gives the queued messages, the report-all answer, and how many whole type-9 reads,
    // report-all writes and type-15 reads the run must make; every case still ends Ready.
    const struct {
        const char* name;
        std::vector<Message> queue;
        std::vector<Message> reportAllAnswer;
        int object9Reads;  // chunks of 60, 60, 10 per ReadObject9
        int reportAlls;
        int object15Reads;
    } cases[] = {
        {"statusZero", {{1, 0}}, {}, 0, 0, 0},
        {"nothingPending", {}, {}, 0, 0, 0},
        {"otherObjectsThenZero", {{2, 0x90}, {3, 0x10}, {1, 0}}, {}, 0, 0, 0},
        {"busyBit", {{1, 0x80}, {1, 0}}, {}, 3, 0, 0},
        {"reportBitGoneOnSecondDrain", {{1, 0x10}, {1, 0}}, {}, 0, 0, 0},
        {"reportBitHandshake", {{1, 0x10}, {1, 0x10}}, {{1, 0}, {2, 0}, {3, 0}, {1, 0}}, 3, 1, 1},
        {"busyThenReportHandshake",
         {{1, 0x90}, {1, 0x10}, {1, 0x10}},
         {{1, 0}, {2, 0}, {4, 0}, {1, 0}},
         6,
         1,
         1},
        {"handshakeStatusNotZero",
         {{1, 0x10}, {1, 0x10}},
         {{1, 0}, {2, 0x01}, {3, 0}, {1, 0}},
         0,
         1,
         0},
        {"handshakeOutOfOrder", {{1, 0x10}, {1, 0x10}}, {{1, 0}, {3, 0}, {2, 0}, {1, 0}}, 0, 1, 0},
        {"handshakeRunsDry", {{1, 0x10}, {1, 0x10}}, {{1, 0}, {2, 0}}, 0, 1, 0},
    };
    // For example, in reportBitHandshake status 0x10 is seen on two drains, so report-all is
    // written once. Its answer 1, 2, 3, 1, all with status zero, leads to one whole object-9 read
    // (three chunks) and one read each of object 15 and the self-test object. A nonzero status, a
    // wrong order or a short answer skips those reads but not Ready.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.controller.messages.assign(c.queue.begin(), c.queue.end());
        rig.reportAllAnswer = c.reportAllAnswer;
        EXPECT_EQ(rig.Run(), BringUpResult::Ready);
        EXPECT_TRUE(rig.linkOk);
        EXPECT_TRUE(rig.controllerReady);
        EXPECT_EQ(rig.closes, 0);
        EXPECT_EQ(rig.controller.Reads(kObject9) + rig.controller.Reads(kObject9 + 60) +
                      rig.controller.Reads(kObject9 + 120),
                  c.object9Reads);
        EXPECT_EQ(rig.controller.Writes(kCommand + 3), c.reportAlls);
        EXPECT_EQ(rig.controller.Reads(kObject15), c.object15Reads);
        EXPECT_EQ(rig.controller.Reads(kSelfTest), c.object15Reads);
        // find returning 0 means the log starts with the link-ok line; the next check shows the
        // link-error line never appears.
        EXPECT_EQ(rig.log.Text().find("USB连接正常"), 0u);
        EXPECT_EQ(rig.log.Text().find("USB异常"), std::string::npos);
    }
}

TEST(BringUpController, SettingsComeFirst) {
    {
        Rig rig;
        rig.controller.messages = {{1, 0}};
        ASSERT_EQ(rig.Run(), BringUpResult::Ready);
        const auto& trace = rig.controller.trace;
        // Checked first so indexing the first five entries cannot run past the trace.
        ASSERT_GE(trace.size(), 5u);
        EXPECT_EQ(trace[0].address, 0);  // header, then the table in one read of 48 bytes
        // The table starts at 7, after the seven header bytes TableBytes writes, and 48 is eight
        // entries of six bytes.
        EXPECT_EQ(trace[1].address, 7);
        EXPECT_EQ(trace[1].count, 48);
        // The next three are the writes of ApplyBringUpSettings, ending with the commit at command
        // offset 1.
        EXPECT_EQ(trace[2].address, kObject9 + 6);
        EXPECT_EQ(trace[3].address, 0x0310);
        EXPECT_EQ(trace[4].address, kCommand + 1);
    }
}

TEST(BringUpController, LinkCheckFailureSearchesForTheBoardAgain) {
    Rig rig;
    // Byte 4 of the header is the matrix X size, 32 in TableBytes; 31 makes the controller's
    // header differ from the table the rig parsed.
    rig.controller.memory[4] = 31;
    EXPECT_EQ(rig.Run(), BringUpResult::LinkFailed);
    // Fifteen transactions pin how far the bring-up goes before giving up.
    EXPECT_EQ(rig.controller.trace.size(), 15u);
    EXPECT_FALSE(rig.linkOk);
    EXPECT_FALSE(rig.controllerReady);
    EXPECT_EQ(rig.closes, 1);
    EXPECT_EQ(rig.log.Text(), "USB异常，请重新连接USB电缆\r\n");
}

// Without one of these objects the station would write to or read messages from address 0.
TEST(BringUpController, MissingObjectStopsBeforeAnyWrite) {
    for (const uint8_t missing : {5, 6, 9, 25, 37, 62}) {
        SCOPED_TRACE(static_cast<int>(missing));
        std::vector<FakeEntry> entries;
        for (const auto& e : StandardEntries()) {
            if (e.type != missing) {
                entries.push_back(e);
            }
        }
        Rig rig(entries);
        EXPECT_EQ(rig.Run(), BringUpResult::MissingObject);
        // Not a single write: the required types are checked before any write, while the link
        // still counts as good.
        EXPECT_EQ(rig.controller.Count([](const Transaction& t) { return t.write; }), 0);
        EXPECT_FALSE(rig.controllerReady);
        EXPECT_TRUE(rig.linkOk);
        EXPECT_EQ(rig.closes, 0);
        EXPECT_NE(rig.log.Text().find("对象表缺少类型" + std::to_string(missing) + "\r\n"),
                  std::string::npos);
    }
}

// A controller that stops answering at any point of the bring-up never leaves it ready.
TEST(BringUpController, StoppingAtAnyTransactionIsAFailure) {
    Rig full;
    full.controller.messages = {{1, 0x90}, {1, 0x10}, {1, 0x10}};
    ASSERT_EQ(full.Run(), BringUpResult::Ready);
    // The busy-then-report queue makes the full run include both the busy read and the handshake,
    // so the sweep below reaches failures inside each.
    const int transactions = static_cast<int>(full.controller.trace.size());

    for (int failFrom = 0; failFrom < transactions; ++failFrom) {
        SCOPED_TRACE(failFrom);
        Rig rig;
        rig.controller.messages = {{1, 0x90}, {1, 0x10}, {1, 0x10}};
        // Transactions count from 0, so index failFrom fails and the trace must end right after
        // it. Index 0 is the header read and gives LinkFailed; any later one gives Failed.
        rig.controller.failFrom = failFrom;
        const BringUpResult result = rig.Run();
        EXPECT_EQ(result, failFrom == 0 ? BringUpResult::LinkFailed : BringUpResult::Failed);
        EXPECT_EQ(static_cast<int>(rig.controller.trace.size()), failFrom + 1);
        EXPECT_FALSE(rig.controllerReady);
        EXPECT_FALSE(rig.linkOk);
        EXPECT_EQ(rig.closes, 1);
        const std::string tail = "USB异常，请重新连接USB电缆\r\n";
        EXPECT_TRUE(rig.log.Text().ends_with(tail));
    }
}

TEST(BringUpController, EndlessMessagesEndTheBringUp) {
    Rig rig;
    // ID 2 is never the command object and the queue never runs dry, so only the read bound can
    // end the drain.
    rig.controller.endlessMessage = Message{2, 0x10};
    EXPECT_EQ(rig.Run(), BringUpResult::Failed);
    EXPECT_FALSE(rig.controllerReady);
    // Leaves room for ten transactions besides one full bounded drain.
    EXPECT_LE(rig.controller.trace.size(), 10u + controller_bounds::kMessageReads);
}

}  // namespace
