/*
 * Tests BoardCommand over the fake HID backend from LinkFixture. It checks the exact 64-byte
 * output reports that commands build and the log line each refused send writes. It also checks how
 * read and write transactions wait for and match their answers. Report cases run one send with a
 * board-like responder and compare the single written report; refusal cases arrange a link state
 * and send one report. Transaction tests start the link threads with OpenWithThreads, then script
 * the backend's replies (silence, late answers, unplugging, writes left pending) to check that
 * each call takes only its own answer within kAnswerTimeout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "unit/link/LinkFixture.h"

namespace {

using Bytes = FakeHidBackend::Bytes;
using std::chrono::milliseconds;

// The bytes of a report given as hex text, zero after.
Bytes Expected(const std::string& hex) {
    // The report starts as 64 zero bytes, so any bytes the text leaves out stay 0.
    Bytes report(64, 0);
    size_t i = 0;
    // Takes two hex digits every three characters, so the text must be byte pairs separated by
    // single spaces; "01 51" gives 0x01 then 0x51.
    for (size_t pos = 0; pos + 1 < hex.size() && i < report.size(); pos += 3) {
        report[i++] = static_cast<uint8_t>(std::stoi(hex.substr(pos, 2), nullptr, 16));
    }
    return report;
}

// send makes one call on the board. expected is the whole 64-byte report that call must write.
struct ReportCase {
    std::string name;
    std::function<void(BoardCommand&)> send;
    Bytes expected;
};

// Lets gtest print a case by its name rather than by its bytes and function.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportBytesTest : public testing::TestWithParam<ReportCase>, public LinkFixture {};

TEST_P(ReportBytesTest, WritesExactlyTheseBytes) {
    backend.SetResponder(AnswerLikeBoard);
    OpenWithThreads();
    GetParam().send(board);
    const std::vector<Bytes> written = backend.Written();
    // Exactly one report per call, so a send must never be split or repeated.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], GetParam().expected);
}

// 58 bytes counting from 1 up to 58, which fill the report after its six header bytes (64 − 6).
const std::vector<uint8_t> kFullPayload = [] {
    std::vector<uint8_t> bytes(58);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}();

// Byte 2 is 0x3C = 60, the 58 payload bytes plus 2, and the address 0x1234 goes low byte first as
// 34 12.
const Bytes kFullPayloadReport = [] {
    Bytes report = Expected("01 51 3C 00 34 12");
    std::copy(kFullPayload.begin(), kFullPayload.end(), report.begin() + 6);
    return report;
}();

// Byte 2 of the report is the payload size plus 2 (SendReport's third argument), so 2 sends no
// payload and 5 sends three bytes, padded with zeros where the data is short. ReadMemory puts its
// count in byte 3 with a length byte of 2. WriteMemory's last argument is its settling time and
// never appears in the report.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportBytesTest,
    testing::Values(ReportCase{"Read7At0", [](BoardCommand& b) { b.ReadMemory(0, 7); },
                               Expected("01 51 02 07 00 00")},
                    ReportCase{"Write69FFAt0123",
                               [](BoardCommand& b) {
                                   const uint8_t bytes[] = {0x69, 0xFF};
                                   b.WriteMemory(0x0123, bytes, 10);
                               },
                               Expected("01 51 04 00 23 01 69 FF")},
                    ReportCase{"WriteCountTwoSendsNoPayload",
                               [](BoardCommand& b) {
                                   const uint8_t bytes[] = {0xAA, 0xBB};
                                   b.SendReport(1, 0x51, 2, 0, 0x0010, bytes);
                               },
                               Expected("01 51 02 00 10 00")},
                    ReportCase{"ShortPayloadPaddedWithZeros",
                               [](BoardCommand& b) {
                                   const uint8_t bytes[] = {0x7E};
                                   b.SendReport(1, 0x51, 5, 0, 0x2000, bytes);
                               },
                               Expected("01 51 05 00 00 20 7E 00 00")},
                    ReportCase{"FullPayloadFillsTheReport",
                               [](BoardCommand& b) { b.WriteMemory(0x1234, kFullPayload, 10); },
                               kFullPayloadReport}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// arrange puts the link in a state that makes the send refuse. log is the exact text the refusal
// writes, and it is empty for a busy link.
struct RefusalCase {
    std::string name;
    std::function<void(LinkFixture&)> arrange;
    std::string log;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public testing::TestWithParam<RefusalCase>, public LinkFixture {};

// Every refusal says why (a busy link says nothing) and sends nothing that stays pending.
TEST_P(RefusalTest, RefusesWithItsLogLine) {
    GetParam().arrange(*this);
    log.Clear();
    // Records writePending first: a refusal must leave it as it was, set for the busy case and
    // clear for the others.
    const bool busy = link.writePending;
    EXPECT_FALSE(board.SendReport(1, 0x51, 2, 7, 0));
    EXPECT_EQ(log.Text(), GetParam().log);
    EXPECT_EQ(link.writePending, busy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(RefusalCase{"NoBoard", [](LinkFixture&) {}, "设备未找到 (12:34:56)\r\n"},
                    RefusalCase{"NoWriteHandle",
                                [](LinkFixture& f) {
                                    // Open 1 is the write-access open, as the read-then-write log
                                    // in the open test shows, so only the write handle is missing.
                                    f.backend.FailOpens({1});
                                    f.link.OpenBoard();
                                },
                                "无效的写报告句柄，可能是打开设备时失败 (12:34:56)\r\n"},
                    RefusalCase{"WriteFailsWithCode5",
                                [](LinkFixture& f) {
                                    f.backend.SetWriteOutcome({WriteStart::Kind::Failed, 5});
                                    f.link.OpenBoard();
                                },
                                "发送失败，错误代码：    5 (12:34:56)\r\n"},
                    RefusalCase{
                        "WriteFailsWithCode1",
                        [](LinkFixture& f) {
                            // Code 1 adds a second line after the common one; codes 0 and 5 do
                            // not.
                            f.backend.SetWriteOutcome({WriteStart::Kind::Failed, 1});
                            f.link.OpenBoard();
                        },
                        "发送失败，错误代码：    1 (12:34:56)\r\n该设备不支持WriteFile函数。\r\n"},
                    RefusalCase{"WriteFailsWithCode0",
                                [](LinkFixture& f) {
                                    f.backend.SetWriteOutcome({WriteStart::Kind::Failed, 0});
                                    f.link.OpenBoard();
                                },
                                "发送失败，错误代码：    0 (12:34:56)\r\n"},
                    RefusalCase{"WritePending",
                                [](LinkFixture& f) {
                                    f.link.OpenBoard();
                                    f.link.writePending = true;
                                },
                                ""}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// With no board, both transactions return before kAnswerTimeout, each logs one line, and no
// settling sleep runs.
TEST(BoardCommandNoBoardTest, EveryTransactionFailsAtOnce) {
    LinkFixture f;
    const uint8_t bytes[] = {0x01};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.board.ReadMemory(0, 7));
    EXPECT_FALSE(f.board.WriteMemory(0x40, bytes, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, BoardCommand::kAnswerTimeout);
    EXPECT_EQ(f.log.Text(), "设备未找到 (12:34:56)\r\n设备未找到 (12:34:56)\r\n");
    EXPECT_EQ(f.sleeper.TotalMs(), 0);
}

// Both opens fail and are logged read first, then write, yet connected is still set.
TEST(BoardCommandOpenTest, FailedOpensAreLoggedAndTheBoardStillCountsAsConnected) {
    LinkFixture f;
    f.backend.FailOpens({0, 1});
    f.link.OpenBoard();
    EXPECT_TRUE(f.link.connected);
    EXPECT_EQ(f.log.Text(), "读访问打开设备失败 (12:34:56)\r\n写访问打开设备失败 (12:34:56)\r\n");
}

// A failed start must clear writePending, or the next send would be refused as busy. The backend
// records both reports, the failed one included.
TEST(BoardCommandSendTest, FailedWriteClearsPendingSoTheNextSendGoesOut) {
    LinkFixture f;
    f.link.OpenBoard();
    f.backend.SetWriteOutcome({WriteStart::Kind::Failed, 0});
    EXPECT_FALSE(f.board.SendReport(1, 0x51, 2, 7, 0));
    EXPECT_FALSE(f.link.writePending);
    f.backend.SetWriteOutcome({WriteStart::Kind::Completed, 0});
    EXPECT_TRUE(f.board.SendReport(1, 0x51, 2, 7, 0));
    EXPECT_EQ(f.backend.Written().size(), 2u);
}

class TransactionTest : public testing::Test, public LinkFixture {};

TEST_F(TransactionTest, ReadAnswersWithTheBoardsBytes) {
    backend.SetResponder(AnswerLikeBoard);
    OpenWithThreads();
    // The board-like responder answers each byte with the low byte of its address, so 0x0105 for 3
    // bytes gives 05 06 07. The status byte, byte 1, is 0.
    ASSERT_TRUE(board.ReadMemory(0x0105, 3));
    EXPECT_EQ(std::vector<uint8_t>(board.AnswerData().begin(), board.AnswerData().end()),
              (std::vector<uint8_t>{0x05, 0x06, 0x07}));
    EXPECT_EQ(board.Answer()[1], 0x00);
    // The read consumes dataReady once it has taken the answer.
    EXPECT_FALSE(link.dataReady);
}

// The first read leaves an answer behind. The second, unanswered, must wait at least the timeout
// but less than twice it, and must then clear AnswerData and Answer rather than return the old
// bytes.
TEST_F(TransactionTest, SilentBoardFailsAtTheTimeOutWithoutAStaleAnswer) {
    backend.SetResponder(AnswerLikeBoard);
    OpenWithThreads();
    ASSERT_TRUE(board.ReadMemory(0, 7));
    backend.SetResponder(nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(board.ReadMemory(0, 7));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, BoardCommand::kAnswerTimeout);
    EXPECT_LT(elapsed, 2 * BoardCommand::kAnswerTimeout);
    EXPECT_EQ(board.AnswerData().size(), 0u);
    EXPECT_EQ(board.Answer(), HidReport{});
}

// The read at 0x10 times out, and its answer 0xAA arrives afterwards. The next read must ignore it
// and return 0xBB from its own reply.
TEST_F(TransactionTest, AnswerTooLateForOneReadIsNotTakenForTheNext) {
    OpenWithThreads();
    EXPECT_FALSE(board.ReadMemory(0x10, 1));
    backend.QueueReport(Report({1, 0x00, 0, 0xAA}));
    // Waits until the reader has taken the late report, so it is already held by the link when the
    // next read starts.
    ASSERT_TRUE(backend.WaitUntilConsumed());
    backend.SetResponder([](const Bytes&) { return std::vector<Bytes>{Report({1, 0, 0, 0xBB})}; });
    ASSERT_TRUE(board.ReadMemory(0x20, 1));
    EXPECT_EQ(board.AnswerData()[0], 0xBB);
}

// The answer to a timed-out read comes while the next one is being asked: without a quiet wait
// first, it would pass for the next read's answer.
TEST_F(TransactionTest, LateAnswerDuringTheNextRequestIsDrained) {
    OpenWithThreads();
    EXPECT_FALSE(board.ReadMemory(0x10, 1));
    // 0xAA arrives 5 ms into the next read and 0xBB 150 ms later. The read must discard the first
    // and return the second, still within two timeouts.
    std::thread lateBoard([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        backend.QueueReport(Report({1, 0x00, 0, 0xAA}));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        backend.QueueReport(Report({1, 0x00, 0, 0xBB}));
    });
    const auto start = std::chrono::steady_clock::now();
    const bool read = board.ReadMemory(0x20, 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    lateBoard.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(board.AnswerData()[0], 0xBB);
    EXPECT_LT(elapsed, 2 * BoardCommand::kAnswerTimeout);
}

TEST_F(TransactionTest, BoardPulledOutDuringTheWaitEndsItAtOnce) {
    OpenWithThreads();
    // The backend unplugs itself when the request is written and sends no reply.
    backend.SetResponder([this](const Bytes&) {
        backend.SetUnplugged(true);
        return std::vector<Bytes>{};
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(board.ReadMemory(0, 7));
    // The wait ends before the timeout, so a lost board is noticed while waiting rather than after
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, BoardCommand::kAnswerTimeout);
}

TEST_F(TransactionTest, WriteSettlesOnlyAfterItsAcknowledgement) {
    backend.SetResponder(AnswerLikeBoard);
    OpenWithThreads();
    const uint8_t bytes[] = {0x01};
    EXPECT_TRUE(board.WriteMemory(0x40, bytes, 40));
    // The 40 ms settling time passes through the sleeper only after the acknowledgement, and
    // ackReady is consumed.
    EXPECT_EQ(sleeper.TotalMs(), 40);
    EXPECT_FALSE(link.ackReady);

    backend.SetResponder(nullptr);
    // Without an acknowledgement the write fails and adds no settling time, so the total stays 40.
    EXPECT_FALSE(board.WriteMemory(0x40, bytes, 100));
    EXPECT_EQ(sleeper.TotalMs(), 40);
}

TEST_F(TransactionTest, WriteAfterAReadWaitsForItsOwnAcknowledgement) {
    backend.SetResponder(AnswerLikeBoard);
    OpenWithThreads();
    ASSERT_TRUE(board.ReadMemory(0x10, 1));
    backend.SetResponder(nullptr);
    const uint8_t bytes[] = {0x01};
    // The read's status-0 answer also set the ack flag; that must not count for this write, which
    // fails and sleeps nothing.
    EXPECT_FALSE(board.WriteMemory(0x40, bytes, 20));
    EXPECT_EQ(sleeper.TotalMs(), 0);
}

TEST_F(TransactionTest, OversizedTransactionsAreNotSent) {
    backend.SetResponder(AnswerLikeBoard);
    OpenWithThreads();
    // 59 payload bytes is one more than the 58 a report holds, and a read of 61 bytes is refused
    // as well.
    const std::vector<uint8_t> tooLong(59, 0x11);
    EXPECT_FALSE(board.ReadMemory(0, 61));
    EXPECT_FALSE(board.WriteMemory(0, tooLong, 10));
    EXPECT_TRUE(backend.Written().empty());
}

TEST_F(TransactionTest, PendingWriteRefusesTheNextSendSilentlyUntilItCompletes) {
    // Writes start pending and stay so until FinishPendingWrite is called; the second send is
    // refused silently and never written.
    backend.SetWriteOutcome({WriteStart::Kind::Pending, 0}, -1);
    OpenWithThreads();
    EXPECT_TRUE(board.SendReport(1, 0x51, 2, 7, 0));
    EXPECT_FALSE(board.SendReport(1, 0x51, 2, 7, 0));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(backend.Written().size(), 1u);

    backend.FinishPendingWrite();
    // Completion clears writePending on the link's own thread, so the test waits up to one second
    // for it.
    EXPECT_TRUE(link.WaitUntil([this] { return !link.writePending; }, milliseconds(1000)));
    EXPECT_TRUE(board.SendReport(1, 0x51, 2, 7, 0));
}

// A write that finishes before the completion thread looks must still clear writePending,
// or every later transaction would be refused.
TEST_F(TransactionTest, NoWriteCompletionIsLost) {
    // Each write reports pending but finishes at once, racing the completion thread; 200
    // transactions give that race many chances to show.
    backend.SetWriteOutcome({WriteStart::Kind::Pending, 0}, 0);
    backend.SetResponder(AnswerLikeBoard);
    OpenWithThreads();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(board.ReadMemory(static_cast<uint16_t>(i), 1)) << "transaction " << i;
        EXPECT_EQ(board.AnswerData()[0], static_cast<uint8_t>(i));
    }
}

}  // namespace
