/*
 * Converts each Message alternative to JSON and back. ToJson writes one kind's fields, and
 * MessageJson adds its "type" from kTypes. ParseMessage parses with a callback that limits nesting
 * and refuses repeated names. It then picks the matching Read through ReadKind by "type". Each
 * Read pulls fields through a FieldReader that keeps the first fault and, in Finish, refuses any
 * field nobody read. File contents travel as padded base64, and each ToJson must write exactly the
 * fields its Read asks for.
 */
#include "service/protocol/Messages.h"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

namespace {

using Json = nlohmann::json;

// Deeper than any message of this version; refused before a hostile nesting costs anything.
constexpr int kMaxDepth = 8;

// Pairs each enum value with its name on the wire. Lookups in both directions are linear scans of
// these few entries.
template <typename Enum, std::size_t N>
using NameTable = std::array<std::pair<Enum, std::string_view>, N>;

constexpr NameTable<ClientRole, 2> kRoles{
    {{ClientRole::Watch, "watch"}, {ClientRole::Drive, "drive"}}};
// NameOf gives "?" for a code missing from this table. Named would then refuse "?" on the
// receiving side, so every ErrorCode sent needs an entry here.
constexpr NameTable<ErrorCode, 8> kErrorCodes{{{ErrorCode::Malformed, "malformed"},
                                               {ErrorCode::TooLarge, "too-large"},
                                               {ErrorCode::Version, "version"},
                                               {ErrorCode::OutOfOrder, "out-of-order"},
                                               {ErrorCode::DriveTaken, "drive-taken"},
                                               {ErrorCode::NotDriver, "not-driver"},
                                               {ErrorCode::Refused, "refused"},
                                               {ErrorCode::OtherVersion, "other-version"}}};
constexpr NameTable<TestVerdict, 4> kVerdicts{{{TestVerdict::Pass, "PASS"},
                                               {TestVerdict::Ng, "NG"},
                                               {TestVerdict::NotMeasured, "NOT_MEASURED"},
                                               {TestVerdict::Sample, "SAMPLE"}}};

// Linear lookup of value's name. "?" when the table lacks it.
template <typename Enum, std::size_t N>
std::string_view NameOf(const NameTable<Enum, N>& table, Enum value) {
    for (const auto& [each, name] : table) {
        if (each == value) {
            return name;
        }
    }
    return "?";
}

// Every kind's name, in the order of Message's alternatives.
using KindNames = std::array<std::string_view, std::variant_size_v<Message>>;
constexpr KindNames kTypes{
    // The station, its tests and refusals.
    "hello", "welcome", "state", "start-test", "progress", "nodes", "log", "counters", "verdict",
    "error",
    // Engineers' sign-in and what judges.
    "sign-in", "sign-in-result", "accept-judging", "reset-counters", "action-done", "judging",
    // The records' summary.
    "query-summary", "summary",
    // Samples, the controller's programming and the records' report.
    "acquire-sample", "query-samples", "samples", "average-samples", "use-sample",
    "program-controller", "query-report", "report",
    // The controller's information.
    "query-ic-info", "ic-info",
    // An engineer's sign-in that the station ended.
    "signed-out"};

// True when no byte is below 0x20 (tab and line breaks included) or equal to 0x7f. Bytes of 0x80
// and above pass, so UTF-8 text is single-line.
bool IsSingleLine(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A file's bytes as JSON carries them whatever their encoding (a configuration in GBK): base64
// with padding.
std::string Base64(std::string_view bytes) {
    // Each started group of three bytes becomes four characters. For example, 2 bytes reserve
    // (2+2)/3*4 = 4.
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // count bytes need count+1 digits, and the rest of the four are '='. For example, "ab"
            // packs into group 0x616200, giving digits 24, 22, 8 ("YWI") and one '=', so "YWI=".
            text += k <= count ? kBase64Digits[group >> (18 - 6 * k) & 63] : '=';
        }
    }
    return text;
}

// The bytes of base64 text, which must be whole groups of four with padding only at its end
// and zero bits after the last byte; nothing for anything else.
std::optional<std::string> FromBase64(std::string_view text) {
    // Only whole groups of four are accepted, so "YWI" with its padding missing is refused.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // '=' counts only in the last group's final two places. "YQ==" has padding 2, while "A=BC"
        // has padding 0, and its '=' is then not a digit, so it is refused.
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t digit = k < 4 - padding ? kBase64Digits.find(text[i + k]) : 0;
            // Each padding place must hold '=', and every other place must hold one of the 64
            // digits.
            if (digit == std::string_view::npos || (k >= 4 - padding && text[i + k] != '=')) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<uint32_t>(digit);
        }
        // The bits under the padding must be zero, so each byte string has only one accepted text.
        // For example, "YQ==" decodes to the byte 0x61, while "YR==" is refused because R leaves
        // bit 0x1000 set.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) {
            return std::nullopt;
        }
        // A group yields 3 bytes, less one for each '='.
        for (std::size_t k = 0; k < 3 - padding; ++k) {
            bytes += static_cast<char>(group >> (16 - 8 * k) & 0xff);
        }
    }
    return bytes;
}

// Reads the fields of one JSON object, keeping the first fault; every field it was asked
// for is remembered, so Finish can refuse the ones nobody asked for.
class FieldReader {
public:
    // error is shared by reference. A nested reader built with the parent's error() writes its
    // fault into the same string, so the first fault anywhere wins and the parent's Ok() sees it.
    FieldReader(const Json& object, std::string path, std::string& error)
        : object_(object), path_(std::move(path)), error_(error) {}

    bool Ok() const { return error_.empty(); }
    std::string& error() { return error_; }

    // The name is recorded as taken even when missing. A missing field thus gives only "is
    // missing" and never also "is not a field of this message".
    const Json* Field(std::string_view name) {
        taken_.emplace(name);
        const auto found = object_.find(name);
        if (found == object_.end()) {
            Fail(name, "is missing");
            return nullptr;
        }
        return &*found;
    }

    std::string String(std::string_view name, std::size_t maxBytes, bool singleLine) {
        const Json* field = Field(name);
        if (!field) {
            return {};
        }
        return StringOf(*field, name, maxBytes, singleLine);
    }

    // A string that is an element of the field name's array, or the field itself.
    std::string StringOf(const Json& value, std::string_view name, std::size_t maxBytes,
                         bool singleLine) {
        if (!value.is_string()) {
            Fail(name, "is not a string");
            return {};
        }
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() > maxBytes) {
            Fail(name, "is longer than " + std::to_string(maxBytes) + " bytes");
        } else if (singleLine && !IsSingleLine(text)) {
            Fail(name, "holds a control character");
        }
        return text;
    }

    // A file's bytes, in base64 (Base64).
    std::string Bytes(std::string_view name, std::size_t maxBytes) {
        // The text bound allows ceil(maxBytes/3)*4 characters, which can decode to up to two bytes
        // more than maxBytes. For example, maxBytes 4 allows 8 characters, which is up to 6 bytes,
        // so the decoded size is checked again below.
        const std::string text = String(name, (maxBytes + 2) / 3 * 4, false);
        if (!Ok()) {
            return {};
        }
        std::optional<std::string> bytes = FromBase64(text);
        if (!bytes) {
            Fail(name, "is not base64");
            return {};
        }
        if (bytes->size() > maxBytes) {
            Fail(name, "holds more than " + std::to_string(maxBytes) + " bytes");
        }
        return std::move(*bytes);
    }

    std::string NonEmptyString(std::string_view name, std::size_t maxBytes, bool singleLine) {
        std::string text = String(name, maxBytes, singleLine);
        if (Ok() && text.empty()) {
            Fail(name, "is empty");
        }
        return text;
    }

    // Gives 0 for a missing field, leaving the fault in error.
    int64_t Integer(std::string_view name, int64_t min, int64_t max) {
        const Json* field = Field(name);
        return field ? IntegerOf(*field, name, min, max) : 0;
    }

    // false both when the field is missing and when it is not a JSON boolean.
    bool Bool(std::string_view name) {
        const Json* field = Field(name);
        if (field && !field->is_boolean()) {
            Fail(name, "is not true or false");
            return false;
        }
        return field && field->get<bool>();
    }

    template <typename Enum, std::size_t N>
    Enum Named(std::string_view name, const NameTable<Enum, N>& table) {
        const std::string text = String(name, kMaxNameBytes, true);
        if (!Ok()) {
            return table[0].first;
        }
        for (const auto& [each, eachName] : table) {
            if (eachName == text) {
                return each;
            }
        }
        std::string allowed;
        for (const auto& [each, eachName] : table) {
            allowed += (allowed.empty() ? "\"" : ", \"") + std::string(eachName) + "\"";
        }
        Fail(name, "is \"" + text + "\", not one of " + allowed);
        return table[0].first;
    }

    // A field that holds an object of its own, read by a reader whose path names it.
    const Json* Object(std::string_view name) {
        const Json* field = Field(name);
        if (field && !field->is_object()) {
            Fail(name, "is not an object");
            return nullptr;
        }
        return field;
    }

    // Dots the reader's path before the name. For example, a reader for "account" reports
    // "account.uid".
    std::string PathOf(std::string_view name) const {
        return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
    }

    // A number written with a fraction or exponent, such as 1.0, is not an integer and is refused.
    int64_t IntegerOf(const Json& value, std::string_view name, int64_t min, int64_t max) {
        if (!value.is_number_integer()) {
            Fail(name, "is not a whole number");
            return 0;
        }
        // The parser keeps every number that is not negative as unsigned.
        const bool inRange = value.is_number_unsigned()
                                 ? value.get<uint64_t>() <= static_cast<uint64_t>(max) &&
                                       static_cast<int64_t>(value.get<uint64_t>()) >= min
                                 : value.get<int64_t>() >= min && value.get<int64_t>() <= max;
        if (!inRange) {
            Fail(name, "is not from " + std::to_string(min) + " to " + std::to_string(max));
            return 0;
        }
        return value.is_number_unsigned() ? static_cast<int64_t>(value.get<uint64_t>())
                                          : value.get<int64_t>();
    }

    // Later faults are dropped, so the reason names the first field that went wrong.
    void Fail(std::string_view name, const std::string& what) {
        if (error_.empty()) {
            error_ = "\"" + PathOf(name) + "\" " + what;
        }
    }

    // Refuses a field that no read asked for.
    void Finish() {
        if (!Ok()) {
            return;
        }
        for (const auto& [name, value] : object_.items()) {
            if (!taken_.contains(name)) {
                error_ = "\"" + PathOf(name) + "\" is not a field of this message";
                return;
            }
        }
    }

private:
    const Json& object_;
    std::string path_;
    std::string& error_;
    // The transparent less<> lets a string_view name be looked up without building a string.
    std::set<std::string, std::less<>> taken_;
};

// JSON's safe whole numbers (a double holds them exactly), so a counter reads the same in any
// client.
constexpr int64_t kMaxCount = (int64_t{1} << 53) - 1;

Json CountersJson(const Counters& counters) {
    return {{"total", counters.total}, {"ok", counters.ok}, {"ng", counters.ng}};
}

// Also requires ok + ng to be at most total. For example, total 5 with ok 3 and ng 3 is refused.
// It finishes its own reader because it serves both a "counters" message and the nested counters
// of State.
Counters ReadCounters(FieldReader& fields) {
    Counters counters;
    counters.total = fields.Integer("total", 0, kMaxCount);
    counters.ok = fields.Integer("ok", 0, kMaxCount);
    counters.ng = fields.Integer("ng", 0, kMaxCount);
    if (fields.Ok() && counters.ok + counters.ng > counters.total) {
        fields.Fail("total", "is less than ok and ng together");
    }
    fields.Finish();
    return counters;
}

// Every ToJson writes exactly the fields its Read takes. A field added to one side alone is
// refused by the other end, as missing or as not a field of the message.
Json ToJson(const Hello& m) {
    return {{"v", m.version}, {"client", m.client}, {"wants", NameOf(kRoles, m.wants)}};
}
Json ToJson(const Welcome& m) {
    return {{"v", m.version},
            {"service", m.service},
            {"account",
             {{"uid", m.account.uid},
              {"gid", m.account.gid},
              {"pid", m.account.pid},
              {"name", m.account.name}}},
            {"role", NameOf(kRoles, m.role)}};
}
// Shared by the verdict message and State's lastTest, so both carry the same four fields.
Json VerdictJson(const VerdictEvent& m) {
    return {{"serial", m.serial},
            {"verdict", NameOf(kVerdicts, m.verdict)},
            {"reason", m.reason},
            {"stored", m.stored}};
}

void ReadVerdict(FieldReader& f, VerdictEvent& m) {
    m.serial = f.String("serial", kMaxNameBytes, true);
    m.verdict = f.Named("verdict", kVerdicts);
    m.reason = f.String("reason", kMaxTextBytes, false);
    m.stored = f.Bool("stored");
}

// test and lastTest are null when absent, which Read(State) turns back into empty optionals.
Json ToJson(const State& m) {
    return {{"board", {{"source", m.board.source}, {"connected", m.board.connected}}},
            {"startBlocked", m.startBlocked},
            {"counters", CountersJson(m.counters)},
            {"test", m.testSerial ? Json{{"serial", *m.testSerial}} : Json()},
            {"station", m.station},
            {"training", m.training},
            {"stationKey", m.stationKey},
            {"lastTest", m.lastTest ? VerdictJson(*m.lastTest) : Json()}};
}
Json ToJson(const StartTest& m) {
    return {{"serial", m.serial}};
}
Json ToJson(const Progress& m) {
    return {{"page", m.page}, {"pages", m.pages}};
}
Json ToJson(const NodeValues& m) {
    return {{"x", m.xChannels}, {"y", m.yChannels}, {"values", m.values}, {"marks", m.marks}};
}
Json ToJson(const LogLine& m) {
    return {{"text", m.text}, {"progress", m.progress}};
}
Json ToJson(const Counters& m) {
    return CountersJson(m);
}
Json ToJson(const VerdictEvent& m) {
    return VerdictJson(m);
}
Json ToJson(const Error& m) {
    return {{"code", NameOf(kErrorCodes, m.code)}, {"text", m.text}};
}
Json ToJson(const SignIn& m) {
    return {{"name", m.name}, {"password", m.password}};
}
Json ToJson(const SignInResult& m) {
    return {{"accepted", m.accepted},
            {"name", m.name},
            {"text", m.text},
            {"waitSeconds", m.waitSeconds}};
}

// File contents go as base64, whatever their encoding. An empty sample gives "" for both
// sampleName and sampleBase64, which the reader takes as no sample.
Json ToJson(const AcceptJudging& m) {
    return {{"configName", m.configName},
            {"configBase64", Base64(m.configText)},
            {"sampleName", m.sampleName},
            {"sampleBase64", Base64(m.sampleText)},
            {"method", m.method},
            {"minus", m.minus},
            {"plus", m.plus}};
}
Json ToJson(const ResetCounters&) {
    return Json::object();
}
Json ToJson(const ActionDone& m) {
    return {{"action", m.action}, {"text", m.text}};
}
Json ToJson(const JudgingInfo& m) {
    return {{"configName", m.configName}, {"configBase64", Base64(m.configText)},
            {"criterion", m.criterion},   {"sampleName", m.sampleName},
            {"engineer", m.engineer},     {"ready", m.ready}};
}

void Read(FieldReader& f, Hello& m) {
    // The version must be at least 1, and the int's maximum keeps the cast from losing bits.
    m.version = static_cast<int>(f.Integer("v", 1, std::numeric_limits<int>::max()));
    m.client = f.String("client", kMaxNameBytes, true);
    m.wants = f.Named("wants", kRoles);
}
void Read(FieldReader& f, Welcome& m) {
    m.version = static_cast<int>(f.Integer("v", 1, std::numeric_limits<int>::max()));
    m.service = f.String("service", kMaxNameBytes, true);
    // The nested reader shares f's error. Its Finish refuses unknown fields inside "account" under
    // the path "account.…".
    if (const Json* account = f.Object("account")) {
        FieldReader a(*account, f.PathOf("account"), f.error());
        m.account.uid = static_cast<uint32_t>(a.Integer("uid", 0, UINT32_MAX));
        m.account.gid = static_cast<uint32_t>(a.Integer("gid", 0, UINT32_MAX));
        m.account.pid = static_cast<int32_t>(a.Integer("pid", 0, INT32_MAX));
        m.account.name = a.String("name", kMaxNameBytes, true);
        a.Finish();
    }
    m.role = f.Named("role", kRoles);
}
void Read(FieldReader& f, State& m) {
    if (const Json* board = f.Object("board")) {
        FieldReader b(*board, f.PathOf("board"), f.error());
        m.board.source = b.String("source", kMaxNameBytes, true);
        m.board.connected = b.Bool("connected");
        b.Finish();
    }
    m.startBlocked = f.String("startBlocked", kMaxTextBytes, false);
    if (const Json* counters = f.Object("counters")) {
        FieldReader c(*counters, f.PathOf("counters"), f.error());
        m.counters = ReadCounters(c);
    }
    // null clears testSerial, and an object reads its serial. A missing field has already failed
    // in Field.
    const Json* test = f.Field("test");
    if (test && test->is_null()) {
        m.testSerial.reset();
    } else if (test && !test->is_object()) {
        f.Fail("test", "is neither null nor an object");
    } else if (test) {
        FieldReader t(*test, f.PathOf("test"), f.error());
        m.testSerial = t.String("serial", kMaxNameBytes, true);
        t.Finish();
    }
    m.station = f.String("station", kMaxNameBytes, true);
    m.training = f.Bool("training");
    m.stationKey = f.String("stationKey", kMaxNameBytes, true);
    const Json* last = f.Field("lastTest");
    if (last && last->is_null()) {
        m.lastTest.reset();
    } else if (last && !last->is_object()) {
        f.Fail("lastTest", "is neither null nor an object");
    } else if (last) {
        FieldReader l(*last, f.PathOf("lastTest"), f.error());
        ReadVerdict(l, m.lastTest.emplace());
        l.Finish();
    }
}
void Read(FieldReader& f, StartTest& m) {
    m.serial = f.String("serial", kMaxNameBytes, true);
}
void Read(FieldReader& f, Progress& m) {
    // pages is read before page so the comparison sees both. Both range from 1 to 1000, and page
    // may equal pages but not pass it.
    m.pages = static_cast<int>(f.Integer("pages", 1, 1000));
    m.page = static_cast<int>(f.Integer("page", 1, 1000));
    if (f.Ok() && m.page > m.pages) {
        f.Fail("page", "is past \"pages\"");
    }
}
void Read(FieldReader& f, NodeValues& m) {
    // The values must be exactly x*y whole numbers from 0 to 65535. For example, 32 x 52 needs
    // 1664 of them.
    m.xChannels = static_cast<int>(f.Integer("x", 1, kMaxChannels));
    m.yChannels = static_cast<int>(f.Integer("y", 1, kMaxChannels));
    const Json* values = f.Field("values");
    if (!f.Ok()) {
        return;
    }
    // The product is computed in size_t, so x*y cannot overflow an int even at kMaxChannels
    // squared.
    const auto nodes = static_cast<std::size_t>(m.xChannels) * m.yChannels;
    if (!values->is_array() || values->size() != nodes) {
        f.Fail("values", "is not an array of x times y (" + std::to_string(nodes) + ") values");
        return;
    }
    m.values.clear();
    m.values.reserve(nodes);
    for (const Json& value : *values) {
        m.values.push_back(static_cast<uint16_t>(f.IntegerOf(value, "values", 0, UINT16_MAX)));
        if (!f.Ok()) {
            return;
        }
    }
    const Json* marks = f.Field("marks");
    if (!f.Ok()) {
        return;
    }
    // The marks may be empty, meaning none, or else exactly one per node. Each is bounded by
    // kNodeOutOfLimits OR'd with kNodeOnFaultyPin.
    if (!marks->is_array() || (!marks->empty() && marks->size() != nodes)) {
        f.Fail("marks",
               "is neither empty nor an array of x times y (" + std::to_string(nodes) + ") marks");
        return;
    }
    m.marks.clear();
    for (const Json& mark : *marks) {
        m.marks.push_back(static_cast<uint8_t>(
            f.IntegerOf(mark, "marks", 0, kNodeOutOfLimits | kNodeOnFaultyPin)));
        if (!f.Ok()) {
            return;
        }
    }
}
void Read(FieldReader& f, LogLine& m) {
    m.text = f.String("text", kMaxTextBytes, false);
    m.progress = f.Bool("progress");
}
void Read(FieldReader& f, Counters& m) {
    m = ReadCounters(f);
}
void Read(FieldReader& f, VerdictEvent& m) {
    ReadVerdict(f, m);
}
void Read(FieldReader& f, Error& m) {
    m.code = f.Named("code", kErrorCodes);
    m.text = f.String("text", kMaxTextBytes, false);
}
// The name must be a non-empty single line. The password may hold any bytes up to its bound, but
// not be empty.
void Read(FieldReader& f, SignIn& m) {
    m.name = f.NonEmptyString("name", kMaxNameBytes, true);
    m.password = f.NonEmptyString("password", kMaxPasswordBytes, false);
}
void Read(FieldReader& f, SignInResult& m) {
    m.accepted = f.Bool("accepted");
    m.name = f.String("name", kMaxNameBytes, true);
    m.text = f.String("text", kMaxTextBytes, false);
    m.waitSeconds = static_cast<int>(f.Integer("waitSeconds", 0, 24 * 3600));
}

// A file's name as the service keeps it in its own folder: one plain name, no folder.
void CheckFileName(FieldReader& f, std::string_view field, const std::string& name) {
    if (f.Ok() && (name == "." || name == ".." || name.find('/') != std::string::npos ||
                   name.find('\\') != std::string::npos)) {
        f.Fail(field, "is not a plain file name");
    }
}
// How far a node may lie from its sample's value: "abs", minus 0..20000 below and plus
// 0..4294967295 above it, or "pct", both 0..100 percent. Read as they come; CheckStandard
// then holds them to the method, which may be empty where no sample is given.
void ReadStandard(FieldReader& f, std::string& method, int64_t& minus, int64_t& plus) {
    method = f.String("method", kMaxNameBytes, true);
    minus = f.Integer("minus", 0, 20000);
    plus = f.Integer("plus", 0, UINT32_MAX);
}
// Names the first offending field, minus before plus. For example, pct with minus 50 and plus 120
// fails on "plus".
void CheckStandard(FieldReader& f, const std::string& method, int64_t minus, int64_t plus) {
    if (method != "abs" && method != "pct") {
        f.Fail("method", "is not \"abs\" or \"pct\"");
    } else if (method == "pct" && (minus > 100 || plus > 100)) {
        f.Fail(minus > 100 ? "minus" : "plus", "is over 100 percent");
    }
}
void Read(FieldReader& f, AcceptJudging& m) {
    m.configName = f.NonEmptyString("configName", kMaxNameBytes, true);
    CheckFileName(f, "configName", m.configName);
    m.configText = f.Bytes("configBase64", kMaxConfigBytes);
    if (f.Ok() && m.configText.empty()) {
        f.Fail("configBase64", "is empty");
    }
    m.sampleName = f.String("sampleName", kMaxNameBytes, true);
    CheckFileName(f, "sampleName", m.sampleName);
    m.sampleText = f.Bytes("sampleBase64", kMaxSampleBytes);
    ReadStandard(f, m.method, m.minus, m.plus);
    if (!f.Ok()) {
        return;
    }
    const bool withSample = !m.sampleName.empty();
    // sampleName and its bytes must come together. Name "a.csv" with no bytes gives "is empty",
    // and bytes without a name give "given without". Without a sample the method must be empty,
    // and minus and plus are then held only to their wide ranges.
    if (withSample == m.sampleText.empty()) {
        f.Fail("sampleBase64", withSample ? "is empty" : "is given without \"sampleName\"");
    } else if (!withSample && !m.method.empty()) {
        f.Fail("method", "is given without a sample");
    } else if (withSample) {
        CheckStandard(f, m.method, m.minus, m.plus);
    }
}
void Read(FieldReader&, ResetCounters&) {}
void Read(FieldReader& f, ActionDone& m) {
    m.action = f.NonEmptyString("action", kMaxNameBytes, true);
    m.text = f.String("text", kMaxTextBytes, false);
}

Json ToJson(const QuerySummary& m) {
    return {{"since", m.since}};
}
Json ToJson(const SummaryText& m) {
    return {{"text", m.text}};
}
void Read(FieldReader& f, QuerySummary& m) {
    m.since = f.String("since", kMaxNameBytes, true);
}
void Read(FieldReader& f, SummaryText& m) {
    m.text = f.String("text", kMaxTextBytes, false);
}

Json ToJson(const AcquireSample&) {
    return Json::object();
}
Json ToJson(const QuerySamples&) {
    return Json::object();
}
Json ToJson(const SampleList& m) {
    Json samples = Json::array();
    for (const SampleEntry& entry : m.samples) {
        samples.push_back({{"name", entry.name}, {"bytes", entry.bytes}, {"time", entry.timeUtc}});
    }
    return {{"samples", std::move(samples)}, {"total", m.total}};
}
Json ToJson(const AverageSamples& m) {
    return {{"names", m.names}};
}
Json ToJson(const UseSample& m) {
    return {{"name", m.name}, {"method", m.method}, {"minus", m.minus}, {"plus", m.plus}};
}
Json ToJson(const ProgramController& m) {
    return {{"fileName", m.fileName},
            {"fileBase64", Base64(m.fileText)},
            {"acceptVersion", m.acceptVersion}};
}
Json ToJson(const QueryReport& m) {
    return {{"since", m.since}};
}
Json ToJson(const ReportText& m) {
    return {{"text", m.text}, {"part", m.part}, {"parts", m.parts}};
}

void Read(FieldReader&, AcquireSample&) {}
void Read(FieldReader&, QuerySamples&) {}
void Read(FieldReader& f, SampleList& m) {
    const Json* samples = f.Field("samples");
    // total is read before the list is checked, so a listing longer than total is refused.
    m.total = f.Integer("total", 0, kMaxCount);
    if (!f.Ok()) {
        return;
    }
    if (!samples->is_array() || samples->size() > kMaxListedSamples) {
        f.Fail("samples",
               "is not an array of at most " + std::to_string(kMaxListedSamples) + " samples");
        return;
    }
    if (static_cast<int64_t>(samples->size()) > m.total) {
        f.Fail("total", "is less than the samples listed");
        return;
    }
    m.samples.clear();
    for (const Json& sample : *samples) {
        if (!sample.is_object()) {
            f.Fail("samples", "holds something that is not an object");
            return;
        }
        // Each entry gets a reader that shares f's error. Its faults read as "samples.name" and so
        // on, without the entry's index.
        FieldReader e(sample, f.PathOf("samples"), f.error());
        SampleEntry& entry = m.samples.emplace_back();
        entry.name = e.NonEmptyString("name", kMaxNameBytes, true);
        CheckFileName(e, "name", entry.name);
        entry.bytes = e.Integer("bytes", 0, kMaxCount);
        entry.timeUtc = e.String("time", kMaxNameBytes, true);
        e.Finish();
        if (!f.Ok()) {
            return;
        }
    }
}
void Read(FieldReader& f, AverageSamples& m) {
    const Json* names = f.Field("names");
    if (!f.Ok()) {
        return;
    }
    // The names must number kMinAveragedSamples to kMaxAveragedSamples. Each must be non-empty,
    // plain and distinct, and the linear duplicate search stays short because of that bound.
    if (!names->is_array() || names->size() < kMinAveragedSamples ||
        names->size() > kMaxAveragedSamples) {
        f.Fail("names", "is not an array of " + std::to_string(kMinAveragedSamples) + " to " +
                            std::to_string(kMaxAveragedSamples) + " sample names");
        return;
    }
    m.names.clear();
    for (const Json& each : *names) {
        std::string name = f.StringOf(each, "names", kMaxNameBytes, true);
        if (f.Ok() && name.empty()) {
            f.Fail("names", "holds an empty name");
        }
        CheckFileName(f, "names", name);
        if (f.Ok() && std::find(m.names.begin(), m.names.end(), name) != m.names.end()) {
            f.Fail("names", "names \"" + name + "\" twice");
        }
        if (!f.Ok()) {
            return;
        }
        m.names.push_back(std::move(name));
    }
}
void Read(FieldReader& f, UseSample& m) {
    m.name = f.NonEmptyString("name", kMaxNameBytes, true);
    CheckFileName(f, "name", m.name);
    ReadStandard(f, m.method, m.minus, m.plus);
    if (f.Ok()) {
        CheckStandard(f, m.method, m.minus, m.plus);
    }
}
void Read(FieldReader& f, ProgramController& m) {
    m.fileName = f.NonEmptyString("fileName", kMaxNameBytes, true);
    CheckFileName(f, "fileName", m.fileName);
    // The program's bytes may not be empty. acceptVersion is read after, so a fault there is
    // reported only when the file was fine.
    m.fileText = f.Bytes("fileBase64", kMaxProgramBytes);
    if (f.Ok() && m.fileText.empty()) {
        f.Fail("fileBase64", "is empty");
    }
    m.acceptVersion = f.Bool("acceptVersion");
}
void Read(FieldReader& f, QueryReport& m) {
    m.since = f.String("since", kMaxNameBytes, true);
}
void Read(FieldReader& f, ReportText& m) {
    m.text = f.String("text", kMaxReportPartBytes, false);
    // parts is read before part, as with Progress, and part may not pass parts.
    m.parts = static_cast<int>(f.Integer("parts", 1, kMaxReportParts));
    m.part = static_cast<int>(f.Integer("part", 1, kMaxReportParts));
    if (f.Ok() && m.part > m.parts) {
        f.Fail("part", "is past \"parts\"");
    }
}

Json ToJson(const QueryIcInfo&) {
    return Json::object();
}
Json ToJson(const IcInfo& m) {
    return {{"lines", m.lines}};
}
void Read(FieldReader&, QueryIcInfo&) {}
void Read(FieldReader& f, IcInfo& m) {
    const Json* lines = f.Field("lines");
    if (!f.Ok()) {
        return;
    }
    // At least one line is required. Each line is a short single line.
    if (!lines->is_array() || lines->empty() || lines->size() > kMaxIcInfoLines) {
        f.Fail("lines", "is not an array of 1 to " + std::to_string(kMaxIcInfoLines) + " lines");
        return;
    }
    m.lines.clear();
    for (const Json& line : *lines) {
        m.lines.push_back(f.StringOf(line, "lines", kMaxNameBytes, true));
        if (!f.Ok()) {
            return;
        }
    }
}

Json ToJson(const SignedOut& m) {
    return {{"name", m.name}, {"text", m.text}};
}
void Read(FieldReader& f, SignedOut& m) {
    m.name = f.NonEmptyString("name", kMaxNameBytes, true);
    m.text = f.String("text", kMaxTextBytes, false);
}

void Read(FieldReader& f, JudgingInfo& m) {
    // Unlike AcceptJudging, the name and the config bytes may be empty here. criterion is only 0
    // or 1.
    m.configName = f.String("configName", kMaxNameBytes, true);
    m.configText = f.Bytes("configBase64", kMaxConfigBytes);
    m.criterion = static_cast<int>(f.Integer("criterion", 0, 1));
    m.sampleName = f.String("sampleName", kMaxNameBytes, true);
    m.engineer = f.String("engineer", kMaxNameBytes, true);
    m.ready = f.Bool("ready");
}

// Reads the alternative of index I when its type is type.
template <std::size_t I = 0>
bool ReadKind(std::string_view type, FieldReader& fields, Message& read) {
    if constexpr (I == std::variant_size_v<Message>) {
        return false;
    } else {
        if (kTypes[I] != type) {
            return ReadKind<I + 1>(type, fields, read);
        }
        std::variant_alternative_t<I, Message> kind;
        Read(fields, kind);
        fields.Finish();
        read = std::move(kind);
        return true;
    }
}

// The parser quotes what it read last, which can be most of a frame: a reason stays short
// enough for an error message, cut at a character's start.
std::string Clipped(std::string text) {
    // Cuts at 300 bytes and steps back over continuation bytes (10xxxxxx). For example, if byte
    // 300 is the second byte of a character starting at 299, the cut falls at 299, before that
    // character.
    constexpr std::size_t kMaxReason = 300;
    if (text.size() <= kMaxReason) {
        return text;
    }
    std::size_t end = kMaxReason;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "...";
}

// Thrown by the parser's callback to stop at once; never leaves ParseMessage.
struct Refusal {
    std::string why;
};

}  // namespace

// Splits page into parts of at most kMaxReportPartBytes without splitting a UTF-8 character. An
// empty page still gives one empty part. A page needing more than kMaxReportParts gives no parts
// at all. Parts are then numbered 1 to n, each with the total.
std::vector<ReportText> ReportParts(std::string_view page) {
    std::vector<ReportText> parts;
    for (std::string_view rest = page; !rest.empty() || parts.empty();) {
        if (parts.size() == static_cast<std::size_t>(kMaxReportParts)) {
            return {};
        }
        std::size_t cut = std::min(rest.size(), kMaxReportPartBytes);
        // A UTF-8 character has at most three continuation bytes, so stepping back up to three
        // reaches its start.
        for (int back = 0; back < 3 && cut < rest.size() &&
                           (static_cast<unsigned char>(rest[cut]) & 0xc0) == 0x80;
             ++back) {
            --cut;
        }
        parts.push_back({std::string(rest.substr(0, cut)), 0, 0});
        rest.remove_prefix(cut);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].part = static_cast<int>(i + 1);
        parts[i].parts = static_cast<int>(parts.size());
    }
    return parts;
}

std::string_view MessageType(const Message& message) {
    // Relies on kTypes following Message's alternative order.
    return kTypes[message.index()];
}

// The kinds a client may send. Every other kind is sent by the service.
bool IsClientMessage(const Message& message) {
    return std::holds_alternative<Hello>(message) || std::holds_alternative<StartTest>(message) ||
           std::holds_alternative<SignIn>(message) ||
           std::holds_alternative<AcceptJudging>(message) ||
           std::holds_alternative<ResetCounters>(message) ||
           std::holds_alternative<QuerySummary>(message) ||
           std::holds_alternative<AcquireSample>(message) ||
           std::holds_alternative<QuerySamples>(message) ||
           std::holds_alternative<AverageSamples>(message) ||
           std::holds_alternative<UseSample>(message) ||
           std::holds_alternative<ProgramController>(message) ||
           std::holds_alternative<QueryReport>(message) ||
           std::holds_alternative<QueryIcInfo>(message);
}

std::string_view ClientRoleName(ClientRole role) {
    return NameOf(kRoles, role);
}
std::string_view ErrorCodeName(ErrorCode code) {
    return NameOf(kErrorCodes, code);
}
std::string_view TestVerdictName(TestVerdict verdict) {
    return NameOf(kVerdicts, verdict);
}

std::string MessageJson(const Message& message) {
    // "type" is set after ToJson, so it always names the kind. The replace handler puts U+FFFD in
    // place of invalid UTF-8 in strings instead of throwing, which is why file bytes travel as
    // base64.
    Json json = std::visit([](const auto& kind) { return ToJson(kind); }, message);
    json["type"] = MessageType(message);
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool ParseMessage(std::string_view text, Message& message, std::string& error) {
    // The parser keeps the last of two equal names; a message that says two things is refused.
    std::vector<std::set<std::string>> names;
    // The callback sees every event. An object's start opens a fresh set of names and its end
    // drops it, so {"a":1,"a":2} is refused, while the same name in two sibling objects is not.
    const Json::parser_callback_t watch = [&names](int depth, Json::parse_event_t event,
                                                   Json& parsed) {
        // depth grows with each nested object or array, and past 8 the parse stops before building
        // anything deeper.
        if (depth > kMaxDepth) {
            throw Refusal{"nested deeper than " + std::to_string(kMaxDepth) + " levels"};
        }
        if (event == Json::parse_event_t::object_start) {
            names.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            names.pop_back();
        } else if (event == Json::parse_event_t::key &&
                   !names.back().insert(parsed.get<std::string>()).second) {
            throw Refusal{"the name \"" + parsed.get<std::string>() + "\" is given twice"};
        }
        return true;
    };
    Json json;
    try {
        json = Json::parse(text, watch);
    } catch (const Refusal& refusal) {
        error = "not a message: " + refusal.why;
        return false;
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, ...": the part after the tag.
        std::string_view what = e.what();
        // Keeps only the part after the library's bracketed tag, and the whole reason is then
        // clipped to a short length.
        if (const auto end = what.find("] "); what.starts_with("[json.") && end != what.npos) {
            what.remove_prefix(end + 2);
        }
        error = Clipped("not JSON: " + std::string(what));
        return false;
    }
    if (!json.is_object()) {
        error = "not a message: a message is a JSON object";
        return false;
    }
    // "type" must be a string. Any other fault in it is reported before the kind is looked up.
    const auto type = json.find("type");
    if (type == json.end() || !type->is_string()) {
        error = "not a message: \"type\" is missing or not a string";
        return false;
    }
    const std::string name = type->get<std::string>();
    std::string fault;
    // The top-level reader has an empty path. "type" is marked as taken so that Finish does not
    // refuse it.
    FieldReader fields(json, {}, fault);
    fields.Field("type");
    Message read;
    if (!ReadKind(name, fields, read)) {
        // The unknown type is quoted only when it is short and a single line. Otherwise the reason
        // leaves it out.
        const bool showable = name.size() <= kMaxNameBytes && IsSingleLine(name);
        error = showable ? "unknown message type \"" + name + "\"" : "unknown message type";
        return false;
    }
    // The fault comes from the kind's Read or from Finish. message is assigned only when both
    // leave it empty.
    if (!fault.empty()) {
        error = name + ": " + fault;
        return false;
    }
    message = std::move(read);
    return true;
}
