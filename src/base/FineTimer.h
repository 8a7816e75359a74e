#pragma once

// Holds the system timer at a 1 ms period for its lifetime, so that the settle and poll
// sleeps of a test end when asked: Windows otherwise ends every sleep on its 15.6 ms clock
// tick, which would make a test of 0.9 s take 1.35 s. Where sleeps are precise already
// (Linux) it only counts. Scopes nest and may live on any thread.
class FineTimerScope {
public:
    FineTimerScope();
    ~FineTimerScope();
    FineTimerScope(const FineTimerScope&) = delete;
    FineTimerScope& operator=(const FineTimerScope&) = delete;

    // How many scopes are alive now in this process.
    static int Holders();
    // True while the platform's timer is held at 1 ms for this process (always false where
    // nothing needs holding).
    static bool PeriodRaised();

private:
    bool raised_ = false;
};
