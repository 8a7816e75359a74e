#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/protocol/Messages.h"

class ServiceClient;

// Where the station window finds the system's station service.
inline constexpr const char* kStationServiceSocket = "/run/panelix/station.sock";

// The window's end of the station service, on a thread of its own. It connects and says hello
// asking to drive the station; while another client drives it watches instead, and asks again
// every driveRetryPeriod on a second connection, taking the drive over once it is free. It
// hands on every message the service sends, sends what it is given, and after a connection
// ends (the service stopped, restarted or dropped it) connects again every reconnectPeriod.
// Every wait on its thread is bounded by the options; no call of its owner's waits for the
// service.
class StationClient {
public:
    struct Options {
        std::filesystem::path socket;
        std::string client;  // the program and its version, said in the hello
        std::chrono::milliseconds reconnectPeriod{1000};
        // To connect, say hello (twice when the drive is taken) and be welcomed.
        std::chrono::milliseconds greetBound{500};
        std::chrono::milliseconds sendBound{1000};
        std::chrono::milliseconds driveRetryPeriod{2000};
    };

    // Called on the client's thread, one at a time, in the order things happened; each must
    // return promptly (the window posts each to its own thread). Any may be empty.
    struct Callbacks {
        // Welcomed as the driver (driveTaken empty), or as a watcher because another client
        // drives (driveTaken: the service's words for who). The station's state follows as
        // messages. Also when a watcher takes the drive over on a connection of its own.
        std::function<void(const Welcome& welcome, const std::string& driveTaken)> welcomed;
        std::function<void(const Message& message)> received;
        // The welcomed connection ended; why in the transport's words.
        std::function<void(const std::string& why)> lost;
        // An attempt to connect failed; the next one follows reconnectPeriod later.
        std::function<void(const std::string& why)> unreachable;
    };

    StationClient(Options options, Callbacks callbacks);
    // Stops.
    ~StationClient();
    StationClient(const StationClient&) = delete;
    StationClient& operator=(const StationClient&) = delete;

    // Starts the thread, which connects at once. Once.
    void Start();
    // Ends the connection and joins the thread, within greetBound or sendBound (whichever the
    // thread is in) and a few milliseconds. No callback runs once it has returned.
    void Stop();

    // Queues message for the service; the thread sends the queue in order. False, nothing
    // queued, while no connection is welcomed. What is still queued when the connection ends
    // is dropped, never sent over the next one: a start meant for a station that restarted
    // does not start a test on the new one. Any thread; never waits for the service.
    bool Send(Message message);

private:
    enum class Greeting { Driver, Watcher, DriveTaken, Failed };
    // Connects client and says hello asking to drive; when another client drives and watch is
    // set, says hello again to watch. driveTaken: who drives; error: why it failed.
    Greeting Greet(ServiceClient& client, bool watch, Welcome& welcome, std::string& driveTaken,
                   std::string& error);
    void Run();
    bool Connect();
    // A watcher's try for the drive on a connection of its own, which replaces the watching one
    // when it is welcomed.
    void TryToDrive();
    // Sends what is queued; false with why when the connection failed meanwhile.
    bool Flush(std::string& why);
    void Lose(const std::string& why);
    void Welcomed(std::unique_ptr<ServiceClient> connection, const Welcome& welcome,
                  const std::string& driveTaken);
    // Waits period, or less when Stop is called.
    void Pause(std::chrono::milliseconds period);

    Options options_;
    Callbacks callbacks_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    // Used on the client's thread; replaced and woken under mutex_.
    std::unique_ptr<ServiceClient> connection_;
    // The client's thread only.
    bool watching_ = false;
    std::chrono::steady_clock::time_point nextDriveTry_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool welcomed_ = false;
    std::deque<Message> outbox_;
};
