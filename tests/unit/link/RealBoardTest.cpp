/*
 * Checks, against a board plugged in on USB through the platform's backend, that the link finds
 * and opens it and that a seven-byte read at address 0 succeeds with set values at offsets 4 and
 * 5. Without a matching interface in the listing, the test skips instead of failing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/Sleeper.h"
#include "base/StatusLog.h"
#include "link/BoardCommand.h"
#include "link/BoardSource.h"
#include "link/HidLink.h"

namespace {

using std::chrono::milliseconds;

// Needs the real board on USB; skipped without one. The platform's backend, as --board usb
// makes it.
TEST(RealBoardTest, RealBoardAnswersTheHeaderRead) {
    std::string error;
    // On failure the factory returns null and fills error, which the assertion prints.
    const std::unique_ptr<HidBackend> usb = MakeUsbBackend(error);
    ASSERT_NE(usb, nullptr) << error;
    HidBackend& backend = *usb;
    StatusLog log;
    HidLink link(backend, log);
    // The identity must be set before the listing is checked, since IsBoardInterface matches each
    // device against link.identity.
    link.SetBoardIdentity();
    const auto devices = backend.Enumerate();
    if (std::none_of(devices.begin(), devices.end(), [&](const HidDeviceInfo& device) {
            return IsBoardInterface(device, link.identity, backend.BoardInterfaceRule());
        })) {
        GTEST_SKIP() << "no test board on USB";
    }
    RealSleeper sleeper;
    BoardCommand board(link, log, sleeper);
    // StartLink comes before OpenBoard, the same order LinkFixture's OpenWithThreads keeps.
    link.StartLink();
    link.OpenBoard();
    ASSERT_TRUE(link.connected);
    // The log's text is printed on failure so a refused read shows the link's own messages.
    ASSERT_TRUE(board.ReadMemory(0, 7)) << log.Text();
    EXPECT_EQ(board.AnswerData()[4], 32);
    EXPECT_EQ(board.AnswerData()[5], 52);
}

}  // namespace
