/*
 * Reads the [Line] and [Alarms] keys of an INI file into LineSettings, checking each against its
 * range and NgMinimumTests against NgWindow. A table of pointers to members lets one loop read and
 * check every key.
 */
#include "line/LineSettings.h"

#include <charconv>
#include <optional>

#include "base/IniProfile.h"

std::string ReadLineSettings(const std::filesystem::path& file, LineSettings& settings) {
    const std::optional<std::string> text = ReadProfileText(file);
    if (!text) {
        return "cannot read the settings file " + file.string();
    }
    struct Key {
        const char* section;
        const char* name;
        int LineSettings::*value;
        int min;
        int max;
    };
    const Key keys[] = {
        {"Line", "LookbackHours", &LineSettings::lookbackHours, 1, 24 * 7},
        {"Line", "PollMilliseconds", &LineSettings::pollMilliseconds, 100, 2000},
        {"Line", "VerifySeconds", &LineSettings::verifySeconds, 1, 3600},
        {"Line", "TestingSeconds", &LineSettings::testingSeconds, 5, 3600},
        {"Alarms", "NgWindow", &LineSettings::ngWindow, 5, 1000},
        {"Alarms", "NgMinimumTests", &LineSettings::ngMinimumTests, 1, 1000},
        {"Alarms", "NgMarginPercent", &LineSettings::ngMarginPercent, 1, 100},
        {"Alarms", "RepeatTests", &LineSettings::repeatTests, 2, 1000},
        {"Alarms", "SilentMinutes", &LineSettings::silentMinutes, 1, 24 * 60},
    };
    // The keys are read into a copy, so the caller's settings change only when every key and the
    // cross-check pass.
    LineSettings read = settings;
    for (const Key& key : keys) {
        const std::optional<std::string> value = FindProfileValue(*text, key.section, key.name);
        // A missing key keeps the value that settings already held.
        if (!value) {
            continue;
        }
        int number = 0;
        const auto parsed = std::from_chars(value->data(), value->data() + value->size(), number);
        // This rejects an empty value, text after the digits such as "50x", and anything out of
        // range; NgWindow=2000 names the range 5 to 1000.
        if (value->empty() || parsed.ec != std::errc() ||
            parsed.ptr != value->data() + value->size() || number < key.min || number > key.max) {
            return file.string() + ": [" + key.section + "] " + key.name + "=" + *value +
                   " is not a whole number from " + std::to_string(key.min) + " to " +
                   std::to_string(key.max);
        }
        read.*key.value = number;
    }
    // NgMinimumTests above NgWindow could never be reached within the window.
    if (read.ngMinimumTests > read.ngWindow) {
        return file.string() + ": [Alarms] NgMinimumTests is larger than NgWindow";
    }
    settings = read;
    return {};
}
