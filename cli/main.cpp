// panelix-cli: the engineer's command-line view of the station's core.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.h"
#include "Console.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(CliContext&);
};

// main searches this table in order and runs the first entry whose name equals the command word;
// "station" is there only in builds with PANELIX_STATION_SERVICE.
const Command kCommands[] = {
    {"config", RunConfigCommand},     {"xcfg", RunXcfgCommand}, {"board", RunBoardCommand},
    {"sample", RunSampleCommand},     {"test", RunTestCommand}, {"records", RunRecordsCommand},
    {"engineer", RunEngineerCommand},
#ifdef PANELIX_STATION_SERVICE
    {"station", RunStationCommand},
#endif
};

int Usage(std::ostream& err) {
    err << "usage: panelix-cli " << kBoardOptionUsage
        << " COMMAND ...\n"
           "boards: usb (the real board, the default), sim (the simulated board, shaped by\n"
           "  --sim-... options after the command), tcp:HOST:PORT (a board or panelix-sim\n"
           "  reached over TCP)\n"
           "commands:\n"
           "  config check FILE | config map FILE | config save IN OUT\n"
           "  xcfg check FILE | xcfg save FILE | xcfg program FILE\n"
           "  board probe | board info\n"
           "  sample acquire --config CFG --out DIR\n"
           "  sample average --config CFG --out DIR F1 F2 F3 ...\n"
           "  sample limits --config CFG --method abs|pct --minus A --plus B --out DIR FILE\n"
           "  test --config FILE [--runs N] [--sample FILE --method abs|pct --minus A --plus B]\n"
           "       [--records PATH|URL]\n"
           "  records list|summary [--since T] [--serial S] [--verdict V] [--records PATH|URL]\n"
           "  records export --csv FILE|--json FILE [filters as list] [--records PATH|URL]\n"
           "  engineer add|remove NAME | passwd NAME [--new-key] |\n"
           "           approve NAME --config FILE [--sample ...]\n"
#ifdef PANELIX_STATION_SERVICE
           "  station status|test|accept|reset-counters ... (a client of the station service)\n"
#endif
        ;
    return cli_exit::kUsage;
}

}  // namespace

// Only options placed before the command word are read here, and --board is the only one accepted;
// any other leading "--" word prints usage.
int main(int argc, char** argv) {
    PrepareStandardStreams();
    const std::vector<std::string> words = Utf8Arguments(argc, argv);
    const size_t count = words.size();
    CliContext context;
    size_t i = 1;
    while (i < count && std::string_view(words[i]).starts_with("--")) {
        const std::string_view option = words[i];
        // "--board" given as the last word has no value; it then fails both tests and ends in
        // usage.
        if (option == "--board" && i + 1 < count) {
            context.board = words[i + 1];
            i += 2;
        } else if (option.starts_with("--board=")) {
            // Skips the eight characters of "--board=", so "--board=sim" sets "sim", and
            // "--board=" sets an empty board.
            context.board = std::string(option.substr(8));
            ++i;
        } else {
            return Usage(context.err);
        }
    }
    if (i >= count) {
        return Usage(context.err);
    }
    const std::string_view name = words[i];
    // The handler receives only the words after the command name; the board choice reaches it
    // through context.board.
    context.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    for (const auto& command : kCommands) {
        if (command.name == name) {
            return command.run(context);
        }
    }
    // A command word that is not in kCommands prints usage.
    return Usage(context.err);
}
