/*
 * Implements the calendar conversions with POSIX's reentrant localtime_r and gmtime_r, and timegm,
 * which reads the fields as UTC.
 */
#include "base/CalendarTime.h"

std::tm LocalCalendar(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

std::tm UtcCalendar(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    return utc;
}

std::time_t FromUtcCalendar(std::tm utc) {
    return timegm(&utc);
}
