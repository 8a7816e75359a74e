// panelixd on Windows: the station's service under the Service Control Manager (--service,
// registered by --install from an elevated prompt, unregistered by --remove), the same as a
// console process (--console, stopped by Ctrl-C or by closing the console), or a user's
// training service (--training) on a private pipe.
#include <windows.h>

#define SECURITY_WIN32
#include <secext.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "base/SystemError.h"
#include "base/Utf8Path.h"
#include "link/BoardName.h"
#include "service/daemon/ServiceHost.h"
#include "service/setup/ServiceFiles.h"

namespace fs = std::filesystem;

namespace {

// The name that Install registers, that ServiceMain registers its control handler under and that
// Remove opens. All three must agree, or the Service Control Manager cannot connect the running
// process to its entry.
constexpr const wchar_t* kServiceName = L"panelixd";
// The virtual account that CreateServiceW is told to run the service as. Install compares the
// account it finally settles on against this one to decide which account MakeServiceFolder is
// given.
constexpr const char* kServiceAccount = R"(NT SERVICE\panelixd)";
// The pipe that SystemOptions gives the server when no --pipe or --socket word names another.
constexpr const char* kPipe = R"(\\.\pipe\panelix-station)";
// How long the Service Control Manager and a closing console wait for the service to stop.
constexpr DWORD kStopBound = 20000;

// Prints to stderr and returns 2, so `return Usage();` in main ends a bad command line with exit
// code 2. It is also handed to RunService to call.
int Usage() {
    std::cerr << "usage: panelixd --console [--settings FILE] [--state DIR] [--pipe NAME]\n"
                 "                          [--operators GROUP]\n"
                 "         the station's service as a console process (Ctrl-C stops it):\n"
                 "         settings in %ProgramData%\\Panelix\\station.ini, state in\n"
                 "         %ProgramData%\\Panelix\\state, pipe "
              << kPipe
              << " for the built-in Users\n"
                 "         unless the options name others; each is checked as these are\n"
                 "       panelixd --install [--operators GROUP]   (elevated prompt)\n"
                 "       panelixd --remove                        (elevated prompt)\n"
                 "         registers or unregisters the service with the Service Control\n"
                 "         Manager; it starts with Windows, as "
              << kServiceAccount << "\n"
              << TrainingUsage("--pipe NAME");
    return 2;
}

// None means no mode word was seen; ParseArguments refuses it, so a parsed Arguments always holds
// one of the other five.
enum class Mode { None, Console, Service, Install, Remove, Training };

struct Arguments {
    Mode mode = Mode::None;
    std::string state;
    std::string pipe;
    std::string settings;
    std::string operators;
    std::vector<std::string> boardWords;  // --sim-... for the simulated board, and the rest
};

// Any word that is neither a mode nor a known option with a value goes to boardWords. An option at
// the very end with no value lands there too: "--console --state" puts "--state" in boardWords, so
// the console check below fails.
bool ParseArguments(const std::vector<std::string>& words, Arguments& args) {
    int modes = 0;
    const auto mode = [&](Mode chosen) {
        args.mode = chosen;
        ++modes;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--console") {
            mode(Mode::Console);
        } else if (word == "--service") {
            mode(Mode::Service);
        } else if (word == "--install") {
            mode(Mode::Install);
        } else if (word == "--remove") {
            mode(Mode::Remove);
        } else if (word == "--training") {
            mode(Mode::Training);
        } else if (word == "--state" && i + 1 < words.size()) {
            args.state = words[++i];
        } else if ((word == "--pipe" || word == "--socket") && i + 1 < words.size()) {
            args.pipe = words[++i];
        } else if (word == "--settings" && i + 1 < words.size()) {
            args.settings = words[++i];
        } else if (word == "--operators" && i + 1 < words.size()) {
            args.operators = words[++i];
        } else {
            args.boardWords.push_back(word);
        }
    }
    // Counts mode words, not distinct modes: "--console --console" counts 2 and is refused.
    if (modes != 1) {
        return false;
    }
    switch (args.mode) {
        case Mode::Console:
        case Mode::Service:
            // The system service's board is the settings' choice, never a word of its own.
            return args.boardWords.empty();
        // Install accepts only --operators, which it writes into the registered command line. Any
        // other option, or a board word, is refused.
        case Mode::Install:
            return args.boardWords.empty() && args.state.empty() && args.pipe.empty() &&
                   args.settings.empty();
        case Mode::Remove:
            // The mode word alone: Remove takes no options, so any second word fails.
            return words.size() == 1;
        // Training needs its own state folder and pipe. It must not be given settings or
        // operators, because main builds the operators from the user's own account.
        case Mode::Training:
            return !args.state.empty() && !args.pipe.empty() && args.settings.empty() &&
                   args.operators.empty();
        case Mode::None:
            break;
    }
    return false;
}

// %ProgramData%\Panelix as the system names it, not as the environment says.
bool PanelixData(fs::path& folder) {
    folder = PanelixDataFolder();
    if (folder.empty()) {
        std::cerr << "panelixd: cannot find %ProgramData%\n";
        return false;
    }
    return true;
}

// The system service's settings and files, each checked before anything is opened.
bool SystemOptions(const Arguments& args, StationServiceOptions& options) {
    fs::path data;
    // The system folder is looked up only when a default is needed. With both --state and
    // --settings given, data stays empty and is never used.
    if ((args.state.empty() || args.settings.empty()) && !PanelixData(data)) {
        return false;
    }
    const fs::path state = args.state.empty() ? data / L"state" : PathFromUtf8(args.state);
    const fs::path settingsFile =
        args.settings.empty() ? data / L"station.ini" : PathFromUtf8(args.settings);
    // Wraps CheckServiceFiles as the check that ReadSystemSettings runs on the layout it derives
    // from the settings file and the state folder.
    const auto checkFiles = [](const ServiceLayout& layout) { return CheckServiceFiles(layout); };
    if (!ReadSystemSettings(settingsFile, state, checkFiles, options)) {
        return false;
    }
    // Set after ReadSystemSettings returns, so the pipe and operators from the command line
    // replace anything it left in these fields. An empty --operators is passed through unchanged.
    options.server.socketPath = PathFromUtf8(args.pipe.empty() ? kPipe : args.pipe);
    options.server.operators = args.operators;
    return true;
}

// What stops the service: Ctrl-C, the console closing, or the Service Control Manager.
struct StopSignal {
    // Manual-reset events that start unsignalled. Once set they stay set, so a second Wait returns
    // at once and a handler that waits on stopped after the service has ended does not block.
    HANDLE requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::mutex mutex;
    std::string why;

    // Only the first reason is kept; later requests just set the event again. Ctrl-C followed by
    // closing the console leaves why as "Ctrl-C".
    void Request(const std::string& reason) {
        {
            std::lock_guard lock(mutex);
            if (why.empty()) {
                why = reason;
            }
        }
        SetEvent(requested);
    }
    // Blocks until some Request, then reads the reason under the mutex, because Request runs on a
    // handler's thread.
    std::string Wait() {
        WaitForSingleObject(requested, INFINITE);
        std::lock_guard lock(mutex);
        return why;
    }
};
// A single global, because neither ConsoleControl nor ServiceControl receives a pointer to any
// state of its own: the service handler is registered with a null context.
StopSignal stopSignal;

// Runs on a thread the system creates for each console event; TRUE tells the system the event was
// handled.
BOOL WINAPI ConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // Returns at once: the process goes on until RunService sees the request and returns.
            stopSignal.Request("Ctrl-C");
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: the service stops first.
            stopSignal.Request(event == CTRL_CLOSE_EVENT ? "the console closes" : "shutdown");
            // Waits at most kStopBound for the code after RunService to set stopped. If that takes
            // longer than 20 s, the handler returns anyway.
            WaitForSingleObject(stopSignal.stopped, kStopBound);
            return TRUE;
        default:
            // FALSE passes every other event on to the next handler.
            return FALSE;
    }
}

// The handler is installed before RunService, so a Ctrl-C during start-up is caught. The started
// callback only answers true, because no one needs to be told the service is running.
int RunConsole(const StationServiceOptions& options) {
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
    const int code = RunService(
        options, {}, Usage, [] { return true; }, [] { return stopSignal.Wait(); });
    // Lets a close, logoff or shutdown handler that is waiting in ConsoleControl return, so the
    // process ends only after the service has stopped.
    SetEvent(stopSignal.stopped);
    return code;
}

// Under the Service Control Manager.
Arguments serviceArguments;
// Set by ServiceMain; Report uses it for every status report afterwards.
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// One struct kept for the whole run, so dwCheckPoint keeps rising from one report to the next.
SERVICE_STATUS status{};

// Stop and shutdown are accepted only while running, and pending states carry a wait hint of
// kStopBound. Report(SERVICE_STOPPED, 3) reports ERROR_SERVICE_SPECIFIC_ERROR with 3 as the
// specific code, while an exit code of 0 reports NO_ERROR.
void Report(DWORD state, DWORD exitCode = 0) {
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // A failure is the service's own exit code, so that the recovery actions restart it.
    status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : kStopBound;
    ++status.dwCheckPoint;
    SetServiceStatus(statusHandle, &status);
}

// Runs on the dispatcher's thread. Stop-pending is reported before the stop is requested, so the
// Service Control Manager sees the service as stopping while RunService winds down.
DWORD WINAPI ServiceControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(SERVICE_STOP_PENDING);
            stopSignal.Request(control == SERVICE_CONTROL_STOP ? "stopped by the Service Control "
                                                                 "Manager"
                                                               : "Windows shuts down");
            return NO_ERROR;
        // Interrogate needs no action: the status last reported stands.
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Its arguments from the Service Control Manager are ignored, and serviceArguments from main are
// used instead. The control handler must be registered before any status is reported, so a failed
// registration returns without reporting anything.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
    statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, ServiceControl, nullptr);
    if (statusHandle == nullptr) {
        return;
    }
    Report(SERVICE_START_PENDING);
    // Stays 1 when SystemOptions fails, so that failure is reported as specific code 1.
    int code = 1;
    StationServiceOptions options;
    options.server.service = "panelixd 1";
    fs::path data;
    // Nobody reads a service's stderr, and it has none: what it says goes to a log in the
    // service's own folder, each line as it is said (std::cerr is unit-buffered).
    std::ofstream log;
    if (PanelixData(data)) {
        // Appends to the log in the state folder. If that folder is missing or cannot be written,
        // the file does not open and the service stops with code 3.
        log.open(data / L"state" / L"panelixd.log", std::ios::app);
    }
    // Kept so std::cerr can be pointed back before the local log stream is destroyed at the end of
    // this function.
    std::streambuf* const console = std::cerr.rdbuf();
    if (log.is_open()) {
        std::cerr.rdbuf(log.rdbuf());
        // Install registers only --service and an optional --operators, so the settings and state
        // come from the default paths under the system folder.
        if (SystemOptions(serviceArguments, options)) {
            code = RunService(
                options, {}, Usage,
                [] {
                    // Running is reported only when RunService calls this callback, not when
                    // ServiceMain starts.
                    Report(SERVICE_RUNNING);
                    return true;
                },
                [] { return stopSignal.Wait(); });
        }
        std::cerr.rdbuf(console);
    } else {
        code = 3;  // no log to say why in: the exit code the Service Control Manager shows
    }
    // Once this returns, the dispatcher in main returns, and main exits with 0.
    Report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

// The text for the calling thread's last error, so it must be read right after the failing call.
std::string LastError() {
    return SystemErrorText(static_cast<int>(GetLastError()));
}

// Answers false when the token cannot be opened or read. In both cases a token that was opened is
// closed.
bool Elevated() {
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation{};
    DWORD size = sizeof elevation;
    const bool read = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                      GetTokenInformation(token, TokenElevation, &elevation, size, &size);
    if (token != nullptr) {
        CloseHandle(token);
    }
    return read && elevation.TokenIsElevated != 0;
}

// A handle that closes itself.
struct ServiceHandle {
    // Null means there is nothing to close; that happens when the open or create call failed.
    SC_HANDLE handle = nullptr;
    ~ServiceHandle() {
        if (handle != nullptr) {
            CloseServiceHandle(handle);
        }
    }
};

// The Service Control Manager, with rights enough to change services; null with the reason
// said when this prompt may not.
SC_HANDLE OpenManager(const char* what) {
    // Checked first, so an ordinary prompt gets this message instead of a bare access-denied from
    // the Service Control Manager.
    if (!Elevated()) {
        std::cerr << "panelixd: " << what
                  << " needs an elevated prompt (Run as administrator); nothing was changed\n";
        return nullptr;
    }
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        std::cerr << "panelixd: " << what
                  << ": cannot open the Service Control Manager: " << LastError() << "\n";
    }
    return manager;
}

// Registers the service, then sets its description and failure actions, then falls back to
// LocalSystem where needed, then makes the state folder. Once the service is created, each failure
// below deletes it again, so a failed install leaves nothing registered. A failure of the
// error-restart flag only warns.
int Install(const Arguments& args) {
    ServiceHandle manager{OpenManager("--install")};
    if (manager.handle == nullptr) {
        return 1;
    }
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, so it is refused like a failed call.
    if (length == 0 || length == MAX_PATH) {
        std::cerr << "panelixd: cannot tell this program's path: " << LastError() << "\n";
        return 1;
    }
    // The program path is quoted so spaces in it do not split the command. --service is what makes
    // ParseArguments choose Mode::Service when the Service Control Manager starts it.
    std::wstring command = L"\"" + std::wstring(program, length) + L"\" --service";
    if (!args.operators.empty()) {
        // The group is quoted for the same reason. PathFromUtf8 serves as the conversion from
        // UTF-8 to UTF-16.
        command += L" --operators \"" + PathFromUtf8(args.operators).wstring() + L"\"";
    }
    const std::wstring account = PathFromUtf8(kServiceAccount).wstring();
    ServiceHandle service{CreateServiceW(manager.handle, kServiceName, L"Panelix station service",
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         nullptr, nullptr, nullptr, account.c_str(), nullptr)};
    if (service.handle == nullptr) {
        std::cerr << "panelixd: cannot register the service: " << LastError() << "\n";
        return 1;
    }
    std::wstring describe =
        L"Owns the touch panel tester's board, its judging and its records; "
        L"the window and panelix-cli are its clients.";
    SERVICE_DESCRIPTIONW description{describe.data()};
    // Restarts after 2, 5 and 30 seconds on the first, second and third failure.
    SC_ACTION restart[3] = {
        {SC_ACTION_RESTART, 2000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW failures{};
    // In seconds: 86400, so one day without failure starts the count again from the 2-second
    // action.
    failures.dwResetPeriod = 24 * 60 * 60;
    failures.cActions = 3;
    failures.lpsaActions = restart;
    // Restarted also when it stops with an error of its own, not only when it crashes.
    SERVICE_FAILURE_ACTIONS_FLAG onError{TRUE};
    // Set as a table so each failure message names the setting that could not be set.
    const struct {
        DWORD level;
        void* value;
        const char* what;
    } settings[] = {
        {SERVICE_CONFIG_DESCRIPTION, &description, "description"},
        {SERVICE_CONFIG_FAILURE_ACTIONS, &failures, "restart on failure"},
    };
    for (const auto& setting : settings) {
        if (!ChangeServiceConfig2W(service.handle, setting.level, setting.value)) {
            std::cerr << "panelixd: cannot set the service's " << setting.what << ": "
                      << LastError() << "; the service is not registered\n";
            DeleteService(service.handle);
            return 1;
        }
    }
    // Where the system lacks it (wine), a crash still restarts the service.
    if (!ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onError)) {
        std::cerr << "panelixd: warning: the service restarts when it crashes, not when it stops "
                     "with an error of its own: "
                  << LastError() << "\n";
    }
    // The service's own virtual account exists once the service does; a system without
    // them (wine) runs the service as LocalSystem, which the folder's list lets in as well.
    std::string runsAs = kServiceAccount;
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    // Called with no buffers, only to learn their sizes. sidSize stays 0 when the account does not
    // exist, which is the case tested next.
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) {
        // Only the account is changed; every other field says SERVICE_NO_CHANGE, and the password
        // is null.
        if (!ChangeServiceConfigW(service.handle, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                  L"LocalSystem", nullptr, nullptr)) {
            std::cerr << "panelixd: no account " << kServiceAccount
                      << " and cannot run the service as LocalSystem: " << LastError()
                      << "; the service is not registered\n";
            DeleteService(service.handle);
            return 1;
        }
        std::cerr << "panelixd: warning: this system has no account " << kServiceAccount
                  << "; the service runs as LocalSystem\n";
        runsAs = "LocalSystem";
    }
    fs::path data;
    std::string error;
    if (!PanelixData(data) ||
        !MakeServiceFolder(data / L"state", runsAs == kServiceAccount ? runsAs : "", error)) {
        std::cerr << "panelixd: " << error << "; the service is not registered\n";
        DeleteService(service.handle);
        return 1;
    }
    std::cerr << "panelixd: service panelixd registered as " << runsAs << ", state in "
              << Utf8FromPath(data / L"state") << " (SYSTEM, Administrators and the service "
              << "only); settings " << Utf8FromPath(data / L"station.ini")
              << "; it starts with Windows or with: sc start panelixd\n";
    return 0;
}

// Asks only for the rights to stop the service, query its status and delete it.
int Remove() {
    ServiceHandle manager{OpenManager("--remove")};
    if (manager.handle == nullptr) {
        return 1;
    }
    ServiceHandle service{
        OpenServiceW(manager.handle, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
    if (service.handle == nullptr) {
        std::cerr << "panelixd: no service panelixd to remove: " << LastError() << "\n";
        return 1;
    }
    SERVICE_STATUS state{};
    // Fails when the service is not running. Removal then goes straight to DeleteService without
    // waiting.
    if (ControlService(service.handle, SERVICE_CONTROL_STOP, &state)) {
        // Polls every 200 ms for up to 20 s, which is about 100 status queries at most.
        const ULONGLONG until = GetTickCount64() + kStopBound;
        while (state.dwCurrentState != SERVICE_STOPPED && GetTickCount64() < until) {
            Sleep(200);
            if (!QueryServiceStatus(service.handle, &state)) {
                // A failed query ends the wait; the state last read decides the warning below.
                break;
            }
        }
        if (state.dwCurrentState != SERVICE_STOPPED) {
            std::cerr << "panelixd: the service did not stop within " << kStopBound / 1000
                      << " s; it is removed once it has\n";
        }
    }
    // Marks the service for deletion; the Service Control Manager removes it once it has stopped
    // and its handles are closed.
    if (!DeleteService(service.handle)) {
        std::cerr << "panelixd: cannot remove the service: " << LastError() << "\n";
        return 1;
    }
    std::cerr << "panelixd: service panelixd removed; its state stays in "
                 "%ProgramData%\\Panelix\\state\n";
    return 0;
}

}  // namespace

int main() {
    // The command line as Windows gives it, in UTF-16: no code page sees a path.
    int count = 0;
    // argv[0], the program itself, is skipped. If the call fails, argv is null and words stays
    // empty, so parsing fails and Usage is printed.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> words;
    for (int i = 1; argv != nullptr && i < count; ++i) {
        // Each word is converted from UTF-16 to UTF-8 through a path, so the rest of the program
        // sees UTF-8 only.
        words.push_back(Utf8FromPath(fs::path(argv[i])));
    }
    LocalFree(argv);
    Arguments args;
    if (!ParseArguments(words, args)) {
        return Usage();
    }
    switch (args.mode) {
        case Mode::Install:
            return Install(args);
        case Mode::Remove:
            return Remove();
        case Mode::Service: {
            // Copied into the global because ServiceMain receives nothing from main through the
            // dispatcher.
            serviceArguments = args;
            // A writable array, because the table entry's name field is not const.
            wchar_t name[] = L"panelixd";
            const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
            // Blocks for as long as the service runs. It fails at once when the process was not
            // started by the Service Control Manager.
            if (!StartServiceCtrlDispatcherW(table)) {
                // Windows says why at once (error 1063); wine, after 10 s, says nothing.
                const DWORD code = GetLastError();
                std::cerr << "panelixd: --service is for the Service Control Manager; use "
                             "--console here"
                          << (code != 0 ? ": " + SystemErrorText(static_cast<int>(code)) : "")
                          << "\n";
                return 1;
            }
            return 0;
        }
        case Mode::Console: {
            StationServiceOptions options;
            options.server.service = "panelixd 1";
            if (!SystemOptions(args, options)) {
                return 1;
            }
            return RunConsole(options);
        }
        case Mode::Training: {
            StationServiceOptions options;
            options.server.service = "panelixd 1";
            // A training service always uses the simulated board. Its state folder and pipe come
            // straight from the command line, with no settings file.
            options.training = true;
            options.boardSource = std::string(kSimulatedBoard);
            options.stateFolder = PathFromUtf8(args.state);
            options.server.socketPath = PathFromUtf8(args.pipe);
            // A private pipe: the user's own account, besides the system's; named with its
            // domain, so that no local account of the same name stands in for it.
            wchar_t account[512];
            // In characters. On success it holds the name's length without the terminator, which
            // is why the wstring below takes exactly size characters.
            ULONG size = 512;
            if (!GetUserNameExW(NameSamCompatible, account, &size)) {
                std::cerr << "panelixd: cannot tell this account's name: " << LastError() << "\n";
                return 1;
            }
            options.server.operators = Utf8FromPath(fs::path(std::wstring(account, size)));
            bool stopAtEndOfInput = false;
            // Consumes the training words it knows from boardWords and may ask to stop at the end
            // of input. A refusal returns 2, like Usage.
            if (!TakeTrainingWords(args.boardWords, options, stopAtEndOfInput)) {
                return 2;
            }
            if (stopAtEndOfInput) {
                // StopAtEndOfInput gets a callback that requests the same stop that Ctrl-C does.
                StopAtEndOfInput([] { stopSignal.Request("its trainee ended"); });
            }
            // The same console handler as --console, so Ctrl-C and closing the console stop
            // training the same way.
            SetConsoleCtrlHandler(ConsoleControl, TRUE);
            // Unlike console mode, the remaining board words go to RunService.
            const int code = RunService(
                options, args.boardWords, Usage, [] { return true; },
                [] { return stopSignal.Wait(); });
            SetEvent(stopSignal.stopped);
            return code;
        }
        case Mode::None:
            break;
    }
    // Reached only for Mode::None, which ParseArguments has already refused.
    return Usage();
}
