/*
 * Declares Organised, which SampleFiles.cpp includes and calls from its SampleCount.
 */
#pragma once

int Organised();
