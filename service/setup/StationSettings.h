#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Root's settings of a station's service (/etc/panelix/station.ini), read strictly: what is
// not exactly this format stops the service rather than being guessed at.
//
//   ; comment          (a line whose first non-blank character is ";" or "#")
//   [Station]
//   Name=Line 3 east   (1..64 characters, no control characters; left out: the host's name)
//   Board=usb          ("usb" or "tcp:HOST:PORT", an IPv6 host in brackets, port 1..65535)
//   RecordsUrl=postgresql://station@db.example/panelix   (or postgres://; left out: none)
//
// Names are matched exactly (case too); blanks around names and values are dropped; a value
// runs to the end of its line (no comments after it). Lines end in LF or CR LF; a UTF-8 byte
// order mark at the start is allowed. Refused, naming the file and the line: an unknown section
// or key, a key outside [Station], a section or key given twice, a line that is neither a
// section, a key with "=", a comment nor blank, a bad value, a control character other than
// tab, bytes that are not UTF-8. Refused naming the file: a missing or unreadable file,
// anything but a plain file, more than kStationSettingsLimit bytes. The simulated board
// ("sim") is refused: the system service never trains.
struct StationSettings {
    std::string stationName;  // empty: the service takes the host's name
    std::string boardSource = "usb";
    std::string recordsUrl;  // empty: no records server
};

constexpr size_t kStationSettingsLimit = 64 * 1024;

// Reads file into settings. On failure returns false, sets error (naming file, and the line
// where there is one) and leaves settings as they were.
bool ReadStationSettings(const std::filesystem::path& file, StationSettings& settings,
                         std::string& error);

// The same for text already read; fileName is only what the errors call the file.
bool ParseStationSettings(std::string_view text, const std::string& fileName,
                          StationSettings& settings, std::string& error);

// Whether a records URL carries a password (a "user:password@" part or a "password="
// parameter), which makes the settings file a secret.
bool RecordsUrlHasPassword(std::string_view url);
