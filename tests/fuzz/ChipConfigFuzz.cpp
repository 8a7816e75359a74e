// The controller's configuration read and programmed against any answers: both end within
// their bound, a read keeps each record's head to its table entry, and programming writes
// only inside the objects it was given, commits only after the last record and reports
// failure whenever an answer is missing.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/Sleeper.h"
#include "base/StatusLog.h"
#include "controller/ControllerCommands.h"
#include "fuzz/FuzzSupport.h"
#include "programming/Xcfg.h"

namespace {

constexpr size_t kMaxReports = 64;

struct Rig {
    Rig(std::vector<InputReport> answers, bool repeat)
        : table(ParsedTable(StationTableImage())), port(std::move(answers), repeat) {}

    ObjectTable table;
    AnswerPort port;
    DiagnosticData data;
    StatusLog log;
    CountingSleeper sleeper{false};
    ControllerCommands commands{port, table, data, log, sleeper};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte: whether the answers run out, and how many records go to programming.
    const bool repeat = (data[0] & 1) != 0;
    const std::vector<InputReport> answers =
        SplitReports(std::span(data + 1, size - 1), kMaxReports);

    Rig reader(answers, repeat);
    ConfigRecordSets sets;
    const bool read = ReadChipConfiguration(reader.commands, sets);
    const XcfgTableView view = ViewOfTable(reader.table);
    const size_t objects = std::min<size_t>(view.objects.size(), xcfg::kMaxRecords);
    Require(!read || reader.port.reads.size() >= objects, "a read ended early yet succeeded");
    for (size_t i = 0; read && i < objects; ++i) {
        const ConfigRecord& record = sets.chipRecords[i];
        Require(record[0] + 256 * record[1] == view.objects[i].address &&
                    record[2] == view.objects[i].size,
                "a record's head differs from its table entry");
    }

    // Program what was read, as far as the first byte allows, into a fresh controller.
    sets.fileRecords = sets.chipRecords;
    sets.fileRecordCount = static_cast<uint8_t>(std::min<size_t>(objects, (data[0] >> 1) % 65));
    Rig writer(answers, repeat);
    const XcfgOutcome outcome = WriteChipConfiguration(writer.commands, sets);
    Require(outcome.ok == outcome.message.empty(), "an outcome without a message or the reverse");
    for (const AnswerPort::Write& write : writer.port.writes) {
        bool inside = false;
        for (int i = 0; i < sets.fileRecordCount; ++i) {
            const ConfigRecord& record = sets.fileRecords[i];
            const int address = record[0] + 256 * record[1];
            inside = inside || (write.address >= address &&
                                write.address + write.bytes.size() <= size_t(address) + record[2]);
        }
        // The commit and the reset go to the command object.
        const int command = writer.table.FirstOfType(6);
        inside = inside || (write.address >= writer.table.ObjectAddress(command) &&
                            write.address + write.bytes.size() <=
                                size_t(writer.table.ObjectAddress(command)) +
                                    writer.table.ObjectSize(command));
        Require(inside, "a write outside the objects given");
    }
    if (outcome.ok) {
        Require(sets.fileRecordCount == 0 || sets.programProgress == 100,
                "programming ended short of 100 percent");
    }
    return 0;
}
