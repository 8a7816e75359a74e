/*
 * Turns scanner input and Start presses into production tests, one serial per panel. ScanReader
 * tells scans from typing by the gap between keys, and fresh space presses from key repeat.
 * ScannerSession holds next_ for the panel to test, retest_ for one that just failed, and
 * underTest_ for display. StartPressed picks the serial, asks before retesting one that passed,
 * and hands it to StartTest, whose callback Ended logs the verdict and keeps a failed serial for a
 * retest. onChanged follows every change of the held serials.
 */
#include "station/ScannerSession.h"

#include "engine/ResultDisplay.h"
#include "station/Station.h"
#include "station/StationView.h"

namespace {

std::string Trimmed(std::string_view text) {
    // Spaces and tabs only; an all-blank text gives empty, which Scanned ignores.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

void ScanReader::Character(std::string_view text, int64_t nowMs) {
    // A gap above kMaxKeyGapMs drops the partial scan; e.g. keys at 1000 and 1080 ms (80 > 50)
    // leave only the second character.
    if (!InScan(nowMs)) {
        scan_.clear();
    }
    scan_ += text;
    lastKeyMs_ = nowMs;
}

bool ScanReader::InScan(int64_t nowMs) const {
    // An empty scan is never under way, so an Enter with nothing typed returns nothing.
    return lastKeyMs_ && !scan_.empty() && nowMs - *lastKeyMs_ <= kMaxKeyGapMs;
}

std::optional<std::string> ScanReader::Enter(int64_t nowMs) {
    std::optional<std::string> scan;
    if (InScan(nowMs)) {
        scan = Trimmed(scan_);
    }
    // Cleared even after a person's Enter, so a later scan never picks up earlier typing.
    scan_.clear();
    lastKeyMs_.reset();
    return scan;
}

bool ScanReader::SpacePress(bool autoRepeat, int64_t nowMs) {
    // Every press restarts the gap, so a held key stays a repeat even if autoRepeat is false; e.g.
    // presses at 1000 and 1035 ms: 35 ≤ 100, not fresh.
    const bool fresh = !autoRepeat && (!lastSpaceMs_ || nowMs - *lastSpaceMs_ > kRepeatGapMs);
    lastSpaceMs_ = nowMs;
    return fresh;
}

void ScanReader::SpaceRelease(int64_t nowMs) {
    // A release counts as well: a press within 100 ms of a release is not fresh.
    lastSpaceMs_ = nowMs;
}

ScannerSession::ScannerSession(Station& station) : station_(station) {}

void ScannerSession::Scanned(const std::string& serial, bool mayStartNow) {
    const std::string scanned = Trimmed(serial);
    if (scanned.empty()) {
        return;
    }
    next_ = scanned;
    // Scanned after the verdict: the serial of the panel now on the board. During a test it
    // is the next panel's, and a panel that fails keeps its own.
    if (!station_.TestRunning()) {
        retest_.clear();
    }
    if (asking_) {
        scannedWhileAsking_ = true;
    }
    Changed();
    // While the question is open, the scan only replaces next_ and sets the flag that StartPressed
    // reads once the dialog closes.
    if (mayStartNow && !asking_) {
        StartPressed();
        return;
    }
    station_.log.AppendLog(std::string(kNextSerialText) + scanned + "（放好面板后按开始）", 1, 1);
}

void ScannerSession::StartPressed() {
    // Scanned can run while the question below is open; asking_ keeps that from starting a second
    // test.
    if (station_.TestRunning() || asking_) {
        return;
    }
    if (SerialForStart().empty()) {
        station_.view.ShowMessage("请先扫描序列号", "提示", MessageButtons::Ok,
                                  MessageIcon::Exclamation);
        return;
    }
    const bool retest = !retest_.empty();
    const std::string serial = SerialForStart();
    // Retesting a failed panel never asks; only a held new serial with a PASS record does.
    if (!retest && station_.SerialPassed(serial)) {
        asking_ = true;
        scannedWhileAsking_ = false;
        const MessageAnswer answer = station_.view.ShowMessage(
            "序列号 " + serial + " 已有PASS记录，确定再测一次吗？", "提示",
            MessageButtons::OkCancelDefaultCancel, MessageIcon::Exclamation);
        asking_ = false;
        // The scan replaced next_, so the serial asked about is not tested, and the new one waits
        // for Start.
        if (scannedWhileAsking_) {
            station_.log.AppendLog("未重测 " + serial + "：已扫描下一片 " + next_, 1, 1);
            return;
        }
        if (answer != MessageAnswer::Ok) {
            next_.clear();
            Changed();
            station_.log.AppendLog("未重测 " + serial + "：序列号已清除，请扫描下一片", 1, 1);
            return;
        }
    }
    // The held serial is taken before StartTest and put back if the start is refused, so nothing
    // is lost.
    station_.serial = serial;
    (retest ? retest_ : next_).clear();
    // The test clears the log as it starts: the serial is named with the verdict.
    if (!station_.StartTest(TestKind::Production,
                            [this, serial](TestOutcome outcome) { Ended(serial, outcome); })) {
        (retest ? retest_ : next_) = serial;
        Changed();
        return;
    }
    underTest_ = serial;
    Changed();
}

void ScannerSession::Ended(const std::string& serial, TestOutcome outcome) {
    const char* verdict = outcome == TestOutcome::Pass ? "PASS"
                          : outcome == TestOutcome::Ng ? "NG"
                                                       : kUnmeasuredText;
    station_.log.AppendLog("序列号：" + serial + "，" + verdict, 1, 1);
    // Any outcome other than PASS, unmeasured included, keeps the serial for a retest, and a next_
    // scanned during the test is kept beside it.
    if (outcome != TestOutcome::Pass) {
        retest_ = serial;
        station_.log.AppendLog(
            "再按开始仍测 " + serial +
                (next_.empty() ? std::string("；换面板请先扫描其序列号")
                               : "；下一片 " + next_ + " 已保留，换面板请重新扫描"),
            1, 1);
    }
    Changed();
}

void ScannerSession::Changed() {
    // onChanged may be unset until the window assigns it.
    if (onChanged) {
        onChanged();
    }
}
