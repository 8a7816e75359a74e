/*
 * Turns each 64-byte output report into the board's replies. HandleOutputReport counts accepted
 * reports and checks in a fixed order: silence, then an injected error status, then rejection of
 * malformed reports, then the unplug fault. Only after those does it write to and read from the
 * controller, then append any forwarded or pushed self-test reports. MakeReport builds every
 * reply. reportCount_, which PowerOn resets, is the number the faults refer to. unplugFired_ and
 * pushedAtEntry_ are left alone by PowerOn, so those faults keep their once-only state across
 * power cycles.
 */
#include "sim/SimBoard.h"

#include <algorithm>

SimBoard::SimBoard(SimController controller) : controller_(std::move(controller)) {}

void SimBoard::PowerOn() {
    reportCount_ = 0;
    controller_.PowerOn();
}

SimReport SimBoard::MakeReport(uint8_t status, std::span<const uint8_t> data) {
    SimReport report{};
    report[0] = kReportId;
    report[1] = status;
    // The payload starts at byte 3, so at most 61 bytes fit; a 64-byte span copies only its first
    // 61 bytes.
    std::copy_n(data.begin(), std::min<size_t>(data.size(), report.size() - 3), report.begin() + 3);
    return report;
}

SimReport SimBoard::MakePushedReport(std::span<const uint8_t> message) {
    return MakeReport(kStatusPushed, message);
}

SimReport SimBoard::MakePushedSelfTest(const SelfTestResult& result) const {
    // The message begins with the controller's report ID for message 25, followed by the result's
    // four bytes in order.
    const uint8_t message[] = {controller_.ReportIdOf(25), result.code, result.kind, result.x,
                               result.y};
    return MakePushedReport(message);
}

bool SimBoard::ReadsDiagnosticPage(uint16_t address, int readCount) const {
    const SimObject* diagnostic = controller_.FindObject(37);
    // A read counts as a page read only in reference mode, and only when object 37 exists with at
    // least two bytes.
    if (readCount <= 0 || diagnostic == nullptr || diagnostic->size < 2 ||
        !controller_.ReferenceMode()) {
        return false;
    }
    // The read covers pageByte when address <= pageByte < address + readCount. For example, with
    // the object at 0x100, a 4-byte read from 0x0FE covers 0x101.
    const uint32_t pageByte = diagnostic->address + 1u;
    return pageByte >= address && pageByte < address + static_cast<uint32_t>(readCount);
}

SimBoardReply SimBoard::HandleOutputReport(std::span<const uint8_t> report) {
    SimBoardReply reply;
    // A short or over-long report, or one with another ID, is not accepted and uses up no report
    // number.
    if (report.size() != SimReport().size() || report[0] != kReportId) {
        return reply;
    }
    reply.accepted = true;
    // The count goes up before the fault checks, so silenced, error-status and rejected reports
    // still take a report number.
    ++reportCount_;
    // With silentAfterReports = 3, reports 1 to 3 are answered; report 4 onward is accepted but
    // gets no reply.
    if (faults_.silentAfterReports && reportCount_ > *faults_.silentAfterReports) {
        return reply;
    }
    for (const auto& error : faults_.errorStatuses) {
        if (error.report == reportCount_) {
            reply.reports.push_back({MakeReport(error.status), 0});
            return reply;
        }
    }
    const uint8_t command = report[1];
    const int writeCount = report[2];
    const int readCount = report[3];
    // The address is little-endian: byte 4 is the low byte and byte 5 the high byte.
    const auto address = static_cast<uint16_t>(report[4] | report[5] << 8);
    // A strict board: the bytes after the payload must be zero, so a report built with stale
    // padding fails end to end instead of passing unnoticed.
    const bool paddingClean = writeCount < 2 || writeCount > kMaxWriteCount ||
                              std::all_of(report.begin() + 4 + writeCount, report.end(),
                                          [](uint8_t byte) { return byte == 0; });
    if (command != kMemoryCommand || writeCount < 2 || writeCount > kMaxWriteCount ||
        readCount > kMaxReadCount || !paddingClean) {
        reply.reports.push_back({MakeReport(kStatusRejected), 0});
        return reply;
    }

    // The unplug check comes before the write, so the report that pulls the board never reaches
    // the controller.
    const bool pageRead = ReadsDiagnosticPage(address, readCount);
    const int pageShown = controller_.PageShown();
    if (pageRead && faults_.unplugAtPage && !unplugFired_ &&
        pageShown == faults_.unplugAtPage->page) {
        unplugFired_ = true;
        reply.unplug = true;
        reply.replugAfterMs = faults_.unplugAtPage->replugAfterMs;
        return reply;
    }

    // Taking the self-test count before the write lets the forwarding step tell whether this write
    // started a pin test.
    const int selfTestsBefore = controller_.Count().selfTests;
    if (writeCount > 2) {
        controller_.Write(address, report.subspan(6, writeCount - 2));
    }
    SimTimedReport answer;
    if (readCount > 0) {
        answer.report = MakeReport(kStatusData, controller_.Read(address, readCount));
    } else {
        answer.report = MakeReport(kStatusWritten);
    }
    for (const auto& late : faults_.lateAnswers) {
        if (late.report == reportCount_) {
            // Delays from matching entries add up, and the pushed reports below take the same
            // total so they never overtake the answer.
            answer.extraDelayUs += late.extraDelayUs;
        }
    }
    reply.reports.push_back(answer);

    if (faults_.forwardSelfTestResult && controller_.Count().selfTests != selfTestsBefore) {
        if (const auto result = controller_.TakeMessage(25)) {
            reply.reports.push_back({MakePushedReport(*result), answer.extraDelayUs});
        }
    }

    const auto& push = faults_.pushSelfTest;
    if (push && pageRead && pageShown == push->atPage &&
        pushedAtEntry_ != controller_.ReferenceEntries()) {
        pushedAtEntry_ = controller_.ReferenceEntries();
        reply.reports.push_back({MakePushedSelfTest(push->result), answer.extraDelayUs});
    }
    return reply;
}
