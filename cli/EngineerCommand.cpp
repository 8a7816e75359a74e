// panelix-cli engineer set-password: the engineer's password, stored only as its hash.
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "Cli.h"
#include "roles/PasswordFile.h"
#include "roles/PasswordHash.h"

namespace {

constexpr size_t kMinPasswordLength = 6;
constexpr size_t kMaxPasswordLength = 128;

int Usage(std::ostream& err) {
    err << "usage: panelix-cli engineer set-password [--file PATH]\n"
           "  the password is read from the terminal (asked twice, not shown) or from one line\n"
           "  of standard input; never from the command line\n";
    return cli_exit::kUsage;
}

// One line from standard input; on a terminal with echo off, after prompt.
std::optional<std::string> ReadSecretLine(std::istream& in, std::ostream& err, const char* prompt) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        err << prompt << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(in, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err << '\n';
    }
    if (!read) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

int RunEngineerCommand(CliContext& context) {
    const auto& args = context.args;
    if (args.empty() || args[0] != "set-password" || (args.size() != 1 && args.size() != 3) ||
        (args.size() == 3 && args[1] != "--file")) {
        return Usage(context.err);
    }
    const std::filesystem::path file = args.size() == 3
                                           ? std::filesystem::path(args[2])
                                           : EngineerPasswordPath(std::filesystem::current_path());
    const std::optional<std::string> password =
        ReadSecretLine(std::cin, context.err, "engineer password: ");
    if (!password) {
        context.err << "no password given\n";
        return cli_exit::kUsage;
    }
    if (password->size() < kMinPasswordLength || password->size() > kMaxPasswordLength) {
        context.err << "the password must have " << kMinPasswordLength << " to "
                    << kMaxPasswordLength << " characters\n";
        return cli_exit::kRejected;
    }
    if (isatty(STDIN_FILENO) != 0) {
        const std::optional<std::string> again = ReadSecretLine(std::cin, context.err, "again: ");
        if (!again || *again != *password) {
            context.err << "the two entries differ; nothing changed\n";
            return cli_exit::kRejected;
        }
    }
    const std::optional<std::string> hash = HashPassword(*password);
    if (!hash) {
        context.err << "cannot hash the password (out of memory?); nothing changed\n";
        return cli_exit::kRejected;
    }
    if (const std::string error = WritePasswordFile(file, *hash); !error.empty()) {
        context.err << error << "; nothing changed\n";
        return cli_exit::kRejected;
    }
    context.out << "engineer password set in " << file.string() << "\n";
    return cli_exit::kOk;
}
