/*
 * Runs one background thread that owns the service connection. Run loops through connecting,
 * flushing the outbox, receiving in short slices and, while only watching, probing for the drive.
 * The owner's threads reach it only through Send and Stop, which share mutex_ with the thread for
 * outbox_, welcomed_, stopping_ and the current connection's Wake. Callbacks fire on that thread
 * in the order that Connect, Welcomed, Received, Lose and Unreachable produce them. Each
 * connection that is replaced or lost clears the outbox, so queued messages never cross to another
 * connection.
 */
#include "service/window/StationClient.h"

#include <algorithm>
#include <utility>

#include "service/transport/ServiceClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one wait for the service's next message lasts before the thread looks at the
// drive again. What the window queues wakes the wait at once (ServiceClient::Wake).
constexpr milliseconds kReceiveSlice{250};

}  // namespace

StationClient::StationClient(Options options, Callbacks callbacks)
    : options_(std::move(options)), callbacks_(std::move(callbacks)) {}

StationClient::~StationClient() {
    Stop();
}

void StationClient::Start() {
    // Start must be called only once: assigning to a std::thread that is still joinable calls
    // std::terminate.
    thread_ = std::thread([this] { Run(); });
}

void StationClient::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (connection_) {
            connection_->Wake();
        }
    }
    wake_.notify_all();
    // Joining is what guarantees no callback runs after Stop returns. A second Stop, as from the
    // destructor, finds the thread no longer joinable and only sets the flag.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool StationClient::Send(Message message) {
    const std::lock_guard lock(mutex_);
    // welcomed_ is false between connections, so a message given while connecting or greeting is
    // refused rather than queued.
    if (!welcomed_ || stopping_) {
        return false;
    }
    outbox_.push_back(std::move(message));
    if (connection_) {
        connection_->Wake();
    }
    return true;
}

void StationClient::Run() {
    // stopping_ is atomic, so the loop reads it without the lock. Each pass ends within its own
    // bound: a greeting, a flush, or one receive slice.
    while (!stopping_) {
        if (!connection_) {
            // A failed connect waits reconnectPeriod, cut short by Stop. A successful one loops
            // straight on to flushing and receiving.
            if (!Connect()) {
                Pause(options_.reconnectPeriod);
            }
            continue;
        }
        std::string why;
        // Queued messages go out before each receive, so when Send wakes a receive, the next pass
        // sends at once.
        if (!Flush(why)) {
            Lose(why);
            continue;
        }
        Message message;
        switch (connection_->Receive(message, kReceiveSlice, why)) {
            case ServiceClient::Received::Message:
                if (callbacks_.received) {
                    callbacks_.received(message);
                }
                break;
            case ServiceClient::Received::TimedOut:
                // The drive is only probed after a quiet slice, so incoming messages are not held
                // back. nextDriveTry_ spaces the probes driveRetryPeriod apart.
                if (watching_ && Clock::now() >= nextDriveTry_) {
                    TryToDrive();
                }
                break;
            case ServiceClient::Received::Closed:
            case ServiceClient::Received::Failed:
                Lose(why);
                break;
        }
    }
    // Once the loop ends, the connection is closed and welcomed_ cleared under the lock, so a late
    // Send is refused.
    const std::lock_guard lock(mutex_);
    if (connection_) {
        connection_->Close();
        connection_.reset();
    }
    welcomed_ = false;
    outbox_.clear();
}

StationClient::Greeting StationClient::Greet(ServiceClient& client, bool watch, Welcome& welcome,
                                             std::string& driveTaken, std::string& error) {
    // One deadline covers connecting, both hellos and both answers. left() returns what remains
    // and never goes below zero, so a second hello, to watch, gets only the time the first
    // exchange left.
    const Clock::time_point deadline = Clock::now() + options_.greetBound;
    const auto left = [deadline] {
        return std::max(milliseconds::zero(),
                        std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    };
    if (!client.Connect(options_.socket, left(), error)) {
        return Greeting::Failed;
    }
    Hello hello{kProtocolVersion, options_.client, ClientRole::Drive};
    // The loop runs at most twice. A DriveTaken refusal of a drive hello switches to Watch and
    // repeats; every other outcome returns.
    for (;;) {
        if (!client.Send(hello, left(), error)) {
            return Greeting::Failed;
        }
        Message answer;
        switch (client.Receive(answer, left(), error)) {
            case ServiceClient::Received::Message:
                break;
            case ServiceClient::Received::TimedOut:
                // Only the timed-out case closes the client here. Closed and Failed return with
                // the error as Receive set it.
                error = "the station service did not answer the hello within " +
                        std::to_string(options_.greetBound.count()) + " ms";
                client.Close();
                return Greeting::Failed;
            case ServiceClient::Received::Closed:
            case ServiceClient::Received::Failed:
                return Greeting::Failed;
        }
        if (const auto* welcomed = std::get_if<Welcome>(&answer)) {
            welcome = *welcomed;
            // The role asked for decides the result, so a welcome to the second hello gives
            // Watcher.
            return hello.wants == ClientRole::Drive ? Greeting::Driver : Greeting::Watcher;
        }
        const auto* refused = std::get_if<Error>(&answer);
        if (refused != nullptr && refused->code == ErrorCode::DriveTaken &&
            hello.wants == ClientRole::Drive) {
            driveTaken = refused->text;
            if (!watch) {
                client.Close();
                return Greeting::DriveTaken;
            }
            // The service keeps a refused hello's connection open for another hello.
            hello.wants = ClientRole::Watch;
            continue;
        }
        // Any other answer, including an Error with another code, fails the greeting. The error
        // names the service's refusal text or the message's type.
        error = refused != nullptr ? "the station service refused: " + refused->text
                                   : "the station service answered the hello with a " +
                                         std::string(MessageType(answer));
        client.Close();
        return Greeting::Failed;
    }
}

bool StationClient::Connect() {
    auto connection = std::make_unique<ServiceClient>();
    Welcome welcome;
    std::string driveTaken;
    std::string error;
    // watch is true here, so a taken drive ends as Watcher; DriveTaken never comes back and shares
    // the failure path with Failed.
    switch (Greet(*connection, true, welcome, driveTaken, error)) {
        case Greeting::Driver:
            Welcomed(std::move(connection), welcome, {});
            return true;
        case Greeting::Watcher:
            Welcomed(std::move(connection), welcome, driveTaken);
            return true;
        case Greeting::DriveTaken:
        case Greeting::Failed:
            break;
    }
    // The unwelcomed ServiceClient is dropped on return, so each retry starts with a fresh one.
    if (callbacks_.unreachable) {
        callbacks_.unreachable(error);
    }
    return false;
}

void StationClient::TryToDrive() {
    // The next try is scheduled before greeting, so probes stay driveRetryPeriod apart from their
    // starts even when a probe uses its whole greetBound.
    nextDriveTry_ = Clock::now() + options_.driveRetryPeriod;
    auto probe = std::make_unique<ServiceClient>();
    Welcome welcome;
    std::string driveTaken;
    std::string error;
    // Still taken, or no answer: the watching connection goes on as it was, and tells for
    // itself when the service is gone.
    if (Greet(*probe, false, welcome, driveTaken, error) == Greeting::Driver) {
        Welcomed(std::move(probe), welcome, {});
    }
}

void StationClient::Welcomed(std::unique_ptr<ServiceClient> connection, const Welcome& welcome,
                             const std::string& driveTaken) {
    // watching_ and nextDriveTry_ belong to the thread and need no lock. The connection swap and
    // the outbox clear happen under mutex_, where Send reads them.
    watching_ = welcome.role == ClientRole::Watch;
    nextDriveTry_ = Clock::now() + options_.driveRetryPeriod;
    {
        const std::lock_guard lock(mutex_);
        // When a probe takes over, this closes the watching connection; anything queued for it is
        // dropped along with it.
        if (connection_) {
            connection_->Close();
        }
        connection_ = std::move(connection);
        welcomed_ = true;
        outbox_.clear();
    }
    if (callbacks_.welcomed) {
        callbacks_.welcomed(welcome, driveTaken);
    }
}

// Each message is taken from the queue under the lock and sent outside it, so Send never waits for
// sendBound. A message taken and then failed is lost with the connection.
bool StationClient::Flush(std::string& why) {
    for (;;) {
        Message next;
        {
            const std::lock_guard lock(mutex_);
            if (outbox_.empty()) {
                return true;
            }
            next = std::move(outbox_.front());
            outbox_.pop_front();
        }
        if (!connection_->Send(next, options_.sendBound, why)) {
            return false;
        }
    }
}

void StationClient::Lose(const std::string& why) {
    {
        const std::lock_guard lock(mutex_);
        welcomed_ = false;
        outbox_.clear();
        // Lose is reached only from Run after connection_ failed, so connection_ is set here.
        connection_->Close();
        connection_.reset();
    }
    watching_ = false;
    if (callbacks_.lost) {
        callbacks_.lost(why);
    }
}

void StationClient::Pause(milliseconds period) {
    std::unique_lock lock(mutex_);
    // Returns early once stopping_ is true. The predicate also covers a Stop that came before the
    // wait began.
    wake_.wait_for(lock, period, [this] { return stopping_.load(); });
}
