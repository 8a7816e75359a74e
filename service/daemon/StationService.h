#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/RecordChain.h"
#include "records/RecordStore.h"
#include "service/daemon/StationLoop.h"
#include "service/transport/ServiceServer.h"
#include "station/Station.h"
#include "station/StationView.h"

class HidBackend;
class Sleeper;

// What one station service runs: its folder, its station's name, board and records.
struct StationServiceOptions {
    // The station's working folder: configuration, judging state, samples, records. The
    // system service's is its own (/var/lib/panelix); a training service's the user's.
    std::filesystem::path stateFolder;
    std::string stationName;  // empty: the host's name
    std::string boardSource = "usb";
    std::string recordsUrl;  // the line's server; never used while training
    // Training on the simulated board: its own store, never forwarded, no approval needed.
    bool training = false;
    // Training: the trainee's store instead of the working folder's training store, and what
    // judges from the start, accepted before any client comes (the trainee's own files).
    std::string trainingStore;
    std::optional<AcceptJudging> trainingJudging;
    // Training: the counters and what judges are this run's own, neither restored nor kept
    // (panelix-cli's tests); the store and the key stay the working folder's.
    bool transient = false;
    // Where the engineers are; empty: the station's fixed anchor.
    std::filesystem::path anchorFolder;
    // How long a signed-in engineer may be idle (1 s to a day); 0: the station's [Roles]
    // IdleMinutes.
    std::chrono::seconds engineerIdle{0};
    ServerOptions server;
};

// The station service: one Station on a thread of its own, its board, its judging and its
// records, served to the window and panelix-cli over the local socket. Clients ask; the
// station decides, with the caller's account (from the system) on every record and audit
// line. A client that leaves mid-test neither stops the test nor loses its record.
class StationService : private ServiceHandler, private StationView {
public:
    // backend and sleeper must outlive the service.
    StationService(StationServiceOptions options, HidBackend& backend, Sleeper& sleeper);
    ~StationService() override;
    StationService(const StationService&) = delete;
    StationService& operator=(const StationService&) = delete;

    // Restores the station as it was (counters, what judges), opens its records, starts the
    // board's search and listens on the socket. False with the reason when it cannot listen;
    // nothing runs then.
    bool Start(std::string& error);
    // Ends the connections and the station's thread; a test under way gives up at once, its
    // record stored as it stands. Idempotent.
    void Stop();

private:
    // ServiceHandler, on the server's thread.
    std::vector<Message> ClientWelcomed(const ClientIdentity& client) override;
    std::vector<Message> RequestReceived(const ClientIdentity& client,
                                         const Message& request) override;
    void ClientLeft(const ClientIdentity& client, const std::string& why) override;

    // StationView, on the station's thread.
    void ShowStartState(std::string_view blockedReason) override;
    void ShowControllerReady(bool ready) override;
    void SetStatus(std::string_view, Colour) override {}
    void RebuildGrid() override {}
    void ShowNodeValues() override;
    void ClearNodeValues() override {}
    void ShowTestRunning(bool running) override;
    void RefreshCounters() override;
    void ShowJudging() override;
    void PostToUi(std::function<void()> call) override;
    void PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) override;
    MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                              MessageButtons buttons, MessageIcon icon) override;
    std::string ChooseFileToOpen(std::string_view, std::string_view) override { return {}; }
    std::string ChooseFileToSave(std::string_view, std::string_view) override { return {}; }

    // The requests, on the station's thread.
    void OnStartTest(const ClientIdentity& client, const std::string& serial);
    void OnSignIn(const ClientIdentity& client, const SignIn& request);
    void OnAcceptJudging(const ClientIdentity& client, const AcceptJudging& request);
    void OnResetCounters(const ClientIdentity& client);
    void OnAcquireSample(const ClientIdentity& client);
    void OnAverageSamples(const ClientIdentity& client, const AverageSamples& request);
    void OnUseSample(const ClientIdentity& client, const UseSample& request);
    // Its answer, sent once programmingAsked_ counts it no more.
    Message OnProgramController(const ClientIdentity& client, const ProgramController& request);
    // Puts the files of files in use, kept in a folder of their own in the station's folder,
    // and answers client as action: what accept-judging and use-sample share. change goes to
    // the audit.
    void AcceptFiles(const ClientIdentity& client, const AcceptJudging& files,
                     std::string_view action, const std::string& change);
    // AcceptFiles' work without its answer: the refusal's text, empty when files judge now.
    std::string KeepAndAccept(const AcceptJudging& files, const std::string& change);
    // The path of the sample called name in the station's sample folder; empty after refusing
    // client when there is no such plain file.
    std::filesystem::path SamplePath(uint64_t client, const std::string& name);
    // On the queries' thread: a store of its own, so the station's thread never waits for it.
    void AnswerSummary(uint64_t client, const std::string& since);
    // Opens the store, reads what read reads and verifies the chains of filter's period; false
    // after the refusal sent to client.
    bool ReadRecords(uint64_t client, const RecordFilter& filter,
                     const std::function<StoreStatus(RecordStore&)>& read, ChainReport& chains);
    void AnswerReport(uint64_t client, const std::string& since);
    void AnswerSamples(uint64_t client);
    // On the station's thread, which alone writes the controller's table.
    void AnswerIcInfo(uint64_t client);
    // Tells the engineer's client when the station signed its engineer out (the idle time
    // passed, the engineers' anchor changed): its requests are the operator's from then on.
    void CheckSignIn();
    // CheckSignIn now and again every kSignInCheckPeriod while an engineer is signed in.
    void WatchSignIn();
    // Whether client may do action now: refused (with the text sent to it) while a test runs,
    // or when engineers are set up and client is not the one signed in.
    bool MayAct(const ClientIdentity& client, EngineerAction action, std::string_view request);
    // MayAct's refusal without sending it; empty when client may.
    std::string WhyNot(const ClientIdentity& client, EngineerAction action,
                       std::string_view request);
    void Refuse(uint64_t client, const std::string& text);
    // The station's state as clients see it; it is broadcast and kept for the next welcome.
    void PublishState();
    // On the server's thread: line into the log a welcome sends, which keeps the newest lines.
    void KeepLogLine(const LogLine& line);
    // The lines the station logged while call ran, so a refusal can say why.
    std::string LoggedDuring(const std::function<void()>& call);

    StationServiceOptions options_;
    StationLoop loop_;
    ServiceServer server_{*this};
    std::unique_ptr<Station> station_;
    std::thread thread_;
    // Queries of the records, one at a time on a thread of their own.
    StationLoop queries_;
    std::thread queryThread_;
    // The station's store and sample folder, for the queries; set before they start.
    std::string storePath_;
    std::filesystem::path sampleFolder_;
    // Controller programmings asked for and not yet ended: a start-test, acquire-sample or
    // query-ic-info that comes meanwhile is refused at once, so no test starts on a controller
    // being programmed.
    // Counted on the server's thread, ended on the station's.
    std::atomic<int> programmingAsked_{0};
    // Unseals a signing-in engineer's key off the station's thread; one sign-in at a time.
    std::thread unsealer_;
    bool started_ = false;

    // The station's thread only.
    // The engineer signed in, the client it signed in at and that client's account; client 0:
    // none.
    struct SignedIn {
        uint64_t client = 0;
        std::string name;
        std::string account;
    };
    SignedIn engineer_;
    // WatchSignIn is due again.
    bool watchingSignIn_ = false;
    // The client whose sign-in is being unsealed (0: none), and whether it left meanwhile.
    uint64_t signingInClient_ = 0;
    bool signInClientLeft_ = false;
    std::string startReason_;
    bool programming_ = false;
    // While a sample's acquisition runs: the station's messages about it, for its refusal.
    std::optional<std::string> acquisitionNotes_;
    std::optional<std::string> testSerial_;
    std::optional<VerdictEvent> lastTest_;
    uint64_t testsStarted_ = 0;  // tests and acquisitions that began on the board
    // Message boxes and log lines of the station's thread while a request runs, for its
    // refusal; capturer_ is that thread while one runs. captured_: the station's thread only.
    std::atomic<std::thread::id> capturer_;
    std::string captured_;

    // The last state and judging broadcast, for a client's welcome on the server's thread.
    std::mutex stateMutex_;
    State state_;
    JudgingInfo judging_;
    // The server's thread only: the last node values and the newest log lines broadcast, so
    // a client that comes (back) sees the panel and the log as the others do.
    std::optional<NodeValues> nodes_;
    std::deque<LogLine> log_;
    std::size_t logBytes_ = 0;
};
