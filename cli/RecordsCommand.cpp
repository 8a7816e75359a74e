// panelix-cli records: the result records of a station's store or of a line's server, listed,
// exported and summed up.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.h"
#include "base/Format.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "config/TestConfig.h"
#include "provenance/Signing.h"
#include "records/PostgresRecordStore.h"
#include "records/RecordChain.h"
#include "records/RecordReport.h"
#include "records/Recorder.h"
#include "records/SqlRecordStore.h"
#include "records/SqliteRecordStore.h"
#include "roles/EngineerAnchor.h"

namespace {

constexpr std::string_view kDefaultStore = "Records/records.db";
// The area distributions read the node values of this many newest tests, 3.3 KB each.
constexpr int kDefaultReportNodes = 2000;
constexpr int kMaxReportNodes = 20000;

// Prints the full synopsis of every records form to err and returns the usage exit code, so each
// caller can reject a command with a single return statement.
int RecordsUsage(std::ostream& err) {
    err << "usage: panelix-cli records list|summary [--since T] [--serial S] [--verdict V]\n"
           "         [--station NAME] [--records PATH|URL]\n"
           "       panelix-cli records list --audit [--since T] [--station NAME] [--records ...]\n"
           "       panelix-cli records export --csv FILE|--json FILE [the same options]\n"
           "       panelix-cli records report --out DIR [--since T] [--until T] [--config NAME]\n"
           "         [--station NAME] [--records PATH|URL] [--limits CONFIG [--nodes N]]\n"
           "         [--english]\n"
           "       panelix-cli records verify [--full] [--since T] [--until T]\n"
           "         [--station NAME] [--records PATH|URL] [--keys PATH|URL]\n"
           "       panelix-cli records list --unsent [--records PATH]\n"
           "       panelix-cli records resend [--records PATH]\n"
           "       panelix-cli records init-server URL\n"
           "       panelix-cli records enroll-station URL|PATH NAME KEY [--training]\n"
           "       panelix-cli records enroll-engineer URL|PATH NAME [KEY]\n"
           "         (KEY: 64 hex digits; an engineer's from this computer's engineers without)\n"
           "       panelix-cli records retire-station|retire-engineer URL|PATH NAME\n"
           "       panelix-cli records keys [--records PATH|URL]\n"
           "  T: UTC, e.g. 2026-12-01 or 2026-12-01T08:00:00; V: PASS, NG, NOT_MEASURED, SAMPLE\n";
    return cli_exit::kUsage;
}

// The parsed words of one records command. The filter holds everything that narrows which records
// are read, and the remaining fields choose the output. nodes stays as text here so that Report
// can check its range and give its own error message.
struct RecordsArgs {
    std::string action;
    RecordFilter filter;
    std::string store = std::string(kDefaultStore);
    std::string csvPath;
    std::string jsonPath;
    std::string outFolder;
    std::string limitsPath;
    std::string nodes;
    bool unsent = false;
    bool full = false;     // verify: every record, not only what is new since the checkpoints
    bool english = false;  // report: the page in English rather than Chinese
    std::string keys;      // verify: the enrolled keys of this store or server, not the store's
};

// words[0] is the action, and the words after it are bare flags or name/value pairs. i moves
// forward inside each branch that takes a word. Parsing is followed by a validation pass that
// returns false for any option the chosen action does not use. The checks run in this order:
// unsent/resend, audit, export, report, then the full/keys/english check, verify, and finally
// list/summary.
bool ParseRecordsArgs(const std::vector<std::string>& words, RecordsArgs& args) {
    if (words.empty()) {
        return false;
    }
    args.action = words[0];
    for (size_t i = 1; i < words.size();) {
        // Declared inside the loop so each pass starts with an empty verdict, and only a --verdict
        // word fills it.
        std::string verdict;
        if (words[i] == "--audit") {
            args.filter.kind = RecordKind::Audit;
            ++i;
        } else if (words[i] == "--unsent") {
            args.unsent = true;
            ++i;
        } else if (words[i] == "--full") {
            args.full = true;
            ++i;
        } else if (words[i] == "--english") {
            args.english = true;
            ++i;
        } else if (TakeValue(words, i, "--verdict", verdict)) {
            // Typed by a person: any case names the verdict; stored records are exact.
            for (char& c : verdict) {
                // Only ASCII letters are upper-cased, so "ng" or "Ng" become "NG" and every other
                // byte is left as it is.
                c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            }
            // An empty result means the name is not a verdict, and the whole command is then
            // rejected with the usage text.
            args.filter.verdict = ParseVerdict(verdict);
            if (!args.filter.verdict) {
                return false;
            }
        } else if (!TakeValue(words, i, "--since", args.filter.since) &&
                   !TakeValue(words, i, "--serial", args.filter.serial) &&
                   !TakeValue(words, i, "--station", args.filter.station) &&
                   !TakeValue(words, i, "--records", args.store) &&
                   !TakeValue(words, i, "--csv", args.csvPath) &&
                   !TakeValue(words, i, "--json", args.jsonPath) &&
                   !TakeValue(words, i, "--until", args.filter.until) &&
                   !TakeValue(words, i, "--config", args.filter.configName) &&
                   !TakeValue(words, i, "--out", args.outFolder) &&
                   !TakeValue(words, i, "--limits", args.limitsPath) &&
                   !TakeValue(words, i, "--nodes", args.nodes) &&
                   !TakeValue(words, i, "--keys", args.keys)) {
            // Any word that is neither a known flag nor a known name/value pair rejects the
            // command.
            return false;
        }
    }
    const bool exporting = !args.csvPath.empty() || !args.jsonPath.empty();
    // True only when the command names nothing beyond the store path: the kind is still Test (so
    // no --audit), and there is no filter, output file, report folder, limits or node count.
    const bool storeOnly = args.filter.kind == RecordKind::Test && !args.filter.verdict &&
                           args.filter.serial.empty() && args.filter.since.empty() &&
                           args.filter.until.empty() && args.filter.configName.empty() &&
                           args.filter.station.empty() && !exporting && args.outFolder.empty() &&
                           args.limitsPath.empty() && args.nodes.empty();
    // --unsent and resend are the local refused-row commands. resend must not also carry --unsent,
    // and --unsent goes only with list. Both allow only the store path and reject a server URL,
    // because Unsent opens the store as a SQLite file. For example, "list --unsent" is accepted
    // and "resend --unsent" is rejected.
    if (args.unsent || args.action == "resend") {
        return (args.action == "resend" ? !args.unsent : args.action == "list") && storeOnly &&
               !IsServerUrl(args.store);
    }
    // Audit records can only be listed, and --verdict and --serial are refused alongside --audit.
    if (args.filter.kind == RecordKind::Audit &&
        (args.action != "list" || args.filter.verdict || !args.filter.serial.empty())) {
        return false;
    }
    if (args.action == "export") {
        // The inequality holds only when exactly one of the two paths is set. Both or neither is
        // rejected, and so is a report folder.
        return args.csvPath.empty() != args.jsonPath.empty() && args.outFolder.empty();
    }
    if (args.action == "report") {
        // A report needs an output folder and no export file. It accepts test records narrowed
        // only by time, config and station, and --nodes only together with --limits.
        return !args.outFolder.empty() && !exporting && args.filter.kind == RecordKind::Test &&
               !args.filter.verdict && args.filter.serial.empty() &&
               (args.nodes.empty() || !args.limitsPath.empty());
    }
    // From here on only verify, list, summary or an unknown action remain: --full and --keys are
    // allowed only with verify, and --english with none of them.
    if (((args.full || !args.keys.empty()) && args.action != "verify") || args.english) {
        return false;
    }
    if (args.action == "verify") {
        // verify reads every station's chain, so it takes only the period, the station, the store
        // and its own --full/--keys flags.
        return args.filter.kind == RecordKind::Test && !args.filter.verdict &&
               args.filter.serial.empty() && args.filter.configName.empty() && !exporting &&
               args.outFolder.empty() && args.limitsPath.empty() && args.nodes.empty();
    }
    // Any action name not handled above is rejected here.
    return (args.action == "list" || args.action == "summary") && !exporting &&
           args.outFolder.empty() && args.limitsPath.empty() && args.nodes.empty();
}

// Quotes in the CSV way: a field holding a comma, quote, CR or LF is wrapped in quotes, with its
// quotes doubled. For example, a"b,c becomes "a""b,c". The apostrophe goes in first, so a value
// such as -5 or =1+1 also gets it.
std::string CsvField(std::string text) {
    // A spreadsheet runs a cell that starts so as a formula: a leading ' keeps it text.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
        text.insert(0, 1, '\'');
    }
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

// A field of a tab-separated line: control characters (a tab, a line break, a terminal's
// escape) written as \t, \n, \r or \xNN, and a backslash doubled, so one record is one line
// and nothing in it drives the terminal.
std::string ListField(const std::string& text) {
    // Upper-case hex digits, so ESC (0x1B) is written as \x1B. Bytes from 0x80 up pass unchanged,
    // which keeps UTF-8 text readable.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string field;
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (c == '\\') {
            field += "\\\\";
        } else if (c == '\t') {
            field += "\\t";
        } else if (c == '\n') {
            field += "\\n";
        } else if (c == '\r') {
            field += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            field += "\\x";
            field += kDigits[byte >> 4];
            field += kDigits[byte & 15];
        } else {
            field += c;
        }
    }
    return field;
}

std::string JsonString(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            json += "\\u00";
            json += kDigits[byte >> 4];
            json += kDigits[byte & 15];
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// The node values stay at the columns they had before records kept a pin fault's channels;
// every column added since (the board's source, the chain, the signatures) follows the nodes.
bool AfterTheNodes(size_t column) {
    // The index of pin_fault_x in the column list, found once on first use. If that name were
    // absent, the index would equal the column count and every text column would come before the
    // nodes.
    static const size_t first =
        static_cast<size_t>(std::find(SqlRecordStore::TextColumns().begin(),
                                      SqlRecordStore::TextColumns().end(), "pin_fault_x") -
                            SqlRecordStore::TextColumns().begin());
    return column >= first;
}

// One CSV line: the text columns before the nodes, the nodes, the text columns after them.
template <typename Node>
void CsvLine(const std::vector<std::string>& texts, const Node& node, std::ostream& out) {
    // Both the header and every row go through this function, so the names and the values share
    // one column order. texts must follow TextColumns and be at least as long as it. node is any
    // callable taking (x, y) that returns something streamable.
    const std::vector<std::string>& columns = SqlRecordStore::TextColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!AfterTheNodes(i)) {
            out << texts[i] << ",";
        }
    }
    for (int x = 0; x < kMatrixXChannels; ++x) {
        for (int y = 0; y < kMatrixYChannels; ++y) {
            // The nodes run X-major: X0Y0, X0Y1 and so on, then X1Y0. The first node gets no comma
            // because the loop above already ended its last text column with one.
            out << (x == 0 && y == 0 ? "" : ",") << node(x, y);
        }
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        if (AfterTheNodes(i)) {
            out << "," << texts[i];
        }
    }
    // Every CSV line ends in CR LF, the header included.
    out << "\r\n";
}

void CsvHeader(std::ostream& out) {
    // The header passes the column names themselves as the texts, without CsvField, and names each
    // node cell as XnYm.
    CsvLine(
        SqlRecordStore::TextColumns(),
        [](int x, int y) { return "X" + std::to_string(x) + "Y" + std::to_string(y); }, out);
}

void CsvRecord(const TestRecord& record, std::ostream& out) {
    // Every text value is escaped for CSV. Node values are plain integers and are written bare.
    std::vector<std::string> texts = SqlRecordStore::TextValues(record);
    for (std::string& text : texts) {
        text = CsvField(text);
    }
    CsvLine(
        texts, [&record](int x, int y) { return std::to_string(record.nodes[x][y]); }, out);
}

// One element of the JSON array; first: no comma before it.
void JsonRecord(const TestRecord& record, bool first, std::ostream& out) {
    // Numbers stay numbers; everything else is text.
    static const std::set<std::string_view> kNumbers = {
        "board_version", "family",        "variant",     "fw_version",  "fw_build",   "criterion",
        "attempts",      "cycle_seconds", "pin_fault_x", "pin_fault_y", "station_seq"};
    // Each element starts on its own line, and only elements after the first are preceded by a
    // comma.
    out << (first ? "\n" : ",\n") << "  {";
    // Records kept before text was made valid UTF-8 may hold stray bytes, which no JSON reader
    // takes; their cycle time may not be a number JSON can write.
    TestRecord valid = record;
    // The record arrives as a const reference, so the copy is what gets normalised. The columns in
    // kNumbers are written unquoted, so their text has to be a valid JSON number.
    NormalizeRecord(valid);
    const std::vector<std::string> values = SqlRecordStore::TextValues(valid);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& column = SqlRecordStore::TextColumns()[i];
        out << JsonString(column) << ": "
            << (kNumbers.contains(column) ? values[i] : JsonString(values[i])) << ", ";
    }
    out << "\"nodes\": [";
    // The nodes form a nested array with one inner array per X channel: [[X0Y0,X0Y1,...],
    // [X1Y0,...]].
    for (int x = 0; x < kMatrixXChannels; ++x) {
        out << (x == 0 ? "[" : ", [");
        for (int y = 0; y < kMatrixYChannels; ++y) {
            out << (y == 0 ? "" : ",") << record.nodes[x][y];
        }
        out << "]";
    }
    out << "]}";
}

// Written as the records are read, so memory stays bounded whatever the store holds; the file
// appears only whole, never through a link.
int Export(CliContext& context, const RecordsArgs& args, RecordStore& store) {
    // Buffered text is handed to the file once it reaches 1 MiB, so the memory held is about one
    // chunk plus one record.
    constexpr size_t kChunkBytes = 1 << 20;
    const std::string& path = args.csvPath.empty() ? args.jsonPath : args.csvPath;
    FileReplacement file(PathFromUtf8(path));
    if (const WholeFileResult opened = file.Open(); !opened.ok()) {
        context.err << "error: cannot write " << path << ": " << opened.reason << "\n";
        return cli_exit::kUsage;
    }
    std::ostringstream out;
    // Writes whatever is buffered, empties the buffer and returns the write's success. Inside the
    // query callback, that result is what tells QueryEach to go on or stop.
    const auto pass = [&] {
        const bool written = file.Write(out.view());
        out.str({});
        return written;
    };
    const bool json = args.csvPath.empty();
    if (json) {
        out << "[";
    } else {
        CsvHeader(out);
    }
    int64_t count = 0;
    const StoreStatus status = store.QueryEach(args.filter, [&](const TestRecord& record) {
        if (json) {
            JsonRecord(record, count == 0, out);
        } else {
            CsvRecord(record, out);
        }
        ++count;
        // pass only runs once the buffer has grown past the chunk size. For example, at 1,048,700
        // buffered bytes it writes and clears the buffer.
        return out.view().size() < kChunkBytes || pass();
    });
    // A failed query returns before Commit, so the file is never committed.
    if (!status.ok) {
        context.err << "error: " << status.message << "\n";
        return cli_exit::kUsage;
    }
    if (json) {
        // An empty result gives "[]", and a non-empty one closes the array on its own line.
        out << (count == 0 ? "]\n" : "\n]\n");
    }
    pass();
    // Only after Commit succeeds is the file at path replaced, and the count reported.
    if (const WholeFileResult committed = file.Commit(); !committed.ok()) {
        context.err << "error: cannot write " << path << ": " << committed.reason << "\n";
        return cli_exit::kUsage;
    }
    context.out << "exported " << count << " records to " << path << "\n";
    return cli_exit::kOk;
}

// Both headers name the columns in the order the list functions write them. In the audit header,
// "role" holds the operator name and "event" holds the reason.
constexpr const char* kAuditHeader = "time\tstation\trole\tuser\tengineer\tevent\tid\n";
constexpr const char* kListHeader =
    "time\tstation\tserial\tverdict\tattempts\tseconds\treason\tconfig\tid\n";

// One audit line in kAuditHeader order: time, station, operatorName as role, osUser as user,
// engineer, reason as event, and the record id. Every field is escaped.
void ListAudit(CliContext& context, const TestRecord& record) {
    context.out << ListField(record.timeUtc) << "\t" << ListField(record.station) << "\t"
                << ListField(record.operatorName) << "\t" << ListField(record.osUser) << "\t"
                << ListField(record.engineer) << "\t" << ListField(record.reason) << "\t"
                << ListField(record.recordId) << "\n";
}

void List(CliContext& context, const TestRecord& record) {
    // The verdict name, the attempt count and the cycle time (three decimals) are written
    // unescaped because they are not free text. Every other field goes through ListField.
    context.out << ListField(record.timeUtc) << "\t" << ListField(record.station) << "\t"
                << ListField(record.serial) << "\t" << VerdictName(record.verdict) << "\t"
                << record.attempts << "\t" << FormatFixed(record.cycleSeconds, 3) << "\t"
                << ListField(record.reason) << "\t" << ListField(record.configName) << "\t"
                << ListField(record.recordId) << "\n";
}

// The steps run in this order: statistics, then, with --limits, the area distributions of the
// newest tests, then the output folder, the chain check, and the page itself. An error before
// create_directories leaves nothing on disk, while a failed chain check leaves only the folder.
int Report(CliContext& context, const RecordsArgs& args, RecordStore& store) {
    RecordStatistics statistics;
    if (const StoreStatus status = store.Statistics(args.filter, statistics); !status.ok) {
        context.err << "error: " << status.message << "\n";
        return cli_exit::kUsage;
    }
    std::optional<AreaDistributions> areas;
    if (!args.limitsPath.empty()) {
        // The count defaults to 2000 and comes from --nodes when given. The whole text must be
        // digits within 1..20000, so "50x", "0", "20001" and a number too large for an int are all
        // rejected.
        int count = kDefaultReportNodes;
        const std::string& n = args.nodes;
        if (!n.empty()) {
            const auto parsed = std::from_chars(n.data(), n.data() + n.size(), count);
            if (parsed.ec != std::errc() || parsed.ptr != n.data() + n.size() || count < 1 ||
                count > kMaxReportNodes) {
                context.err << "error: --nodes takes 1.." << kMaxReportNodes << "\n";
                return cli_exit::kUsage;
            }
        }
        TestConfig config;
        if (const std::string problem = ReadTestConfigFile(args.limitsPath, config);
            !problem.empty()) {
            context.err << "error: " << problem << "\n";
            return cli_exit::kUsage;
        }
        std::vector<NodeValueMatrix> tests;
        if (const StoreStatus status = store.NewestNodes(args.filter, count, tests); !status.ok) {
            context.err << "error: " << status.message << "\n";
            return cli_exit::kUsage;
        }
        // areas is filled only with --limits. Without it, the page receives nullptr and is written
        // without the area distributions.
        areas = DistributeAreas(tests, config);
    }
    const std::filesystem::path folder = PathFromUtf8(args.outFolder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        context.err << "error: cannot create " << args.outFolder << ": " << error.message() << "\n";
        return cli_exit::kUsage;
    }
    const std::filesystem::path file = folder / "report.html";
    ChainReport chains;
    // The fourth argument is the one Verify sets to whole && !full. Here it is always true, and no
    // checkpoints are saved afterwards.
    if (const StoreStatus status = VerifyStoredChains(store, args.filter, chains, true);
        !status.ok) {
        context.err << "error: " << status.message << "\n";
        return cli_exit::kUsage;
    }
    // UrlWithoutPassword keeps any password given in --records off the saved page. The time of
    // writing is taken when the page is built.
    const WholeFileResult saved = SaveWholeFile(
        file, RecordReportHtml(statistics, args.filter, UrlWithoutPassword(args.store),
                               UtcNowIso8601(), chains, areas ? &*areas : nullptr,
                               args.english ? ReportLanguage::English : ReportLanguage::Chinese));
    if (!saved.ok()) {
        context.err << "error: cannot write " << Utf8FromPath(file) << ": " << saved.reason << "\n";
        return cli_exit::kUsage;
    }
    context.out << "report of " << statistics.total << " tests in " << Utf8FromPath(file) << "\n"
                << "chains\t" << ChainReportLine(chains) << "\n";
    return cli_exit::kOk;
}

// One tab-separated line per finding: the finding kind, the station and the record id. The prefix
// is empty for verify and "chain\t" for summary, so in summary output these lines stand apart from
// the summary lines.
void ChainFindings(CliContext& context, const ChainReport& report, std::string_view prefix) {
    for (const ChainFinding& finding : report.findings) {
        context.out << prefix << ChainFindingName(finding.kind) << "\t"
                    << ListField(finding.station) << "\t" << ListField(finding.recordId) << "\n";
    }
}

// Every station's chain, over records of every kind: one line per finding; exit 1 with any.
// Without a period, only what is new since each station's checkpoint is read (--full: every
// record), and a clean result becomes the new checkpoints.
int Verify(CliContext& context, const RecordsArgs& args, RecordStore& store) {
    // whole means no --since and no --until were given. Only such a run can read incrementally and
    // save new checkpoints.
    const bool whole = args.filter.since.empty() && args.filter.until.empty();
    KeyRing keys;
    // With --keys, the key ring comes from that other store or server rather than from the store
    // being checked. An empty ring is an error, so the check never runs against no keys at all.
    if (!args.keys.empty()) {
        WarnOfPasswordOnCommandLine(context, args.keys);
        std::unique_ptr<RecordStore> keyStore;
        StoreStatus status = OpenRecordStore(args.keys, keyStore);
        if (status.ok) {
            status = keyStore->Keys(keys);
        }
        if (!status.ok) {
            context.err << "error: " << status.message << "\n";
            return cli_exit::kUsage;
        }
        if (keys.empty()) {
            context.err << "error: no keys are enrolled in " << UrlWithoutPassword(args.keys)
                        << "\n";
            return cli_exit::kUsage;
        }
    }
    ChainReport report;
    if (const StoreStatus status = VerifyStoredChains(
            store, args.filter, report, whole && !args.full, args.keys.empty() ? nullptr : &keys);
        !status.ok) {
        context.err << "error: " << status.message << "\n";
        return cli_exit::kUsage;
    }
    ChainFindings(context, report, "");
    context.out << ChainReportLine(report) << "\n";
    // Checkpoints are saved only after a whole run with no findings, --full runs included. If
    // saving fails, a warning is printed, but the exit code still follows the findings.
    if (whole && report.findings.empty()) {
        if (const StoreStatus saved = SaveCheckpoints(store, report); !saved.ok) {
            context.err << "warning: no checkpoint kept (" << saved.message
                        << "): the next verify reads these records again\n";
        }
    }
    // Any finding gives kRejected.
    return report.findings.empty() ? cli_exit::kOk : cli_exit::kRejected;
}

}  // namespace

// Warns only when where is a server URL that carries a password. The command still goes on.
void WarnOfPasswordOnCommandLine(CliContext& context, const std::string& where) {
    if (IsServerUrl(where) && UrlHasPassword(where)) {
        context.err << "warning: a password on the command line can be read by every user of "
                       "this computer; keep it in the password file (~/.pgpass or PGPASSFILE)\n";
    }
}

namespace {

// The records the server refused for good, listed or made pending again; the station's
// forwarder sends them on its next round.
int Unsent(CliContext& context, const RecordsArgs& args) {
    // The station file is opened for writing because resend changes its rows.
    std::unique_ptr<SqliteRecordStore> local;
    if (const StoreStatus opened = SqliteRecordStore::Open(args.store, local); !opened.ok) {
        context.err << "error: " << opened.message << "\n";
        return cli_exit::kUsage;
    }
    if (args.action == "resend") {
        int64_t count = 0;
        // Resend sets count to the number of records made pending again.
        if (const StoreStatus status = local->Resend(count); !status.ok) {
            context.err << "error: " << status.message << "\n";
            return cli_exit::kUsage;
        }
        context.out << count << " records will be sent again\n";
        return cli_exit::kOk;
    }
    std::vector<TestRecord> records;
    if (const StoreStatus status = local->Refused(records); !status.ok) {
        context.err << "error: " << status.message << "\n";
        return cli_exit::kUsage;
    }
    context.out << kListHeader;
    for (const TestRecord& record : records) {
        List(context, record);
    }
    return cli_exit::kOk;
}

// The owner's one step before stations connect: the tables, created or brought up to date.
int InitServer(CliContext& context) {
    // Accepts exactly "init-server URL", and the URL must be a server URL: a file path is
    // rejected.
    if (context.args.size() != 2 || !IsServerUrl(context.args[1])) {
        return RecordsUsage(context.err);
    }
    const std::string& url = context.args[1];
    WarnOfPasswordOnCommandLine(context, url);
    if (const StoreStatus status = PostgresRecordStore::InitServer(url); !status.ok) {
        context.err << "error: " << status.message << "\n";
        return cli_exit::kUsage;
    }
    context.out << "tables ready on " << UrlWithoutPassword(url) << "\n";
    return cli_exit::kOk;
}

// The line owner's steps on the keys that verify records: a station's or an engineer's key
// enrolled (the owner's key before closed and kept), one retired, and the list of them.
int Keys(CliContext& context) {
    // args[0] is one of the five key verbs already checked by RunRecordsCommand. --training counts
    // only for enroll-station and --records only for keys; every other word is positional.
    const std::vector<std::string>& args = context.args;
    const std::string& verb = args[0];
    const bool engineer = verb.ends_with("-engineer");
    std::string where = std::string(kDefaultStore);
    bool training = false;
    std::vector<std::string> words;
    for (size_t i = 1; i < args.size();) {
        if (verb == "enroll-station" && args[i] == "--training") {
            training = true;
            ++i;
        } else if (verb == "keys" && TakeValue(args, i, "--records", where)) {
        } else {
            words.push_back(args[i++]);
        }
    }
    // Positional words needed: none for keys, the place and the name for retire, and place, name
    // and key for enroll. enroll-engineer may leave out the key, for example "enroll-engineer FILE
    // NAME", which takes the key from this computer's engineers.
    const size_t wanted = verb == "keys" ? 0 : verb.starts_with("retire-") ? 2 : 3;
    if (words.size() != wanted && !(verb == "enroll-engineer" && words.size() == 2)) {
        return RecordsUsage(context.err);
    }
    // The first positional word is the store. keys keeps the default or its --records value.
    if (!words.empty()) {
        where = words[0];
    }
    WarnOfPasswordOnCommandLine(context, where);
    EnrolledKey key;
    if (verb.starts_with("enroll-")) {
        // For enroll verbs, words[1] is the owner. The key comes from words[2] or from the
        // engineer found in the local anchor folder.
        key.owner = words[1];
        key.training = training;
        if (words.size() == 3) {
            key.publicKey = words[2];
        } else {
            const AnchorRead anchor = ReadAnchor(DefaultAnchorFolder());
            const EngineerRecord* found = FindEngineer(anchor, key.owner);
            if (found == nullptr) {
                context.err << "error: no engineer " << key.owner << " on this computer"
                            << (anchor.problem.empty() ? "" : " (" + anchor.problem + ")")
                            << "; give the engineer's public key\n";
                return cli_exit::kUsage;
            }
            key.publicKey = found->publicKey;
        }
        // An empty fingerprint means the text is not a key. This check runs before any store is
        // opened, so a bad key changes nothing.
        if (KeyFingerprint(key.publicKey).empty()) {
            context.err << "error: not a public key (64 lower-case hex digits): " << key.publicKey
                        << "\n";
            return cli_exit::kUsage;
        }
    }
    std::unique_ptr<RecordStore> store;
    StoreStatus status;
    // keys and any server URL go through the generic opener. Enroll and retire on a path always
    // open that path as a SQLite file.
    if (IsServerUrl(where) || verb == "keys") {
        status = OpenRecordStore(where, store);
    } else {
        std::unique_ptr<SqliteRecordStore> file;
        status = SqliteRecordStore::Open(where, file);
        store = std::move(file);
    }
    // The time is taken once, so the time stored for a retirement and the "closed at" time printed
    // match.
    const std::string now = UtcNowIso8601();
    if (status.ok) {
        if (verb == "keys") {
            KeyRing ring;
            status = store->Keys(ring);
            for (const auto& [kind, keys] :
                 {std::pair("station", &ring.stations), std::pair("engineer", &ring.engineers)}) {
                for (const EnrolledKey& enrolled : *keys) {
                    context.out << kind << (enrolled.training ? " (training)" : "") << "\t"
                                << ListField(enrolled.owner) << "\t" << enrolled.fingerprint << "\t"
                                << enrolled.publicKey << "\t"
                                << (enrolled.validFrom.empty() ? "-" : enrolled.validFrom) << "\t"
                                << (enrolled.validUntil.empty() ? "-" : enrolled.validUntil)
                                << "\n";
                }
            }
        } else if (verb.starts_with("retire-")) {
            // engineer (from the verb's suffix) chooses between a station's keys and an engineer's
            // keys for the named owner.
            status = store->RetireKey(engineer, words[1], now);
        } else {
            status = store->EnrollKey(engineer, key, now);
        }
    }
    if (!status.ok) {
        context.err << "error: " << status.message << "\n";
        return cli_exit::kUsage;
    }
    if (verb.starts_with("enroll-")) {
        context.out << (engineer ? "engineer " : "station ") << key.owner << " enrolled with key "
                    << KeyFingerprint(key.publicKey) << " in " << UrlWithoutPassword(where) << "\n";
    } else if (verb.starts_with("retire-")) {
        context.out << (engineer ? "engineer " : "station ") << words[1] << ": keys closed at "
                    << now << " in " << UrlWithoutPassword(where) << "\n";
    }
    return cli_exit::kOk;
}

// Opens the station file read-only and hands each readable row to each, in the order the rows were
// stored. Each unreadable row is reported by its record id, or by its row number when it has no
// id.
StoreStatus ListRowByRow(CliContext& context, const RecordsArgs& args,
                         const std::function<bool(const TestRecord&)>& each) {
    std::unique_ptr<SqliteRecordStore> file;
    SqliteRecordStore::Options readOnly;
    readOnly.readOnly = true;
    if (StoreStatus opened = SqliteRecordStore::Open(args.store, readOnly, file); !opened.ok) {
        return opened;
    }
    return file->EachRow(false, each, [&](const SqliteRecordStore::UnreadableRow& row) {
        context.err << "unreadable record "
                    << (row.recordId.empty() ? "at row " + std::to_string(row.seq)
                                             : ListField(row.recordId))
                    << ": " << row.why << "\n";
    });
}

}  // namespace

// Dispatch order: init-server, then the key verbs, then the parsed actions. A word such as
// "enroll-printer" matches the prefix but fails the exact list and gets the usage text.
int RunRecordsCommand(CliContext& context) {
    if (!context.args.empty() && context.args[0] == "init-server") {
        return InitServer(context);
    }
    if (!context.args.empty() &&
        (context.args[0] == "keys" || context.args[0].starts_with("enroll-") ||
         context.args[0].starts_with("retire-"))) {
        const std::string& verb = context.args[0];
        if (verb != "keys" && verb != "enroll-station" && verb != "enroll-engineer" &&
            verb != "retire-station" && verb != "retire-engineer") {
            return RecordsUsage(context.err);
        }
        return Keys(context);
    }
    RecordsArgs args;
    if (!ParseRecordsArgs(context.args, args)) {
        return RecordsUsage(context.err);
    }
    // Unsent opens the store itself as a SQLite file, so no store is opened here.
    if (args.unsent || args.action == "resend") {
        return Unsent(context, args);
    }
    WarnOfPasswordOnCommandLine(context, args.store);
    std::unique_ptr<RecordStore> store;
    // verify keeps its checkpoints in the store: a station's file is opened to write, when
    // it is there.
    std::error_code missing;
    // A verify of an existing local file opens it writable so checkpoints can be saved. A missing
    // file, a server URL, or any other action goes through OpenRecordStore. An error from exists
    // counts as missing.
    const bool writable = args.action == "verify" && !IsServerUrl(args.store) &&
                          std::filesystem::exists(PathFromUtf8(args.store), missing);
    std::unique_ptr<SqliteRecordStore> file;
    const StoreStatus opened =
        writable ? SqliteRecordStore::Open(args.store, file) : OpenRecordStore(args.store, store);
    // On the writable path, the SQLite store becomes the generic store. If either open failed, the
    // ok check below returns before store is used.
    if (file) {
        store = std::move(file);
    }
    if (!opened.ok) {
        context.err << "error: " << opened.message << "\n";
        return cli_exit::kUsage;
    }
    if (args.action == "report") {
        return Report(context, args, *store);
    }
    if (args.action == "verify") {
        return Verify(context, args, *store);
    }
    // The summary lines come first, then the chain findings and a chain line. Chain findings do
    // not change the exit code here.
    if (args.action == "summary") {
        RecordSummary summary;
        if (const StoreStatus status = store->Summarize(args.filter, summary); !status.ok) {
            context.err << "error: " << status.message << "\n";
            return cli_exit::kUsage;
        }
        context.out << SummaryLines(summary);
        ChainReport chains;
        if (const StoreStatus status = VerifyStoredChains(*store, args.filter, chains, true);
            !status.ok) {
            context.err << "error: " << status.message << "\n";
            return cli_exit::kUsage;
        }
        ChainFindings(context, chains, "chain\t");
        context.out << "chains\t" << ChainReportLine(chains) << "\n";
        return cli_exit::kOk;
    }
    // What is readable is listed; each row that is no record is named, and the exit says so.
    int64_t unreadable = 0;
    // Every row the store cannot decode is counted and named on err. Any count above zero turns a
    // successful list or export into kRejected at the end.
    store->SetUnreadable([&](const std::string& id, const std::string& why) {
        ++unreadable;
        context.err << "unreadable record " << ListField(id) << ": " << why << "\n";
    });
    int exit = cli_exit::kOk;
    if (args.action == "export") {
        exit = Export(context, args, *store);
    } else {
        const bool audit = args.filter.kind == RecordKind::Audit;
        context.out << (audit ? kAuditHeader : kListHeader);
        const auto list = [&](const TestRecord& record) {
            (audit ? ListAudit : List)(context, record);
            return true;
        };
        StoreStatus status = store->QueryEach(args.filter, list);
        // Only a damaged local file falls back to reading row by row. The store is released before
        // the file is opened again read-only.
        if (!status.ok && status.damaged && !IsServerUrl(args.store)) {
            // A damaged file (a store set aside, say): what it still holds, row by row.
            context.err << "warning: " << status.message
                        << "; its readable records follow, in the order they were stored\n";
            store.reset();
            status = ListRowByRow(context, args, [&](const TestRecord& record) {
                // EachRow does not apply the filter, so it is applied here. A record the filter
                // skips returns true to keep walking.
                return !FilterTakes(args.filter, record) || list(record);
            });
            // The exit is kRejected even when the row-by-row pass succeeds.
            exit = cli_exit::kRejected;
        }
        if (!status.ok) {
            context.err << "error: " << status.message << "\n";
            return cli_exit::kUsage;
        }
    }
    // A kOk exit becomes kRejected if any row was unreadable, while a usage failure from Export is
    // kept as it is.
    return exit == cli_exit::kOk && unreadable > 0 ? cli_exit::kRejected : exit;
}
