#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/ResultDisplay.h"

// What the station keeps of itself between runs, in the additional-parameters file
// (Config/AdditionalPara1.ini): the counters and the sample list's capacity. Every
// function takes that file's path; a write that fails returns false and changes nothing else.

// The sample list's capacity when the file names none.
constexpr int kDefaultSampleListCapacity = 32;

// [Statistics] OKCount and NGCount with the yield recomputed; nullopt when the file holds no
// counts (a new station) or holds negative ones.
std::optional<TestCounters> ReadSavedCounters(const std::filesystem::path& file);
bool SaveCounters(const std::filesystem::path& file, const TestCounters& counters);

// Writes NumberOfSamplesListMAX = kDefaultSampleListCapacity when the file does not have the
// key (also when the file does not exist yet). True when the key is there afterwards.
bool EnsureSampleListCapacity(const std::filesystem::path& file);
