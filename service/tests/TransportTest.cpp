/*
 * Tests the service's local transport, a ServiceServer listening on a Unix socket or, on Windows,
 * a named pipe, by talking to it through ServiceClient and through a RawClient that writes bytes
 * unchecked. RecordingHandler stands in for the station: it answers welcomes and requests and
 * records who was welcomed, what was asked and why and when each client left, signalling a
 * condition variable that tests wait on. The ServiceTransport fixture fills ServerOptions with 300
 * ms bounds, owns a handler and a server that each test starts, and greets clients, reading the
 * State that follows each Welcome. Tests may change options_ before Start, and some build their
 * own server from the same options.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "base/Account.h"
#include "service/protocol/Frame.h"
#include "service/transport/ServiceClient.h"
#include "service/transport/ServiceServer.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Besides bounding WaitFor and Greeted, this is the deadline RawClient::ReadToEnd gives the
// service to close a connection.
constexpr auto kBound = 5s;  // for what must happen; a test waits this long only when it fails

// Answers as a station would in outline, and keeps what it was told.
class RecordingHandler : public ServiceHandler {
public:
    // The one State returned is expected to reach the client right after its Welcome, which is why
    // Greeted and the order test read one State before anything else; the notify wakes WaitFor
    // callers counting welcomes.
    std::vector<Message> ClientWelcomed(const ClientIdentity& client) override {
        std::lock_guard lock(mutex_);
        welcomed_.push_back(client);
        changed_.notify_all();
        return {State{{"sim", true}, "", {}, std::nullopt, "test", true, std::nullopt, ""}};
    }
    // A StartTest is answered with a LogLine built from the client id and serial, so client 3
    // starting "SN-1" gets "client 3 starts SN-1", the text the drive test looks for; any other
    // request is taken to be a SignIn, as std::get requires, and the tests pass only those two
    // kinds through.
    std::vector<Message> RequestReceived(const ClientIdentity& client,
                                         const Message& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        if (const auto* start = std::get_if<StartTest>(&request)) {
            return {LogLine{"client " + std::to_string(client.id) + " starts " + start->serial}};
        }
        return {SignInResult{false, std::get<SignIn>(request).name, "no engineers here", 0}};
    }
    // The time is kept so the stall test can measure how long after its first event a client was
    // dropped.
    void ClientLeft(const ClientIdentity& client, const std::string& why) override {
        std::lock_guard lock(mutex_);
        left_.push_back({client, why, Clock::now()});
        changed_.notify_all();
    }

    // Waits at most kBound for holds(this) to be true; holds runs under the handler's lock
    // and may use the const calls only.
    bool WaitFor(const std::function<bool(const RecordingHandler&)>& holds) {
        // wait_for with a predicate rechecks holds on each notify and returns false only when
        // kBound passes with it still false; holds runs with mutex_ held, so it must not call the
        // locking copies below or it would deadlock.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return holds(*this); });
    }
    // Why client left, once it has; empty before.
    std::string WhyLeft(uint64_t client) const {
        for (const Leaving& leaving : left_) {
            if (leaving.client.id == client) {
                return leaving.why;
            }
        }
        return {};
    }
    // Treats an empty reason as not having left, so every reason the server gives must be
    // non-empty for this to work.
    bool Left(uint64_t client) const { return !WhyLeft(client).empty(); }
    std::size_t WelcomedCount() const { return welcomed_.size(); }

    // Copies, under the lock.
    std::vector<ClientIdentity> Welcomed() {
        std::lock_guard lock(mutex_);
        return welcomed_;
    }
    // Copy under the lock, as Welcomed.
    std::vector<Message> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Locking wrapper of WhyLeft for use outside WaitFor.
    std::string LeftReason(uint64_t client) {
        std::lock_guard lock(mutex_);
        return WhyLeft(client);
    }
    // A default time_point, the clock's epoch, comes back for a client that has not left.
    Clock::time_point LeftAt(uint64_t client) {
        std::lock_guard lock(mutex_);
        for (const Leaving& leaving : left_) {
            if (leaving.client.id == client) {
                return leaving.at;
            }
        }
        return {};
    }

private:
    // Guards the three vectors against the callbacks and the test thread that reads them.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ClientIdentity> welcomed_;
    std::vector<Message> requests_;
    // One entry per departure, matched to a client by its id.
    struct Leaving {
        ClientIdentity client;
        std::string why;
        Clock::time_point at;
    };
    std::vector<Leaving> left_;
};

// A client that writes what it is told to, bytes as they are, and reads what comes back.
#ifdef _WIN32
class RawClient {
public:
    // The handle is opened without overlapped I/O, so reads block; ReadToEnd peeks before reading
    // so it never waits on an empty pipe. A failed open leaves INVALID_HANDLE_VALUE, which
    // Connected reports.
    explicit RawClient(const std::filesystem::path& pipe) {
        pipe_ = CreateFileW(pipe.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
    }
    ~RawClient() {
        if (Connected()) {
            CloseHandle(pipe_);
        }
    }

    bool Connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
    bool Write(std::string_view bytes) {
        DWORD written = 0;
        // An empty write succeeds without calling WriteFile, which the "nothing at all" case
        // relies on to connect and send nothing.
        return bytes.empty() || (WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()),
                                           &written, nullptr) &&
                                 written == bytes.size());
    }
    // Everything the service sends until it closes the connection; false when it has not
    // within kBound.
    bool ReadToEnd(std::string& bytes) {
        const Clock::time_point deadline = Clock::now() + kBound;
        char chunk[4096];
        while (Clock::now() < deadline) {
            DWORD available = 0;
            // Peeking fails once the server has closed its end, which is taken as the end of the
            // stream.
            if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
                return true;
            }
            // Nothing waiting yet: sleep 10 ms and look again until the deadline.
            if (available == 0) {
                Sleep(10);
                continue;
            }
            DWORD got = 0;
            if (!ReadFile(pipe_, chunk, sizeof chunk, &got, nullptr)) {
                return true;
            }
            bytes.append(chunk, got);
        }
        return false;
    }

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};
#else
class RawClient {
public:
    // The address is value-initialised and strncpy copies at most one byte less than sun_path, so
    // the path stays zero-terminated; a path too long is cut off and the connect then fails rather
    // than overrunning.
    explicit RawClient(const std::filesystem::path& socketPath) {
        // If socket fails, fd_ is -1 and the connect below fails, leaving connected_ false.
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(fd_); }

    bool Connected() const { return connected_; }
    bool Write(std::string_view bytes) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE
        // and ending the test process; a short send counts as failure, and an empty one sends 0 of
        // 0 bytes and succeeds.
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything the service sends until it closes the connection; false when it has not
    // within kBound.
    bool ReadToEnd(std::string& bytes) {
        const Clock::time_point deadline = Clock::now() + kBound;
        char chunk[4096];
        while (Clock::now() < deadline) {
            pollfd wait{fd_, POLLIN, 0};
            // Polls in 100 ms slices so the deadline is checked regularly; a timeout or a poll
            // error just loops.
            if (poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both mean
            // the service ended the connection.
            if (got <= 0) {
                return true;
            }
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};
#endif

// Encodes through the protocol code; a failure is recorded without stopping the test and returns
// whatever frame holds.
std::string Framed(const Message& message) {
    std::string frame;
    std::string error;
    EXPECT_TRUE(EncodeFrame(message, frame, error)) << error;
    return frame;
}

// Builds a frame by hand, a four-byte big-endian length then the text as is, so bodies that are
// not valid messages can be sent: "{nope" becomes the bytes 0, 0, 0, 5 followed by its five
// characters.
std::string FramedText(std::string_view json) {
    const auto length = static_cast<uint32_t>(json.size());
    std::string frame{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                      static_cast<char>(length >> 8), static_cast<char>(length)};
    return frame + std::string(json);
}

// The messages of a byte stream of whole frames.
std::vector<Message> Messages(const std::string& bytes) {
    std::vector<Message> messages;
    // Stops once fewer than a header's bytes remain, so a partial header at the end is ignored;
    // substr clamps a body shorter than its announced length.
    for (std::size_t at = 0; at + kFrameHeaderBytes <= bytes.size();) {
        FrameHeader header;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kFrameHeaderBytes,
                    reinterpret_cast<char*>(header.data()));
        uint32_t length = 0;
        std::string error;
        Message message;
        if (!ReadFrameLength(header, length, error) ||
            !ParseMessage(std::string_view(bytes).substr(at + kFrameHeaderBytes, length), message,
                          error)) {
            // A frame that does not parse ends the walk, since the offset of the next frame cannot
            // be trusted past it.
            ADD_FAILURE() << "the service sent what is not a message: " << error;
            break;
        }
        messages.push_back(message);
        at += kFrameHeaderBytes + length;
    }
    return messages;
}

// Any message other than an Error gives nullopt, so comparing against an expected code fails and
// prints the difference.
std::optional<ErrorCode> ErrorOf(const Message& message) {
    const auto* error = std::get_if<Error>(&message);
    return error ? std::optional(error->code) : std::nullopt;
}

class ServiceTransport : public ::testing::Test {
protected:
    // The 300 ms bounds keep the drop tests short and appear in the reasons they expect, such as
    // "a frame was not whole within 300 ms".
    ServiceTransport() {
#ifdef _WIN32
        // A name of this test's own: pipes live in one namespace for the whole machine.
        static int made = 0;
        // A process id of 4242 gives \\.\pipe\panelix-test-4242-1 for the first fixture, -2 for
        // the next, so no two tests in one run share a pipe.
        options_.socketPath = R"(\\.\pipe\panelix-test-)" + std::to_string(GetCurrentProcessId()) +
                              "-" + std::to_string(++made);
#else
        // The socket lives in the test's own temporary folder, so parallel runs do not collide.
        options_.socketPath = folder_.path() / "station.sock";
#endif
        options_.service = "panelixd test";
        options_.helloBound = 300ms;
        options_.frameBound = 300ms;
        options_.writeBound = 300ms;
    }

    // An ASSERT in a helper returns only from the helper; the test is marked failed but goes on.
    void Start() {
        std::string error;
        ASSERT_TRUE(server_.Start(options_, error)) << error;
    }

    // A client greeted with the role it wants; the state that follows the welcome is read.
    std::unique_ptr<ServiceClient> Greeted(ClientRole wants, Welcome* welcome = nullptr) {
        // EXPECT is used rather than ASSERT so the helper can still return the client; the Welcome
        // is copied out only when asked for.
        auto client = std::make_unique<ServiceClient>();
        Welcome welcomed;
        std::string error;
        EXPECT_TRUE(
            client->Greet(options_.socketPath, Hello{1, "test", wants}, welcomed, kBound, error))
            << error;
        EXPECT_TRUE(std::holds_alternative<State>(Next(*client)));
        if (welcome) {
            *welcome = welcomed;
        }
        return client;
    }

    static Message Next(ServiceClient& client) {
        // Preset so a failed receive yields a recognisable LogLine instead of a default message
        // that could match an expectation.
        Message message = LogLine{"nothing came"};
        std::string error;
        EXPECT_EQ(client.Receive(message, kBound, error), ServiceClient::Received::Message)
            << error;
        return message;
    }

    // Members are destroyed in reverse order: server_ is built from handler_ and goes first, then
    // the handler, and folder_, which holds the POSIX socket, goes last.
    TempFolder folder_;
    ServerOptions options_;
    RecordingHandler handler_;
    ServiceServer server_{handler_};
};

#ifdef _WIN32
// Wine serves a second first instance of a name (FILE_FLAG_FIRST_PIPE_INSTANCE is not
// enforced there); Windows refuses it.
bool UnderWine() {
    // Looks for an export of ntdll that only Wine provides.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Checks that a second server cannot take a live pipe name, that names outside the pipe namespace
// and unknown operator groups are refused, and that a known group's members connect.
TEST_F(ServiceTransport, ThePipesNameIsTheServicesAlone) {
    Start();
    RecordingHandler otherHandler;
    std::string error;
    if (UnderWine()) {
        std::printf("[ under wine: a second server on the name is not refused, not checked ]\n");
    } else {
        ServiceServer other(otherHandler);
        EXPECT_FALSE(other.Start(options_, error));
        EXPECT_NE(error.find("another process holds the name"), std::string::npos) << error;
        EXPECT_NE(error.find(options_.socketPath.string()), std::string::npos) << error;
    }
    Greeted(ClientRole::Watch);

    ServerOptions notAPipe = options_;
    // A path in the temporary folder is not under the pipe prefix, so Start must refuse it.
    notAPipe.socketPath = folder_.path() / "station";
    ServiceServer third(otherHandler);
    EXPECT_FALSE(third.Start(notAPipe, error));
    EXPECT_NE(error.find("a pipe's name begins"), std::string::npos) << error;

    ServerOptions noGroup = options_;
    // The suffix gives a name no server holds, so the refusal can only be about the group.
    noGroup.socketPath += "-x";
    noGroup.operators = "no such group of panelix";
    ServiceServer fourth(otherHandler);
    EXPECT_FALSE(fourth.Start(noGroup, error));
    EXPECT_NE(error.find("no account or group no such group of panelix"), std::string::npos)
        << error;

    // A group the system knows: its members connect (this test's account is one of them).
    ServerOptions named = options_;
    named.socketPath += "-users";
    named.operators = "Users";
    RecordingHandler namedHandler;
    ServiceServer fifth(namedHandler);
    ASSERT_TRUE(fifth.Start(named, error)) << error;
    ServiceClient client;
    Welcome welcome;
    EXPECT_TRUE(
        client.Greet(named.socketPath, Hello{1, "t", ClientRole::Watch}, welcome, kBound, error))
        << error;
}

TEST_F(ServiceTransport, TheCallersAccountComesFromTheSystem) {
    Start();
    Welcome welcome;
    Greeted(ClientRole::Watch, &welcome);
    const std::string user = CurrentAccountName();
    // The service may report a domain-qualified name; everything after the last backslash is
    // compared, and when there is none rfind gives npos, npos + 1 wraps to 0 and the whole name is
    // compared.
    EXPECT_EQ(welcome.account.name.substr(welcome.account.name.rfind('\\') + 1), user)
        << welcome.account.name;
    EXPECT_EQ(welcome.account.pid, static_cast<int32_t>(GetCurrentProcessId()));
    EXPECT_EQ(welcome.service, "panelixd test");
    ASSERT_EQ(handler_.Welcomed().size(), 1u);
    EXPECT_EQ(handler_.Welcomed()[0].account, welcome.account);
}
#else
// Start must replace a socket file nobody listens on, give it mode 0660, refuse to take a live one
// from another server, and remove it on Stop.
TEST_F(ServiceTransport, SocketFileTakesItsModeAndReplacesOnlyAStaleSocket) {
    // A socket file left by a service that died: bound once, nobody listens.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, options_.socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file; closing without listening leaves it stale.
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    // With the umask cleared, the 0660 checked below must come from the server itself and not from
    // the process's default mask.
    const mode_t was = umask(0);
    Start();
    umask(was);
    struct stat status {};
    ASSERT_EQ(lstat(options_.socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Masking with 07777 keeps the permission and special bits and drops the file type bits.
    EXPECT_EQ(status.st_mode & 07777, 0660u);

    RecordingHandler otherHandler;
    ServiceServer other(otherHandler);
    std::string error;
    EXPECT_FALSE(other.Start(options_, error));
    EXPECT_NE(error.find("another process listens on it"), std::string::npos) << error;
    EXPECT_NE(error.find(options_.socketPath.string()), std::string::npos) << error;
    Greeted(ClientRole::Watch);

    // Stop must remove the socket file it created.
    server_.Stop();
    EXPECT_FALSE(std::filesystem::exists(options_.socketPath));
}

// Each case must fail with its own reason, and the file checked at the end must still hold "keep",
// so a path that is not a socket is never deleted.
TEST_F(ServiceTransport, RefusesAPathItMayNotUse) {
    WriteBytes(folder_.path() / "file", "keep");
    const struct {
        const char* name;
        std::filesystem::path path;
        const char* error;
    } cases[] = {
        {"a file in the way", folder_.path() / "file", "not a socket is in the way"},
        {"a folder in the way", folder_.path(), "not a socket is in the way"},
        {"no folder", folder_.path() / "none" / "station.sock", "is missing"},
        {"too long", folder_.path() / std::string(120, 's'), "longer than 107 bytes"},
    };
    // Every case uses a fresh server on the shared handler; none of them start, so the handler
    // hears nothing.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ServerOptions options = options_;
        options.socketPath = each.path;
        ServiceServer server(handler_);
        std::string error;
        EXPECT_FALSE(server.Start(options, error));
        EXPECT_NE(error.find(each.error), std::string::npos) << error;
    }
    EXPECT_EQ(ReadBytes(folder_.path() / "file"), "keep");
}

// The test process is the client, so the account the server reports, read from the connection,
// must carry this process's ids.
TEST_F(ServiceTransport, TheCallersAccountComesFromTheKernel) {
    Start();
    Welcome welcome;
    Greeted(ClientRole::Watch, &welcome);
    EXPECT_EQ(welcome.account.uid, getuid());
    EXPECT_EQ(welcome.account.gid, getgid());
    EXPECT_EQ(welcome.account.pid, getpid());
    EXPECT_EQ(welcome.service, "panelixd test");
    ASSERT_EQ(handler_.Welcomed().size(), 1u);
    EXPECT_EQ(handler_.Welcomed()[0].account, welcome.account);
}
#endif

// Each case connects without greeting, sends its messages in order and expects one error for the
// wrong one, then shows the connection still works with a hello if needed and a sign-in.
TEST_F(ServiceTransport, RefusesMessagesOutOfOrderAndKeepsTheConnection) {
    Start();
    const struct {
        const char* name;
        ClientRole greetedAs;  // after the hello of the case, if it has one
        std::vector<Message> sent;
        ErrorCode refused;
    } cases[] = {
        {"start-test before hello", ClientRole::Watch, {StartTest{"S"}}, ErrorCode::OutOfOrder},
        {"sign-in before hello", ClientRole::Watch, {SignIn{"e", "p"}}, ErrorCode::OutOfOrder},
        {"a second hello",
         ClientRole::Watch,
         {Hello{1, "t", ClientRole::Watch}, Hello{1, "t", ClientRole::Drive}},
         ErrorCode::OutOfOrder},
        {"start-test from a watcher",
         ClientRole::Watch,
         {Hello{1, "t", ClientRole::Watch}, StartTest{"S"}},
         ErrorCode::NotDriver},
        {"a service's message",
         ClientRole::Drive,
         {Hello{1, "t", ClientRole::Drive}, Counters{1, 1, 0}},
         ErrorCode::OutOfOrder},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ServiceClient client;
        std::string error;
        ASSERT_TRUE(client.Connect(options_.socketPath, kBound, error)) << error;
        for (const Message& message : each.sent) {
            ASSERT_TRUE(client.Send(message, kBound, error)) << error;
        }
        // A Welcome first means the case began with a valid hello; the handler's State follows and
        // is skipped before the error.
        Message answer = Next(client);
        bool greeted = false;
        if (std::holds_alternative<Welcome>(answer)) {
            greeted = true;
            EXPECT_TRUE(std::holds_alternative<State>(Next(client)));
            answer = Next(client);
        }
        EXPECT_EQ(ErrorOf(answer), each.refused);
        // Still connected: a hello is taken now if none was, and a request is answered.
        if (!greeted) {
            ASSERT_TRUE(client.Send(Hello{1, "t", each.greetedAs}, kBound, error)) << error;
            EXPECT_TRUE(std::holds_alternative<Welcome>(Next(client)));
            EXPECT_TRUE(std::holds_alternative<State>(Next(client)));
        }
        // A sign-in reaches the handler, whose fallback answers with a SignInResult, proving the
        // connection still serves requests.
        ASSERT_TRUE(client.Send(SignIn{"engineer", "p"}, kBound, error)) << error;
        EXPECT_TRUE(std::holds_alternative<SignInResult>(Next(client)));
    }
    // Only the sign-ins reached the station; nothing out of order did.
    for (const Message& request : handler_.Requests()) {
        // The refused StartTest and Counters never reached the handler, since only SignIns were
        // recorded.
        EXPECT_TRUE(std::holds_alternative<SignIn>(request)) << MessageType(request);
    }
}

// Each case sends bytes the service cannot accept on its own raw connection and expects at most
// one error and a close; the watcher greeted first must keep being served, and nothing broken
// reaches the handler as a request.
TEST_F(ServiceTransport, ABrokenFrameEndsThatClientOnly) {
    Start();
    auto watcher = Greeted(ClientRole::Watch);
    const struct {
        const char* name;
        bool greeted;  // says hello before the broken frame
        std::string bytes;
        std::optional<ErrorCode> told;  // the error the client is sent before the end
        const char* why;                // the reason the handler hears, for a greeted client
    } cases[] = {
        {"not JSON", true, FramedText("{nope"), ErrorCode::Malformed, "not JSON"},
        {"not JSON before hello", false, FramedText("\xff\xfe"), ErrorCode::Malformed, ""},
        {"an unknown kind", true, FramedText(R"({"type":"reboot"})"), ErrorCode::Malformed,
         "unknown message type"},
        {"a field of the wrong type", true, FramedText(R"({"type":"start-test","serial":5})"),
         ErrorCode::Malformed, "\"serial\" is not a string"},
        {"an oversized length announced", true, std::string("\x00\x04\x00\x01", 4),
         ErrorCode::TooLarge, "over the bound"},
        {"an oversized length, the body never sent", false, std::string("\x7f\xff\xff\xff", 4),
         ErrorCode::TooLarge, ""},
        {"an empty frame", true, std::string(4, '\0'), ErrorCode::Malformed, "empty"},
        {"a version the service does not speak", false,
         FramedText(R"({"type":"hello","v":2,"client":"new","wants":"watch"})"), ErrorCode::Version,
         ""},
        {"a frame cut short, then silence", true,
         FramedText(R"({"type":"start-test","serial":"S"})").substr(0, 12), std::nullopt,
         "a frame was not whole within 300 ms"},
        {"nothing at all", false, "", std::nullopt, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Waiting for the welcome count to rise before the broken bytes makes this client
        // Welcomed().back() when its departure is checked below.
        const std::size_t welcomedBefore = handler_.Welcomed().size();
        RawClient client(options_.socketPath);
        ASSERT_TRUE(client.Connected());
        if (each.greeted) {
            ASSERT_TRUE(client.Write(Framed(Hello{1, "raw", ClientRole::Watch})));
            ASSERT_TRUE(handler_.WaitFor([welcomedBefore](const RecordingHandler& h) {
                return h.WelcomedCount() > welcomedBefore;
            }));
        }
        const Clock::time_point sent = Clock::now();
        // In the "nothing at all" case this writes nothing and the client just stays silent.
        ASSERT_TRUE(client.Write(each.bytes));
        std::string bytes;
        ASSERT_TRUE(client.ReadToEnd(bytes)) << "the service kept the connection";
        const auto took = Clock::now() - sent;
        std::vector<Message> messages = Messages(bytes);
        if (each.greeted) {
            ASSERT_GE(messages.size(), 2u);
            EXPECT_TRUE(std::holds_alternative<Welcome>(messages[0]));
            // A greeted client was first sent the Welcome and the handler's State; both are
            // dropped so only what follows the broken frame is checked.
            messages.erase(messages.begin(), messages.begin() + 2);
        }
        if (each.told) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(ErrorOf(messages[0]), each.told);
        } else {
            EXPECT_TRUE(messages.empty());
            // Cases with no error sent must be ended well before 2 s, far past the fixture's 300
            // ms bounds, so a connection left open until ReadToEnd's deadline fails here.
            EXPECT_LT(took, 2s)
                << "dropped only after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        }
        // Only greeted clients are checked, since the handler is told of a departure only for a
        // client it welcomed.
        if (each.greeted) {
            const uint64_t id = handler_.Welcomed().back().id;
            ASSERT_TRUE(handler_.WaitFor([id](const RecordingHandler& h) { return h.Left(id); }));
            EXPECT_NE(handler_.LeftReason(id).find(each.why), std::string::npos)
                << handler_.LeftReason(id);
        }
    }
    // The service and its other client went on.
    ASSERT_TRUE(server_.Broadcast(LogLine{"still here"}));
    // Broadcasting still reaches the watcher greeted before the cases, and a new driver can still
    // greet.
    EXPECT_EQ(Next(*watcher), Message(LogLine{"still here"}));
    Greeted(ClientRole::Drive);
    EXPECT_TRUE(handler_.Requests().empty());
}

// Two watchers and one driver are served together; a second driver is refused with a reason naming
// the first, and once the driver closes, another may drive.
TEST_F(ServiceTransport, ManyWatchOneDrivesAndTheDriversLeavingFreesTheDrive) {
    Start();
    auto first = Greeted(ClientRole::Watch);
    auto second = Greeted(ClientRole::Watch);
    Welcome welcome;
    auto driver = Greeted(ClientRole::Drive, &welcome);
    EXPECT_EQ(welcome.role, ClientRole::Drive);

    ServiceClient refused;
    Welcome none;
    std::string error;
    EXPECT_FALSE(
        refused.Greet(options_.socketPath, Hello{1, "t", ClientRole::Drive}, none, kBound, error));
#ifdef _WIN32
    const std::string who =
        "(pid " + std::to_string(GetCurrentProcessId()) + ") drives the station";
#else
    // The refusal names the driver's account and process; all clients run in this process, so its
    // own ids appear, the uid and pid ending a parenthesised part.
    const std::string who = "uid " + std::to_string(getuid()) + ", pid " +
                            std::to_string(getpid()) + ") drives the station";
#endif
    EXPECT_NE(error.find(who), std::string::npos) << error;

    ASSERT_TRUE(driver->Send(StartTest{"SN-1"}, kBound, error)) << error;
    const Message started = Next(*driver);
    ASSERT_TRUE(std::holds_alternative<LogLine>(started));
    EXPECT_NE(std::get<LogLine>(started).text.find("starts SN-1"), std::string::npos);
    ASSERT_TRUE(server_.Broadcast(Progress{1, 3}));
    // A broadcast reaches watchers and the driver alike, in the order sent.
    for (ServiceClient* client : {first.get(), second.get(), driver.get()}) {
        EXPECT_EQ(Next(*client), Message(Progress{1, 3}));
    }

    const uint64_t driverId = handler_.Welcomed().back().id;
    // Closing from the client side must be reported as such, and only after that is the drive
    // free.
    driver->Close();
    ASSERT_TRUE(
        handler_.WaitFor([driverId](const RecordingHandler& h) { return h.Left(driverId); }));
    EXPECT_EQ(handler_.LeftReason(driverId), "closed by the client");
    auto next = Greeted(ClientRole::Drive, &welcome);
    EXPECT_EQ(welcome.role, ClientRole::Drive);
    ASSERT_TRUE(next->Send(StartTest{"SN-2"}, kBound, error)) << error;
    EXPECT_TRUE(std::holds_alternative<LogLine>(Next(*next)));
}

// With at most two clients, a third connection gets one Refused error and is closed without ever
// saying hello.
TEST_F(ServiceTransport, TooManyClientsAreToldSoAndClosed) {
    options_.maxClients = 2;
    Start();
    auto first = Greeted(ClientRole::Watch);
    auto second = Greeted(ClientRole::Watch);
    RawClient third(options_.socketPath);
    std::string bytes;
    ASSERT_TRUE(third.ReadToEnd(bytes));
    const std::vector<Message> messages = Messages(bytes);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(ErrorOf(messages[0]), ErrorCode::Refused);
}

// A client that says hello and then never reads, while a test's node values are broadcast.
TEST_F(ServiceTransport, AClientThatStopsReadingIsDroppedAndTheOthersReceiveAll) {
    // Both cases flood a client that never reads; one trips the 64 KiB queue bound while writes
    // may wait 10 s, the other leaves 64 MiB of queue so that only the 300 ms write bound can
    // trip.
    const struct {
        const char* name;
        std::size_t maxQueuedBytes;
        std::chrono::milliseconds writeBound;
        const char* why;
    } cases[] = {
        {"its queue passes the bound", 64 * 1024, 10s, "bytes were waiting for it to read"},
        {"a write stalls past the bound", 64 * 1024 * 1024, 300ms,
         "a frame was not taken within 300 ms"},
    };
    constexpr int kMaxEvents = 400;  // 4 MB: past any socket buffer of the system's
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // This test builds its own server per case from the changed options; the fixture's server_
        // is never started here.
        options_.maxQueuedBytes = each.maxQueuedBytes;
        options_.writeBound = each.writeBound;
        RecordingHandler handler;
        ServiceServer server(handler);
        std::string error;
        ASSERT_TRUE(server.Start(options_, error)) << error;
        auto watcher = std::make_unique<ServiceClient>();
        auto stalled = std::make_unique<ServiceClient>();
        Welcome welcome;
        ASSERT_TRUE(watcher->Greet(options_.socketPath, Hello{1, "w", ClientRole::Watch}, welcome,
                                   kBound, error));
        ASSERT_TRUE(stalled->Greet(options_.socketPath, Hello{1, "s", ClientRole::Watch}, welcome,
                                   kBound, error));
        ASSERT_TRUE(
            handler.WaitFor([](const RecordingHandler& h) { return h.WelcomedCount() == 2; }));
        uint64_t stalledId = 0;
        // The stalled client is the one whose hello named it "s".
        for (const ClientIdentity& client : handler.Welcomed()) {
            stalledId = client.client == "s" ? client.id : stalledId;
        }

        std::vector<int> seen;
        std::atomic<int> seenCount = 0;
        // Reads until the LogLine "end", recording each NodeValues' first value, the event number;
        // seenCount is atomic so the sending loop can pace itself, while seen is read only after
        // join.
        std::thread reader([&] {
            Message message;
            std::string failed;
            while (watcher->Receive(message, kBound, failed) == ServiceClient::Received::Message &&
                   !std::holds_alternative<LogLine>(message)) {
                if (const auto* nodes = std::get_if<NodeValues>(&message)) {
                    seen.push_back(nodes->values[0]);
                    seenCount = static_cast<int>(seen.size());
                }
            }
        });
        // Paced by the reading client, four events ahead at most: it keeps up at any speed
        // (a sanitizer's), while the one that reads nothing falls further behind each event.
        // Once that one is dropped, 10 more show that the others are still served.
        const Clock::time_point start = Clock::now();
        int events = 0;
        // Runs until the stalled client has been seen gone for 10 events, or until kMaxEvents if
        // it never is; after counts those events, the one in which the departure was first seen
        // included.
        for (int after = 0; events < kMaxEvents && after < 10; ++events) {
            NodeValues nodes{32, 52, std::vector<uint16_t>(32 * 52, 54321), {}};
            // The event number goes into the first value so the reader's record shows order and
            // loss; below 400, it fits in uint16_t.
            nodes.values[0] = static_cast<uint16_t>(events);
            ASSERT_TRUE(server.Broadcast(nodes));
            // After sending event 10, this waits until seenCount reaches 7, meaning events 0 to 6
            // were read, so at most four are outstanding; the wait is bounded by kBound from the
            // start of the case, not per event.
            while (seenCount < events - 3 && Clock::now() - start < kBound) {
                std::this_thread::sleep_for(100us);
            }
            after += handler.LeftReason(stalledId).empty() ? 0 : 1;
        }
        // Ends the reader's loop, since it stops at the first LogLine.
        ASSERT_TRUE(server.Broadcast(LogLine{"end"}));
        reader.join();
        ASSERT_TRUE(handler.WaitFor([stalledId](const RecordingHandler& h) {
            return h.Left(stalledId);
        })) << "still connected after "
            << events << " events";
        // Measured from the first event to the time ClientLeft recorded.
        const auto dropped = handler.LeftAt(stalledId) - start;
        EXPECT_NE(handler.LeftReason(stalledId).find(each.why), std::string::npos)
            << handler.LeftReason(stalledId);
        // The figure printed is the measure; the bound leaves room for a sanitizer's build on
        // a machine shared with others (about 50 ms an event under ThreadSanitizer there).
        EXPECT_LT(dropped, kBound);
        EXPECT_LT(events, kMaxEvents);
        std::printf("[ %s: dropped %lld ms after the first event, %d events in all ]\n", each.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(dropped).count()),
                    events);
        // The watcher must have received every event exactly once and in order, despite the other
        // client being dropped.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(events));
        for (int i = 0; i < events; ++i) {
            EXPECT_EQ(seen[i], i);
        }
    }
}

// Stop must close every connected client, watcher and driver alike, and tell the handler why for
// each.
TEST_F(ServiceTransport, StoppingEndsEveryClient) {
    Start();
    auto watcher = Greeted(ClientRole::Watch);
    auto driver = Greeted(ClientRole::Drive);
    server_.Stop();
    for (ServiceClient* client : {watcher.get(), driver.get()}) {
        Message message;
        std::string error;
        EXPECT_EQ(client->Receive(message, kBound, error), ServiceClient::Received::Closed)
            << error;
    }
    for (const ClientIdentity& client : handler_.Welcomed()) {
        EXPECT_EQ(handler_.LeftReason(client.id), "the service stops");
    }
}

}  // namespace
