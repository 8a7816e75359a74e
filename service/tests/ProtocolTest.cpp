/*
 * Checks the service's wire protocol, where each message is a JSON object and a frame is a
 * fixed-size header that gives the body's length, followed by that body. One test writes every
 * message kind with MessageJson and reads it back with ParseMessage, then frames it with
 * EncodeFrame and reads the length back from the header with ReadFrameLength. Other tests feed
 * hand-written JSON and malformed input to the reader, hand out-of-range headers and messages to
 * the frame functions, and split report pages with ReportParts. The refusal tests check three
 * things: a refusal leaves the output argument as it was, the error names the reason, and the
 * reason stays short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/protocol/Frame.h"
#include "service/protocol/Messages.h"

namespace {

// Builds an x by y node grid with empty marks and values i * 97 % 65536, so neighbouring nodes
// differ and every value fits 16 bits; Panel(2, 2) gives 0, 97, 194, 291.
NodeValues Panel(int x, int y) {
    NodeValues nodes{x, y, {}, {}};
    for (int i = 0; i < x * y; ++i) {
        nodes.values.push_back(static_cast<uint16_t>(i * 97 % 65536));
    }
    return nodes;
}

// One round-trip case: the name shown by SCOPED_TRACE when it fails, and the message that must
// survive being written and read.
struct RoundTrip {
    const char* name;
    Message message;
};

// Every kind must read back equal to what was written, and its frame must be the JSON behind a
// header whose length matches the body.
TEST(ServiceMessages, EveryKindReadsBackAsItWasWritten) {
    // Fields follow the wire order seen in the hand-written state below: board, startBlocked,
    // counters, test, station, training, lastTest, stationKey; the idle case holds a disconnected
    // board, a blocking reason in Chinese, zero counters and nothing optional.
    State idle{{"usb", false}, "测试板未连接", {0, 0, 0}, std::nullopt, "",
               false,          std::nullopt,   ""};
    // The total is 2^53 - 1, the largest whole number a JSON double holds exactly; the reader
    // refuses a counter past 2^53, so this is at the edge of what it takes.
    State testing{{"tcp:127.0.0.1:5800", true},
                  "",
                  {9007199254740991, 1, 2},
                  "SN 0001/A",
                  "A",
                  false,
                  std::nullopt,
                  std::string(64, 'e')};
    // Training with a last verdict set, so a VerdictEvent nested inside a state is round-tripped
    // too.
    State trained{{"sim", true},
                  "",
                  {1, 0, 1},
                  std::nullopt,
                  "line-1 station 3",
                  true,
                  VerdictEvent{"SN-9", TestVerdict::Ng, "节点超出范围", true},
                  ""};
    NodeValues judged = Panel(2, 2);
    // One node for each combination of the two flags: neither, each alone, and both together.
    judged.marks = {0, kNodeOutOfLimits, kNodeOnFaultyPin, kNodeOutOfLimits | kNodeOnFaultyPin};
    // The grid is 32 by 52, so it has 1664 nodes; its last value would be 1663 * 97 % 65536 =
    // 30239.
    NodeValues full = Panel(32, 52);
    // Raised to 65535 so the top of the 16-bit range goes over the wire.
    full.values.back() = 65535;
    // Binary payloads such as the GBK configuration and the controller file with a 0xff byte
    // travel as base64 fields, so their bytes round-trip unchanged; plain text fields are not
    // base64 and get any bytes that are not UTF-8 replaced.
    const RoundTrip cases[] = {
        {"hello", Hello{1, "panelix-cli 0.1.0", ClientRole::Drive}},
        {"welcome",
         Welcome{1, "panelixd 0.1.0", {1000, 1001, 4242, "operator"}, ClientRole::Watch}},
        {"welcome without a user name", Welcome{1, "panelixd", {4294967295u, 0, 1, ""}, {}}},
        {"state, idle", idle},
        {"state, testing", testing},
        {"state, training, after an NG", trained},
        {"nodes, judged", judged},
        {"start-test", StartTest{"SN-0001"}},
        {"start-test without a serial", StartTest{""}},
        {"progress", Progress{3, 7}},
        {"nodes of a 32 x 52 panel", full},
        {"nodes of one node", Panel(1, 1)},
        {"log", LogLine{"第 3 页\tOK \"quoted\" \\ done\r\n"}},
        {"log, a progress line", LogLine{"读取节点数据 3/26 页", true}},
        {"counters", Counters{10, 7, 2}},
        {"verdict", VerdictEvent{"SN-0001", TestVerdict::Ng, "节点 (3,4) 超限"}},
        {"verdict, not measured", VerdictEvent{"", TestVerdict::NotMeasured, "no board"}},
        {"verdict, its record only in memory", VerdictEvent{"S", TestVerdict::Pass, "", false}},
        {"accept-judging by limits", AcceptJudging{"a.ini", "[Main]\r\n", "", "", "", 0, 0}},
        {"accept-judging by a sample",
         AcceptJudging{"a.ini", "x", "s.csv", "1,2", "abs", 20000, 4294967295}},
        {"accept-judging, a configuration in GBK and a sample of two bytes",
         AcceptJudging{"gbk.ini", "\xb2\xe2\xca\xd4\r\n\xff", "s.csv", "1,", "pct", 100, 0}},
        {"reset-counters", ResetCounters{}},
        {"query-summary", QuerySummary{"2026-12-01"}},
        {"summary", SummaryText{"PASS\t3\nyield\t100.00\n"}},
        {"judging, nothing yet", JudgingInfo{}},
        {"judging by a sample", JudgingInfo{"a.ini", "[Main]\r\nX=3\r\n", 1, "s.csv", "eng", true}},
        {"action-done", ActionDone{"reset-counters", "统计清零"}},
        {"error", Error{ErrorCode::DriveTaken, "operator (uid 1000, pid 7) drives the station"}},
        {"error, a controller file of another version",
         Error{ErrorCode::OtherVersion, "烧录文件版本与控制器不同：文件 VERSION=0x10 BUILD=0xAA"}},
        {"sign-in", SignIn{"engineer", "pass word \"1\""}},
        {"sign-in-result", SignInResult{false, "engineer", "wait", 30}},
        {"acquire-sample", AcquireSample{}},
        {"query-samples", QuerySamples{}},
        {"samples",
         SampleList{{{"20261214063616.ini", 10240, "2026-12-14T06:36:16Z"}, {"样本 1", 0, ""}}, 7}},
        {"samples, none", SampleList{}},
        {"average-samples", AverageSamples{{"1.ini", "2.ini", "3.ini"}}},
        {"use-sample by percent", UseSample{"1.ini", "pct", 100, 0}},
        {"use-sample by value", UseSample{"1.ini", "abs", 20000, 4294967295}},
        {"program-controller", ProgramController{"sim.xcfg", "[COMMENTS]\r\n\xff", true}},
        {"query-report", QueryReport{""}},
        {"report", ReportText{"<!DOCTYPE html>\n<p class=\"x\">报告</p>\n", 1, 1}},
        {"report, its last part", ReportText{"</html>\n", 256, 256}},
        {"query-ic-info", QueryIcInfo{}},
        {"signed-out", SignedOut{"alice", "空闲超时，已回到操作员"}},
        {"ic-info", IcInfo{{"family=106 variant=3 version=33 build=7 matrix=32x52 objects=2",
                            "1 5 103 10 1 0 -", "2 6 113 6 1 1 1-1"}}},
        {"ic-info, the most lines", IcInfo{std::vector<std::string>(kMaxIcInfoLines, "1")}},
    };
    // One pass per case checks the JSON layer, then the frame layer.
    for (const RoundTrip& each : cases) {
        SCOPED_TRACE(each.name);
        // Starts as a different message, so a parse that fills nothing in cannot pass the equality
        // below.
        Message read = LogLine{"not read"};
        std::string error;
        ASSERT_TRUE(ParseMessage(MessageJson(each.message), read, error)) << error;
        EXPECT_EQ(read, each.message);

        std::string frame;
        // Reuses error; an earlier success leaves it without meaning.
        ASSERT_TRUE(EncodeFrame(each.message, frame, error)) << error;
        FrameHeader header;
        // The first kFrameHeaderBytes bytes of the frame are the header; the rest is the body.
        std::copy_n(frame.begin(), kFrameHeaderBytes, reinterpret_cast<char*>(header.data()));
        uint32_t length = 0;
        ASSERT_TRUE(ReadFrameLength(header, length, error)) << error;
        // The header counts only the body, not itself.
        EXPECT_EQ(length, frame.size() - kFrameHeaderBytes);
        // The body is exactly the JSON that MessageJson gives, so framing adds nothing but the
        // header.
        EXPECT_EQ(frame.substr(kFrameHeaderBytes), MessageJson(each.message));
    }
}

// What another client would write by hand, field order and spacing its own.
TEST(ServiceMessages, ReadsTheWireFormatAsWritten) {
    // Each case pairs JSON as another client might send it with the message it must become.
    const struct {
        const char* json;
        Message expected;
    } cases[] = {
        {R"({ "type": "hello", "v": 1, "client": "panelix 0.1", "wants": "watch" })",
         Hello{1, "panelix 0.1", ClientRole::Watch}},
        {R"({"wants":"drive","v":1,"client":"","type":"hello"})", Hello{1, "", ClientRole::Drive}},
        {R"({"type":"start-test","serial":"A\u00e9"})", StartTest{"A\xc3\xa9"}},
        {R"({"type":"state","board":{"source":"sim","connected":true},"startBlocked":"",)"
         R"("counters":{"total":3,"ok":2,"ng":1},"test":null,"station":"A","training":false,)"
         R"("lastTest":null,"stationKey":""})",
         State{{"sim", true}, "", {3, 2, 1}, std::nullopt, "A", false, std::nullopt, ""}},
        {R"({"type":"verdict","serial":"S","verdict":"SAMPLE","reason":"","stored":true})",
         VerdictEvent{"S", TestVerdict::Sample, ""}},
        {R"({"type":"error","code":"not-driver","text":"t"})", Error{ErrorCode::NotDriver, "t"}},
        {R"({"type":"error","code":"other-version","text":"t"})",
         Error{ErrorCode::OtherVersion, "t"}},
        {R"({"type":"nodes","x":2,"y":1,"values":[0,65535],"marks":[]})",
         NodeValues{2, 1, {0, 65535}, {}}},
        {R"({"names":["a","b","c"],"type":"average-samples"})", AverageSamples{{"a", "b", "c"}}},
        {R"({"type":"program-controller","fileName":"a.xcfg","fileBase64":"eA==",)"
         R"("acceptVersion":false})",
         ProgramController{"a.xcfg", "x", false}},
        {R"({"type":"samples","total":1,"samples":[{"time":"","bytes":2,"name":"s"}]})",
         SampleList{{{"s", 2, ""}}, 1}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.json);
        // Default-constructed, unlike the round trip, since each expected message is given in
        // full.
        Message read;
        std::string error;
        ASSERT_TRUE(ParseMessage(each.json, read, error)) << error;
        EXPECT_EQ(read, each.expected);
    }
}

// Every refusal returns false, gives a reason containing the listed words, leaves the output
// message as it was and keeps the reason under 400 bytes.
TEST(ServiceMessages, RefusesWhatIsNotAMessageOfThisVersion) {
    // Cases range from text that is not JSON, through wrong types and duplicate names, to values
    // outside the ranges each message allows.
    const struct {
        const char* name;
        std::string json;
        const char* error;  // a part of the reason given
    } cases[] = {
        {"empty", "", "not JSON"},
        {"not JSON", "{type: hello}", "not JSON"},
        {"cut short", R"({"type":"start-test","serial":"S)", "not JSON"},
        {"two values", R"({"type":"start-test","serial":"S"} {})", "not JSON"},
        {"bad UTF-8", "{\"type\":\"log\",\"text\":\"\xff\xfe\"}", "not JSON"},
        {"a string never closed", "{\"type\":\"log\",\"text\":\"" + std::string(100000, 'x'),
         "not JSON"},
        {"an array", R"([{"type":"hello"}])", "a message is a JSON object"},
        {"a string", R"("hello")", "a message is a JSON object"},
        {"no type", R"({"serial":"S"})", "\"type\" is missing or not a string"},
        {"type not a string", R"({"type":3})", "\"type\" is missing or not a string"},
        {"unknown type", R"({"type":"reboot"})", "unknown message type \"reboot\""},
        {"unknown type, unprintable", "{\"type\":\"re\\nboot\"}", "unknown message type"},
        {"a field missing", R"({"type":"hello","v":1,"client":"c"})",
         "hello: \"wants\" is missing"},
        {"a field of no message", R"({"type":"start-test","serial":"S","force":true})",
         "start-test: \"force\" is not a field of this message"},
        {"a nested field of no message", R"({"type":"counters","total":1,"ok":1,"ng":0,"yield":1})",
         "\"yield\" is not a field"},
        {"a name twice", R"({"type":"start-test","serial":"S1","serial":"S2"})",
         "the name \"serial\" is given twice"},
        {"a name twice, nested",
         R"({"type":"state","board":{"source":"a","source":"b","connected":true}})",
         "the name \"source\" is given twice"},
        {"nested too deep", std::string(20, '[') + std::string(20, ']'), "nested deeper"},
        {"a number as a string", R"({"type":"start-test","serial":5})",
         "\"serial\" is not a string"},
        {"a string as a number", R"({"type":"progress","page":"1","pages":2})",
         "\"page\" is not a whole number"},
        {"a fraction", R"({"type":"progress","page":1.0,"pages":2})", "\"page\" is not a whole"},
        {"true as a number", R"({"type":"progress","page":true,"pages":2})", "not a whole number"},
        {"a number as true",
         R"({"type":"sign-in-result","accepted":1,"name":"","text":"",)"
         R"("waitSeconds":0})",
         "\"accepted\" is not true or false"},
        {"version 0", R"({"type":"hello","v":0,"client":"c","wants":"watch"})",
         "\"v\" is not from 1"},
        {"a role of no kind", R"({"type":"hello","v":1,"client":"c","wants":"own"})",
         "\"wants\" is \"own\", not one of \"watch\", \"drive\""},
        {"a verdict of no kind",
         R"({"type":"verdict","serial":"S","verdict":"OK","reason":"","stored":true})",
         "\"verdict\" is \"OK\""},
        {"an error code of no kind", R"({"type":"error","code":"oops","text":""})",
         "\"code\" is \"oops\""},
        {"a page past the pages", R"({"type":"progress","page":8,"pages":7})",
         "\"page\" is past \"pages\""},
        {"page 0", R"({"type":"progress","page":0,"pages":7})", "\"page\" is not from 1"},
        {"a node value over 16 bits", R"({"type":"nodes","x":1,"y":1,"values":[65536]})",
         "\"values\" is not from 0 to 65535"},
        {"a negative node value", R"({"type":"nodes","x":1,"y":1,"values":[-1]})",
         "\"values\" is not from 0 to 65535"},
        {"fewer values than nodes", R"({"type":"nodes","x":2,"y":2,"values":[1,2,3]})",
         "\"values\" is not an array of x times y (4) values"},
        {"marks for fewer nodes", R"({"type":"nodes","x":1,"y":2,"values":[1,2],"marks":[1]})",
         "\"marks\" is neither empty nor an array of x times y (2) marks"},
        {"a mark of no kind", R"({"type":"nodes","x":1,"y":1,"values":[1],"marks":[4]})",
         "\"marks\" is not from 0 to 3"},
        {"too many channels", R"({"type":"nodes","x":129,"y":1,"values":[]})",
         "\"x\" is not from 1 to 128"},
        {"a negative counter", R"({"type":"counters","total":1,"ok":-1,"ng":0})",
         "\"ok\" is not from 0"},
        {"a counter past 2^53", R"({"type":"counters","total":18446744073709551615,"ok":0,"ng":0})",
         "\"total\" is not"},
        {"more verdicts than tests", R"({"type":"counters","total":2,"ok":2,"ng":1})",
         "\"total\" is less than ok and ng together"},
        {"nested counters wrong",
         R"({"type":"state","board":{"source":"sim","connected":true},"startBlocked":"",)"
         R"("counters":{"total":0,"ok":0,"ng":"0"},"test":null})",
         "state: \"counters.ng\" is not a whole number"},
        {"a test that is neither null nor a serial",
         R"({"type":"state","board":{"source":"sim","connected":true},"startBlocked":"",)"
         R"("counters":{"total":0,"ok":0,"ng":0},"test":"S"})",
         "\"test\" is neither null nor an object"},
        {"a uid past 32 bits",
         R"({"type":"welcome","v":1,"service":"s","role":"watch",)"
         R"("account":{"uid":4294967296,"gid":0,"pid":1,"name":""}})",
         "\"account.uid\" is not from 0 to 4294967295"},
        {"a configuration that is not base64",
         R"({"type":"accept-judging","configName":"a.ini","configBase64":"eA=!","sampleName":"",)"
         R"("sampleBase64":"","method":"","minus":0,"plus":0})",
         "\"configBase64\" is not base64"},
        {"base64 cut short",
         R"({"type":"accept-judging","configName":"a.ini","configBase64":"eA=","sampleName":"",)"
         R"("sampleBase64":"","method":"","minus":0,"plus":0})",
         "\"configBase64\" is not base64"},
        {"base64 with bits after its last byte",
         R"({"type":"accept-judging","configName":"a.ini","configBase64":"eB==","sampleName":"",)"
         R"("sampleBase64":"","method":"","minus":0,"plus":0})",
         "\"configBase64\" is not base64"},
        {"a configuration in another folder",
         R"({"type":"accept-judging","configName":"../a.ini","configBase64":"eA==","sampleName":"",)"
         R"("sampleBase64":"","method":"","minus":0,"plus":0})",
         "\"configName\" is not a plain file name"},
        {"a sample without its standard",
         R"({"type":"accept-judging","configName":"a.ini","configBase64":"eA==","sampleName":"s",)"
         R"("sampleBase64":"MQ==","method":"","minus":0,"plus":0})",
         "\"method\" is not \"abs\" or \"pct\""},
        {"a standard without a sample",
         R"({"type":"accept-judging","configName":"a.ini","configBase64":"eA==","sampleName":"",)"
         R"("sampleBase64":"","method":"pct","minus":1,"plus":1})",
         "\"method\" is given without a sample"},
        {"a percentage over 100",
         R"({"type":"accept-judging","configName":"a.ini","configBase64":"eA==","sampleName":"s",)"
         R"("sampleBase64":"MQ==","method":"pct","minus":101,"plus":1})",
         "\"minus\" is over 100 percent"},
        {"a serial with a line break", R"({"type":"start-test","serial":"S1\nPASS"})",
         "\"serial\" holds a control character"},
        {"a serial too long",
         R"({"type":"start-test","serial":")" + std::string(kMaxNameBytes + 1, 'S') + R"("})",
         "\"serial\" is longer than 128 bytes"},
        {"an empty password", R"({"type":"sign-in","name":"e","password":""})",
         "\"password\" is empty"},
        {"no name", R"({"type":"sign-in","name":"","password":"p"})", "\"name\" is empty"},
        {"an average of two samples", R"({"type":"average-samples","names":["a","b"]})",
         "\"names\" is not an array of 3 to 32 sample names"},
        {"an average of too many samples",
         MessageJson(AverageSamples{std::vector<std::string>(33, "a")}),
         "\"names\" is not an array of 3 to 32"},
        {"an average of one sample twice", R"({"type":"average-samples","names":["a","b","a"]})",
         "\"names\" names \"a\" twice"},
        {"an average of a sample in another folder",
         R"({"type":"average-samples","names":["a","b","../c"]})",
         "\"names\" is not a plain file name"},
        {"an average of a sample by a Windows path",
         R"({"type":"average-samples","names":["a","b","x\\c"]})",
         "\"names\" is not a plain file name"},
        {"an average of the folder itself", R"({"type":"average-samples","names":["a","b",".."]})",
         "\"names\" is not a plain file name"},
        {"an average of a number", R"({"type":"average-samples","names":["a","b",3]})",
         "\"names\" is not a string"},
        {"an average of no name", R"({"type":"average-samples","names":["a","","b"]})",
         "\"names\" holds an empty name"},
        {"a sample by an absolute path",
         R"({"type":"use-sample","name":"/etc/x","method":"abs","minus":1,"plus":1})",
         "\"name\" is not a plain file name"},
        {"a sample without a method",
         R"({"type":"use-sample","name":"s","method":"","minus":1,"plus":1})",
         "\"method\" is not \"abs\" or \"pct\""},
        {"a sample's percentage over 100",
         R"({"type":"use-sample","name":"s","method":"pct","minus":1,"plus":101})",
         "\"plus\" is over 100 percent"},
        {"a sample's deviation below over its range",
         R"({"type":"use-sample","name":"s","method":"abs","minus":20001,"plus":1})",
         "\"minus\" is not from 0 to 20000"},
        {"an empty controller file",
         R"({"type":"program-controller","fileName":"a.xcfg","fileBase64":"",)"
         R"("acceptVersion":false})",
         "\"fileBase64\" is empty"},
        {"a controller file over its bound",
         MessageJson(ProgramController{"a.xcfg", std::string(kMaxProgramBytes + 1, 'x'), false}),
         "\"fileBase64\" holds more than 163840 bytes"},
        {"a controller file from another folder",
         R"({"type":"program-controller","fileName":"../a.xcfg","fileBase64":"eA==",)"
         R"("acceptVersion":false})",
         "\"fileName\" is not a plain file name"},
        {"a version accepted by a word",
         R"({"type":"program-controller","fileName":"a.xcfg","fileBase64":"eA==",)"
         R"("acceptVersion":"yes"})",
         "\"acceptVersion\" is not true or false"},
        {"fewer samples in all than listed",
         R"({"type":"samples","total":0,"samples":[{"time":"","bytes":2,"name":"s"}]})",
         "\"total\" is less than the samples listed"},
        {"more samples listed than a list holds",
         MessageJson(
             SampleList{std::vector<SampleEntry>(kMaxListedSamples + 1, {"s", 1, ""}), 1000}),
         "\"samples\" is not an array of at most 200 samples"},
        {"IC information without a line", R"({"type":"ic-info","lines":[]})",
         "\"lines\" is not an array of 1 to 65 lines"},
        {"IC information of too many lines",
         MessageJson(IcInfo{std::vector<std::string>(kMaxIcInfoLines + 1, "1")}),
         "\"lines\" is not an array of 1 to 65 lines"},
        {"IC information as one string", R"({"type":"ic-info","lines":"1 5 103"})",
         "\"lines\" is not an array"},
        {"an IC line that is a number", R"({"type":"ic-info","lines":["a",1]})",
         "\"lines\" is not a string"},
        {"an IC line with a line break", R"({"type":"ic-info","lines":["a\nready"]})",
         "\"lines\" holds a control character"},
        {"a query of IC information that asks more", R"({"type":"query-ic-info","object":5})",
         "query-ic-info: \"object\" is not a field of this message"},
        {"signed out, but nobody", R"({"type":"signed-out","name":"","text":"空闲超时"})",
         "signed-out: \"name\" is empty"},
        {"a listed sample with a field of no message",
         R"({"type":"samples","total":1,"samples":[{"time":"","bytes":2,"name":"s","x":1}]})",
         "\"samples.x\" is not a field of this message"},
    };
    // Some inputs are built with MessageJson, which writes a message even past its bounds; only
    // the reader and EncodeFrame refuse.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Kept separate so the check after the parse can tell whether a failed parse wrote into
        // read.
        const Message untouched = LogLine{"untouched"};
        Message read = untouched;
        std::string error;
        EXPECT_FALSE(ParseMessage(each.json, read, error));
        EXPECT_NE(error.find(each.error), std::string::npos) << error;
        // A refused message must leave the output unchanged, even when the refusal comes deep
        // inside a nested field.
        EXPECT_EQ(read, untouched);
        // A reason fits an error message, whatever was sent.
        EXPECT_LT(error.size(), 400u);
    }
}

// The header is read as a big-endian length: {0, 0, 0, 1} is 1 and {0, 4, 0, 0} is 4 * 65536 =
// 262144, the frame bound. One past that bound is refused, as are zero, all ones and a set top
// bit.
TEST(ServiceFrames, RefuseAnEmptyOrOversizedBodyByItsHeader) {
    // taken says whether ReadFrameLength accepts the header, and length is what it must leave in
    // its output.
    const struct {
        FrameHeader header;
        bool taken;
        uint32_t length;
    } cases[] = {
        {{0, 0, 0, 1}, true, 1},        {{0, 4, 0, 0}, true, kMaxFrameBytes},
        {{0, 4, 0, 1}, false, 0},       {{0xff, 0xff, 0xff, 0xff}, false, 0},
        {{0x80, 0, 0, 0x10}, false, 0}, {{0, 0, 0, 0}, false, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.header));
        uint32_t length = 0;
        std::string error;
        // A refused header must leave length at 0.
        EXPECT_EQ(ReadFrameLength(each.header, length, error), each.taken) << error;
        EXPECT_EQ(length, each.length);
        // An error is given exactly when the header is refused.
        EXPECT_EQ(error.empty(), each.taken);
    }
}

// EncodeFrame applies the reader's checks before writing, so a message the other side would refuse
// never leaves.
TEST(ServiceFrames, WhatTheReaderWouldRefuseIsNeverFramed) {
    const struct {
        const char* name;
        Message message;
        const char* error;
    } cases[] = {
        {"over the frame bound", LogLine{std::string(kMaxFrameBytes, 'x')},
         "over the frame bound of 262144 bytes"},
        {"a text over its bound", LogLine{std::string(kMaxTextBytes + 1, 'x')},
         "\"text\" is longer than 16384 bytes"},
        {"a serial with a line break", StartTest{"S1\nPASS"}, "\"serial\" holds a control"},
        {"fewer values than nodes", NodeValues{2, 2, {1, 2, 3}, {}}, "\"values\" is not an array"},
        {"a page past the pages", Progress{3, 2}, "\"page\" is past"},
        {"a report's part over its bound", ReportText{std::string(kMaxReportPartBytes + 1, 'x')},
         "\"text\" is longer than 32768 bytes"},
        {"a report's part past its parts", ReportText{"x", 3, 2}, "\"part\" is past \"parts\""},
        {"a report of too many parts", ReportText{"x", 1, kMaxReportParts + 1},
         "\"parts\" is not from 1 to 256"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A refused message must leave a frame that was already in the string untouched.
        std::string frame = "before";
        std::string error;
        EXPECT_FALSE(EncodeFrame(each.message, frame, error));
        EXPECT_EQ(frame, "before");
        EXPECT_NE(error.find(each.error), std::string::npos) << error;
    }
    // Escaped on the wire, a text at its bound grows sixfold and still fits a frame.
    std::string frame;
    std::string error;
    EXPECT_TRUE(EncodeFrame(LogLine{std::string(kMaxTextBytes, '\x01')}, frame, error)) << error;
    EXPECT_GT(frame.size(), 6 * kMaxTextBytes);
    // Likewise, 32768 escaped bytes of a report part come to more than 196608 bytes, also within
    // one frame.
    EXPECT_TRUE(
        EncodeFrame(ReportText{std::string(kMaxReportPartBytes, '\x01'), 1, 1}, frame, error))
        << error;
}

// ReportParts cuts a page into parts of at most kMaxReportPartBytes bytes. It never cuts inside a
// UTF-8 character, numbers the parts from 1, and gives each part the total count. A page that
// needs more than kMaxReportParts parts yields no parts at all.
TEST(ServiceMessages, AReportPageGoesInPartsCutBetweenCharacters) {
    // The largest page that still fits: kMaxReportParts whole parts of kMaxReportPartBytes bytes
    // each.
    const std::string most(kMaxReportParts * kMaxReportPartBytes, 'x');
    const struct {
        const char* name;
        std::string page;
        std::size_t parts;  // 0: refused
        std::size_t firstBytes;
    } cases[] = {
        {"empty", "", 1, 0},
        {"a short page", "<p>报告</p>", 1, 13},
        {"one whole part", std::string(kMaxReportPartBytes, 'x'), 1, kMaxReportPartBytes},
        {"a character across the cut", std::string(kMaxReportPartBytes - 1, 'x') + "报告", 2,
         kMaxReportPartBytes - 1},
        {"the most parts", most, static_cast<std::size_t>(kMaxReportParts), kMaxReportPartBytes},
        {"a byte past the most", most + "x", 0, 0},
        {"bytes that are no UTF-8", std::string(kMaxReportPartBytes + 9, '\x80'), 2,
         kMaxReportPartBytes - 3},
    };
    // For each case, checks how many parts come out and how long the first is, then rejoins the
    // parts.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::vector<ReportText> parts = ReportParts(each.page);
        ASSERT_EQ(parts.size(), each.parts);
        // A refused page yields an empty vector, so there is nothing more to check.
        if (parts.empty()) {
            continue;
        }
        EXPECT_EQ(parts[0].text.size(), each.firstBytes);
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Parts must be numbered 1, 2, ... in order, and each must carry the same total.
            EXPECT_EQ(parts[i].part, static_cast<int>(i + 1));
            EXPECT_EQ(parts[i].parts, static_cast<int>(parts.size()));
            joined += parts[i].text;
        }
        // The cuts lose no bytes and add none, even for bytes that are not UTF-8.
        EXPECT_EQ(joined, each.page);
    }
}

// The writer replaces a byte that is not valid UTF-8 with U+FFFD, whose UTF-8 is ef bf bd, so the
// message still goes out and parses.
TEST(ServiceMessages, TextThatIsNotUtf8GoesOutReplacedNotRefused) {
    // The literal is split because "\xffb" would read b as a further hex digit of the escape.
    const std::string json =
        MessageJson(LogLine{"a\xff"
                            "b"});
    Message read;
    std::string error;
    ASSERT_TRUE(ParseMessage(json, read, error)) << error;
    // The replacement takes the place of the one bad byte, and the bytes on either side stay as
    // they were.
    EXPECT_EQ(std::get<LogLine>(read).text,
              "a\xef\xbf\xbd"
              "b");
}

}  // namespace
