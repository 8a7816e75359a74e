/*
 * Takes the stop on Linux without a signal handler: the constructor blocks SIGINT and SIGTERM in
 * the calling thread, threads started afterwards inherit that block, and Wait then collects either
 * signal synchronously with sigtimedwait.
 */
#include "sim/StopRequest.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

#include "base/SystemError.h"

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

const char* const StopRequest::kHelp = "Ends on Ctrl-C or SIGTERM.";

StopRequest::StopRequest() {
    const sigset_t signals = StopSignals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
        failure_ = "cannot hold back SIGINT and SIGTERM: " + SystemErrorText(error);
    }
}

StopRequest::~StopRequest() = default;

void StopRequest::Wait() {
    const sigset_t signals = StopSignals();
    const timespec slice{1, 0};
    for (;;) {
        // A timeout, an interruption or any other signal gives a result that is neither stop
        // signal, which only starts the next one-second slice.
        const int signal = sigtimedwait(&signals, nullptr, &slice);
        if (signal == SIGINT || signal == SIGTERM) {
            return;
        }
    }
}

// The signals were taken by Wait: nothing waits on the way out.
void StopRequest::Stopped() {}
