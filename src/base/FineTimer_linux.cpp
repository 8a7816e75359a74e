/*
 * Counts live scopes in a process-wide atomic. Sleeps need no timer change here, so PeriodRaised
 * always reports false.
 */
#include "base/FineTimer.h"

#include <atomic>

namespace {

std::atomic<int> holders{0};

}  // namespace

FineTimerScope::FineTimerScope() {
    ++holders;
}

FineTimerScope::~FineTimerScope() {
    --holders;
}

int FineTimerScope::Holders() {
    return holders.load();
}

bool FineTimerScope::PeriodRaised() {
    return false;
}
