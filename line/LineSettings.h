#pragma once

#include <filesystem>
#include <string>

// The dashboard's thresholds and periods, from the [Line] and [Alarms] sections of an INI
// file; every key is optional and takes its default when missing.
struct LineSettings {
    // [Line]
    int lookbackHours = 12;      // stations that recorded this long ago or since are shown;
                                 // a station's period starts at its latest shift record in it
    int pollMilliseconds = 500;  // how often the server is asked for new records
    int verifySeconds = 5;       // how often new records' chains are verified
    int testingSeconds = 60;     // a station whose last test is younger is "testing"
    // [Alarms]
    int ngWindow = 50;         // a station's NG share is taken over its last this many tests
    int ngMinimumTests = 20;   // and only once it has this many in the window
    int ngMarginPercent = 15;  // raised at the line's share (of the other stations) + this
    int repeatTests = 5;       // the same node or pin failing on this many tests in a row
    int silentMinutes = 10;    // no test this long while another station tests
};

// Reads file into settings; an empty string, or what is wrong (the file unreadable, a key
// whose value is not a whole number in its range), naming the file and the key.
std::string ReadLineSettings(const std::filesystem::path& file, LineSettings& settings);
