#include "base/FineTimer.h"

#include <windows.h>

#include <timeapi.h>

#include <atomic>

namespace {

std::atomic<int> holders{0};
std::atomic<int> raisedPeriods{0};

}  // namespace

FineTimerScope::FineTimerScope() {
    ++holders;
    // Each scope asks for itself: the system keeps the finest period any request holds and
    // counts requests, so nesting and threads need no bookkeeping here.
    raised_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    if (raised_) {
        ++raisedPeriods;
    }
}

FineTimerScope::~FineTimerScope() {
    if (raised_) {
        --raisedPeriods;
        timeEndPeriod(1);
    }
    --holders;
}

int FineTimerScope::Holders() {
    return holders.load();
}

bool FineTimerScope::PeriodRaised() {
    return raisedPeriods.load() > 0;
}
