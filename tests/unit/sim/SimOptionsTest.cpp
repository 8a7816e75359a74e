/*
 * Checks ConsumeSimOptions and MakeSimBackend. ConsumeSimOptions takes every --sim- word out of
 * the list, with its value in either the "--name value" or the "--name=value" form, and leaves the
 * other words in their order. It fills SimOptions from those words, or returns false with an error
 * that names the bad option. MakeSimBackend turns the options into a backend with one board, whose
 * panel, self-test result and faults reflect the options.
 */
#include <gtest/gtest.h>

#include "sim/SimOptions.h"
#include "tests/unit/sim/RawReports.h"

namespace {

TEST(SimOptions, ConsumesSimWordsAndKeepsTheRest) {
    // "--board sim" stays, since only words beginning with --sim- are taken.
    std::vector<std::string> words = {
        "test",
        "--sim-node",
        "1,17=4660",
        "--sim-node=31,51=0x10",
        "--board",
        "sim",
        "--sim-selftest",
        "0x11,2,6,0",
        "--sim-push-selftest=18,4,1,52",
        "--sim-page-offset",
        "-2",
        "--sim-unplug-at-page=25,-1",
        "--sim-silent-after",
        "0",
        "--sim-latency-us=1000",
        "--sim-seed",
        "0xFFFFFFFFFFFFFFFF",
        "file.txt",
    };
    SimOptions options;
    std::string error;
    ASSERT_TRUE(ConsumeSimOptions(words, options, error)) << error;
    EXPECT_EQ(words, (std::vector<std::string>{"test", "--board", "sim", "file.txt"}));
    ASSERT_EQ(options.nodes.size(), 2u);
    EXPECT_EQ(options.nodes[0].x, 1);
    EXPECT_EQ(options.nodes[0].y, 17);
    // Values take decimal and 0x hex alike: "4660" is 0x1234 and "0x10" is 16.
    EXPECT_EQ(options.nodes[0].value, 0x1234);
    EXPECT_EQ(options.nodes[1].value, 16);
    EXPECT_EQ(options.selfTest, (SelfTestResult{0x11, 2, 6, 0}));
    // "18" in decimal gives the code 0x12.
    EXPECT_EQ(options.pushSelfTest, (SelfTestResult{0x12, 4, 1, 52}));
    EXPECT_EQ(options.pageOffset, -2);
    // "25,-1" sets the unplug page to 25 and the replug delay to -1.
    EXPECT_EQ(options.unplugAtPage, 25);
    EXPECT_EQ(options.replugAfterMs, -1);
    EXPECT_EQ(options.silentAfter, 0u);
    EXPECT_EQ(options.latencyUs, 1000);
    // The seed takes the full 64-bit range.
    EXPECT_EQ(options.seed, UINT64_MAX);

    // A lone code gives zeros in the other three fields, overwriting the result already in
    // options.
    std::vector<std::string> codeOnly = {"--sim-selftest", "0"};
    ASSERT_TRUE(ConsumeSimOptions(codeOnly, options, error));
    EXPECT_EQ(options.selfTest, (SelfTestResult{0, 0, 0, 0}));
}

TEST(SimOptions, MalformedOptionsNameThemselves) {
    // The cases pin down the limits. x 32, y 52 and value 65536 are rejected, and a self-test
    // needs one or four fields with a code that fits in a byte. A push self-test with a lone code
    // is rejected, and so are unplug page 26 and replug delay -2. A negative silent-after count, a
    // latency of 1000001 µs and a seed with no digits all fail too.
    const struct {
        std::vector<std::string> words;
        const char* mentions;
    } cases[] = {
        {{"--sim-nodes", "1,1=5"}, "unknown option --sim-nodes"},
        {{"--sim-node"}, "--sim-node needs a value"},
        {{"--sim-node", "1,17"}, "\"1,17\""},
        {{"--sim-node", "32,0=5"}, "--sim-node"},
        {{"--sim-node", "0,52=5"}, "--sim-node"},
        {{"--sim-node", "0,0=65536"}, "--sim-node"},
        {{"--sim-node", "0,0,0=1"}, "--sim-node"},
        {{"--sim-node=-1,0=1"}, "--sim-node"},
        {{"--sim-selftest", "0x1FF"}, "--sim-selftest"},
        {{"--sim-selftest", "0x11,2,6"}, "--sim-selftest"},
        {{"--sim-selftest", "0x11,,6,0"}, "--sim-selftest"},
        {{"--sim-push-selftest", "0xFE"}, "--sim-push-selftest"},
        {{"--sim-page-offset", "2x"}, "--sim-page-offset"},
        {{"--sim-unplug-at-page", "26"}, "--sim-unplug-at-page"},
        {{"--sim-unplug-at-page", "3,-2"}, "--sim-unplug-at-page"},
        {{"--sim-unplug-at-page", "3,200,1"}, "--sim-unplug-at-page"},
        {{"--sim-silent-after", "-1"}, "--sim-silent-after"},
        {{"--sim-latency-us", "1000001"}, "--sim-latency-us"},
        {{"--sim-seed", "0x"}, "--sim-seed"},
        {{"--sim-seed="}, "--sim-seed"},
    };
    for (const auto& c : cases) {
        // Tracing the first word tells which case failed.
        SCOPED_TRACE(c.words.front());
        // A fresh copy per case, since ConsumeSimOptions edits the list it is given.
        std::vector<std::string> words = c.words;
        SimOptions options;
        std::string error;
        EXPECT_FALSE(ConsumeSimOptions(words, options, error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

TEST(SimOptions, MakeSimBackendShapesPanelAndBoard) {
    SimOptions options;
    options.seed = 9;
    options.nodes = {{1, 17, 0x1234}};
    options.selfTest = SelfTestResult{0x12, 1, 3, 0};
    options.pageOffset = 2;
    options.silentAfter = 40;
    options.unplugAtPage = 4;
    options.pushSelfTest = SelfTestResult{0x11, 6, 0, 9};
    options.latencyUs = 500;
    const auto backend = MakeSimBackend(options);
    ASSERT_EQ(backend->Enumerate().size(), 1u);
    backend->WithBoard([](SimBoard& board) {
        SimController& controller = board.Controller();
        EXPECT_EQ(controller.Panel().Seed(), 9u);
        EXPECT_EQ(controller.Panel().NodeValue(1, 17), 0x1234);
        // Nodes not listed keep the value that a PanelModel with the same seed gives them.
        EXPECT_EQ(controller.Panel().NodeValue(0, 0), PanelModel(9).NodeValue(0, 0));
        EXPECT_EQ(controller.Panel().SelfTest(), (SelfTestResult{0x12, 1, 3, 0}));
        const SimFaults& faults = board.Faults();
        EXPECT_EQ(faults.silentAfterReports, 40u);
        ASSERT_TRUE(faults.unplugAtPage && faults.pushSelfTest);
        EXPECT_EQ(faults.unplugAtPage->page, 4);
        // An unplug page given without a replug delay takes SimOptions::kReplugAfterMs.
        EXPECT_EQ(faults.unplugAtPage->replugAfterMs, SimOptions::kReplugAfterMs);
        EXPECT_EQ(faults.pushSelfTest->result, (SelfTestResult{0x11, 6, 0, 9}));

        RawBoard raw{board};
        raw.Command(5, 0x11);
        // pageOffset 2 shows in the second byte read from object 37 after command 5 with 0x11.
        EXPECT_EQ(raw.Read(raw.Object(37).address, 2)[1], 2) << "starts two pages ahead";
    });
    auto handle = backend->Open(backend->Path());
    EXPECT_EQ(handle->StartWrite(ReadReport(0, 7).data(), 64).kind, WriteStart::Kind::Pending);
}

}  // namespace
