/*
 * Exercises SimGadget through a sequenced-packet socket pair that stands in for the gadget's
 * character device. Serve builds the gadget, gives it out_ as its log and starts it on one end of
 * the pair. The test holds the other end: it writes 64-byte requests and polls for 64-byte
 * answers. Lines stops the gadget before it returns the log, so nothing is still writing to out_
 * when it is read. TearDown destroys the gadget before it closes the host's end.
 */
#include "sim/SimGadget.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/unit/sim/RawReports.h"

namespace {

using namespace std::chrono_literals;

// The gadget's character device stood in for by a sequenced-packet socket: one write is one
// report each way, as on /dev/hidgN. The test holds the host's end.
class SimGadgetTest : public ::testing::Test {
protected:
    void Serve(const SimOptions& options = {}) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        host_ = fds[0];
        // out_ is declared before gadget_, so the stream the gadget logs to is destroyed after the
        // gadget.
        gadget_.emplace(options, out_);
        // The path is only the name the gadget prints, as the expected "serving /dev/hidg1" line
        // shows.
        gadget_->StartOnDescriptor(fds[1], "/dev/hidg1");
    }

    void TearDown() override {
        gadget_.reset();
        if (host_ >= 0) {
            ::close(host_);
        }
    }

    void Send(const SimReport& report) {
        ASSERT_EQ(::write(host_, report.data(), report.size()), 64);
    }

    // The next input report within timeout; nothing when none came.
    std::optional<SimReport> Receive(std::chrono::milliseconds timeout = 2s) {
        pollfd readable{host_, POLLIN, 0};
        // poll returns 0 on timeout and -1 on error, and both mean no report came.
        if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        // The buffer is one byte longer than a report, so a longer packet reads as 65 bytes and is
        // rejected rather than passing as a clipped 64.
        std::array<uint8_t, 65> buffer{};
        if (::read(host_, buffer.data(), buffer.size()) != 64) {
            return std::nullopt;
        }
        SimReport report{};
        std::copy_n(buffer.begin(), 64, report.begin());
        return report;
    }

    // What the gadget printed; stops it first, so no serving thread writes any more.
    std::string Lines() {
        gadget_->Stop();
        return out_.str();
    }

    std::ostringstream out_;
    std::optional<SimGadget> gadget_;
    int host_ = -1;
};

TEST_F(SimGadgetTest, AnswersReadsAndWritesAndForwardsPushedReports) {
    Serve();
    Send(ReadReport(0, 7));
    auto answer = Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0], 1);
    EXPECT_EQ((*answer)[1], SimBoard::kStatusData);
    EXPECT_EQ((*answer)[3], 106) << "the information header's family";

    Send(WriteReport(0x0200, {0}));
    answer = Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], SimBoard::kStatusWritten);

    // The message's first byte, 5, is expected back at byte 3 of the pushed report.
    const std::array<uint8_t, 3> message{5, 0x11, 0x22};
    gadget_->Backend().PushMessage(message);
    answer = Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], SimBoard::kStatusPushed);
    EXPECT_EQ((*answer)[3], 5);

    // Answering and pushing add no log lines; only the start line is printed.
    EXPECT_EQ(Lines(), "serving /dev/hidg1\n");
}

TEST_F(SimGadgetTest, ReportsTheBoardDoesNotTakeGoUnanswered) {
    Serve();
    // A 10-byte report and a report with id 3 instead of 1 both get no answer within 200 ms. A
    // valid read after them is still answered, so the gadget keeps serving.
    const std::array<uint8_t, 10> shortReport{1, 0x51, 2, 7};
    ASSERT_EQ(::write(host_, shortReport.data(), shortReport.size()), 10);
    SimReport wrongId = ReadReport(0, 7);
    wrongId[0] = 3;
    Send(wrongId);
    EXPECT_FALSE(Receive(200ms));
    Send(ReadReport(0, 7));
    EXPECT_TRUE(Receive());
}

TEST_F(SimGadgetTest, UnpluggedBoardIsSilentUntilItComesBack) {
    Serve();
    gadget_->Backend().Unplug();
    Send(ReadReport(0, 7));
    EXPECT_FALSE(Receive(200ms));
    gadget_->Backend().Plug();
    // The gadget takes the board back within a slice or two; until then requests go unanswered.
    std::optional<SimReport> answer;
    // Up to 20 tries at 100 ms each gives the gadget about 2 s to take the board back.
    for (int tries = 0; tries < 20 && !answer; ++tries) {
        Send(ReadReport(0, 7));
        answer = Receive(100ms);
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[3], 106);
    EXPECT_EQ(Lines(), "serving /dev/hidg1\nboard unplugged\nboard back\n");
}

TEST_F(SimGadgetTest, AnswerNobodyTakesIsDroppedOnce) {
    Serve();
    ::shutdown(host_, SHUT_RD);
    Send(ReadReport(0, 7));
    Send(ReadReport(0, 7));
    // The sleep gives both requests time to be handled before Lines stops the gadget.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Lines(), "serving /dev/hidg1\nanswer dropped: Broken pipe\n");
}

TEST(SimGadgetStart, UnopenableDeviceIsAnError) {
    std::ostringstream out;
    SimGadget gadget({}, out);
    std::string error;
    EXPECT_FALSE(gadget.Start("/nonexistent/hidg9", error));
    EXPECT_EQ(error, "cannot open /nonexistent/hidg9: No such file or directory");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
