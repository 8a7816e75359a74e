#pragma once

#include <ctime>

// Calendar time conversions that every platform's C library names differently. Thread-safe.

// time as the station's local calendar time.
std::tm LocalCalendar(std::time_t time);
// time as UTC calendar time.
std::tm UtcCalendar(std::time_t time);
// The moment a UTC calendar time names (fields out of range are normalised).
std::time_t FromUtcCalendar(std::tm utc);
