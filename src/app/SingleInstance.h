#pragma once

#include <string>
#include <string_view>

// What taking the single-instance lock came to.
enum class LockState {
    Acquired,
    // Another station holds it; message names it (its user and process when they can be read).
    HeldElsewhere,
    // The lock file cannot be used (a link, not a plain file, unreadable, ...): no station may
    // start, since it could not tell whether another drives the board. message says why.
    Refused,
};

struct LockOutcome {
    LockState state = LockState::Refused;
    std::string message;  // the operator's text; empty when Acquired
};

// A system-wide named lock that keeps a second station from starting: a file lock on Linux, a
// named mutex on Windows. The system releases it when the holding process ends, also after a
// crash.
class SingleInstanceLock {
public:
    // path: the lock file, created when missing (readable by every user) and never removed;
    // on Windows the mutex's name.
    explicit SingleInstanceLock(std::string path);
    // Releases the lock if held.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the lock without waiting or blocking: the file is opened without following a link
    // and without waiting on a pipe, and must be a plain file. Another holder (another process
    // or another lock object of this process) is HeldElsewhere; anything that keeps the lock
    // from being taken is Refused, never taken as leave to run.
    LockOutcome TryAcquire();

    const std::string& Path() const { return path_; }
    // The name of the local socket on which the holder of this lock, started by this user,
    // listens for a second start that asks it to come forward.
    std::string ForwardName() const;

private:
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Where the lock named name lives: machine-wide /tmp/name.lock, so that two users on one
// station cannot drive its board at once; $PANELIX_LOCK_DIR/name.lock when that variable is
// set and not empty (tests, or a machine whose /tmp is per user). On Windows the global
// mutex Global\name, one of its own for each $PANELIX_LOCK_DIR.
std::string SingleInstanceLockPath(std::string_view name);
