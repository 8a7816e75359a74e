#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What an engineer signs to approve what judges on one station: short enough for every test
// record to carry it with the signature, so the line can check years later who approved what
// judged a panel, for which station, and in which order.
struct ApprovalStatement {
    std::string station;        // the approving station's key fingerprint (32 hex digits)
    int64_t number = 0;         // the station's count of approvals, from 1
    std::string engineer;       // the engineer's name
    std::string time;           // UTC, "YYYY-MM-DD HH:MM:SS"
    std::string judgingSha256;  // SHA-256 of the judging state's text

    friend bool operator==(const ApprovalStatement&, const ApprovalStatement&) = default;
};

// "panelix-approval 1\nstation=...\nnumber=...\nengineer=...\ntime=...\njudging=...\n".
std::string FormatApprovalStatement(const ApprovalStatement& statement);
// Exactly what FormatApprovalStatement writes, every field well formed; nullopt otherwise.
std::optional<ApprovalStatement> ParseApprovalStatement(std::string_view text);
