/*
 * Builds the records a station keeps and sends, and the pieces they are chained and stored by. The
 * Build functions fill a TestRecord with a fresh id and UTC time; NormalizeRecord makes its text
 * valid UTF-8 and its cycle time exact to the millisecond; RecordDigest turns every field but the
 * hash and signature into one length-prefixed text and hashes it. NodeBlob and NodesFromBlob pack
 * the node matrix into a fixed-size byte string and back, and the name functions map the enums to
 * the stable spellings the digest uses.
 */
#include "records/TestRecord.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>

#include "base/Gbk.h"
#include "base/Sha256.h"
#include "base/Utf8Path.h"

namespace {

std::string FileName(const std::string& path) {
    return Utf8FromPath(PathFromUtf8(path).filename());
}

// Assumes 0..99: only the last two digits are written, e.g. 7 gives "07".
std::string TwoDigits(int value) {
    return std::string{char('0' + value / 10 % 10), char('0' + value % 10)};
}

}  // namespace

std::string RecordDigest(const TestRecord& r) {
    std::string text;
    // e.g. "ab" adds "2:ab", so "a" then "bc" and "ab" then "c" give different texts.
    const auto field = [&text](std::string_view value) {
        // Length-prefixed, so no two different records make the same text.
        text += std::to_string(value.size());
        text += ':';
        text += value;
    };
    char cycle[32];
    const auto written =
        std::to_chars(cycle, cycle + sizeof cycle, r.cycleSeconds, std::chars_format::fixed, 3);
    // The order of these fields and their spellings are part of the digest: changing either gives
    // every already chained record a different digest from the one it holds.
    for (const std::string_view value :
         {std::string_view(r.recordId), KindName(r.kind), std::string_view(r.timeUtc),
          std::string_view(r.station), std::string_view(r.configName),
          std::string_view(r.configSha256), std::string_view(r.sampleName),
          std::string_view(r.sampleSha256), std::string_view(r.serial),
          std::string_view(r.operatorName), VerdictName(r.verdict), std::string_view(r.reasonCode),
          std::string_view(r.reason), std::string_view(r.boardSource),
          std::string_view(r.prevSha256), std::string_view(r.osUser), std::string_view(r.engineer),
          std::string_view(cycle, written.ptr - cycle)}) {
        field(value);
    }
    // The byte fields are widened to int so each is written as a number, not a character.
    for (const int number : {int{r.board.boardVersion}, int{r.board.family}, int{r.board.variant},
                             int{r.board.version}, int{r.board.build}, r.criterion, r.attempts,
                             int{r.pinFaultX}, int{r.pinFaultY}}) {
        field(std::to_string(number));
    }
    field(NodeBlob(r.nodes));
    // A sorted copy, so the digest does not depend on the order failures were stored in.
    std::vector<NodeFailure> failures = r.failures;
    std::sort(failures.begin(), failures.end(), [](const NodeFailure& a, const NodeFailure& b) {
        return std::pair(a.x, a.y) < std::pair(b.x, b.y);
    });
    for (const NodeFailure& node : failures) {
        for (const int number : {node.x, node.y, node.value, node.low, node.high, int{node.key}}) {
            field(std::to_string(number));
        }
    }
    // Records made before stations signed them keep the digest they were chained with.
    if (r.stationSeq > 0) {
        // recordSha256 and signature stay out: the signature is of this digest.
        const std::string seq = std::to_string(r.stationSeq);
        for (const std::string_view value :
             {std::string_view(seq), std::string_view(r.signer), std::string_view(r.approval),
              std::string_view(r.approvalSignature)}) {
            field(value);
        }
    }
    return Sha256Hex(text);
}

namespace {

// Valid UTF-8 (RFC 3629) as it is; each byte of an invalid sequence as "\xNN".
std::string ValidUtf8(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<uint8_t>(text[i]);
        // The lead byte gives the length; 0xC0, 0xC1 (overlong), 0xF5 and up, and continuation
        // bytes 0x80 to 0xBF never start a sequence. e.g. 0xE4 starts three bytes.
        size_t length = byte < 0x80                    ? 1
                        : byte >= 0xC2 && byte <= 0xDF ? 2
                        : byte >= 0xE0 && byte <= 0xEF ? 3
                        : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                       : 0;
        // A sequence cut off by the end of text is invalid.
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
        }
        if (valid && length >= 3) {
            const auto second = static_cast<uint8_t>(text[i + 1]);
            // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
            valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second > 0x9F) &&
                    !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second > 0x8F);
        }
        // NUL is valid UTF-8 but no server's text takes it.
        if (valid && byte != 0) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // Only the failing byte is escaped and scanning resumes at the next, so bytes 41 FF 42
        // become the text A\xFFB, and each byte of a truncated sequence is escaped on its own.
        static constexpr char kDigits[] = "0123456789ABCDEF";
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
        ++i;
    }
    return out;
}

// Text as valid UTF-8: as it is when it already is, converted when it reads as GBK from end to
// end (a station name typed on Chinese Windows), else escaped.
std::string AsUtf8(const std::string& text) {
    std::string escaped = ValidUtf8(text);
    // Unchanged by escaping means already valid, and that text is kept without trying GBK.
    if (escaped == text) {
        return escaped;
    }
    const std::optional<std::string> gbk = Utf8FromGbk(text);
    // The converted text is checked once more; when GBK does not fit the whole text, the escaped
    // original is used.
    return gbk ? ValidUtf8(*gbk) : escaped;
}

}  // namespace

void NormalizeRecord(TestRecord& r) {
    // prevSha256, recordSha256, signature and approvalSignature are left as they are.
    for (std::string* text :
         {&r.recordId, &r.timeUtc, &r.station, &r.configName, &r.configSha256, &r.sampleName,
          &r.sampleSha256, &r.serial, &r.operatorName, &r.reasonCode, &r.reason, &r.boardSource,
          &r.osUser, &r.engineer, &r.signer, &r.approval}) {
        *text = AsUtf8(*text);
    }
    // NaN, infinities and negatives become 0; e.g. 1.23456 becomes 1.235.
    r.cycleSeconds = std::isfinite(r.cycleSeconds) && r.cycleSeconds >= 0.0
                         ? std::round(r.cycleSeconds * 1000.0) / 1000.0
                         : 0.0;
}

std::string NodeBlob(const NodeValueMatrix& nodes) {
    std::string blob(kNodeBlobSize, '\0');
    for (int x = 0; x < kMatrixXChannels; ++x) {
        for (int y = 0; y < kMatrixYChannels; ++y) {
            // Row-major by x: e.g. with 52 y channels node (1, 2) is at byte 108, and a value
            // 0x1234 is stored as 0x34 then 0x12.
            const size_t at = 2 * static_cast<size_t>(kMatrixYChannels * x + y);
            blob[at] = static_cast<char>(nodes[x][y] & 0xFF);
            blob[at + 1] = static_cast<char>(nodes[x][y] >> 8);
        }
    }
    return blob;
}

bool NodesFromBlob(std::string_view blob, NodeValueMatrix& nodes) {
    // Checked first, so a wrong size leaves nodes as they were.
    if (blob.size() != kNodeBlobSize) {
        return false;
    }
    for (int x = 0; x < kMatrixXChannels; ++x) {
        for (int y = 0; y < kMatrixYChannels; ++y) {
            const size_t at = 2 * static_cast<size_t>(kMatrixYChannels * x + y);
            nodes[x][y] = static_cast<uint16_t>(static_cast<uint8_t>(blob[at]) |
                                                static_cast<uint8_t>(blob[at + 1]) << 8);
        }
    }
    return true;
}

std::string_view VerdictName(Verdict verdict) {
    // NotMeasured and any value outside the enum both reach the last return.
    switch (verdict) {
        case Verdict::Pass:
            return "PASS";
        case Verdict::Ng:
            return "NG";
        case Verdict::Sample:
            return "SAMPLE";
        case Verdict::NotMeasured:
            break;
    }
    return "NOT_MEASURED";
}

std::optional<Verdict> ParseVerdict(std::string_view text) {
    // Compares exactly against each name, so the match is case-sensitive.
    for (const Verdict verdict :
         {Verdict::Pass, Verdict::Ng, Verdict::NotMeasured, Verdict::Sample}) {
        if (text == VerdictName(verdict)) {
            return verdict;
        }
    }
    return std::nullopt;
}

std::string_view KindName(RecordKind kind) {
    switch (kind) {
        case RecordKind::Test:
            return "test";
        case RecordKind::ShiftStart:
            return "shift";
        case RecordKind::Audit:
            return "audit";
    }
    // Only a value outside the enum reaches here; ParseKind takes "" back to no kind.
    return "";
}

std::optional<RecordKind> ParseKind(std::string_view text) {
    if (text == "test") {
        return RecordKind::Test;
    }
    if (text == "shift") {
        return RecordKind::ShiftStart;
    }
    if (text == "audit") {
        return RecordKind::Audit;
    }
    return std::nullopt;
}

std::string UtcNowIso8601() {
    const auto now = std::chrono::system_clock::now();
    // The time of day is now minus the day's start, floored to milliseconds, so every field comes
    // from one reading of the clock.
    const auto days = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::milliseconds>(now - days));
    const int millis = static_cast<int>(time.subseconds().count());
    // Milliseconds are written as their hundreds digit then two more, e.g. 7 ms gives "007". The
    // year is not padded.
    return std::to_string(static_cast<int>(date.year())) + "-" +
           TwoDigits(static_cast<int>(static_cast<unsigned>(date.month()))) + "-" +
           TwoDigits(static_cast<int>(static_cast<unsigned>(date.day()))) + "T" +
           TwoDigits(static_cast<int>(time.hours().count())) + ":" +
           TwoDigits(static_cast<int>(time.minutes().count())) + ":" +
           TwoDigits(static_cast<int>(time.seconds().count())) + "." +
           std::to_string(millis / 100) + TwoDigits(millis % 100) + "Z";
}

std::string NewRecordId(std::string_view station) {
    // Seeded once per thread from the system's entropy; 128 bits keep ids of every station
    // apart without coordination.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    static constexpr char kDigits[] = "0123456789abcdef";
    // The station name goes in unchanged, so an empty one gives an id that starts with "-".
    std::string id(station);
    id += '-';
    // Two 64-bit draws, each written as 16 hex digits from its highest nibble down, give the 32
    // digits after the dash.
    for (int half = 0; half < 2; ++half) {
        const uint64_t bits = generator();
        for (int shift = 60; shift >= 0; shift -= 4) {
            id += kDigits[(bits >> shift) & 15];
        }
    }
    return id;
}

std::string DefaultStationName() {
    std::string name;
    // The first line of the Linux host name file, then the Windows computer name variable, then
    // the fixed name.
    if (std::ifstream in("/proc/sys/kernel/hostname"); in) {
        std::getline(in, name);
    }
    if (name.empty()) {
        if (const char* computer = std::getenv("COMPUTERNAME")) {
            name = computer;
        }
    }
    return name.empty() ? "station" : name;
}

TestRecord BuildTestRecord(const TestRecordInputs& inputs) {
    TestRecord record;
    record.station = inputs.station;
    record.recordId = NewRecordId(record.station);
    record.timeUtc = UtcNowIso8601();
    record.board = inputs.board;
    if (!inputs.configPath.empty()) {
        record.configName = FileName(inputs.configPath);
        record.configSha256 = Sha256OfFile(inputs.configPath);
    }
    record.criterion = inputs.criterion;
    // The sample file is named and hashed only for sample judging.
    if (inputs.criterion != 0 && !inputs.samplePath.empty()) {
        record.sampleName = FileName(inputs.samplePath);
        record.sampleSha256 = Sha256OfFile(inputs.samplePath);
    }
    record.serial = inputs.serial;
    record.operatorName = inputs.operatorName;
    record.boardSource = inputs.boardSource;
    // A sample acquisition turns a measured PASS or NG into Sample; an unmeasured test stays
    // NotMeasured either way.
    switch (inputs.summary.outcome) {
        case TestOutcome::Pass:
            record.verdict = inputs.sampleAcquisition ? Verdict::Sample : Verdict::Pass;
            break;
        case TestOutcome::Ng:
            record.verdict = inputs.sampleAcquisition ? Verdict::Sample : Verdict::Ng;
            break;
        case TestOutcome::Unmeasured:
            record.verdict = Verdict::NotMeasured;
            break;
    }
    record.reasonCode = inputs.reason.code;
    record.reason = inputs.reason.text;
    record.failures = inputs.reason.failures;
    record.pinFaultX = inputs.reason.pinFaultX;
    record.pinFaultY = inputs.reason.pinFaultY;
    record.attempts = inputs.summary.attempts;
    record.cycleSeconds = inputs.summary.seconds;
    // An unmeasured test keeps the all-zero node values it was built with, even when nodes are
    // given.
    if (inputs.nodes != nullptr && inputs.summary.outcome != TestOutcome::Unmeasured) {
        record.nodes = *inputs.nodes;
    }
    return record;
}

TestRecord BuildAuditRecord(std::string_view station, std::string_view role,
                            std::string_view event) {
    // Built as a shift record and then given the audit kind, so role lands in operatorName and the
    // event in reason.
    TestRecord record = BuildShiftRecord(station, role);
    record.kind = RecordKind::Audit;
    record.reason = std::string(event);
    return record;
}

TestRecord BuildShiftRecord(std::string_view station, std::string_view operatorName) {
    TestRecord record;
    record.kind = RecordKind::ShiftStart;
    record.station = std::string(station);
    record.recordId = NewRecordId(station);
    record.timeUtc = UtcNowIso8601();
    record.operatorName = std::string(operatorName);
    return record;
}
