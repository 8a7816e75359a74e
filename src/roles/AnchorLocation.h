#pragma once

#include <filesystem>

// Where the trust anchor is: declared here, defined by the anchor library each program links
// (the station's or the tests'), so the roles need not know which.

// Fixed when the station is built: nothing an operator controls (working folder, environment,
// command line) moves it. The tests' executables link a build of their own whose folder lies
// in the build tree (absent unless a test makes it); a test that needs engineers passes its
// own folder to the station.
std::filesystem::path DefaultAnchorFolder();

// False for the programs: the anchor's folders and records must belong to the administrator.
// True in the tests' build, whose anchors are temporary folders of the account running them.
bool AnchorOwnerMayBeSelf();
