#pragma once

#include <string>

// t (seconds since the epoch) as the records write time: "2026-12-12T23:31:27.123Z".
std::string IsoFromEpoch(double t);
// t with six decimals, for to_timestamp(); never through the process locale.
std::string FormatEpoch(double t);
