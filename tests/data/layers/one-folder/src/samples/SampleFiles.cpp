/*
 * Each of the two sample sources includes the other's header, so the folder depends on itself both
 * ways.
 */
#include "samples/SampleFiles.h"

#include "samples/SampleOrganiser.h"

int SampleCount() {
    return Organised();
}
