// Any text as the additional-parameters file: the readers never fail on content, and what the
// organiser writes reads back as written while the criterion and every other byte it did not
// set stay.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "config/AdditionalParams.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Answers every message with Ok and every file choice with an empty path, so the reader can run
// without a person.
class SilentPrompter : public Prompter {
public:
    MessageAnswer ShowMessage(std::string_view, std::string_view, MessageButtons,
                              MessageIcon) override {
        return MessageAnswer::Ok;
    }
    std::string ChooseFileToOpen(std::string_view, std::string_view) override { return {}; }
    std::string ChooseFileToSave(std::string_view, std::string_view) override { return {}; }
};

// Names a temporary .ini file with a random number in its name and removes it on destruction,
// ignoring any error.
struct Scratch {
    Scratch() {
        std::random_device random;
        file = std::filesystem::temp_directory_path() /
               ("panelix-params-fuzz-" + std::to_string(random()) + ".ini");
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    std::filesystem::path file;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so one file serves the whole run; each input truncates it, and it is removed at
    // exit.
    static const Scratch kScratch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The temporary stream is flushed and closed at the end of this statement, before the reader
    // opens the file.
    std::ofstream(kScratch.file, std::ios::binary | std::ios::trunc) << text;

    SilentPrompter prompter;
    AdditionalParams params;
    Require(ReadOrganiserParams(kScratch.file, params, prompter), "a plain file was refused");
    Require(params.BasicParametersFullDirectory.size() <= 511, "a string past the buffer");
    // Read before the write so that it can be compared with the file afterwards.
    const int32_t criterion = ReadCriterion(kScratch.file);

    AdditionalParams written = params;
    // Each written field is changed so that a write that stored nothing would not read back equal.
    written.DeviationMethod ^= 1;
    written.AbsoluteDeviationNegative += 7;
    // The cast keeps the sum in eight bits, e.g. 254 + 3 becomes 1.
    written.RelativeDeviationPositive = static_cast<uint8_t>(written.RelativeDeviationPositive + 3);
    written.NumberOfSamplesListed = written.NumberOfSamplesListed == 0 ? 1 : 0;
    Require(WriteOrganiserParams(kScratch.file, written, "Config/panel.txt"),
            "the organiser's keys were not written");
    AdditionalParams reread;
    Require(ReadOrganiserParams(kScratch.file, reread, prompter), "the written file was refused");
    // The path that is read back is the one passed to the write, not the one that was read.
    written.BasicParametersFullDirectory = "Config/panel.txt";
    written.NumberOfSamplesListMAX = reread.NumberOfSamplesListMAX;
    Require(reread == written, "the organiser's keys do not read back");
    Require(reread.NumberOfSamplesListMAX == params.NumberOfSamplesListMAX,
            "a key that was not written changed");
    Require(ReadCriterion(kScratch.file) == criterion, "the criterion changed");
    return 0;
}
