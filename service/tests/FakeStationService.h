#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "service/transport/ServiceServer.h"

// A station service in outline for the window's tests: the real server on a socket of the
// test's, the state and judging it is given as each client's welcome, and what it is asked
// kept; the test says what happens at the station through Broadcast, and what the service
// answers each request through Answer.
class FakeStationService : public ServiceHandler {
public:
    static constexpr std::chrono::seconds kBound{5};  // a test waits this long only when it fails

    FakeStationService(std::filesystem::path socket, State state, JudgingInfo judging)
        : socket_(std::move(socket)), state_(std::move(state)), judging_(std::move(judging)) {}
    ~FakeStationService() override { server_.Stop(); }

    bool Start(std::string& error) {
        ServerOptions options;
        options.socketPath = socket_;
        options.service = "panelixd fake";
        options.helloBound = std::chrono::milliseconds(500);
        return server_.Start(options, error);
    }
    // The station stops (or dies): every connection ends, the socket goes.
    void Stop() { server_.Stop(); }
    void Broadcast(const Message& message) { server_.Broadcast(message); }

    std::vector<Message> ClientWelcomed(const ClientIdentity& client) override {
        const std::lock_guard lock(mutex_);
        welcomed_.push_back(client);
        changed_.notify_all();
        return {state_, judging_};
    }
    // What the service sends the asking client for each request from now on; none before.
    void Answer(std::function<std::vector<Message>(const Message& request)> answer) {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<Message> RequestReceived(const ClientIdentity&, const Message& request) override {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        return answer_ ? answer_(request) : std::vector<Message>{};
    }
    void ClientLeft(const ClientIdentity&, const std::string&) override {}

    // Waits at most kBound for holds, run under the lock, to be true.
    bool WaitFor(const std::function<bool(const FakeStationService&)>& holds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return holds(*this); });
    }
    // Under the lock (from WaitFor's holds), or once the clients are quiet.
    const std::vector<ClientIdentity>& Welcomed() const { return welcomed_; }
    const std::vector<Message>& Requests() const { return requests_; }

private:
    std::filesystem::path socket_;
    State state_;
    JudgingInfo judging_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ClientIdentity> welcomed_;
    std::vector<Message> requests_;
    std::function<std::vector<Message>(const Message&)> answer_;
    ServiceServer server_{*this};
};

// The example configuration's text, as a service sends what judges.
inline std::string ExampleConfigText() {
    std::ifstream in(PANELIX_EXAMPLE_CONFIG, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A station that may test: the simulated board up, nothing blocking Start.
inline State ReadyState(int64_t ok = 0, int64_t ng = 0) {
    State state;
    state.board = {"sim", true};
    state.counters = {ok + ng, ok, ng};
    state.station = "line-1";
    state.training = true;
    return state;
}

inline JudgingInfo ExampleJudging() {
    JudgingInfo judging;
    judging.configName = "panel-32x52.txt";
    judging.configText = ExampleConfigText();
    judging.ready = true;
    return judging;
}

// Node values of a whole 32 x 52 matrix, every node value.
inline NodeValues AllNodes(uint16_t value) {
    NodeValues nodes;
    nodes.xChannels = 32;
    nodes.yChannels = 52;
    nodes.values.assign(32 * 52, value);
    return nodes;
}
