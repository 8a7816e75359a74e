#pragma once

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every panelix-cli command gets: the global options and its own words.
struct CliContext {
    std::string board = "usb";      // --board: where the board is reached
    std::vector<std::string> args;  // the command's words after its name
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
};

// Exit codes shared by the commands.
namespace cli_exit {
constexpr int kOk = 0;
constexpr int kRejected = 1;  // a file was rejected, a panel was NG
constexpr int kUsage = 2;     // wrong words, or a file that cannot be opened
constexpr int kNoBoard = 3;   // no board, or a panel that could not be measured
constexpr int kUnsaved = 4;   // test records that neither the store nor the spool took
}  // namespace cli_exit

// The global option that chooses the board, as every usage text shows it.
constexpr std::string_view kBoardOptionUsage = "[--board usb|sim|tcp:HOST:PORT]";

int RunConfigCommand(CliContext& context);
int RunBoardCommand(CliContext& context);
int RunSampleCommand(CliContext& context);
int RunTestCommand(CliContext& context);
// sample acquire: one test on the board, then its sample written into the --out folder.
int RunSampleAcquire(CliContext& context);

struct TestStandard;
// The standard that --method abs|pct, --minus A and --plus B give: abs A 0..20000 below and
// B above the sample value, pct A and B percent, 0..100 each. False for anything else.
bool ParseTestStandard(std::string_view method, std::string_view minus, std::string_view plus,
                       TestStandard& standard);
int RunXcfgCommand(CliContext& context);
// engineer add | passwd | remove (the administrator) and approve (an engineer).
int RunEngineerCommand(CliContext& context);
// With engineers set up, an engineer's name and password (one line each from standard input,
// or asked on a terminal) before action; true when signed in or roles are off. A refusal is
// printed.
bool RequireEngineer(CliContext& context, std::string_view action);
// The fingerprint of the station key of the current directory, the working folder (made in
// its Records at its first use, as a station makes its key at its first start); empty after
// "error: <why>" on context.err when there is none.
std::string WorkingStationFingerprint(CliContext& context);
// One line from standard input; on a terminal after prompt, with echo off unless shown.
// Nothing at the end of the input.
std::optional<std::string> ReadSecretLine(std::istream& in, std::ostream& err, const char* prompt,
                                          bool shown = false);
// panelix-cli station status | test | accept | reset-counters: a client of the station service.
int RunStationCommand(CliContext& context);
// panelix-cli records list | export | summary.
int RunRecordsCommand(CliContext& context);
// One line on standard error when where is a server address that holds a password: every user
// of the host can read a command line.
void WarnOfPasswordOnCommandLine(CliContext& context, const std::string& where);

// "--name VALUE" or "--name=VALUE" at words[i]: value taken and i advanced past it.
bool TakeValue(const std::vector<std::string>& words, size_t& i, std::string_view name,
               std::string& value);
