#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/Utf8Path.h"

// Where the station's service keeps and finds its files: its own state, root's settings and
// the engineers' anchor. On a station: /var/lib/panelix, /etc/panelix/station.ini and the
// anchor's folder below /etc/panelix.
struct ServiceLayout {
    std::filesystem::path stateFolder;
    std::filesystem::path settingsFile;
    std::filesystem::path anchorFolder;
};

// Root's settings of this machine's station service, where the system service reads them:
// /etc/panelix/station.ini; on Windows station.ini in the folder PanelixDataFolder gives.
// Empty when the system cannot say. Their presence says a station service is installed.
std::filesystem::path SystemSettingsFile();

// SystemSettingsFile as this program looks for it. A tests' copy of a program (built with
// PANELIX_TEST_STATION_SETTINGS) never looks at the machine's: only at the file its
// environment's PANELIX_TEST_STATION_SETTINGS names, when it names one.
inline std::filesystem::path StationSettingsOfThisProgram() {
#ifdef PANELIX_TEST_STATION_SETTINGS
    const char* named = std::getenv("PANELIX_TEST_STATION_SETTINGS");
    return named ? PathFromUtf8(named) : std::filesystem::path();
#else
    return SystemSettingsFile();
#endif
}

// Whether a station service is set up where settings (root's settings of it) says: the file
// is there, or cannot even be looked at.
inline bool StationServiceSetUp(const std::filesystem::path& settings) {
    std::error_code error;
    return !settings.empty() && std::filesystem::symlink_status(settings, error).type() !=
                                    std::filesystem::file_type::not_found;
}

#ifndef _WIN32
// What is wrong with the owners and modes of layout's files, one line per problem, each
// naming the path, what it found (owner, group, mode in octal) and what it wants; empty when
// everything is right. The service refuses to start on any line. Looked at without following
// links (a link in their place is a problem):
// - the state folder: a folder owned by serviceUid, nothing for others, at most r-x for its
//   group and that only when the group is serviceGid (0700, or 0750 with serviceGid);
// - the settings file: a plain file owned by rootUid, writable by nobody else, readable by
//   the service (its group serviceGid, or others); when its RecordsUrl carries a password,
//   unreadable by others and by any group but serviceGid;
// - the anchor folder, when it exists: a folder owned by rootUid, writable by nobody else;
// - every folder above these three up to "/": owned by uid 0 or rootUid and not writable by
//   group or others unless sticky; a link among them is followed, and must be theirs too.
// rootUid is 0 on a station; tests give their own uid to check a folder of their own. The
// settings file's own errors are ReadStationSettings' to report. Any thread; reads only.
std::vector<std::string> CheckServiceFiles(const ServiceLayout& layout, uint32_t serviceUid,
                                           uint32_t serviceGid, uint32_t rootUid = 0);
#else
// What is wrong with the owners and access lists of layout's files, one line per problem,
// each naming the path and what it found; empty when everything is right. The service
// refuses to start on any line. The state folder and the settings file (the anchor folder
// too, when it exists) must be owned by the system, the administrators or the service's
// account, and their access lists must let nobody else write: no write, delete or change of
// the list for Users, Everyone, Authenticated Users, Interactive or Guests. Any thread; reads
// only.
std::vector<std::string> CheckServiceFiles(const ServiceLayout& layout);

// %ProgramData%\Panelix as the system names it, not as the environment says; empty when the
// system cannot say.
std::filesystem::path PanelixDataFolder();

// Gives folder, made when missing, an access list of its own: full control for the system,
// the administrators and serviceAccount (e.g. "NT SERVICE\\panelixd"; empty: nobody more),
// nothing inherited and nothing for anybody else; what is made in it inherits that. False
// with the reason, naming the folder or the account.
bool MakeServiceFolder(const std::filesystem::path& folder, const std::string& serviceAccount,
                       std::string& error);
#endif
