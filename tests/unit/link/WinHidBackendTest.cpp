#include "link/WinHidBackend.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/HidWatcher.h"
#include "unit/link/WatcherEvents.h"

namespace {

using namespace std::chrono_literals;

// Until a listing has told a change: a period, or more while the watcher's window is made (in
// a cold wine prefix with no desktop yet, about 10 s). The waits end at the event.
constexpr auto kListed = 30s;

// The watcher over a stand-in for the system's listing of HID interfaces.
struct ListingWatcher : testing::Test {
    WatcherEvents recorder;
    std::mutex listedMutex;
    std::vector<std::string> listed;

    std::unique_ptr<HidWatcher> Start() {
        return std::make_unique<HidWatcher>(
            [this](DeviceEvent event, const std::string& path) { recorder.Event(event, path); },
            [this](const std::string& text) { recorder.Notice(text); },
            [this] {
                std::lock_guard lock(listedMutex);
                return listed;
            });
    }

    void List(std::vector<std::string> paths) {
        std::lock_guard lock(listedMutex);
        listed = std::move(paths);
    }
};

TEST_F(ListingWatcher, RegistersForNotificationsAndReportsWhatTheListingShowsComingAndGoing) {
    List({"\\\\?\\hid#a"});
    auto watcher = Start();
    List({"\\\\?\\hid#a", "\\\\?\\hid#b"});
    ASSERT_EQ(recorder.Wait(1, kListed), std::vector<std::string>{"+\\\\?\\hid#b"});
    EXPECT_TRUE(watcher->FromNotifications());
    List({"\\\\?\\hid#b"});
    EXPECT_EQ(recorder.Wait(2, kListed),
              (std::vector<std::string>{"+\\\\?\\hid#b", "-\\\\?\\hid#a"}));
}

// The system writes a notification's path in upper case and the listing's in lower: one
// arrival and one removal, whichever way each is seen first.
TEST_F(ListingWatcher, NotificationAndListingTellEachEventOnce) {
    auto watcher = Start();
    List({"\\\\?\\hid#vid_03eb&mi_01"});
    watcher->Notified(DeviceEvent::Arrival, "\\\\?\\HID#VID_03EB&MI_01");
    List({});
    watcher->Notified(DeviceEvent::Removal, "\\\\?\\hid#vid_03eb&mi_01");
    EXPECT_EQ(recorder.Wait(3, 2500ms), (std::vector<std::string>{"+\\\\?\\HID#VID_03EB&MI_01",
                                                                  "-\\\\?\\hid#vid_03eb&mi_01"}));
}

// A board whose reads failed for a reason that was not its going: the next listing still
// finds it and tells its arrival, so the station opens it again.
TEST_F(ListingWatcher, GoneDeviceIsRemovedAtOnceAndTheNextListingIsItsArrival) {
    List({"\\\\?\\hid#a"});
    auto watcher = Start();
    watcher->DeviceGone("\\\\?\\HID#A");
    EXPECT_EQ(recorder.Wait(1, 0ms), std::vector<std::string>{"-\\\\?\\HID#A"});
    watcher->DeviceGone("\\\\?\\hid#a");
    watcher->DeviceGone("\\\\?\\hid#unknown");
    EXPECT_EQ(recorder.Wait(2, kListed),
              (std::vector<std::string>{"-\\\\?\\HID#A", "+\\\\?\\hid#a"}));
}

// A running watcher, once its window is made (which a cold wine prefix holds up for seconds).
TEST_F(ListingWatcher, StopsPromptly) {
    auto watcher = Start();
    const auto made = std::chrono::steady_clock::now() + kListed;
    while (!watcher->FromNotifications() && std::chrono::steady_clock::now() < made) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(watcher->FromNotifications());
    const auto start = std::chrono::steady_clock::now();
    watcher.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(WinHidBackendErrors, GoneDeviceCodesAreToldFromOtherFailures) {
    const struct {
        DWORD code;
        bool gone;
    } cases[] = {
        {ERROR_DEVICE_NOT_CONNECTED, true}, {ERROR_FILE_NOT_FOUND, true},
        {ERROR_OPERATION_ABORTED, true},    {ERROR_GEN_FAILURE, true},
        {ERROR_ACCESS_DENIED, false},       {ERROR_INVALID_PARAMETER, false},
        {ERROR_INVALID_FUNCTION, false},    {ERROR_SUCCESS, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WinHidBackend::IsDeviceGone(c.code), c.gone) << c.code;
    }
}

TEST(WinHidBackendErrors, TextCarriesTheCodeAndTheSystemsWords) {
    const std::string text = WinHidBackend::ErrorText(ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(text.starts_with("错误代码1167：")) << text;
    EXPECT_GT(text.size(), std::string("错误代码1167：").size()) << text;
    EXPECT_FALSE(text.ends_with("\n")) << text;
}

// An interface that cannot be opened is told once, with the system's code, not at every search.
TEST(WinHidBackendOpen, UnopenableInterfaceIsToldOnceWithItsCode) {
    WinHidBackend backend;
    std::vector<std::string> notices;
    backend.SetNoticeSink([&](const std::string& text) { notices.push_back(text); });
    const std::string path = "\\\\?\\hid#vid_0000&pid_0000#none";
    EXPECT_EQ(backend.Open(path), nullptr);
    EXPECT_EQ(backend.Open(path), nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("无法打开设备" + path + "：错误代码")) << notices[0];
    backend.SetNoticeSink({});
    EXPECT_EQ(backend.Open(path + "2"), nullptr);
    EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
