/*
 * Formats epoch seconds as a UTC ISO 8601 text with milliseconds, and as a fixed six-decimal
 * number.
 */
#include "line/LineTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

std::string IsoFromEpoch(double t) {
    const double whole = std::floor(t);
    const time_t seconds = static_cast<time_t>(whole);
    // The milliseconds are truncated, not rounded, and capped at 999, so t = 1.9996 gives 999
    // rather than 1000.
    const int millis = std::min(999, static_cast<int>((t - whole) * 1000.0));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

std::string FormatEpoch(double t) {
    char text[64];
    // to_chars ignores the locale, so the decimal point is always a dot.
    const auto result = std::to_chars(text, text + sizeof text, t, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}
