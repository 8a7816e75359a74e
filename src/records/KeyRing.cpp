/*
 * Checks enrolled keys' validity periods and finds station keys by fingerprint. Times compare as
 * plain text, which orders correctly because both sides use the same ISO 8601 UTC form.
 */
#include "records/KeyRing.h"

bool EnrolledKey::ValidAt(std::string_view timeUtc) const {
    return (validFrom.empty() || timeUtc >= validFrom) &&
           (validUntil.empty() || timeUtc < validUntil);
}

const EnrolledKey* KeyRing::StationKeyOf(std::string_view fingerprint) const {
    for (const EnrolledKey& key : stations) {
        if (key.fingerprint == fingerprint) {
            return &key;
        }
    }
    return nullptr;
}

std::string ApprovalTimeAsUtc(std::string_view approvalTime) {
    std::string time(approvalTime);
    if (time.size() > 10 && time[10] == ' ') {
        time[10] = 'T';
    }
    return time + ".000Z";
}
