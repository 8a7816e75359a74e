// Any bytes as the judging state file and as the station's last approval number: read or
// refused, never half read. What is read writes back to the same state and approval, and a
// bound approval always makes the statement its engineer signed.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "judging/JudgingState.h"
#include "provenance/ApprovalStatement.h"

namespace {

// The folder gets a random suffix so that runs in parallel do not share files; the destructor
// removes it with an error code, so a failed removal is ignored.
struct Scratch {
    Scratch() {
        std::random_device random;
        folder = std::filesystem::temp_directory_path() /
                 ("panelix-judging-fuzz-" + std::to_string(random()));
        std::filesystem::create_directories(folder);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As a function-local static, the folder is made on the first input and removed only when the
    // process exits.
    static const Scratch kScratch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = kScratch.folder / "JudgingState.ini";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

    const JudgingStateRead read = ReadJudgingState(file);
    // A read must either succeed with an empty problem or fail with a non-empty one.
    Require(read.ok != !read.problem.empty(), "a read is either whole or says why not");
    if (read.ok) {
        const JudgingApproval& approval = read.approval;
        // Only a bound approval has to produce text that parses as an approval statement.
        Require(!approval.Bound() ||
                    ParseApprovalStatement(ApprovalText(read.state, approval)).has_value(),
                "a bound approval that is no statement");
        // An empty string from SaveJudgingState means the save succeeded. The saved file must then
        // read back to an equal state and approval.
        Require(SaveJudgingState(file, read.state, approval).empty(), "a read state not saved");
        const JudgingStateRead again = ReadJudgingState(file);
        Require(again.ok && again.state == read.state && again.approval == approval,
                "a saved state does not read back");
    }

    // The same input bytes are also tried as the last-approval file.
    const std::filesystem::path last = kScratch.folder / "LastApproval";
    std::ofstream(last, std::ios::binary | std::ios::trunc) << text;
    const LastApprovalRead number = ReadLastApproval(last);
    Require(number.ok != !number.problem.empty(), "a number is either read or says why not");
    // A read that succeeds must never give 0.
    Require(!number.ok || number.number > 0, "a number file read as none");
    if (number.ok) {
        Require(SaveLastApproval(last, number.number).empty(), "a read number not saved");
        // Only the number is compared here, not the ok flag of the second read.
        Require(ReadLastApproval(last).number == number.number,
                "a saved number does not read back");
    }
    return 0;
}
