/*
 * Sends a header read to a real board through the HID API backend. It skips when no listed device
 * matches the board's identity and the backend's interface rule. The 7-byte read at address 0 must
 * answer 32 and 52 at positions 4 and 5.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/Sleeper.h"
#include "base/StatusLog.h"
#include "link/BoardCommand.h"
#include "link/HidApiBackend.h"
#include "link/HidLink.h"

namespace {

using std::chrono::milliseconds;

// Needs the real board on USB; skipped without one.
TEST(HidApiBackendTest, RealBoardAnswersTheHeaderRead) {
    HidApiBackend backend;
    StatusLog log;
    HidLink link(backend, log);
    // The identity is set before the device list is checked, because IsBoardInterface compares
    // each device against it.
    link.SetBoardIdentity();
    const auto devices = backend.Enumerate();
    if (std::none_of(devices.begin(), devices.end(), [&](const HidDeviceInfo& device) {
            return IsBoardInterface(device, link.identity, backend.BoardInterfaceRule());
        })) {
        GTEST_SKIP() << "no test board on USB";
    }
    RealSleeper sleeper;
    BoardCommand board(link, log, sleeper);
    link.StartLink();
    link.OpenBoard();
    ASSERT_TRUE(link.connected);
    ASSERT_TRUE(board.ReadMemory(0, 7)) << log.Text();
    EXPECT_EQ(board.AnswerData()[4], 32);
    EXPECT_EQ(board.AnswerData()[5], 52);
}

}  // namespace
