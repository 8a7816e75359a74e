/*
 * Implements the calendar conversions with the Microsoft C library's localtime_s and gmtime_s, and
 * _mkgmtime, which reads the fields as UTC.
 */
#include "base/CalendarTime.h"

std::tm LocalCalendar(std::time_t time) {
    std::tm local{};
    localtime_s(&local, &time);
    return local;
}

std::tm UtcCalendar(std::time_t time) {
    std::tm utc{};
    gmtime_s(&utc, &time);
    return utc;
}

std::time_t FromUtcCalendar(std::tm utc) {
    return _mkgmtime(&utc);
}
