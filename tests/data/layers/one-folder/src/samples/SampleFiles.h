/*
 * Declares SampleCount, which SampleOrganiser.cpp includes and calls, closing a two-way
 * dependency.
 */
#pragma once

int SampleCount();
