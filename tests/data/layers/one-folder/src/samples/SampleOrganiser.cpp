/*
 * Includes SampleFiles.h and calls its SampleCount, while SampleFiles.cpp in turn includes this
 * file's header.
 */
#include "samples/SampleOrganiser.h"

#include "samples/SampleFiles.h"

int Organised() {
    return SampleCount() - 1;
}
