// Compiled twice (src/roles/CMakeLists.txt): for the programs with the administrator's anchor,
// and for the tests with a folder of the build tree, so that no test reads the machine's.
#include "roles/EngineerAnchor.h"

#ifndef PANELIX_ANCHOR_DIR
#error "PANELIX_ANCHOR_DIR names the trust anchor's folder; the build sets it"
#endif

std::filesystem::path DefaultAnchorFolder() {
    return std::filesystem::path(PANELIX_ANCHOR_DIR);
}
