// panelix-cli engineer add | passwd | remove | approve: the station's engineers in the trust
// anchor (administrator only), and an engineer's approval of what judges.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "Cli.h"
#include "Console.h"
#include "base/Utf8Path.h"
#include "config/TestConfig.h"
#include "judging/Judging.h"
#include "judging/JudgingState.h"
#include "provenance/StationKey.h"
#include "roles/EngineerAnchor.h"
#include "roles/EngineerKeys.h"
#include "roles/RoleSession.h"
#include "samples/SampleFiles.h"

namespace {

// Both bounds are compared with size(), so they count bytes of the line as read: a character that
// takes several UTF-8 bytes counts once per byte.
constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 128;

// The anchor folder is printed from DefaultAnchorFolder() at run time, so the text names the
// folder this build uses; every path through here exits kUsage.
int Usage(std::ostream& err) {
    err << "usage: panelix-cli engineer add NAME | passwd NAME [--new-key] | remove NAME\n"
           "         (the administrator, root: engineers live in "
        << Utf8FromPath(DefaultAnchorFolder())
        << ")\n"
           "         passwd asks for the current password and keeps the engineer's key, so\n"
           "         approvals stay valid; --new-key (password forgotten) makes a new key\n"
           "         pair instead, and every approval NAME signed stops judging\n"
           "       panelix-cli engineer approve NAME --config FILE\n"
           "         [--sample FILE --method abs|pct --minus A --plus B]\n"
           "         (an engineer approves what judges in the working folder)\n"
           "  passwords are read from the terminal (not shown) or from one line of standard\n"
           "  input each, in the order asked; never from the command line\n";
    return cli_exit::kUsage;
}

// A new password, asked twice on a terminal.
std::optional<std::string> ReadNewPassword(CliContext& context) {
    // Read first and checked for length before any second entry, so a too short or too long
    // password is refused without asking again.
    const std::optional<std::string> password =
        ReadSecretLine(std::cin, context.err, "new password: ");
    if (!password) {
        context.err << "no password given\n";
        return std::nullopt;
    }
    if (password->size() < kMinPasswordLength || password->size() > kMaxPasswordLength) {
        context.err << "the password must have " << kMinPasswordLength << " to "
                    << kMaxPasswordLength << " characters\n";
        return std::nullopt;
    }
    // Piped input gives one line per password, as the usage text promises, so the repeat is asked
    // only when someone types at a terminal.
    if (StdinIsTerminal()) {
        const std::optional<std::string> again = ReadSecretLine(std::cin, context.err, "again: ");
        if (!again || *again != *password) {
            context.err << "the two entries differ\n";
            return std::nullopt;
        }
    }
    return password;
}

// What a new key pair for name ends, said when it is made: every approval name signed, and
// this working folder's approval when it is name's.
void SayApprovalsEnd(CliContext& context, const std::string& name) {
    // The general warning is always given; the line about this station follows only when the
    // working folder's judging state reads and was approved by name.
    context.out << "every approval " << name
                << " signed stops judging on every station: another engineer, or " << name
                << " with the new key, must approve again\n";
    const JudgingStateRead read =
        ReadJudgingState(JudgingStatePath(std::filesystem::current_path()));
    // A missing or unreadable judging state leaves read.ok false, and then nothing more is said.
    if (read.ok && read.approval.engineer == name) {
        context.out << "this station's approval ends: " << ApprovalName(read.approval) << "\n";
    }
}

// Checks run in this order: administrator, name syntax, then the anchor's record. A refusal before
// WriteEngineerRecord or RemoveEngineerRecord leaves the anchor as it was.
int Manage(CliContext& context, const std::string& verb, const std::string& name, bool newKey) {
    const std::filesystem::path anchor = DefaultAnchorFolder();
    // The anchor is the administrator's: an operator's account could otherwise make itself
    // an engineer.
    if (!RunsAsAdministrator()) {
        context.err << "error: only the administrator (root) manages engineers in "
                    << Utf8FromPath(anchor) << "; nothing changed\n";
        return cli_exit::kRejected;
    }
    if (!IsEngineerName(name)) {
        context.err << "error: an engineer's name is 1 to 32 letters, digits, '.', '_' or '-'\n";
        return cli_exit::kUsage;
    }
    const AnchorRead read = ReadAnchor(anchor);
    const EngineerRecord* existing = FindEngineer(read, name);
    // remove does not look at existing: whether the engineer is there is left to
    // RemoveEngineerRecord, whose non-empty text is the refusal.
    if (verb == "remove") {
        if (const std::string error = RemoveEngineerRecord(anchor, name); !error.empty()) {
            context.err << "error: " << error << "\n";
            return cli_exit::kRejected;
        }
        context.out << "engineer " << name << " removed\n";
        return cli_exit::kOk;
    }
    if (verb == "add" && existing) {
        context.err << "error: engineer " << name << " exists; use passwd\n";
        return cli_exit::kRejected;
    }
    if (verb == "passwd" && !existing) {
        context.err << "error: no engineer " << name << "\n";
        return cli_exit::kRejected;
    }
    // A new password for the same key: what the engineer approved stays approved.
    std::optional<EngineerSecret> secret;
    // passwd without --new-key proves the current password by unsealing the stored record; holding
    // the secret is what later keeps the same key pair.
    if (verb == "passwd" && !newKey) {
        const std::optional<std::string> current =
            ReadSecretLine(std::cin, context.err, "current password: ");
        if (!current) {
            context.err << "no password given\n";
            return cli_exit::kRejected;
        }
        secret = UnsealEngineerSecret(*existing, *current);
        if (!secret) {
            context.err << "error: the current password of " << name
                        << " is wrong; nothing changed (forgotten: passwd " << name
                        << " --new-key, which ends every approval " << name << " signed)\n";
            return cli_exit::kRejected;
        }
    }
    // Asked after the current password, matching the order of lines expected on piped standard
    // input.
    const std::optional<std::string> password = ReadNewPassword(context);
    if (!password) {
        return cli_exit::kRejected;
    }
    // With a secret (passwd) the record is resealed around the same key; add and passwd --new-key
    // have none and get a freshly made key pair, which ends NAME's approvals.
    const std::optional<EngineerRecord> record =
        secret ? ResealEngineerRecord(*existing, *secret, *password)
               : MakeEngineerRecord(name, *password);
    if (!record) {
        context.err << "error: cannot derive the key (out of memory?); nothing changed\n";
        return cli_exit::kRejected;
    }
    // Written only after every check and the key derivation succeeded, so a failure above never
    // leaves a half-changed record.
    if (const std::string error = WriteEngineerRecord(anchor, *record); !error.empty()) {
        context.err << "error: " << error << "; nothing changed\n";
        return cli_exit::kRejected;
    }
    if (verb == "add") {
        context.out << "engineer " << name << " added in " << Utf8FromPath(anchor) << "\n";
    } else if (secret) {
        context.out << "engineer " << name << " has a new password in " << Utf8FromPath(anchor)
                    << "; the key and its approvals stay\n";
    } else {
        context.out << "engineer " << name << " has a new key pair and password in "
                    << Utf8FromPath(anchor) << "\n";
        // Only the new-key path ends approvals, so only it warns about them.
        SayApprovalsEnd(context, name);
    }
    return cli_exit::kOk;
}

// args[1] exists because RunEngineerCommand sends only two or more words here; the rest must be
// option pairs.
int Approve(CliContext& context) {
    const auto& args = context.args;
    const std::string name = args[1];
    std::string configPath, samplePath, method, minus, plus;
    // TakeValue moves i past each option it takes.
    for (size_t i = 2; i < args.size();) {
        // Any word that none of the five options takes ends in the usage text rather than being
        // skipped.
        if (!TakeValue(args, i, "--config", configPath) &&
            !TakeValue(args, i, "--sample", samplePath) &&
            !TakeValue(args, i, "--method", method) && !TakeValue(args, i, "--minus", minus) &&
            !TakeValue(args, i, "--plus", plus)) {
            return Usage(context.err);
        }
    }
    TestStandard standard;
    // --config is required; --sample is optional, but once given, method, minus and plus must
    // parse into standard.
    if (configPath.empty() ||
        (!samplePath.empty() && !ParseTestStandard(method, minus, plus, standard))) {
        return Usage(context.err);
    }
    // The same check every path that puts judging in use meets: what it refuses is never
    // approved.
    Judging judging;
    // A file that cannot be read is reported first; JudgingRefusal judges the contents only when
    // all files read.
    std::string refusal = ReadJudgingFiles(configPath, samplePath, standard, judging);
    if (refusal.empty()) {
        refusal = JudgingRefusal(judging);
    }
    if (!refusal.empty()) {
        context.err << "error: " << refusal << "\n";
        return cli_exit::kRejected;
    }
    const std::filesystem::path working = std::filesystem::current_path();
    const std::filesystem::path configFolder = working / "Config";
    // The judging state is kept there, whether a sample judges or not.
    if (std::error_code error; !std::filesystem::create_directories(configFolder, error) && error) {
        context.err << "error: cannot create " << Utf8FromPath(configFolder) << ": "
                    << error.message() << "\n";
        return cli_exit::kRejected;
    }
    // Limit files are written only when a sample judges; without one the folder holds just the
    // judging state.
    if (!samplePath.empty()) {
        if (const SampleFileResult result =
                WriteSampleLimitFiles(configFolder, judging.low, judging.high);
            !result.ok) {
            context.err << "error: " << result.message << "\n";
            return cli_exit::kRejected;
        }
    }
    std::string problem;
    const JudgingState state = CaptureJudging({judging.criterion, configPath, judging.config,
                                               samplePath, standard, judging.low, judging.high},
                                              configFolder, problem);
    if (!problem.empty()) {
        context.err << "error: " << problem << "\n";
        return cli_exit::kRejected;
    }

    RoleSession roles(DefaultAnchorFolder());
    roles.SetFailuresFile(configFolder / "SignInFailures");
    // A non-empty line from Load stops the approval unless roles are On; an empty line lets
    // sign-in decide.
    if (const std::string line = roles.Load(); !line.empty() && roles.State() != RolesState::On) {
        context.err << "error: " << line << "\n";
        return cli_exit::kRejected;
    }
    // Approvals name the station they judge on: this working folder's.
    const std::string station = WorkingStationFingerprint(context);
    // An empty fingerprint means WorkingStationFingerprint already wrote its error.
    if (station.empty()) {
        return cli_exit::kRejected;
    }
    // The password is asked only after the files, the captured state and the station key passed,
    // so a refused approval never waits for one.
    const std::optional<std::string> password =
        ReadSecretLine(std::cin, context.err, "engineer password: ");
    if (!password) {
        context.err << "no password given\n";
        // No line on standard input exits kUsage, unlike the refusals around it, which exit
        // kRejected.
        return cli_exit::kUsage;
    }
    if (const RoleDecision signedIn = roles.SignIn(name, *password); !signedIn.allowed) {
        context.err << "error: " << signedIn.message << "\n";
        return cli_exit::kRejected;
    }
    // Read only after SignIn allowed the engineer, the case in which the session holds the
    // unsealed secret.
    const EngineerSecret& secret = *roles.Secret();
    // Signing is handed to MakeApproval as a callback over the engineer's secret, so MakeApproval
    // decides what text gets signed.
    const NewApproval made =
        MakeApproval(working, state, station, name, PublicKeyOf(secret),
                     [&secret](std::string_view text) { return SignText(secret, text); });
    if (!made.approval) {
        context.err << "error: " << made.problem << "\n";
        return cli_exit::kRejected;
    }
    const std::filesystem::path file = JudgingStatePath(working);
    // State and approval are saved together in the working folder's judging state file; an
    // approval that fails to save is not reported as made.
    if (const std::string error = SaveJudgingState(file, state, *made.approval); !error.empty()) {
        context.err << "error: " << error << "\n";
        return cli_exit::kRejected;
    }
    context.out << "approved by " << name << " as approval #" << made.approval->number
                << " of station " << station << ": " << Utf8FromPath(file) << "\n";
    return cli_exit::kOk;
}

}  // namespace

// The prompt goes to err only at a terminal, so piped input runs silently; shown keeps echo on for
// values that are not secret, such as an engineer's name.
std::optional<std::string> ReadSecretLine(std::istream& in, std::ostream& err, const char* prompt,
                                          bool shown) {
    const bool terminal = StdinIsTerminal();
    if (terminal) {
        err << prompt << std::flush;
    }
    if (terminal && !shown) {
        SetStdinEcho(false);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(in, line));
    // Echo is restored whether or not getline succeeded; the newline stands in for the Enter that
    // was not echoed.
    if (terminal && !shown) {
        SetStdinEcho(true);
        err << '\n';
    }
    // End of input gives nullopt, while an empty line gives an empty string.
    if (!read) {
        return std::nullopt;
    }
    // A trailing CR from CR LF input is dropped, so "secret\r\n" yields "secret".
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// With roles Off nothing is asked and the action goes ahead; Broken refuses with Load's line;
// otherwise an engineer must sign in.
bool RequireEngineer(CliContext& context, std::string_view action) {
    RoleSession roles(DefaultAnchorFolder());
    roles.SetFailuresFile(std::filesystem::current_path() / "Config" / "SignInFailures");
    const std::string line = roles.Load();
    if (roles.State() == RolesState::Off) {
        return true;
    }
    if (roles.State() == RolesState::Broken) {
        context.err << "error: " << line << "\n";
        return false;
    }
    context.err << action << " needs an engineer\n";
    const std::optional<std::string> name =
        ReadSecretLine(std::cin, context.err, "engineer: ", true);
    // The password is asked only when a name was read, so one missing line gives the same refusal
    // for either.
    const std::optional<std::string> password =
        name ? ReadSecretLine(std::cin, context.err, "password: ") : std::nullopt;
    if (!password) {
        context.err << "error: no engineer name and password given; nothing changed\n";
        return false;
    }
    const RoleDecision decision = roles.SignIn(*name, *password);
    if (!decision.allowed) {
        context.err << "error: " << decision.message << "; nothing changed\n";
    }
    return decision.allowed;
}

std::string WorkingStationFingerprint(CliContext& context) {
    // Where the station's recorder keeps it.
    const std::filesystem::path records = std::filesystem::current_path() / "Records";
    // The error code is discarded, so whether Records could be made shows only in
    // LoadOrCreateStationKey's result.
    std::error_code error;
    std::filesystem::create_directories(records, error);
    const StationKeyResult key = LoadOrCreateStationKey(StationKeyPath(records, false), false);
    if (!key.key) {
        context.err << "error: 本工位没有工位密钥：" << key.problem << "\n";
        return {};
    }
    return key.key->fingerprint;
}

int RunEngineerCommand(CliContext& context) {
    const auto& args = context.args;
    if (args.size() >= 2 && args[0] == "approve") {
        return Approve(context);
    }
    // "passwd bob --new-key" sets newKey; "add bob --new-key" does not, and having three words it
    // gets the usage text.
    const bool newKey = args.size() == 3 && args[0] == "passwd" && args[2] == "--new-key";
    // An empty list fails the size test first, so args[0] is read only when words exist.
    if ((args.size() != 2 && !newKey) ||
        (args[0] != "add" && args[0] != "passwd" && args[0] != "remove")) {
        return Usage(context.err);
    }
    return Manage(context, args[0], args[1], newKey);
}
