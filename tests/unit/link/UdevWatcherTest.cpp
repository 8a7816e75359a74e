/*
 * Tests UdevWatcher in polling mode, given a temporary run folder with no control socket and a
 * temporary folder listed in place of the kernel's hidraw folder, and HidApiBackend's error
 * mapping and single open notice. The watcher's thread delivers entries to WatcherEvents, whose
 * Wait blocks until a count of entries has come or the timeout passes. Each entry named hidraw* in
 * the listed folder becomes a /dev path, reported as "+" on arrival or "-" on removal; other names
 * are ignored.
 */
#include "link/UdevWatcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/HidApiBackend.h"
#include "support/TempFolder.h"
#include "unit/link/WatcherEvents.h"

namespace {

using namespace std::chrono_literals;

// No udev daemon (no control socket in the run folder): the watcher says so once and lists a
// stand-in for the kernel's hidraw folder instead.
struct PollingWatcher : testing::Test {
    TempFolder sys;
    TempFolder run;
    WatcherEvents recorder;

    std::unique_ptr<UdevWatcher> Start() {
        // The watcher goes back to the test body, so it is destroyed, and its thread stopped,
        // before the fixture's recorder and folders that its callbacks and listing use.
        return std::make_unique<UdevWatcher>(
            [this](DeviceEvent event, const std::string& path) { recorder.Event(event, path); },
            [this](const std::string& text) { recorder.Notice(text); }, sys.path().string(),
            run.path().string());
    }

    void Plug(const std::string& name) { std::filesystem::create_directory(sys.path() / name); }
    void Unplug(const std::string& name) { std::filesystem::remove(sys.path() / name); }
};

// Notices reach the recorder with the "notice " prefix WatcherEvents::Notice adds.
const std::string kNotice = std::string("notice ") + UdevWatcher::kPollingNotice;

TEST_F(PollingWatcher, ReportsNodesThatComeAndGoAfterSayingOnceThatItPolls) {
    // A node present before start belongs to the first listing and is reported as no arrival; only
    // the notice comes.
    Plug("hidraw0");
    auto watcher = Start();
    EXPECT_FALSE(watcher->FromUdev());
    ASSERT_EQ(recorder.Wait(1, 3s), std::vector<std::string>{kNotice});
    Plug("hidraw2");
    // "other" does not start with hidraw, so the wait for two entries sees only hidraw2.
    Plug("other");
    EXPECT_EQ(recorder.Wait(2, 3s), (std::vector<std::string>{kNotice, "+/dev/hidraw2"}));
    Unplug("hidraw0");
    EXPECT_EQ(recorder.Wait(3, 3s),
              (std::vector<std::string>{kNotice, "+/dev/hidraw2", "-/dev/hidraw0"}));
}

// A board pulled and put back between two listings keeps its node: only its handle's failures
// show that it went.
TEST_F(PollingWatcher, GoneDeviceIsRemovedAtOnceAndTheNextListingIsItsArrival) {
    Plug("hidraw1");
    auto watcher = Start();
    ASSERT_EQ(recorder.Wait(1, 3s).size(), 1u);
    // DeviceGone reports the removal on the caller's thread, so a wait of 0 ms already finds it.
    watcher->DeviceGone("/dev/hidraw1");
    EXPECT_EQ(recorder.Wait(2, 0ms), (std::vector<std::string>{kNotice, "-/dev/hidraw1"}));
    // Told once, however many calls fail.
    watcher->DeviceGone("/dev/hidraw1");
    watcher->DeviceGone("/dev/hidraw7");
    EXPECT_EQ(recorder.Wait(3, 3s),
              (std::vector<std::string>{kNotice, "-/dev/hidraw1", "+/dev/hidraw1"}));
}

TEST_F(PollingWatcher, StopsPromptly) {
    auto watcher = Start();
    const auto start = std::chrono::steady_clock::now();
    // Destroying the watcher stops its thread; the bound of 500 ms shows it does not wait out a
    // listing period.
    watcher.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(HidApiBackendErrors, HidapisTextsMapToTheirCodes) {
    const struct {
        std::string message;
        int code;
    } cases[] = {
        {"Permission denied", EACCES},
        {"No such device", ENODEV},
        {"Failed to open a device with path '/dev/hidraw1': Permission denied", EACCES},
        {"Broken pipe", EPIPE},
        {"Function not implemented", ENOSYS},
        {"", EIO},
        {"hid_read_timeout: unexpected poll error (device disconnected)", EIO},
        {"Success", EIO},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HidApiBackend::ErrorCodeFromMessage(c.message), c.code) << c.message;
    }
}

// A node that cannot be opened is told once, with hidapi's reason, not at every search.
TEST(HidApiBackendOpen, UnopenableNodeIsToldOnce) {
    HidApiBackend backend;
    // Ready must hold, or every open below would fail for another reason.
    ASSERT_TRUE(backend.Ready());
    std::vector<std::string> notices;
    backend.SetNoticeSink([&](const std::string& text) { notices.push_back(text); });
    EXPECT_EQ(backend.Open("/dev/hidraw-none"), nullptr);
    // The same path failing again adds no second notice.
    EXPECT_EQ(backend.Open("/dev/hidraw-none"), nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("无法打开设备/dev/hidraw-none：")) << notices[0];
    // The notice ends with the reason hidapi gave for the failed open.
    EXPECT_TRUE(notices[0].ends_with("No such file or directory")) << notices[0];
    // With an empty sink, later failures are not collected anywhere.
    backend.SetNoticeSink({});
    EXPECT_EQ(backend.Open("/dev/hidraw-other"), nullptr);
    EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
