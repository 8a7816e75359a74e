/*
 * Keeps the live picture of each test station: period counts and causes since its last shift,
 * per-minute counts over the lookback, a failing-node map, and the newest tests in time order.
 * Start rebuilds it from a database load, Apply folds in each polled record, and SetNow moves the
 * clock and ages out minute counts. Alarms and Snapshot read this state to produce alarm texts and
 * a JSON view of the line. Each station also carries verification results and an unverifiedSince
 * mark, the earliest record time still to be verified. TakeUnverified hands that mark out and
 * clears it; Apply, VerifyAgain and SetVerification only move it earlier.
 */
#include "line/LineModel.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "line/LineTime.h"
#include "records/RecordStore.h"

namespace {

using Node = std::pair<int, int>;

// The failing nodes and the pin fault of a test, as one set of keys: what "the same node or
// pin failing again" compares.
std::set<std::string> FailingParts(const LineRecord& record) {
    // Only NG tests have failing parts; the pin fault is keyed by its reason code, and each node
    // by its coordinates.
    std::set<std::string> parts;
    if (record.verdict != "NG") {
        return parts;
    }
    if (record.pinFaultX > 0 || record.pinFaultY > 0) {
        parts.insert(record.reasonCode);
    }
    for (const LineFailure& failure : record.failures) {
        parts.insert("节点 X" + std::to_string(failure.x) + " Y" + std::to_string(failure.y));
    }
    return parts;
}

// null when there were no tests, so an empty station shows no yield instead of a division;
// otherwise one decimal, for example 97.46 becomes 97.5.
nlohmann::json Percent(int64_t pass, int64_t ng) {
    if (pass + ng == 0) {
        return nullptr;
    }
    return std::round(YieldPercent(pass, ng) * 10.0) / 10.0;
}

// Each cell is [x, y, count], in the map's x-then-y order.
nlohmann::json MapJson(const std::map<Node, int64_t>& nodes) {
    nlohmann::json cells = nlohmann::json::array();
    for (const auto& [node, count] : nodes) {
        cells.push_back({node.first, node.second, count});
    }
    return cells;
}

}  // namespace

// Causes of one test: NOT_MEASURED gives only "not measured", and PASS or any other verdict gives
// none. An NG test gets its pin fault cause first, then each distinct area and side once in sorted
// order. For example, two key-low failures and one visible-area-high failure give "key low" and
// "visible area high". An NG test with neither gives "NG".
std::vector<std::string> LineCauses(const LineRecord& record) {
    std::vector<std::string> causes;
    if (record.verdict == "NOT_MEASURED") {
        return {"not measured"};
    }
    if (record.verdict != "NG") {
        return causes;
    }
    if (record.pinFaultX > 0 || record.pinFaultY > 0) {
        causes.push_back(PinFaultCause(record.reasonCode));
    }
    std::set<std::string> kinds;
    for (const LineFailure& failure : record.failures) {
        kinds.insert(std::string(failure.key ? "key" : "visible area") +
                     (failure.low ? " low" : " high"));
    }
    causes.insert(causes.end(), kinds.begin(), kinds.end());
    if (causes.empty()) {
        causes.push_back("NG");
    }
    return causes;
}

size_t LineModel::NewestKept() const {
    // Holds enough tests for both the NG window and the repeat run, and never fewer than the 20
    // that the snapshot strip shows.
    return static_cast<size_t>(std::max({settings_.ngWindow, settings_.repeatTests, 20}));
}

// A new station's period starts lookbackHours before now_, the same default that the database load
// uses, so now_ must already be set.
LineModel::Station& LineModel::StationOf(const std::string& name) {
    auto [found, added] = stations_.try_emplace(name);
    if (added) {
        found->second.name = name;
        found->second.periodStartUtc = IsoFromEpoch(now_ - settings_.lookbackHours * 3600.0);
    }
    return found->second;
}

void LineModel::Start(const LineLoad& load) {
    // A reload after a lost connection keeps what was verified and walks on from there.
    std::map<std::string, StationVerification> verified;
    // Only verification survives the clear below; a station missing from the new load loses it.
    for (const auto& [name, station] : stations_) {
        verified[name] = station.verification;
    }
    stations_.clear();
    now_ = load.now;
    for (const StationLoad& loaded : load.stations) {
        Station& station = StationOf(loaded.station);
        station.periodStartUtc = loaded.periodStartUtc;
        station.period = {loaded.pass, loaded.ng};
        station.causes = loaded.causes;
        station.nodes = loaded.nodes;
        station.newest.assign(loaded.newest.begin(), loaded.newest.end());
        station.lastTestReceived = loaded.lastTestReceived;
        // Everything since the period start is to be verified again unless an earlier check
        // reached further.
        station.unverifiedSince = loaded.periodStartUtc;
        if (const auto found = verified.find(loaded.station);
            found != verified.end() && found->second.checked) {
            station.verification = found->second;
            station.unverifiedSince = found->second.verifiedUntilUtc;
        }
    }
    for (const MinuteCount& minute : load.minutes) {
        // Accumulated rather than assigned, so a repeated station and minute pair adds up instead
        // of overwriting.
        Count& count = StationOf(minute.station).minutes[minute.minute];
        count.pass += minute.pass;
        count.ng += minute.ng;
    }
}

bool LineModel::Apply(const LineRecord& record) {
    Station& station = StationOf(record.station);
    // Walked from the newest record walked so far, so the new one's link to it is checked;
    // while a station's first walk runs, SetVerification moves this back to where it ended.
    if (station.unverifiedSince.empty() || record.timeUtc < station.unverifiedSince) {
        station.unverifiedSince =
            station.verification.checked
                ? std::min(record.timeUtc, station.verification.verifiedUntilUtc)
                : record.timeUtc;
    }
    if (record.kind == "shift") {
        // A shift only resets the period when it is not older than the current start; an older
        // shift changes nothing but is still reported as applied.
        if (record.timeUtc >= station.periodStartUtc) {
            station.periodStartUtc = record.timeUtc;
            station.period = {};
            station.causes.clear();
            station.nodes.clear();
        }
        return true;
    }
    if (record.kind != "test") {
        return false;
    }
    // max keeps a late-arriving older record from making the station look quieter than it is.
    station.lastTestReceived = std::max(station.lastTestReceived, record.receivedAt);
    const bool pass = record.verdict == "PASS";
    const bool ng = record.verdict == "NG";
    // A test from before the period start, for example one that arrives after a newer shift, is
    // left out of the period figures but still counted in its minute and kept among the newest.
    if (record.timeUtc >= station.periodStartUtc) {
        // NOT_MEASURED counts as neither pass nor NG here, although LineCauses still gives it a
        // cause.
        station.period.pass += pass ? 1 : 0;
        station.period.ng += ng ? 1 : 0;
        for (const std::string& cause : LineCauses(record)) {
            ++station.causes[cause];
        }
        if (ng) {
            for (const LineFailure& failure : record.failures) {
                ++station.nodes[{failure.x, failure.y}];
            }
        }
    }
    Count& minute = station.minutes[record.timeUtc.substr(0, 16)];
    minute.pass += pass ? 1 : 0;
    minute.ng += ng ? 1 : 0;
    // Inserted after any equal (timeUtc, recordId), keeping newest sorted oldest first; nothing
    // here removes duplicates, so the same record applied twice appears twice.
    const auto later = std::upper_bound(
        station.newest.begin(), station.newest.end(), record, [](const auto& a, const auto& b) {
            return std::tie(a.timeUtc, a.recordId) < std::tie(b.timeUtc, b.recordId);
        });
    station.newest.insert(later, record);
    // The oldest tests are dropped first.
    while (station.newest.size() > NewestKept()) {
        station.newest.pop_front();
    }
    return true;
}

void LineModel::SetNow(double now) {
    now_ = now;
    // Only the minute counts age out: a shift's counts stay until its next 统计清零, however
    // long it runs.
    const std::string oldest = IsoFromEpoch(now - settings_.lookbackHours * 3600.0);
    for (auto& [name, station] : stations_) {
        // lower_bound keeps the cutoff minute itself and erases only the minutes before it.
        station.minutes.erase(station.minutes.begin(),
                              station.minutes.lower_bound(oldest.substr(0, 16)));
    }
}

// Returns each station's mark and clears it, so the same span is handed out once unless Apply,
// VerifyAgain or SetVerification sets it again.
std::map<std::string, std::string> LineModel::TakeUnverified() {
    std::map<std::string, std::string> unverified;
    for (auto& [name, station] : stations_) {
        if (!station.unverifiedSince.empty()) {
            unverified[name] = station.unverifiedSince;
            station.unverifiedSince.clear();
        }
    }
    return unverified;
}

void LineModel::VerifyAgain(const std::string& station, const std::string& since) {
    Station& found = StationOf(station);
    // Like Apply, this only moves the mark earlier.
    if (found.unverifiedSince.empty() || since < found.unverifiedSince) {
        found.unverifiedSince = since;
    }
}

void LineModel::SetVerification(const std::string& station,
                                const StationVerification& verification) {
    Station& found = StationOf(station);
    found.verification = verification;
    // A result that stopped short of the mark moves the mark back to where verification ended, so
    // the gap is walked again.
    if (!found.unverifiedSince.empty() && verification.verifiedUntilUtc < found.unverifiedSince) {
        found.unverifiedSince = verification.verifiedUntilUtc;
    }
}

const StationVerification* LineModel::Verification(const std::string& station) const {
    const auto found = stations_.find(station);
    // The pointer lasts only while the station stays in stations_; Start clears the map and
    // rebuilds it.
    return found == stations_.end() ? nullptr : &found->second.verification;
}

std::vector<LineAlarm> LineModel::Alarms() const {
    std::vector<LineAlarm> alarms;
    // The NG share of each station's last ngWindow tests against the other stations' together.
    std::map<std::string, Count> windows;
    for (const auto& [name, station] : stations_) {
        Count& window = windows[name];
        // The window is the last ngWindow entries of newest, or all of them when there are fewer,
        // for example the last 50 of 60.
        const size_t skip = station.newest.size() > static_cast<size_t>(settings_.ngWindow)
                                ? station.newest.size() - static_cast<size_t>(settings_.ngWindow)
                                : 0;
        for (size_t i = skip; i < station.newest.size(); ++i) {
            window.pass += station.newest[i].verdict == "PASS" ? 1 : 0;
            window.ng += station.newest[i].verdict == "NG" ? 1 : 0;
        }
    }
    for (const auto& [name, window] : windows) {
        // Stations with too few PASS and NG tests in their window neither raise this alarm nor
        // count toward the other stations.
        if (window.pass + window.ng < settings_.ngMinimumTests) {
            continue;
        }
        Count others;
        for (const auto& [other, count] : windows) {
            if (other != name && count.pass + count.ng >= settings_.ngMinimumTests) {
                others.pass += count.pass;
                others.ng += count.ng;
            }
        }
        if (others.pass + others.ng == 0) {
            continue;
        }
        // For example, 6 NG of 20 is 30%; against others at 10 of 200, which is 5%, a 10-point
        // margin alarms because 30 >= 15.
        const double share = 100.0 * window.ng / (window.pass + window.ng);
        const double line = 100.0 * others.ng / (others.pass + others.ng);
        if (share >= line + settings_.ngMarginPercent) {
            alarms.push_back({"ng-share", name,
                              "最近 " + std::to_string(window.pass + window.ng) + " 片 NG " +
                                  std::to_string(std::lround(share)) + "%，其他工位 " +
                                  std::to_string(std::lround(line)) + "%"});
        }
    }
    for (const auto& [name, station] : stations_) {
        // The parts that failed on each of the newest tests in a row.
        std::set<std::string> common;
        int run = 0;
        // Walks back from the newest test while at least one part has failed on every test so far;
        // a PASS test has no parts and ends the run.
        for (auto it = station.newest.rbegin(); it != station.newest.rend(); ++it) {
            const std::set<std::string> parts = FailingParts(*it);
            std::set<std::string> still;
            if (run == 0) {
                still = parts;
            } else {
                std::set_intersection(common.begin(), common.end(), parts.begin(), parts.end(),
                                      std::inserter(still, still.begin()));
            }
            if (still.empty()) {
                break;
            }
            common = std::move(still);
            ++run;
        }
        if (run >= settings_.repeatTests) {
            std::string parts;
            for (const std::string& part : common) {
                // The text is cut once it passes 200 bytes, so a long run of shared parts keeps
                // the alarm short.
                if (parts.size() > 200) {
                    parts += " …";
                    break;
                }
                parts += (parts.empty() ? "" : "、") + part;
            }
            alarms.push_back({"repeat", name, parts + " 连续 " + std::to_string(run) + " 片失败"});
        }
    }
    bool anyTesting = false;
    for (const auto& [name, station] : stations_) {
        // Stations that have never received a test are left out, both as evidence of testing and
        // as candidates for the silent alarm.
        anyTesting = anyTesting || (station.lastTestReceived > 0 &&
                                    now_ - station.lastTestReceived <= settings_.testingSeconds);
    }
    for (const auto& [name, station] : stations_) {
        const double silent = now_ - station.lastTestReceived;
        if (anyTesting && station.lastTestReceived > 0 &&
            silent >= settings_.silentMinutes * 60.0) {
            alarms.push_back({"silent", name,
                              std::to_string(static_cast<int64_t>(silent / 60)) +
                                  " 分钟无测试，其他工位在测试"});
        }
    }
    for (const auto& [name, station] : stations_) {
        if (!station.verification.findings.empty()) {
            // Shows the first finding and, when there are more, how many there are in all.
            alarms.push_back(
                {"verification", name,
                 "记录链校验未通过：" + station.verification.findings.front() +
                     (station.verification.findings.size() > 1
                          ? " 等 " + std::to_string(station.verification.findings.size()) + " 处"
                          : "")});
        }
    }
    return alarms;
}

nlohmann::json LineModel::Snapshot() const {
    // The cutoff is a minute key, so it compares directly with the keys of minutes.
    const std::string hourAgo = IsoFromEpoch(now_ - 3600.0).substr(0, 16);
    Count line;
    Count lineHour;
    std::map<std::string, Count> hours;
    std::map<Node, int64_t> lineNodes;
    std::map<std::string, int64_t> lineCauses;
    nlohmann::json stations = nlohmann::json::array();
    for (const auto& [name, station] : stations_) {
        Count hour;
        for (auto it = station.minutes.lower_bound(hourAgo); it != station.minutes.end(); ++it) {
            hour.pass += it->second.pass;
            hour.ng += it->second.ng;
        }
        for (const auto& [minute, count] : station.minutes) {
            // The first 13 characters are the hour prefix, so the hourly rows sum all stations
            // over the whole remaining lookback.
            Count& h = hours[minute.substr(0, 13)];
            h.pass += count.pass;
            h.ng += count.ng;
        }
        line.pass += station.period.pass;
        line.ng += station.period.ng;
        lineHour.pass += hour.pass;
        lineHour.ng += hour.ng;
        for (const auto& [node, count] : station.nodes) {
            lineNodes[node] += count;
        }
        std::vector<std::pair<std::string, int64_t>> causes(station.causes.begin(),
                                                            station.causes.end());
        for (const auto& [cause, count] : causes) {
            lineCauses[cause] += count;
        }
        // A stable sort keeps ties in name order; causes with a zero count are skipped, and at
        // most three are shown.
        std::stable_sort(causes.begin(), causes.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        nlohmann::json top = nlohmann::json::array();
        for (size_t i = 0; i < causes.size() && top.size() < 3; ++i) {
            if (causes[i].second > 0) {
                top.push_back({CauseText(causes[i].first), causes[i].second});
            }
        }
        nlohmann::json strip = nlohmann::json::array();
        // The strip is the last 20 tests, oldest first.
        const size_t from = station.newest.size() > 20 ? station.newest.size() - 20 : 0;
        for (size_t i = from; i < station.newest.size(); ++i) {
            strip.push_back({{"verdict", station.newest[i].verdict},
                             {"time", station.newest[i].timeUtc},
                             {"reason", station.newest[i].reasonCode}});
        }
        std::string state = "idle";
        const double quiet = now_ - station.lastTestReceived;
        // Testing within testingSeconds of the last arrival, silent from silentMinutes on or when
        // the station has never tested, and idle in between.
        if (station.lastTestReceived > 0 && quiet <= settings_.testingSeconds) {
            state = "testing";
        } else if (station.lastTestReceived <= 0 || quiet >= settings_.silentMinutes * 60.0) {
            state = "silent";
        }
        const StationVerification& verification = station.verification;
        // pending until a check has run, then verified only when it left no findings.
        nlohmann::json checked = {{"state", !verification.checked           ? "pending"
                                            : verification.findings.empty() ? "verified"
                                                                            : "failed"},
                                  {"chained", verification.chained},
                                  {"unchained", verification.unchained},
                                  {"keys", verification.keysChecked},
                                  {"signed", verification.signedRecords},
                                  {"findings", verification.findings},
                                  {"until", verification.verifiedUntilUtc}};
        stations.push_back({{"name", name},
                            {"state", state},
                            {"quietMinutes", station.lastTestReceived > 0
                                                 ? nlohmann::json(static_cast<int64_t>(quiet / 60))
                                                 : nlohmann::json(nullptr)},
                            {"periodStart", station.periodStartUtc},
                            {"pass", station.period.pass},
                            {"ng", station.period.ng},
                            {"yield", Percent(station.period.pass, station.period.ng)},
                            {"hourPass", hour.pass},
                            {"hourNg", hour.ng},
                            {"hourYield", Percent(hour.pass, hour.ng)},
                            {"strip", strip},
                            {"causes", top},
                            {"map", MapJson(station.nodes)},
                            {"verification", checked}});
    }
    nlohmann::json hourly = nlohmann::json::array();
    for (const auto& [hour, count] : hours) {
        hourly.push_back({{"hour", hour},
                          {"pass", count.pass},
                          {"ng", count.ng},
                          {"yield", Percent(count.pass, count.ng)}});
    }
    nlohmann::json causes = nlohmann::json::array();
    // The line-wide causes are listed in name order and are not ranked or cut.
    for (const auto& [cause, count] : lineCauses) {
        causes.push_back({CauseText(cause), count});
    }
    nlohmann::json alarms = nlohmann::json::array();
    for (const LineAlarm& alarm : Alarms()) {
        alarms.push_back({{"kind", alarm.kind}, {"station", alarm.station}, {"text", alarm.text}});
    }
    return {{"now", IsoFromEpoch(now_)},
            {"line",
             {{"pass", line.pass},
              {"ng", line.ng},
              {"yield", Percent(line.pass, line.ng)},
              {"hourPass", lineHour.pass},
              {"hourNg", lineHour.ng},
              {"hourYield", Percent(lineHour.pass, lineHour.ng)},
              {"hourly", hourly},
              {"causes", causes},
              {"map", MapJson(lineNodes)}}},
            {"stations", stations},
            {"alarms", alarms}};
}
