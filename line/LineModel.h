#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "line/LineDatabase.h"
#include "line/LineSettings.h"
#include "line/LineVerification.h"

// A raised alarm.
struct LineAlarm {
    std::string kind;  // "ng-share", "repeat", "silent", "verification"
    std::string station;
    std::string text;  // for the page and the terminal, in the station's language
};

// The line's figures, kept from a load and then record by record as they reach the server,
// so nothing is counted twice over. Plain data: the caller serialises access.
class LineModel {
public:
    explicit LineModel(const LineSettings& settings) : settings_(settings) {}

    // Starts over from what the server counted.
    void Start(const LineLoad& load);
    // A record the model has not seen; false when it changed nothing shown (an audit record).
    bool Apply(const LineRecord& record);
    // The server's clock now: periods and minute counts older than the lookback are dropped.
    void SetNow(double now);

    // The stations with records not yet verified, each with the time to walk from; taken, so
    // each is handed out once until new records come.
    std::map<std::string, std::string> TakeUnverified();
    // A walk that could not read the records: station is handed out again.
    void VerifyAgain(const std::string& station, const std::string& since);
    void SetVerification(const std::string& station, const StationVerification& verification);
    const StationVerification* Verification(const std::string& station) const;

    std::vector<LineAlarm> Alarms() const;
    // Everything the page shows (with the alarms), at the clock of the last SetNow.
    nlohmann::json Snapshot() const;

    struct Count {
        int64_t pass = 0;
        int64_t ng = 0;
    };
    struct Station {
        std::string name;
        std::string periodStartUtc;
        Count period;
        std::map<std::string, int64_t> causes;
        std::map<std::pair<int, int>, int64_t> nodes;
        std::deque<LineRecord> newest;  // oldest first
        std::map<std::string, Count> minutes;
        double lastTestReceived = 0.0;
        StationVerification verification;
        std::string unverifiedSince;  // empty: nothing new to verify
    };
    const std::map<std::string, Station>& Stations() const { return stations_; }

private:
    Station& StationOf(const std::string& name);
    size_t NewestKept() const;

    LineSettings settings_;
    double now_ = 0.0;
    std::map<std::string, Station> stations_;
};
