// The station service in-process on the simulated board, its clients over a socket in a
// temporary folder: what a driver and a watcher see of a test, what reaches the store, and
// who may change what judges.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Sleeper.h"
#include "controller/ObjectTable.h"
#include "judging/JudgingState.h"
#include "link/BoardSource.h"
#include "provenance/ApprovalStatement.h"
#include "provenance/StationKey.h"
#include "records/RecordChain.h"
#include "records/SqliteRecordStore.h"
#include "roles/EngineerAnchor.h"
#include "roles/EngineerKeys.h"
#include "service/daemon/StationService.h"
#include "service/transport/ServiceClient.h"
#include "sim/SimController.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// For what must happen; a test waits this long only when it fails. A simulated test and an
// engineer's password derivation each take about a second under the sanitizers.
constexpr auto kBound = 20s;

const char* const kConfigName = "panel-32x52.txt";

std::string ConfigText() {
    return ReadBytes(fs::path(PANELIX_TEST_DATA_DIR) / "config" / kConfigName);
}

AcceptJudging ByLimits() {
    return AcceptJudging{kConfigName, ConfigText(), "", "", "", 0, 0};
}

// A service on the simulated board, shaped by simWords, in a folder of its own. No anchor
// unless the test writes one.
struct Rig {
    explicit Rig(std::vector<std::string> simWords = {}) : simWords(std::move(simWords)) {
        options.stateFolder = folder.path() / "state";
        options.stationName = "ST-1";
        options.boardSource = "sim";
        options.training = true;
        options.anchorFolder = folder.path() / "anchor";
        options.server.socketPath = folder.path() / "station.sock";
        options.server.service = "panelixd test";
    }

    // A service on a board of its own; one that ran before is stopped first and its station
    // comes back from the state folder.
    void Start() {
        service.reset();
        std::vector<std::string> words = simWords;
        std::string error;
        backend = MakeBoardBackend("sim", words, error);
        ASSERT_NE(backend, nullptr) << error;
        service = std::make_unique<StationService>(options, *backend, sleeper);
        ASSERT_TRUE(service->Start(error)) << error;
    }

    // Stops the service (its records stored) and reads the store's records of kind.
    std::vector<TestRecord> StoredRecords(RecordKind kind) {
        service->Stop();
        std::unique_ptr<SqliteRecordStore> store;
        const StoreStatus opened = SqliteRecordStore::Open(
            (options.stateFolder / "Records" / (options.training ? "training.db" : "records.db"))
                .string(),
            {true}, store);
        EXPECT_TRUE(opened.ok) << opened.message;
        std::vector<TestRecord> records;
        if (store) {
            RecordFilter filter;
            filter.kind = kind;
            const StoreStatus read = store->Query(filter, records);
            EXPECT_TRUE(read.ok) << read.message;
        }
        return records;
    }

    std::vector<std::string> simWords;
    TempFolder folder;
    CountingSleeper sleeper{false};
    std::unique_ptr<HidBackend> backend;
    StationServiceOptions options;
    std::unique_ptr<StationService> service;
};

// A client and every message it received, in order.
struct Peer {
    Peer(const fs::path& socket, ClientRole role) {
        std::string error;
        EXPECT_TRUE(
            client.Greet(socket, Hello{kProtocolVersion, "test", role}, welcome, kBound, error))
            << error;
    }

    void Send(const Message& message) {
        std::string error;
        EXPECT_TRUE(client.Send(message, kBound, error)) << error;
    }

    // The first message of type T not awaited before for which holds is true, among those
    // received and those still to come; nullopt after kBound. Order across types is left to
    // All: a broadcast and a reply may come either way round.
    template <typename T>
    std::optional<T> Await(const std::function<bool(const T&)>& holds = [](const T&) {
        return true;
    }) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (size_t next = 0;; ++next) {
            if (next == received.size()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                Message message;
                std::string error;
                if (left <= 0ms ||
                    client.Receive(message, left, error) != ServiceClient::Received::Message) {
                    ADD_FAILURE() << "no such " << MessageType(T{}) << " within the bound "
                                  << error;
                    return std::nullopt;
                }
                received.push_back(std::move(message));
                awaited_.push_back(false);
            }
            if (const auto* found = std::get_if<T>(&received[next]);
                found && !awaited_[next] && holds(*found)) {
                awaited_[next] = true;
                return *found;
            }
        }
    }

    // Starts a test of the panel serial and waits for its verdict.
    std::optional<VerdictEvent> Tested(const std::string& serial) {
        Send(StartTest{serial});
        return Await<VerdictEvent>(
            [&serial](const VerdictEvent& event) { return event.serial == serial; });
    }

    // What came of type T among the messages received so far.
    template <typename T>
    std::vector<T> All() const {
        std::vector<T> all;
        for (const Message& message : received) {
            if (const auto* one = std::get_if<T>(&message)) {
                all.push_back(*one);
            }
        }
        return all;
    }

    ServiceClient client;
    Welcome welcome;
    std::vector<Message> received;

private:
    std::vector<bool> awaited_;  // per message received
};

bool Ready(const State& state) {
    return state.board.connected && state.startBlocked.empty();
}

bool LastTestIs(const State& state, const std::string& serial) {
    return state.lastTest && state.lastTest->serial == serial;
}

TEST(StationService, DriverAndWatcherFollowATestToItsRecord) {
    Rig rig;
    rig.Start();
    Peer watcher(rig.options.server.socketPath, ClientRole::Watch);
    Peer driver(rig.options.server.socketPath, ClientRole::Drive);

    const auto welcomed = driver.Await<State>();
    ASSERT_TRUE(welcomed);
    EXPECT_TRUE(welcomed->training);
    EXPECT_EQ(welcomed->station, "ST-1");
    const auto nothingJudges = driver.Await<JudgingInfo>();
    ASSERT_TRUE(nothingJudges);
    EXPECT_FALSE(nothingJudges->ready);

    driver.Send(ByLimits());
    const auto done = driver.Await<ActionDone>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->action, "accept-judging");
    for (Peer* peer : {&driver, &watcher}) {
        const auto judging = peer->Await<JudgingInfo>(
            [](const JudgingInfo& info) { return info.configName == kConfigName; });
        ASSERT_TRUE(judging);
        EXPECT_TRUE(judging->ready);
        EXPECT_NE(judging->configText.find("x_channel_valid=32"), std::string::npos);
        EXPECT_EQ(judging->criterion, 0);
    }
    ASSERT_TRUE(driver.Await<State>(Ready));

    // The second press comes while the first test runs.
    driver.Send(StartTest{"SN-1"});
    driver.Send(StartTest{"SN-2"});
    const auto refused = driver.Await<Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, ErrorCode::Refused);
    EXPECT_EQ(refused->text, "测试进行中");

    const VerdictEvent pass{"SN-1", TestVerdict::Pass, "", true};
    for (Peer* peer : {&driver, &watcher}) {
        SCOPED_TRACE(peer == &driver ? "driver" : "watcher");
        ASSERT_TRUE(peer->Await<State>([](const State& state) {
            return state.testSerial == "SN-1" && !state.startBlocked.empty();
        }));
        const auto verdict = peer->Await<VerdictEvent>();
        ASSERT_TRUE(verdict);
        EXPECT_EQ(*verdict, pass);
        const auto after = peer->Await<State>([](const State& s) { return LastTestIs(s, "SN-1"); });
        ASSERT_TRUE(after);
        EXPECT_EQ(after->lastTest, pass);
        EXPECT_EQ(after->testSerial, std::nullopt);
        EXPECT_EQ(after->counters, (Counters{1, 1, 0}));

        const auto logs = peer->All<LogLine>();
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const LogLine& line) {
            return line.progress && !line.text.empty();
        })) << "a progress line";
        const auto nodes = peer->All<NodeValues>();
        ASSERT_FALSE(nodes.empty());
        EXPECT_EQ(nodes.back().xChannels, kMatrixXChannels);
        EXPECT_EQ(nodes.back().values.size(), size_t{kMatrixXChannels * kMatrixYChannels});
        EXPECT_TRUE(nodes.back().marks.empty()) << "a PASS marks no node";
    }

    // A client that comes later sees the verdict, the panel's nodes and the log, each once.
    Peer later(rig.options.server.socketPath, ClientRole::Watch);
    const auto state = later.Await<State>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->lastTest, pass);
    const auto nodes = later.Await<NodeValues>();
    ASSERT_TRUE(nodes);
    EXPECT_EQ(*nodes, driver.All<NodeValues>().back());
    const auto lines = [](const Peer& peer) {
        std::vector<std::string> texts;
        for (const LogLine& line : peer.All<LogLine>()) {
            if (!line.progress) {
                texts.push_back(line.text);
            }
        }
        return texts;
    };
    const std::vector<std::string> driverLines = lines(driver);
    ASSERT_FALSE(driverLines.empty());
    ASSERT_TRUE(
        later.Await<LogLine>([&](const LogLine& line) { return line.text == driverLines.back(); }));
    EXPECT_EQ(lines(later), driverLines);

    const std::vector<TestRecord> records = rig.StoredRecords(RecordKind::Test);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].serial, "SN-1");
    EXPECT_EQ(records[0].verdict, Verdict::Pass);
    EXPECT_EQ(records[0].station, "ST-1");
    EXPECT_EQ(records[0].configName, kConfigName);
    EXPECT_EQ(records[0].boardSource, "sim");
    EXPECT_EQ(records[0].osUser, driver.welcome.account.name);
}

TEST(StationService, NgPanelGivesItsReasonAndMarkedNodes) {
    // Node X 5 Y 2 far below the visible area's limits.
    Rig rig({"--sim-node", "5,2=100"});
    rig.Start();
    Peer driver(rig.options.server.socketPath, ClientRole::Drive);
    driver.Send(ByLimits());
    ASSERT_TRUE(driver.Await<ActionDone>());
    ASSERT_TRUE(driver.Await<State>(Ready));

    const auto verdict = driver.Tested("SN-NG");
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->verdict, TestVerdict::Ng);
    EXPECT_NE(verdict->reason, "");
    EXPECT_TRUE(verdict->stored);

    // The picture came right before the verdict, so a window can mark the panel with it.
    const auto nodes = driver.All<NodeValues>();
    ASSERT_FALSE(nodes.empty());
    const NodeValues& picture = nodes.back();
    ASSERT_EQ(picture.marks.size(), picture.values.size());
    const size_t failing = 5 * kMatrixYChannels + 2;
    EXPECT_EQ(picture.values[failing], 100);
    EXPECT_EQ(picture.marks[failing] & kNodeOutOfLimits, kNodeOutOfLimits);
    EXPECT_EQ(std::count(picture.marks.begin(), picture.marks.end(), 0),
              static_cast<std::ptrdiff_t>(picture.marks.size() - 1));

    const auto state = driver.Await<State>([](const State& s) { return LastTestIs(s, "SN-NG"); });
    ASSERT_TRUE(state);
    EXPECT_EQ(state->lastTest, verdict);
    EXPECT_EQ(state->counters, (Counters{1, 0, 1}));
}

TEST(StationService, StartBeforeAnyConfigurationIsRefusedWithWhy) {
    Rig rig;
    rig.Start();
    Peer driver(rig.options.server.socketPath, ClientRole::Drive);
    driver.Send(StartTest{"SN-1"});
    const auto refused = driver.Await<Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, ErrorCode::Refused);
    EXPECT_NE(refused->text.find("未导入测试配置"), std::string::npos) << refused->text;
    EXPECT_TRUE(driver.All<VerdictEvent>().empty());
}

// The driver's process goes away mid-test: the station finishes the panel, the next client
// learns how it ended, and the record is kept.
TEST(StationService, DriverLeavingMidTestLosesNothing) {
    Rig rig;
    rig.Start();
    {
        Peer driver(rig.options.server.socketPath, ClientRole::Drive);
        driver.Send(ByLimits());
        ASSERT_TRUE(driver.Await<ActionDone>());
        ASSERT_TRUE(driver.Await<State>(Ready));
        driver.Send(StartTest{"SN-LEFT"});
    }
    Peer next(rig.options.server.socketPath, ClientRole::Drive);
    const auto state = next.Await<State>([](const State& s) { return LastTestIs(s, "SN-LEFT"); });
    ASSERT_TRUE(state);
    EXPECT_EQ(state->lastTest->verdict, TestVerdict::Pass);
    EXPECT_TRUE(state->lastTest->stored);

    const std::vector<TestRecord> records = rig.StoredRecords(RecordKind::Test);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].serial, "SN-LEFT");
    EXPECT_EQ(records[0].verdict, Verdict::Pass);
}

// Stopping the service mid-test ends it at once: the panel is recorded as not measured,
// never as a PASS the station did not finish.
TEST(StationService, StopMidTestIsPromptAndRecordsNotMeasured) {
    Rig rig;
    rig.Start();
    Peer driver(rig.options.server.socketPath, ClientRole::Drive);
    driver.Send(ByLimits());
    ASSERT_TRUE(driver.Await<ActionDone>());
    ASSERT_TRUE(driver.Await<State>(Ready));
    driver.Send(StartTest{"SN-STOP"});
    ASSERT_TRUE(driver.Await<LogLine>([](const LogLine& line) { return line.progress; }));

    const auto before = std::chrono::steady_clock::now();
    const std::vector<TestRecord> records = rig.StoredRecords(RecordKind::Test);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].serial, "SN-STOP");
    EXPECT_EQ(records[0].verdict, Verdict::NotMeasured);
    EXPECT_FALSE(fs::exists(rig.options.server.socketPath));
}

// A configuration the station refuses changes nothing, even under the name of the one that
// judges: not what judges now, not what comes back after a restart.
TEST(StationService, RefusedConfigurationLeavesJudgingAsItWas) {
    Rig rig;
    rig.Start();
    Peer driver(rig.options.server.socketPath, ClientRole::Drive);
    driver.Send(ByLimits());
    ASSERT_TRUE(driver.Await<ActionDone>());
    AcceptJudging broken = ByLimits();
    broken.configText =
        ReadBytes(fs::path(PANELIX_TEST_DATA_DIR) / "config" / "no-tested-node.txt");
    driver.Send(broken);
    ASSERT_TRUE(driver.Await<Error>());
    driver.client.Close();

    rig.Start();
    const fs::path accepted = rig.options.stateFolder / "Config" / "Accepted";
    EXPECT_EQ(std::distance(fs::directory_iterator(accepted), fs::directory_iterator()), 1)
        << "the files that judge, and no others";
    Peer back(rig.options.server.socketPath, ClientRole::Drive);
    const auto judging = back.Await<JudgingInfo>();
    ASSERT_TRUE(judging);
    EXPECT_EQ(judging->configName, kConfigName);
    EXPECT_TRUE(judging->ready);
    ASSERT_TRUE(back.Await<State>(Ready));
    const auto verdict = back.Tested("SN-BACK");
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->verdict, TestVerdict::Pass);
}

// An engineer's sample work on the station's own folder: samples acquired on the board, listed,
// averaged and put to use, panels then judged by the average, and the report of it all.
TEST(StationService, SamplesAreAcquiredAveragedAndUsedInTheServicesFolder) {
    Rig rig;
    rig.Start();
    Peer engineer(rig.options.server.socketPath, ClientRole::Drive);
    Peer watcher(rig.options.server.socketPath, ClientRole::Watch);

    engineer.Send(AcquireSample{});
    const auto early = engineer.Await<Error>();
    ASSERT_TRUE(early);
    EXPECT_NE(early->text.find("请先导入测试配置"), std::string::npos) << early->text;

    engineer.Send(ByLimits());
    ASSERT_TRUE(engineer.Await<ActionDone>());
    ASSERT_TRUE(engineer.Await<State>(Ready));
    const fs::path folder = rig.options.stateFolder / "TemporarySamples";
    std::vector<std::string> acquired;
    for (int i = 0; i < 3; ++i) {
        engineer.Send(AcquireSample{});
        const auto done = engineer.Await<ActionDone>();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->action, "acquire-sample");
        EXPECT_TRUE(fs::is_regular_file(folder / done->text)) << done->text;
        acquired.push_back(done->text);
        ASSERT_TRUE(engineer.Await<State>(Ready));
    }
    // Everyone sees each acquisition end, and the sample's values, which nothing judged.
    for (int i = 0; i < 3; ++i) {
        const auto ended = watcher.Await<VerdictEvent>();
        ASSERT_TRUE(ended);
        EXPECT_EQ(*ended, (VerdictEvent{"", TestVerdict::Sample, "", true}));
    }
    const auto nodes = watcher.Await<NodeValues>();
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->values.size(), size_t{kMatrixXChannels * kMatrixYChannels});
    EXPECT_TRUE(nodes->marks.empty());

    engineer.Send(AverageSamples{acquired});
    const auto averaged = engineer.Await<ActionDone>();
    ASSERT_TRUE(averaged);
    EXPECT_EQ(averaged->action, "average-samples");
    const std::string average = averaged->text;

    watcher.Send(QuerySamples{});
    const auto list = watcher.Await<SampleList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->total, 4);
    std::vector<std::string> listed;
    for (const SampleEntry& sample : list->samples) {
        listed.push_back(sample.name);
        EXPECT_GT(sample.bytes, 0) << sample.name;
        EXPECT_EQ(sample.timeUtc.size(), std::string("2026-12-01T08:00:00Z").size());
    }
    std::vector<std::string> all = acquired;
    all.push_back(average);
    std::sort(listed.begin(), listed.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(listed, all);

    // Only plain files of the folder are samples: not one that is not there, nor a link out.
    fs::create_symlink(rig.options.stateFolder / "Config" / "Accepted", folder / "out.ini");
    for (const std::string& name : {std::string("missing.ini"), std::string("out.ini")}) {
        engineer.Send(UseSample{name, "pct", 20, 20});
        const auto refused = engineer.Await<Error>();
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->text.find("没有样本 " + name), std::string::npos) << refused->text;
    }
    engineer.Send(AverageSamples{{acquired[0], acquired[1], "missing.ini"}});
    ASSERT_TRUE(engineer.Await<Error>());

    engineer.Send(UseSample{average, "pct", 20, 20});
    const auto used = engineer.Await<ActionDone>();
    ASSERT_TRUE(used);
    EXPECT_EQ(*used, (ActionDone{"use-sample", "判定依据：样本 " + average}));
    const auto judging =
        watcher.Await<JudgingInfo>([](const JudgingInfo& info) { return info.criterion == 1; });
    ASSERT_TRUE(judging);
    EXPECT_EQ(judging->sampleName, average);
    EXPECT_EQ(judging->configName, kConfigName);
    EXPECT_TRUE(judging->ready);

    ASSERT_TRUE(engineer.Await<State>(Ready));
    const auto verdict = engineer.Tested("SN-BY-SAMPLE");
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->verdict, TestVerdict::Pass) << verdict->reason;

    watcher.Send(QueryReport{""});
    const auto report = watcher.Await<ReportText>();
    ASSERT_TRUE(report);
    EXPECT_NE(report->text.find("<td id=\"Sample\">3</td>"), std::string::npos);
    EXPECT_NE(report->text.find("<td id=\"PASS\">1</td>"), std::string::npos);
    EXPECT_NE(report->text.find("id=\"chains\""), std::string::npos);

    // What judges now lives in the station's folder, with nothing older beside it; a restart
    // comes back judging by the average.
    const fs::path accepted = rig.options.stateFolder / "Config" / "Accepted";
    EXPECT_EQ(std::distance(fs::directory_iterator(accepted), fs::directory_iterator()), 1);
    engineer.client.Close();
    watcher.client.Close();
    rig.Start();
    Peer back(rig.options.server.socketPath, ClientRole::Watch);
    const auto restored = back.Await<JudgingInfo>();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->criterion, 1);
    EXPECT_EQ(restored->sampleName, average);
    EXPECT_TRUE(restored->ready);

    const std::vector<TestRecord> audits = rig.StoredRecords(RecordKind::Audit);
    const auto audited = [&audits](const std::string& start) {
        return std::any_of(audits.begin(), audits.end(), [&start](const TestRecord& audit) {
            return audit.reason.starts_with(start);
        });
    };
    EXPECT_TRUE(audited("获取样本："));
    EXPECT_TRUE(audited("生成平均样本："));
    EXPECT_TRUE(audited("使用样本：" + average));
}

// A panel whose pins fail is no reference: nothing is written, and the engineer hears why.
TEST(StationService, AFaultyPanelGivesNoSampleAndSaysWhy) {
    Rig rig({"--sim-selftest", "0x11,1,3,4"});
    rig.Start();
    Peer engineer(rig.options.server.socketPath, ClientRole::Drive);
    engineer.Send(ByLimits());
    ASSERT_TRUE(engineer.Await<ActionDone>());
    ASSERT_TRUE(engineer.Await<State>(Ready));
    engineer.Send(AcquireSample{});
    const auto refused = engineer.Await<Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "样本未保存：该面板引脚自检未通过，不能作为样本");
    EXPECT_TRUE(fs::is_empty(rig.options.stateFolder / "TemporarySamples"));
    EXPECT_EQ(engineer.All<ActionDone>().size(), 1u) << "only the configuration's";
}

// A report over many frames comes in parts, in order, that make the whole page.
TEST(StationService, ALargeReportComesInPartsThatMakeThePage) {
    Rig rig;
    constexpr int kFailingColumns = 8;
    {
        std::unique_ptr<SqliteRecordStore> store;
        const StoreStatus opened = SqliteRecordStore::Open(
            (rig.options.stateFolder / "Records" / "training.db").string(), store);
        ASSERT_TRUE(opened.ok) << opened.message;
        // An NG at each node of the first columns: their cells alone are far over one part.
        for (int x = 0; x < kFailingColumns; ++x) {
            for (int y = 0; y < kMatrixYChannels; ++y) {
                TestRecord record;
                record.recordId = NewRecordId("ST-0");
                record.timeUtc = "2026-12-01T08:00:00.000Z";
                record.station = "ST-0";
                record.verdict = Verdict::Ng;
                record.failures = {{x, y, 100, 16000, 40000, false}};
                ASSERT_TRUE(store->Append(record).ok);
            }
        }
    }
    rig.Start();
    Peer watcher(rig.options.server.socketPath, ClientRole::Watch);
    watcher.Send(QueryReport{""});
    std::string page;
    int parts = 0;
    for (int part = 1; parts == 0; ++part) {
        const auto piece = watcher.Await<ReportText>();
        ASSERT_TRUE(piece);
        ASSERT_EQ(piece->part, part);
        page += piece->text;
        parts = piece->part == piece->parts ? piece->parts : 0;
    }
    EXPECT_GT(parts, 2);
    std::size_t cells = 0;
    for (std::size_t at = page.find("<rect data-x="); at != std::string::npos;
         at = page.find("<rect data-x=", at + 1)) {
        ++cells;
    }
    EXPECT_EQ(cells, std::size_t{kFailingColumns * kMatrixYChannels});
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page.find("</html>"), std::string::npos);
}

std::string XcfgText(const char* name) {
    return ReadBytes(fs::path(PANELIX_TEST_DATA_DIR) / "xcfg" / name);
}

// The controller is programmed on the station's thread: a test asked for meanwhile is refused
// at once, and a programming asked for during a test is refused too.
TEST(StationService, ProgrammingTheControllerAndTestsNeverOverlap) {
    Rig rig;
    rig.Start();
    Peer driver(rig.options.server.socketPath, ClientRole::Drive);
    driver.Send(ByLimits());
    ASSERT_TRUE(driver.Await<ActionDone>());
    ASSERT_TRUE(driver.Await<State>(Ready));

    driver.Send(ProgramController{"sim-saved.xcfg", XcfgText("sim-saved.xcfg"), false});
    driver.Send(StartTest{"SN-DURING"});
    driver.Send(AcquireSample{});
    for (const char* during : {"start-test", "acquire-sample"}) {
        SCOPED_TRACE(during);
        const auto refused = driver.Await<Error>();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->text, "正在烧录控制器");
    }
    const auto programmed = driver.Await<ActionDone>();
    ASSERT_TRUE(programmed);
    EXPECT_EQ(*programmed, (ActionDone{"program-controller", "更新烧录文件成功"}));
    EXPECT_TRUE(driver.Await<State>(
        [](const State& state) { return state.startBlocked == "正在烧录控制器"; }));
    EXPECT_TRUE(driver.Await<LogLine>(
        [](const LogLine& line) { return line.progress && line.text == "烧录进度 100%"; }));
    EXPECT_TRUE(driver.All<VerdictEvent>().empty());
    EXPECT_EQ(driver.All<ActionDone>().size(), 2u) << "the configuration's and the programming's";

    ASSERT_TRUE(driver.Await<State>(Ready));
    driver.Send(StartTest{"SN-THEN"});
    driver.Send(ProgramController{"sim-saved.xcfg", XcfgText("sim-saved.xcfg"), false});
    const auto busy = driver.Await<Error>();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->text, "测试进行中");
    const auto verdict = driver.Await<VerdictEvent>();
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->verdict, TestVerdict::Pass) << verdict->reason;

    // Another version only when the request accepts it; a file the reader refuses, never.
    ASSERT_TRUE(driver.Await<State>(Ready));
    const struct {
        const char* file;
        bool acceptVersion;
        const char* refusal;  // empty: programmed
        ErrorCode code;       // of the refusal: whether the engineer may accept the file
    } cases[] = {
        {"sim-other-version.xcfg", false, "烧录文件版本与控制器不同", ErrorCode::OtherVersion},
        {"sim-other-version.xcfg", true, "", {}},
        {"too-large.xcfg", true, "烧录文件对象超过253字节", ErrorCode::Refused},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.file);
        driver.Send(ProgramController{each.file, XcfgText(each.file), each.acceptVersion});
        if (*each.refusal == '\0') {
            EXPECT_TRUE(driver.Await<ActionDone>());
        } else {
            const auto error = driver.Await<Error>();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, each.code);
            EXPECT_NE(error->text.find(each.refusal), std::string::npos) << error->text;
        }
    }
    const std::vector<TestRecord> audits = rig.StoredRecords(RecordKind::Audit);
    EXPECT_EQ(std::count_if(
                  audits.begin(), audits.end(),
                  [](const TestRecord& audit) { return audit.reason.starts_with("烧录配置："); }),
              2);
}

// The simulated controller's header and table as a station's bring-up reads them from its
// memory, in the lines a station shows.
std::vector<std::string> SimulatedIcInfo() {
    SimController controller;
    ObjectTable table;
    const std::vector<uint8_t> header = controller.Read(0, ObjectTable::kHeaderSize);
    table.AcceptHeader(header.data());
    const std::vector<uint8_t> entries = controller.Read(
        ObjectTable::kHeaderSize, std::size_t{table.objectCount} * ObjectTable::kEntrySize);
    std::copy(entries.begin(), entries.end(), table.image.begin() + ObjectTable::kHeaderSize);
    table.ParseObjectTable();
    return ObjectTableInfoLines(table);
}

// Anyone may read the controller's information, but not from a controller that is not up,
// nor while a test has the board.
TEST(StationService, IcInfoIsTheControllersAsBroughtUpAndNotDuringATest) {
    {
        Rig silent({"--sim-silent-after", "0"});
        silent.Start();
        Peer watcher(silent.options.server.socketPath, ClientRole::Watch);
        watcher.Send(QueryIcInfo{});
        const auto refused = watcher.Await<Error>();
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, (Error{ErrorCode::Refused, "控制器未就绪！"}));
    }
    Rig rig;
    rig.Start();
    Peer driver(rig.options.server.socketPath, ClientRole::Drive);
    Peer watcher(rig.options.server.socketPath, ClientRole::Watch);
    driver.Send(ByLimits());
    ASSERT_TRUE(driver.Await<ActionDone>());
    ASSERT_TRUE(watcher.Await<State>(Ready));
    watcher.Send(QueryIcInfo{});
    const auto info = watcher.Await<IcInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->lines, SimulatedIcInfo());
    EXPECT_EQ(info->lines.front(),
              "family=106 variant=3 version=33 build=7 matrix=32x52 objects=16");

    driver.Send(StartTest{"SN-INFO"});
    driver.Send(QueryIcInfo{});
    const auto busy = driver.Await<Error>();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->text, "测试进行中");
    ASSERT_TRUE(driver.Await<VerdictEvent>());
    EXPECT_TRUE(driver.All<IcInfo>().empty());
}

const char* const kPassword = "correct horse";

// Without the engineer signed in at the client, none of an engineer's actions is taken.
TEST(StationService, EngineersActionsNeedTheSignedInEngineer) {
    Rig rig;
    rig.options.training = false;
    const std::optional<EngineerRecord> alice = MakeEngineerRecord("alice", kPassword);
    ASSERT_TRUE(alice);
    ASSERT_EQ(WriteEngineerRecord(rig.options.anchorFolder, *alice), "");
    rig.Start();
    Peer operatorClient(rig.options.server.socketPath, ClientRole::Drive);
    const Message actions[] = {
        AcquireSample{},
        AverageSamples{{"1.ini", "2.ini", "3.ini"}},
        UseSample{"1.ini", "abs", 100, 100},
        ProgramController{"sim-saved.xcfg", XcfgText("sim-saved.xcfg"), false},
        ResetCounters{},
    };
    for (const Message& action : actions) {
        SCOPED_TRACE(MessageType(action));
        operatorClient.Send(action);
        const auto refused = operatorClient.Await<Error>();
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, (Error{ErrorCode::Refused, "请先以工程师身份登录"}));
    }
    EXPECT_TRUE(operatorClient.All<ActionDone>().empty());
    // The queries are anyone's.
    operatorClient.Send(QuerySamples{});
    const auto list = operatorClient.Await<SampleList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->total, 0);

    // Signed in at her own client, she acquires a sample and puts it to use with her approval;
    // the operator's client is still refused meanwhile.
    Peer engineer(rig.options.server.socketPath, ClientRole::Watch);
    engineer.Send(SignIn{"alice", kPassword});
    const auto signedIn = engineer.Await<SignInResult>();
    ASSERT_TRUE(signedIn);
    ASSERT_TRUE(signedIn->accepted) << signedIn->text;
    engineer.Send(ByLimits());
    ASSERT_TRUE(engineer.Await<ActionDone>());
    ASSERT_TRUE(engineer.Await<State>(Ready));
    engineer.Send(AcquireSample{});
    const auto acquired = engineer.Await<ActionDone>();
    ASSERT_TRUE(acquired);
    operatorClient.Send(UseSample{acquired->text, "abs", 2000, 2000});
    const auto refused = operatorClient.Await<Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "请先以工程师身份登录");
    engineer.Send(UseSample{acquired->text, "abs", 2000, 2000});
    ASSERT_TRUE(engineer.Await<ActionDone>());
    const auto judging = operatorClient.Await<JudgingInfo>(
        [](const JudgingInfo& info) { return info.criterion == 1; });
    ASSERT_TRUE(judging);
    EXPECT_EQ(judging->sampleName, acquired->text);
    EXPECT_EQ(judging->engineer, "alice");
    EXPECT_TRUE(judging->ready);
    ASSERT_TRUE(operatorClient.Await<State>(Ready));
    const auto verdict = operatorClient.Tested("SN-ALICE-SAMPLE");
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->verdict, TestVerdict::Pass) << verdict->reason;

    // The sample's record names her client's account, and no panel.
    const std::vector<TestRecord> tests = rig.StoredRecords(RecordKind::Test);
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0].verdict, Verdict::Sample);
    EXPECT_EQ(tests[0].serial, "");
    EXPECT_EQ(tests[0].osUser, engineer.welcome.account.name);
    EXPECT_EQ(tests[1].engineer, "alice");
}

// The station ends a sign-in on its own, and the engineer's client is told at once, unasked:
// when another client's engineer signs in, and when the idle time passes.
TEST(StationService, TheEngineersClientIsToldWhenTheStationSignsTheEngineerOut) {
    const std::optional<EngineerRecord> alice = MakeEngineerRecord("alice", kPassword);
    ASSERT_TRUE(alice);
    const auto production = [&alice](Rig& rig) {
        rig.options.training = false;
        ASSERT_EQ(WriteEngineerRecord(rig.options.anchorFolder, *alice), "");
        rig.Start();
    };
    const auto signedIn = [](Peer& peer) {
        peer.Send(SignIn{"alice", kPassword});
        const auto result = peer.Await<SignInResult>();
        return result && result->accepted;
    };
    const Error signInFirst{ErrorCode::Refused, "请先以工程师身份登录"};
    {
        Rig rig;
        production(rig);
        Peer first(rig.options.server.socketPath, ClientRole::Watch);
        Peer second(rig.options.server.socketPath, ClientRole::Watch);
        ASSERT_TRUE(signedIn(first));
        ASSERT_TRUE(signedIn(second));
        EXPECT_EQ(first.Await<SignedOut>(), (SignedOut{"alice", "另一客户端以工程师 alice 登录"}));
        first.Send(ResetCounters{});
        EXPECT_EQ(first.Await<Error>(), signInFirst);
        second.Send(ResetCounters{});
        EXPECT_TRUE(second.Await<ActionDone>());
        EXPECT_TRUE(second.All<SignedOut>().empty());
    }
    Rig rig;
    rig.options.engineerIdle = 1s;
    production(rig);
    Peer engineer(rig.options.server.socketPath, ClientRole::Watch);
    ASSERT_TRUE(signedIn(engineer));
    const auto since = std::chrono::steady_clock::now();
    EXPECT_EQ(engineer.Await<SignedOut>(), (SignedOut{"alice", "空闲超时，已回到操作员"}));
    EXPECT_LT(std::chrono::steady_clock::now() - since, 5s);
    engineer.Send(ResetCounters{});
    EXPECT_EQ(engineer.Await<Error>(), signInFirst);

    const std::vector<TestRecord> audits = rig.StoredRecords(RecordKind::Audit);
    const auto idle = std::find_if(audits.begin(), audits.end(), [](const TestRecord& audit) {
        return audit.reason == "空闲超时，回到操作员：alice";
    });
    ASSERT_NE(idle, audits.end());
    EXPECT_EQ(idle->osUser, engineer.welcome.account.name);
}

TEST(StationService, OnlyTheSignedInEngineersClientChangesWhatJudges) {
    Rig rig;
    // A production station: what judges needs her approval.
    rig.options.training = false;
    const std::optional<EngineerRecord> alice = MakeEngineerRecord("alice", kPassword);
    ASSERT_TRUE(alice);
    ASSERT_EQ(WriteEngineerRecord(rig.options.anchorFolder, *alice), "");
    rig.Start();
    const fs::path& socket = rig.options.server.socketPath;
    Peer engineer(socket, ClientRole::Watch);
    Peer other(socket, ClientRole::Drive);

    engineer.Send(ByLimits());
    auto refused = engineer.Await<Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (Error{ErrorCode::Refused, "请先以工程师身份登录"}));

    engineer.Send(SignIn{"alice", "wrong"});
    auto result = engineer.Await<SignInResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->accepted);
    EXPECT_EQ(result->name, "alice");
    EXPECT_GT(result->waitSeconds, 0) << "the next try waits";
    engineer.Send(SignIn{"alice", kPassword});
    result = engineer.Await<SignInResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->accepted) << "refused while the wait runs";
    ASSERT_GT(result->waitSeconds, 0);

    std::this_thread::sleep_for(std::chrono::seconds(result->waitSeconds));
    engineer.Send(SignIn{"alice", kPassword});
    result = engineer.Await<SignInResult>();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted) << result->text;

    other.Send(ByLimits());
    refused = other.Await<Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "请先以工程师身份登录");

    engineer.Send(ByLimits());
    ASSERT_TRUE(engineer.Await<ActionDone>());
    const auto judging = other.Await<JudgingInfo>([](const JudgingInfo& info) {
        return info.configName == kConfigName && info.engineer == "alice";
    });
    ASSERT_TRUE(judging);
    EXPECT_TRUE(judging->ready);
    // Her approval is this station's first, named by the key in its state folder.
    const StationKeyResult key =
        LoadOrCreateStationKey(StationKeyPath(rig.options.stateFolder / "Records", false), false);
    ASSERT_TRUE(key.key) << key.problem;
    const JudgingStateRead approved = ReadJudgingState(JudgingStatePath(rig.options.stateFolder));
    EXPECT_EQ(approved.approval.station, key.key->fingerprint);
    EXPECT_EQ(approved.approval.number, 1);

    // The engineer's client leaves: alice is signed out, as the log tells everyone.
    const auto said = [](const std::string& event) {
        return [event](const LogLine& line) { return line.text.find(event) != std::string::npos; };
    };
    engineer.client.Close();
    ASSERT_TRUE(other.Await<LogLine>(said("工程师退出登录：alice")));
    // So is an engineer whose client left before the password was even checked.
    {
        Peer gone(socket, ClientRole::Watch);
        gone.Send(SignIn{"alice", kPassword});
    }
    ASSERT_TRUE(other.Await<LogLine>(said("工程师登录：alice")));
    ASSERT_TRUE(other.Await<LogLine>(said("工程师退出登录：alice")));

    // Her approval outlives her sign-in: production tests go on, each naming her.
    ASSERT_TRUE(other.Await<State>(Ready));
    const auto verdict = other.Tested("SN-ALICE");
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->verdict, TestVerdict::Pass) << verdict->reason;

    const std::vector<TestRecord> tests = rig.StoredRecords(RecordKind::Test);
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].engineer, "alice");
    EXPECT_EQ(tests[0].osUser, other.welcome.account.name);
    // The record carries her signed approval for this station, and the station's signature:
    // with her key enrolled, the store verifies whole.
    EXPECT_EQ(tests[0].signer, key.key->fingerprint);
    const std::optional<ApprovalStatement> statement = ParseApprovalStatement(tests[0].approval);
    ASSERT_TRUE(statement) << tests[0].approval;
    EXPECT_EQ(statement->station, key.key->fingerprint);
    EXPECT_TRUE(SignatureValid(alice->publicKey, tests[0].approval, tests[0].approvalSignature));
    {
        std::unique_ptr<SqliteRecordStore> store;
        ASSERT_TRUE(SqliteRecordStore::Open(
                        (rig.options.stateFolder / "Records" / "records.db").string(), store)
                        .ok);
        ASSERT_TRUE(
            store->EnrollKey(true, {"alice", alice->publicKey, {}, false, {}, {}}, UtcNowIso8601())
                .ok);
        ChainReport report;
        ASSERT_TRUE(VerifyStoredChains(*store, {}, report).ok);
        EXPECT_TRUE(report.findings.empty()) << ChainReportLine(report);
        EXPECT_TRUE(report.keysChecked);
        EXPECT_GT(report.signedRecords, 1);
    }
    const std::vector<TestRecord> audits = rig.StoredRecords(RecordKind::Audit);
    const auto audited = [&audits](const std::string& event) {
        return std::any_of(audits.begin(), audits.end(),
                           [&event](const TestRecord& audit) { return audit.reason == event; });
    };
    EXPECT_TRUE(audited("登录失败：alice"));
    EXPECT_TRUE(audited("工程师登录：alice"));
    EXPECT_TRUE(audited("工程师退出登录：alice"));
    for (const TestRecord& audit : audits) {
        EXPECT_EQ(audit.osUser, engineer.welcome.account.name) << audit.reason;
    }
}

}  // namespace
