// Compiled twice (src/roles/CMakeLists.txt): for the programs with the administrator's anchor,
// and for the tests with a folder of the build tree, so that no test reads the machine's.
#include "roles/AnchorLocation.h"

#if !defined(PANELIX_ANCHOR_DIR) || !defined(PANELIX_ANCHOR_OWNER_MAY_BE_SELF)
#error "PANELIX_ANCHOR_DIR and PANELIX_ANCHOR_OWNER_MAY_BE_SELF are set by the build"
#endif

std::filesystem::path DefaultAnchorFolder() {
    return std::filesystem::path(PANELIX_ANCHOR_DIR);
}

bool AnchorOwnerMayBeSelf() {
    return PANELIX_ANCHOR_OWNER_MAY_BE_SELF;
}
