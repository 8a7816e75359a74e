#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/TestConfig.h"
#include "engine/Judging.h"
#include "judging/Judging.h"
#include "judging/JudgingState.h"
#include "roles/RoleSession.h"
#include "samples/SampleFiles.h"

class StationView;
class StatusLog;

// Start refused: what judges is not what an engineer approved.
inline constexpr const char* kNotApprovedText = "测试配置未经工程师批准";
// What judges was approved by an engineer, but the anchor that names engineers is gone.
inline constexpr const char* kAnchorRemovedText = "工程师信息已被移除";

// What judges panels and whether an engineer approved it: the one door every path puts a
// configuration, criterion and sample through (Accept), the restore at start-up, the approval
// check before every production test, and the judging state kept for the next start. The
// live judging itself stays in the station's fields, which the windows read. UI thread.
class JudgingKeeper {
public:
    // The station's live judging; every reference must outlive the keeper.
    struct Live {
        TestConfig& config;
        ConfigState& state;
        // config came whole from an accepted file or export.
        bool& configComplete;
        LimitMatrix& sampleLow;
        LimitMatrix& sampleHigh;
        bool& sampleLimitsInUse;
        std::string& sampleInUse;
        TestStandard& sampleStandard;
        SampleRecord& sampleRecord;
    };
    // What the keeper tells and asks of the station; every reference must outlive it.
    struct Services {
        StatusLog& log;
        StationView& view;
        RoleSession& roles;
        const std::string& workingFolder;
        // The station key's fingerprint that approvals name; empty: the station has no key,
        // so with roles on nothing it judges can be approved.
        const std::string& stationFingerprint;
        // Keep what judges for the next start (the window; not the command line).
        const bool& persistState;
        // Training on the simulated board needs no approval.
        const bool& trainingBoard;
        // A change for the audit, with the role in force.
        std::function<void(const std::string& change)> noteChange;
        // A restore for the audit: not a change, and not logged with a role.
        std::function<void(const std::string& event)> noteRestore;
        // What Start depends on changed.
        std::function<void()> startChanged;
    };

    JudgingKeeper(Live live, Services services);

    // How a path puts judging in use: an acceptance, remembered as what judges from now on
    // (and signed by the signed-in engineer); or judging the command line brings, held to the
    // approval already on file and not remembered.
    enum class AcceptMode { Accepted, CheckedAgainstApproval };
    // The one door for what judges: the configuration window, --config, the sample organiser
    // and the command line put a configuration, criterion and sample in use through here, and
    // the start-up restore meets the same check. A judging JudgingRefusal refuses is logged
    // and changes nothing. Otherwise it becomes the live record, criterion, sample and limits
    // (the sample's limit files written to Config, a failure shown), the station ready unless
    // criterion 1 has no sample yet, the grid rebuilt and Start following; change, when not
    // empty, goes to the audit; then, Accepted, it is remembered (Remember).
    bool Accept(const Judging& judging, AcceptMode mode = AcceptMode::Accepted,
                const std::string& change = {});
    // The configuration window closed (accepted: on its accepting path), having written its
    // record and criterion into the live state: the same check as Accept, and remembered; a
    // refused record leaves the station not ready.
    void AcceptWindowChoice(bool accepted);
    // Loads path (UTF-8) and puts it in use through Accept, judging by its limits, as the
    // configuration window does when accepted while judging by limits: "配置文件正确" and
    // "判定依据：测试值上下限范围" logged. A file that cannot be opened is reported by
    // LoadTestConfig's message box; a rejected one is logged with its file, line and key; one
    // Accept refuses is logged there. Each of those leaves what runs untouched and returns
    // false.
    bool AcceptTestConfigFile(const std::string& path);
    // A sample put to use: its limits, derived for the live configuration with standard,
    // judge from now on.
    void UseSampleLimits(const std::string& path, const TestStandard& standard,
                         const LimitMatrix& low, const LimitMatrix& high);
    // What judges now, as Accept takes it.
    Judging LiveJudging() const;

    // What judges now (criterion, configuration, sample in use), once it is whole, noted for
    // the audit when it changed and, with persistState, saved as the judging state for the
    // next start. accepted: an acceptance, signed by the signed-in engineer when roles are
    // on; otherwise an unchanged state is left alone. A state that cannot be saved is logged
    // and the old one removed, so a restart never comes back judging by what was replaced.
    void Remember(bool accepted);
    // The judging state last accepted, restored exactly, or the station left not ready with
    // one log line that says what is wrong.
    void Restore();
    // The judging state and approval saved in the working folder, to check what judges
    // against (Approved) without restoring it: the command line brings its own.
    void LoadApproval();

    // Whether what judges now may test: roles off, a training board, or the judging state an
    // engineer in the anchor signed, unchanged since in every input. Otherwise false, with
    // why in the operator's words (starting with kNotApprovedText).
    bool Approved(std::string& why) const;
    // Approved, for a production test about to start: a refusal is kept, so Start says it.
    bool ApprovedForTest(std::string& why);
    // An engineer approved what judges here, yet no anchor names engineers any more: roles
    // were set up, so they stay required (engineer actions and tests refused).
    bool AnchorRemoved() const;
    // Why Start is blocked by what judges or its approval, in the operator's words; empty
    // when nothing here blocks it.
    std::string StartBlockedReason() const;
    // Whose approval judges now; empty without one.
    const std::string& ApprovingEngineer() const { return savedApproval_.engineer; }
    // The approval that judges now as the line checks it: the statement the engineer signed
    // (FormatApprovalStatement) and the signature; both empty without an approval that names
    // its station.
    struct Evidence {
        std::string statement;
        std::string signature;
    };
    Evidence ApprovalEvidence() const;
    // The sample whose limits judge now; empty judging by limits or without one in use.
    std::string SampleJudging() const;

private:
    // Judging already checked, put in use: the live record, criterion, sample and limits.
    void PutInUse(const Judging& judging);
    void ReportApproval();
    // Why the saved approval does not hold for this station and engineer, without the
    // kNotApprovedText prefix; empty when it holds.
    std::string ApprovalRefusal() const;
    // A restored approval above the number the station keeps becomes the last accepted.
    void KeepApprovalNumber();
    // Remember without telling the view.
    void Keep(bool accepted);
    // What judges now, as the judging state would name it (CaptureJudging).
    JudgingState CaptureLive(std::string& problem) const;

    Live live_;
    Services station_;
    // The judging state last saved or restored, so an unchanged one is not saved again, and
    // its approval (empty engineer: none).
    std::optional<JudgingState> savedJudging_;
    JudgingApproval savedApproval_;
    // Why what judges is not approved, from the last check; empty when it is.
    std::string approvalProblem_;
    // The judging state saved at the last start could not be restored, and why.
    bool restoreFailed_ = false;
    std::string restoreProblem_;
};
