/*
 * Parses the --sim- command-line options into SimOptions and builds the simulated backend from
 * them. ConsumeSimOptions walks the words and keeps every other word in order. It hands each
 * --sim- name and value to ApplyOption, which checks values and their ranges through ParseNumber,
 * Split, ParseNode and ParseSelfTest. MakeSimBackend then builds up the result in layers: the
 * panel from the seed with nodes and self test, the controller with its page offset, the board
 * with its faults, and finally the backend with its latency.
 */
#include "sim/SimOptions.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <type_traits>

const char* const kSimOptionsHelp =
    "  --sim-node X,Y=V               node (X 0..31, Y 0..51) reads V (0..65535)\n"
    "  --sim-selftest CODE[,KIND,X,Y] the pin self test answers CODE (0xFE normal,\n"
    "                                 0x11/0x12 fault of KIND at X, Y counted from 1)\n"
    "  --sim-push-selftest CODE,KIND,X,Y  the board pushes that result during the page reads\n"
    "  --sim-page-offset N            reference data starts N pages out of step\n"
    "  --sim-unplug-at-page P[,MS]    the board drops off when page P is read, back MS ms\n"
    "                                 later (200; -1: stays away)\n"
    "  --sim-silent-after N           the board answers N reports, then no more\n"
    "  --sim-latency-us U             each report takes U microseconds each way\n"
    "  --sim-seed S                   seed of the panel's small deviations\n";

namespace {

// The page during whose reads a pushed self-test message goes out; MakeSimBackend gives this page
// to every pushed self test.
constexpr int kPushAtPage = 13;

// Decimal, or hexadecimal with 0x/0X; an optional minus only when allowed. The whole text
// must be the number.
template <typename T>
bool ParseNumber(std::string_view text, T& value, T low, T high) {
    bool negative = false;
    // Only signed types strip a minus. For an unsigned T the '-' stays in the text, and from_chars
    // into uint64_t rejects it.
    if constexpr (std::is_signed_v<T>) {
        if (!text.empty() && text.front() == '-') {
            negative = true;
            text.remove_prefix(1);
        }
    }
    int base = 10;
    // The prefix is taken only when a digit follows, so "0x" alone stays decimal and fails at the
    // 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    // Parsing into uint64_t first means out-of-range values fail the comparisons below instead of
    // wrapping; "300" for a uint8_t fails against a high of 255.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // An empty text, such as "" or a lone "-", is rejected, as is any trailing character, such as
    // "12a".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    if (negative) {
        // A negative value is checked against the magnitude of low. With low -1, as for the replug
        // delay, "-1" passes and "-2" fails.
        if (magnitude > static_cast<uint64_t>(-static_cast<int64_t>(low))) {
            return false;
        }
        value = static_cast<T>(-static_cast<int64_t>(magnitude));
        return true;
    }
    if (magnitude > static_cast<uint64_t>(high)) {
        return false;
    }
    value = static_cast<T>(magnitude);
    return true;
}

// Split always yields at least one part. "" gives one empty part and "a,,b" gives three parts with
// an empty middle, so part counts also check the separators.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

bool ParseNode(std::string_view text, SimOptions::Node& node) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    // X and Y are zero-based and bounded by the panel grid. The value after '=' must fit 16 bits,
    // so "3,4=70000" fails.
    const auto channels = Split(text.substr(0, equals), ',');
    return channels.size() == 2 &&
           ParseNumber(channels[0], node.x, 0, PanelModel::kXChannels - 1) &&
           ParseNumber(channels[1], node.y, 0, PanelModel::kYChannels - 1) &&
           ParseNumber<uint16_t>(text.substr(equals + 1), node.value, 0, 0xFFFF);
}

// CODE alone, or CODE,KIND,X,Y when allowed; each a byte.
bool ParseSelfTest(std::string_view text, bool codeAlone, SelfTestResult& result) {
    const auto parts = Split(text, ',');
    // Split requires exactly four fields, or a lone code when codeAlone is set, so "0xFE,1" fails
    // for both options.
    if (parts.size() != 4 && !(codeAlone && parts.size() == 1)) {
        return false;
    }
    // Fields not given stay zero: "0xFE" gives code 0xFE with kind, x and y all 0.
    result = {0, 0, 0, 0};
    uint8_t* fields[] = {&result.code, &result.kind, &result.x, &result.y};
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!ParseNumber<uint8_t>(parts[i], *fields[i], 0, 0xFF)) {
            return false;
        }
    }
    return true;
}

// Applies one option's value; false when the value is malformed.
bool ApplyOption(std::string_view name, std::string_view value, SimOptions& options) {
    if (name == "--sim-node") {
        SimOptions::Node node;
        if (!ParseNode(value, node)) {
            return false;
        }
        // Nodes accumulate across repeated options, whereas self tests, offsets and the other
        // single values are overwritten by a later occurrence.
        options.nodes.push_back(node);
        return true;
    }
    if (name == "--sim-selftest" || name == "--sim-push-selftest") {
        const bool push = name == "--sim-push-selftest";
        SelfTestResult result;
        if (!ParseSelfTest(value, !push, result)) {
            return false;
        }
        (push ? options.pushSelfTest : options.selfTest) = result;
        return true;
    }
    if (name == "--sim-page-offset") {
        return ParseNumber(value, options.pageOffset, -1000, 1000);
    }
    if (name == "--sim-unplug-at-page") {
        const auto parts = Split(value, ',');
        int page = 0;
        int replugAfterMs = SimOptions::kReplugAfterMs;
        // Split always yields at least one part, so parts[0] exists. The page must lie in
        // 0..kPageCount-1, MS must lie in -1..60000, and leaving MS out keeps kReplugAfterMs.
        if (parts.size() > 2 || !ParseNumber(parts[0], page, 0, SimController::kPageCount - 1) ||
            (parts.size() == 2 && !ParseNumber(parts[1], replugAfterMs, -1, 60000))) {
            return false;
        }
        options.unplugAtPage = page;
        options.replugAfterMs = replugAfterMs;
        return true;
    }
    if (name == "--sim-silent-after") {
        uint32_t reports = 0;
        // Zero is allowed and means the board answers no report at all.
        if (!ParseNumber<uint32_t>(value, reports, 0, UINT32_MAX)) {
            return false;
        }
        options.silentAfter = reports;
        return true;
    }
    if (name == "--sim-latency-us") {
        return ParseNumber<int64_t>(value, options.latencyUs, 0, SimBackend::kMaxLatencyUs);
    }
    if (name == "--sim-seed") {
        return ParseNumber<uint64_t>(value, options.seed, 0, UINT64_MAX);
    }
    return false;
}

bool IsKnownOption(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "--sim-node",           "--sim-selftest",     "--sim-push-selftest", "--sim-page-offset",
        "--sim-unplug-at-page", "--sim-silent-after", "--sim-latency-us",    "--sim-seed",
    };
    for (std::string_view known : kNames) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ConsumeSimOptions(std::vector<std::string>& words, SimOptions& options, std::string& error) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // Only words starting with "--sim-" are options. A value taken in "--sim-x VALUE" form is
        // consumed whatever it starts with, so "--sim-seed --sim-node" fails on the seed.
        if (!word.starts_with("--sim-")) {
            kept.push_back(words[i]);
            continue;
        }
        const size_t equals = word.find('=');
        const std::string_view name = word.substr(0, equals);
        // The name is checked before any value is taken, so an unknown option never swallows the
        // next word.
        if (!IsKnownOption(name)) {
            error = "unknown option " + std::string(name);
            return false;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            error = std::string(name) + " needs a value";
            return false;
        }
        if (!ApplyOption(name, value, options)) {
            error = std::string(name) + ": malformed value \"" + std::string(value) + "\"";
            return false;
        }
    }
    // words is replaced only on success. Every error return leaves words untouched, while options
    // may already hold the values applied before the failure.
    words = std::move(kept);
    return true;
}

std::unique_ptr<SimBackend> MakeSimBackend(const SimOptions& options) {
    PanelModel panel(options.seed);
    for (const auto& node : options.nodes) {
        panel.SetNodeValue(node.x, node.y, node.value);
    }
    if (options.selfTest) {
        panel.SetSelfTest(*options.selfTest);
    }
    SimController controller(std::move(panel));
    // A zero offset skips the call, leaving the controller's pages in step.
    if (options.pageOffset != 0) {
        controller.SetPageOutOfStep(0, options.pageOffset);
    }
    SimBoard board(std::move(controller));
    SimFaults& faults = board.Faults();
    // This is assigned unconditionally, so without --sim-silent-after the board has no silence
    // limit.
    faults.silentAfterReports = options.silentAfter;
    if (options.unplugAtPage) {
        faults.unplugAtPage = SimFaults::UnplugAtPage{*options.unplugAtPage, options.replugAfterMs};
    }
    if (options.pushSelfTest) {
        faults.pushSelfTest = SimPushedSelfTest{*options.pushSelfTest, kPushAtPage};
    }
    // The board is moved into the backend, and the latency applies to the backend rather than to
    // the board.
    auto backend = std::make_unique<SimBackend>(std::move(board));
    backend->SetLatencyUs(options.latencyUs);
    return backend;
}
