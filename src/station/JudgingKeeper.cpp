/*
 * Keeps the station's live judging (configuration, criterion, sample limits) and an engineer's
 * signed approval of it in step. Every change passes Accept, which checks it with JudgingRefusal
 * and puts it in use through PutInUse. On an acceptance, Remember and Keep capture it as a
 * JudgingState, sign it when an engineer is signed in, and save it with the approval in the
 * working folder. Restore reads that file back at start-up and uses none of it on any problem;
 * LoadApproval only loads the saved state and approval. Approved compares what judges now with the
 * saved state, and ReportApproval and ApprovedForTest leave the outcome in approvalProblem_ for
 * StartBlockedReason.
 */
#include "station/JudgingKeeper.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/StatusLog.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "config/ConfigAcceptance.h"
#include "station/StationView.h"

namespace {

// Start's face names a file that changed since what judges was accepted or approved
// ("配置文件已被修改", "配置内容已改变"); otherwise general.
std::string ChangedFileFace(const std::string& problem, const std::string& general,
                            const std::string& suffix) {
    // Markers are tried in this order, then the last full-width colon before the marker found. The
    // clause between them is returned with suffix; e.g. "测试配置未经工程师批准：配置文件已被修改" gives "配置文件已被修改"
    // plus suffix. Without a colon the text from its start to the marker's end is kept, and
    // without either marker, general.
    for (const std::string changed : {"已被修改", "已改变"}) {
        const size_t at = problem.find(changed);
        if (at != std::string::npos) {
            const size_t from = problem.rfind("：", at);
            // The colon is several bytes in UTF-8, so its whole size is skipped, not one byte.
            const size_t begin = from == std::string::npos ? 0 : from + std::string("：").size();
            return problem.substr(begin, at + changed.size() - begin) + suffix;
        }
    }
    return general;
}

}  // namespace

JudgingKeeper::JudgingKeeper(Live live, Services services)
    : live_(live), station_(std::move(services)) {}

bool JudgingKeeper::AnchorRemoved() const {
    // True only when roles are off yet a saved approval still names an engineer, which means the
    // anchor went away after approvals were made.
    return station_.roles.State() == RolesState::Off && !savedApproval_.engineer.empty();
}

bool JudgingKeeper::ApprovedForTest(std::string& why) {
    // A removed engineer or a new key pair stops judging at the next test, not at the next
    // sign-in that happens to read the anchor.
    if (!station_.trainingBoard && station_.roles.State() == RolesState::On &&
        !savedApproval_.engineer.empty()) {
        station_.roles.RecheckEngineer(savedApproval_.engineer);
    }
    if (Approved(why)) {
        return true;
    }
    // Kept so StartBlockedReason names this refusal; a success here does not clear it, only a
    // later ReportApproval does.
    approvalProblem_ = why;
    station_.startChanged();
    return false;
}

std::string JudgingKeeper::StartBlockedReason() const {
    // Checks run in a fixed order and only the first block is named: no test channels (a failed
    // restore, or nothing imported), criterion nonzero without sample limits, engineer data not to
    // be relied on, a missing or refused approval with roles on, and then configValid. The
    // training board skips both engineer checks.
    if (!HasTestChannels(live_.config)) {
        return restoreFailed_ ? ChangedFileFace(restoreProblem_, "判定设置无法恢复", "")
                              : "未导入测试配置";
    }
    if (live_.state.Criterion != 0 && !live_.sampleLimitsInUse) {
        return "未使用样本";
    }
    if ((station_.roles.State() == RolesState::Broken || AnchorRemoved()) &&
        !station_.trainingBoard) {
        return "工程师信息不可信";
    }
    // approvalProblem_ holds the last check's verdict, not a fresh one; ChangedFileFace shortens a
    // changed-file refusal to its clause.
    if (station_.roles.State() == RolesState::On && !station_.trainingBoard &&
        (savedApproval_.engineer.empty() || !approvalProblem_.empty())) {
        return ChangedFileFace(approvalProblem_, "未经工程师批准", "，未经批准");
    }
    if (!live_.state.configValid) {
        return "测试配置未就绪";
    }
    return {};
}

void JudgingKeeper::Restore() {
    const std::filesystem::path working = PathFromUtf8(station_.workingFolder);
    const JudgingStateRead read = ReadJudgingState(JudgingStatePath(working));
    // No saved state: nothing is restored and no failure is recorded, so Start shows only what
    // else blocks it.
    if (read.missing) {
        return;
    }
    const JudgingState& state = read.state;
    RestoredJudging restored;
    if (read.ok) {
        restored = RestoreJudging(state, working / "Config");
    }
    const Judging judging{state.criterion, state.configPath, restored.config, state.samplePath,
                          state.standard,  restored.low,     restored.high};
    // The first problem wins: the file's own read problem, then the rebuild of its configuration
    // from Config, then JudgingRefusal on the rebuilt judging.
    const std::string refusal = !read.ok       ? read.problem
                                : !restored.ok ? restored.problem
                                               : JudgingRefusal(judging);
    if (!refusal.empty()) {
        // Nothing of it is used: a station that cannot prove what it judges by does not test.
        live_.state.configValid = false;
        restoreFailed_ = true;
        restoreProblem_ = refusal;
        // Criterion 1 judges by samples, so the sample organiser is named too; after a failed read
        // the criterion is not known and only the configuration is named.
        const std::string who = read.ok && state.criterion == 1
                                    ? "请工程师在“测试配置”和“整理样本”中重新确认"
                                    : "请工程师在“测试配置”中重新确认";
        station_.log.AppendLog("判定设置无法恢复：" + refusal + "。" + who, 0, 1);
        station_.view.ShowJudging();
        station_.startChanged();
        return;
    }
    // Put in use before the saved fields are set, so Approved below compares the restored live
    // judging with the state just read.
    PutInUse(judging);
    savedJudging_ = state;
    savedApproval_ = read.approval;
    std::string why;
    const bool approved = Approved(why);
    // Only an approval that holds here may raise the station's last approval number, so a refused
    // one never moves it.
    if (approved) {
        KeepApprovalNumber();
    }
    // A restore at start-up, not a change: the audit tells the two apart, and names the
    // approval that judges from now on, or why none does.
    station_.noteRestore("恢复判定设置：" + ApprovalName(savedApproval_) + "，配置 " +
                         state.configPath + " SHA-256 " + state.configSha256 +
                         (approved ? "" : "；" + why));
    station_.log.AppendLog("已恢复判定设置，配置：" + state.configPath, 0, 1);
    // configValid was set by MayJudge in PutInUse; when it is false under criterion 1, the log
    // asks for a sample to be used.
    if (state.criterion != 1) {
        station_.log.AppendLog("判定依据：测试值上下限范围", 0, 1);
    } else if (live_.state.configValid) {
        station_.log.AppendLog("判定依据：样本偏差，样本：" + state.samplePath, 0, 1);
    } else {
        station_.log.AppendLog("判定依据：样本偏差，尚未使用样本，请在“整理样本”中使用样本", 0, 1);
    }
    station_.view.RebuildGrid();
    station_.view.ShowJudging();
    ReportApproval();
}

void JudgingKeeper::PutInUse(const Judging& judging) {
    // Sample limits hold for the record they were derived with, and no other.
    if (judging.config != live_.config) {
        live_.sampleLimitsInUse = false;
    }
    live_.config = judging.config;
    live_.configComplete = true;
    live_.state.config_file_path = judging.configPath;
    live_.state.Criterion = judging.criterion;
    if (!judging.samplePath.empty()) {
        UseSampleLimits(judging.samplePath, judging.standard, judging.low, judging.high);
        live_.sampleRecord.path = judging.samplePath;
    }
    // Worked out after the sample step, so a criterion 1 judging with a sample counts its limits.
    // Clearing restoreFailed_ stops StartBlockedReason naming the failed restore.
    live_.state.configValid = MayJudge(live_.state.Criterion, true, live_.sampleLimitsInUse);
    restoreFailed_ = false;
}

bool JudgingKeeper::Accept(const Judging& judging, AcceptMode mode, const std::string& change) {
    if (const std::string refusal = JudgingRefusal(judging); !refusal.empty()) {
        station_.log.AppendLog(refusal, 0, 1);
        return false;
    }
    // Limit files are written only on an acceptance, so a command-line judging checked against the
    // approval leaves Config as it is. A write failure is only shown, and the judging still goes
    // in use.
    if (!judging.samplePath.empty() && mode == AcceptMode::Accepted) {
        // The limits judge from memory; the files are kept for inspection and for the check
        // that what judges is what was approved.
        const SampleFileResult written = WriteSampleLimitFiles(
            PathFromUtf8(station_.workingFolder) / "Config", judging.low, judging.high);
        if (!written.ok) {
            station_.view.ShowMessage(written.message, "提示", MessageButtons::Ok,
                                      MessageIcon::Exclamation);
        }
    }
    PutInUse(judging);
    if (!change.empty()) {
        station_.noteChange(change);
    }
    // CheckedAgainstApproval skips Remember: nothing is saved or signed for it.
    if (mode == AcceptMode::Accepted) {
        Remember(true);
    }
    station_.view.RebuildGrid();
    station_.view.ShowJudging();
    station_.startChanged();
    return true;
}

Judging JudgingKeeper::LiveJudging() const {
    return {live_.state.Criterion, live_.state.config_file_path, live_.config,
            SampleJudging(),       live_.sampleStandard,         live_.sampleLow,
            live_.sampleHigh};
}

void JudgingKeeper::AcceptWindowChoice(bool accepted) {
    // Only an accepted, complete record is checked. A refused one leaves the station not ready and
    // returns before Remember, so the saved state and its approval stay as they were; a cancelled
    // window still reaches Remember(false).
    if (accepted && live_.configComplete) {
        if (const std::string refusal = JudgingRefusal(LiveJudging()); !refusal.empty()) {
            live_.state.configValid = false;
            station_.log.AppendLog(refusal, 0, 1);
            station_.view.ShowJudging();
            station_.startChanged();
            return;
        }
    }
    Remember(accepted);
    station_.view.RebuildGrid();
    station_.startChanged();
}

void JudgingKeeper::Remember(bool accepted) {
    Keep(accepted);
    // After the approval is saved, so whoever shows it never sees it go missing in between.
    station_.view.ShowJudging();
}

void JudgingKeeper::Keep(bool accepted) {
    // Nothing is kept until a whole record with a path is live.
    if (!live_.configComplete || live_.state.config_file_path.empty()) {
        return;
    }
    std::string problem;
    const JudgingState state = CaptureLive(problem);
    // An unchanged state that captured cleanly is not rewritten unless accepted; an acceptance
    // always signs again, even when nothing changed.
    if (problem.empty() && savedJudging_ == state && !accepted) {
        return;
    }
    // The audit hears of it on the first save, or when the configuration's path or hash differs
    // from the saved one.
    if (!savedJudging_ || savedJudging_->configPath != state.configPath ||
        savedJudging_->configSha256 != state.configSha256) {
        station_.noteChange("测试配置：" + state.configPath);
    }
    // Accepted by a signed-in engineer: signed. Anyone else's acceptance is kept unsigned,
    // and with roles on it does not test.
    JudgingApproval approval;
    const EngineerSecret* secret = station_.roles.Secret();
    // Signing needs all of these: an acceptance, a clean capture, roles on, a secret, and the
    // engineer role in force.
    if (accepted && problem.empty() && station_.roles.State() == RolesState::On && secret &&
        station_.roles.CurrentRole() == Role::Engineer) {
        const NewApproval made =
            MakeApproval(PathFromUtf8(station_.workingFolder), state, station_.stationFingerprint,
                         station_.roles.EngineerName(), PublicKeyOf(*secret),
                         [secret](std::string_view text) { return SignText(*secret, text); });
        if (made.approval) {
            approval = *made.approval;
            station_.noteChange("批准判定设置：" + ApprovalName(approval));
        } else {
            station_.log.AppendLog("判定设置未能批准：" + made.problem, 0, 1);
        }
    } else if (problem.empty() && savedJudging_ == state) {
        approval = savedApproval_;
    }
    // Without persistState the state lives only in memory, yet ReportApproval still refreshes
    // approvalProblem_ and Start.
    if (!station_.persistState) {
        savedJudging_ = state;
        savedApproval_ = approval;
        ReportApproval();
        return;
    }
    const std::filesystem::path file = JudgingStatePath(PathFromUtf8(station_.workingFolder));
    // A capture problem skips the save and goes straight to the removal below.
    if (problem.empty()) {
        problem = SaveJudgingState(file, state, approval);
    }
    if (problem.empty()) {
        savedJudging_ = state;
        savedApproval_ = approval;
        ReportApproval();
        return;
    }
    // The old state no longer says what judges: better not ready after a restart than back
    // on what this replaced.
    std::error_code ignored;
    // Errors are ignored because the file may already be gone; the in-memory state is cleared
    // either way.
    std::filesystem::remove(file, ignored);
    savedJudging_.reset();
    savedApproval_ = {};
    station_.log.AppendLog(problem + "，重启后需重新确认判定设置", 0, 1);
}

bool JudgingKeeper::Approved(std::string& why) const {
    why.clear();
    // The order matters. The training board comes first, then a removed anchor (which holds even
    // with roles off), then roles off, broken roles, the approval itself, and last the live
    // capture against the saved state.
    if (station_.trainingBoard) {
        return true;
    }
    if (AnchorRemoved()) {
        why = std::string(kAnchorRemovedText) + "，未经批准不能测试";
        return false;
    }
    if (station_.roles.State() == RolesState::Off) {
        return true;
    }
    if (station_.roles.State() == RolesState::Broken) {
        why = "工程师信息不可信，未经批准不能测试";
        return false;
    }
    if (const std::string refusal = ApprovalRefusal(); !refusal.empty()) {
        why = std::string(kNotApprovedText) + "：" + refusal;
        return false;
    }
    // What judges now must be what was signed, file by file.
    std::string problem;
    const JudgingState now = CaptureLive(problem);
    if (!problem.empty()) {
        why = std::string(kNotApprovedText) + "：" + problem;
        return false;
    }
    // ApprovalRefusal came back empty, so savedJudging_ is set here; JudgingDifference names what
    // moved.
    if (now != *savedJudging_) {
        why = std::string(kNotApprovedText) + "：" + JudgingDifference(*savedJudging_, now);
        return false;
    }
    return true;
}

std::string JudgingKeeper::ApprovalRefusal() const {
    const JudgingApproval& approval = savedApproval_;
    const std::string& station = station_.stationFingerprint;
    // The order gives the operator the most basic reason first: no station key, no approval,
    // unbound, another station, an old number, a bad signature, a removed engineer, then a changed
    // key.
    if (station.empty()) {
        return "本工位没有工位密钥";
    }
    if (!savedJudging_ || approval.engineer.empty()) {
        return "没有工程师的批准";
    }
    const std::string name = ApprovalName(approval);
    if (!approval.Bound()) {
        return name + "由旧版本写成，未指明工位和序号，需工程师重新批准";
    }
    if (approval.station != station) {
        return name + "属于另一工位（批准的工位 " + approval.station + "，本工位 " + station +
               "），需工程师在本工位重新批准";
    }
    const LastApprovalRead last =
        ReadLastApproval(LastApprovalPath(PathFromUtf8(station_.workingFolder)));
    if (!last.ok) {
        return last.problem;
    }
    // An approval numbered below the last one this station accepted is refused; e.g. #4 after #5
    // was kept. Equal numbers pass.
    if (approval.number < last.number) {
        return name + "早于本工位最后接受的批准 #" + std::to_string(last.number) +
               "，旧的判定设置不能再判定，需工程师重新批准";
    }
    // The signature is checked over the text rebuilt from the saved state, before the anchor
    // lookup.
    if (!VerifySignedText(approval.engineerKey, ApprovalText(*savedJudging_, approval),
                          approval.signature)) {
        return "批准的签名无效（" + approval.engineer + "）";
    }
    const EngineerRecord* engineer = FindEngineer(station_.roles.Anchor(), approval.engineer);
    if (!engineer) {
        return "批准此判定设置的工程师 " + approval.engineer + " 已被移除，需其他工程师重新批准";
    }
    // The key the approval names must still be the engineer's current key in the anchor.
    if (engineer->publicKey != approval.engineerKey) {
        return "工程师 " + approval.engineer + " 的密钥已更换，" + name + "随之失效，需重新批准";
    }
    return {};
}

void JudgingKeeper::KeepApprovalNumber() {
    const JudgingApproval& approval = savedApproval_;
    if (!station_.persistState || station_.trainingBoard ||
        station_.roles.State() != RolesState::On || !approval.Bound()) {
        return;
    }
    // The number file lost or left behind: what was accepted now is the last, so the older
    // approvals stay refused.
    const std::filesystem::path file = LastApprovalPath(PathFromUtf8(station_.workingFolder));
    const LastApprovalRead last = ReadLastApproval(file);
    // The stored number only ever rises: stored 5 and approval 7 saves 7, while approval 5 or an
    // unreadable file leaves it alone.
    if (!last.ok || approval.number <= last.number) {
        return;
    }
    if (const std::string problem = SaveLastApproval(file, approval.number); !problem.empty()) {
        station_.log.AppendLog(problem, 0, 1);
    }
}

JudgingKeeper::Evidence JudgingKeeper::ApprovalEvidence() const {
    // Empty evidence for an unbound approval, as ApprovalRefusal also refuses it.
    if (!savedJudging_ || savedApproval_.engineer.empty() || !savedApproval_.Bound()) {
        return {};
    }
    return {ApprovalText(*savedJudging_, savedApproval_), savedApproval_.signature};
}

std::string JudgingKeeper::SampleJudging() const {
    // Criterion 1 with limits in use is the only case that names the sample; any other criterion
    // gives empty even with a sample loaded.
    return live_.state.Criterion == 1 && live_.sampleLimitsInUse ? live_.sampleInUse
                                                                 : std::string();
}

JudgingState JudgingKeeper::CaptureLive(std::string& problem) const {
    // The same fields as LiveJudging; a non-empty problem means callers treat the live judging as
    // not capturable.
    return CaptureJudging(
        {live_.state.Criterion, live_.state.config_file_path, live_.config, SampleJudging(),
         live_.sampleStandard, live_.sampleLow, live_.sampleHigh},
        PathFromUtf8(station_.workingFolder) / "Config", problem);
}

void JudgingKeeper::LoadApproval() {
    const JudgingStateRead read =
        ReadJudgingState(JudgingStatePath(PathFromUtf8(station_.workingFolder)));
    // A failed or missing read leaves the previous saved fields as they were.
    if (read.ok) {
        savedJudging_ = read.state;
        savedApproval_ = read.approval;
    }
}

void JudgingKeeper::ReportApproval() {
    // Runs after each save and restore, so approvalProblem_ is cleared when approved; only a
    // refusal is logged and shown.
    std::string why;
    const bool approved = Approved(why);
    approvalProblem_ = why;
    if (!approved) {
        station_.log.AppendLog(why, 0, 1);
        station_.view.ShowJudging();
    }
    station_.startChanged();
}

bool JudgingKeeper::AcceptTestConfigFile(const std::string& path) {
    // A device or an oversized file is LoadTestConfig's to report; the text names a key.
    const WholeFileResult read = ReadWholeFile(PathFromUtf8(path), kConfigFileLimit);
    TestConfig scratch = live_.config;
    uint8_t errorLine = 0;
    if (!LoadTestConfig(path, scratch, errorLine, station_.view)) {
        // A file that could not be read gets no description here, because LoadTestConfig's message
        // box already reported it.
        if (read.ok()) {
            live_.state.error_line = errorLine;
            LogRefusal(station_.log, DescribeRefusal(path, read.text, errorLine, scratch));
        }
        return false;
    }
    Judging judging;
    judging.configPath = path;
    judging.config = scratch;
    // Accept with its defaults: an acceptance, remembered and signed, with no separate audit note.
    if (!Accept(judging)) {
        return false;
    }
    station_.log.AppendLog("配置文件正确", 0, 1);
    station_.log.AppendLog("判定依据：测试值上下限范围", 0, 1);
    return true;
}

void JudgingKeeper::UseSampleLimits(const std::string& path, const TestStandard& standard,
                                    const LimitMatrix& low, const LimitMatrix& high) {
    // All four sample fields are replaced before the flag is set.
    live_.sampleInUse = path;
    live_.sampleStandard = standard;
    live_.sampleLow = low;
    live_.sampleHigh = high;
    live_.sampleLimitsInUse = true;
}
