// panelix-cli board: the board's information header, and the controller brought up as the
// station does it with its object table.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Cli.h"
#include "HeadlessStation.h"
#include "controller/ObjectTable.h"

namespace {

int BoardUsage(std::ostream& err) {
    err << "usage: panelix-cli " << kBoardOptionUsage << " board probe|info [--sim-...]\n";
    return cli_exit::kUsage;
}

// header holds at least the 7 bytes of the information header.
std::string HeaderLine(std::span<const uint8_t> header) {
    ObjectTable table;
    std::copy_n(header.begin(), ObjectTable::kHeaderSize, table.image.begin());
    return ObjectTableInfoLines(table).front();
}

// The header read straight from the board, without the bring-up.
int Probe(CliContext& context, HidBackend& backend) {
    HeadlessStation headless(context, backend);
    if (!headless.OpenBoard()) {
        context.err << "error: no board\n";
        return cli_exit::kNoBoard;
    }
    Station& station = headless.station;
    if (!station.board.ReadMemory(0, 7)) {
        return headless.Fail("the board did not answer");
    }
    context.out << HeaderLine(station.board.AnswerData()) << "\n";
    return cli_exit::kOk;
}

// The table is printed whenever the link check passed, so a bring-up that stops later shows
// what the controller holds.
int Info(CliContext& context, HidBackend& backend) {
    HeadlessStation headless(context, backend);
    const BoardState state = headless.BringUp();
    if (state == BoardState::NoBoard) {
        context.err << "error: no board\n";
        return cli_exit::kNoBoard;
    }
    if (state == BoardState::NoLink) {
        return headless.Fail("no link to the controller");
    }
    for (const std::string& line : ObjectTableInfoLines(headless.station.objectTable)) {
        context.out << line << "\n";
    }
    if (state != BoardState::Ready) {
        return headless.Fail("controller not ready");
    }
    context.out << "ready\n";
    return cli_exit::kOk;
}

}  // namespace

int RunBoardCommand(CliContext& context) {
    std::vector<std::string> words = context.args;
    int refusal = cli_exit::kOk;
    const std::unique_ptr<HidBackend> backend = ChooseBoard(context, words, refusal);
    if (!backend) {
        return refusal;
    }
    if (words.size() == 1 && words[0] == "probe") {
        return Probe(context, *backend);
    }
    if (words.size() == 1 && words[0] == "info") {
        return Info(context, *backend);
    }
    return BoardUsage(context.err);
}
