// A trainee's private service as the window and panelix-cli start it: in the trainee's
// folder, judging by the trainee's file, on a socket of its own, and ended with its starter;
// what it cannot start with is said, and nothing is left running.
#include "service/training/TrainingService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "service/transport/ServiceClient.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sanitizers and an emulator start the service slowly; a test waits this long only to fail.
constexpr auto kBound = std::chrono::milliseconds(30s);

TEST(TrainingService, ServesTheTraineesJudgingAndEndsWithItsStarter) {
    TempFolder folder;
    TrainingService service;
    std::string error;
    ASSERT_TRUE(
        service.Start(PANELIXD, folder.path(), {"--config", PANELIX_EXAMPLE_CONFIG}, kBound, error))
        << error;
    ServiceClient client;
    Welcome welcome;
    ASSERT_TRUE(client.Greet(service.Socket(), Hello{kProtocolVersion, "test", ClientRole::Watch},
                             welcome, 5s, error))
        << error;
    std::optional<State> state;
    std::optional<JudgingInfo> judging;
    Message message;
    while ((!state || !judging) &&
           client.Receive(message, 5s, error) == ServiceClient::Received::Message) {
        if (const auto* got = std::get_if<State>(&message)) {
            state = *got;
        } else if (const auto* got = std::get_if<JudgingInfo>(&message)) {
            judging = *got;
        }
    }
    ASSERT_TRUE(state && judging) << error;
    EXPECT_TRUE(state->training);
    EXPECT_EQ(judging->configName, "panel-32x52.txt");
    EXPECT_TRUE(fs::exists(folder.path() / "Records" / "training.db"));

    const fs::path socket = service.Socket();
    const auto began = std::chrono::steady_clock::now();
    service.Stop();
    // It ended as its input closed, well before it would have been killed.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_NE(client.Receive(message, 5s, error), ServiceClient::Received::Message);
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(socket.parent_path())) << socket;
#endif
}

TEST(TrainingService, SaysWhyItCannotStart) {
    TempFolder folder;
    const std::string noNode = std::string(PANELIX_TEST_DATA_DIR) + "/config/no-tested-node.txt";
    struct Case {
        fs::path program;
        std::vector<std::string> words;
        std::string said;
    };
    const Case cases[] = {
        {folder.path() / "none" / "panelixd", {}, "no station service program at"},
        {PANELIXD, {"--config", (folder.path() / "none.txt").string()}, "none.txt"},
        {PANELIXD, {"--config", noNode}, "测试区域内没有任何节点"},
        {PANELIXD, {"--records", "records.db"}, "production store"},
        // Held as an engineer's accept-judging is: the same reader says why.
        {PANELIXD,
         {"--config", PANELIX_EXAMPLE_CONFIG, "--sample", PANELIX_EXAMPLE_CONFIG, "--method", "pct",
          "--minus", "5", "--plus", "200"},
         "over 100 percent"},
        {PANELIXD, {"--config", PANELIX_EXAMPLE_CONFIG, "--method", "abs"}, "without a sample"},
        {PANELIXD, {"--sim-no-such-option"}, "--sim-no-such-option"},
    };
    for (const Case& c : cases) {
        TrainingService service;
        std::string error;
        EXPECT_FALSE(service.Start(c.program, folder.path(), c.words, kBound, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_TRUE(service.Socket().empty());
    }
}

}  // namespace
