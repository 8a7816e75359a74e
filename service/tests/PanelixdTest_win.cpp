// panelixd.exe as a process: a training service and the station's service as a console
// process start on their pipe, serve, and end cleanly on Ctrl-Break; what they cannot run
// with, they refuse with the exit code and a reason.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Utf8Path.h"
#include "service/setup/ServiceFiles.h"
#include "service/transport/ServiceClient.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// For what must happen; a test waits this long only when it fails.
constexpr auto kBound = 20s;

std::string PipeName(const char* what) {
    return R"(\\.\pipe\panelixd-test-)" + std::to_string(GetCurrentProcessId()) + "-" + what;
}

// A panelixd process in a process group of its own (so a Ctrl-Break reaches it alone), its
// standard error in a file; killed at the end if still running.
class Daemon {
public:
    Daemon(const std::vector<std::string>& words, const fs::path& errorFile) {
        // A console to share with the child, for the Ctrl-Break (a test run may have none).
        AllocConsole();
        std::wstring command = L"\"" + PathFromUtf8(PANELIXD).wstring() + L"\"";
        for (const std::string& word : words) {
            command += L" \"" + PathFromUtf8(word).wstring() + L"\"";
        }
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE error = CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                         &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = error;
        startup.hStdOutput = error;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION process{};
        const bool started =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                           CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process) != 0;
        CloseHandle(error);
        EXPECT_TRUE(started) << "cannot start " << PANELIXD << ": " << GetLastError();
        if (started) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
            id_ = process.dwProcessId;
        }
    }
    ~Daemon() {
        if (process_ != nullptr) {
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, 5000);
            CloseHandle(process_);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Ctrl-Break to the service, as an operator's key in its console; false when the system
    // cannot send it (wine sends no console event to another process: the stop is then not
    // checked and the process ends with the test).
    bool Break() const {
        if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_)) {
            return true;
        }
        std::printf("[ cannot send Ctrl-Break (error %lu): the stop is not checked here ]\n",
                    GetLastError());
        return false;
    }

    // The exit code once the process ended within kBound; nullopt while it runs.
    std::optional<int> Exit() {
        if (process_ == nullptr ||
            WaitForSingleObject(process_,
                                static_cast<DWORD>(std::chrono::milliseconds(kBound).count())) !=
                WAIT_OBJECT_0) {
            ADD_FAILURE() << "still running after the bound";
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        return static_cast<int>(code);
    }

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// Greets the service at pipe, retrying while it starts; the welcome, or why not.
bool Greet(const std::string& pipe, Welcome& welcome, std::string& error) {
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
        ServiceClient client;
        if (client.Greet(PathFromUtf8(pipe), Hello{1, "test", ClientRole::Watch}, welcome, 2s,
                         error)) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(PanelixdWindows, TrainingServiceServesItsPipeAndStopsOnCtrlBreak) {
    TempFolder folder;
    const std::string pipe = PipeName("training");
    Daemon daemon({"--training", "--state", Utf8FromPath(folder.path() / "state"), "--pipe", pipe},
                  folder.path() / "stderr.txt");
    Welcome welcome;
    std::string error;
    ASSERT_TRUE(Greet(pipe, welcome, error)) << error << "\n"
                                             << ReadBytes(folder.path() / "stderr.txt");
    EXPECT_EQ(welcome.service, "panelixd 1");
    EXPECT_EQ(welcome.account.pid, static_cast<int32_t>(GetCurrentProcessId()));
    EXPECT_FALSE(welcome.account.name.empty());
    if (daemon.Break()) {
        EXPECT_EQ(daemon.Exit(), 0) << ReadBytes(folder.path() / "stderr.txt");
        EXPECT_NE(ReadBytes(folder.path() / "stderr.txt").find("stopping (Ctrl-C)"),
                  std::string::npos);
    }
    const std::string said = ReadBytes(folder.path() / "stderr.txt");
    EXPECT_NE(said.find("training service on " + pipe), std::string::npos) << said;
}

TEST(PanelixdWindows, ConsoleServiceChecksItsFilesServesAndStops) {
    TempFolder folder;
    const fs::path state = folder.path() / "state";
    const fs::path etc = folder.path() / "etc";
    std::string error;
    ASSERT_TRUE(MakeServiceFolder(state, "", error)) << error;
    ASSERT_TRUE(MakeServiceFolder(etc, "", error)) << error;
    const fs::path settings = etc / "station.ini";
    WriteBytes(settings, "[Station]\nName=Wine 1\nBoard=tcp:127.0.0.1:9\n");
    const std::string pipe = PipeName("console");
    Daemon daemon({"--console", "--state", Utf8FromPath(state), "--settings",
                   Utf8FromPath(settings), "--pipe", pipe},
                  folder.path() / "stderr.txt");
    Welcome welcome;
    ASSERT_TRUE(Greet(pipe, welcome, error)) << error << "\n"
                                             << ReadBytes(folder.path() / "stderr.txt");
    EXPECT_EQ(welcome.account.pid, static_cast<int32_t>(GetCurrentProcessId()));
    if (daemon.Break()) {
        EXPECT_EQ(daemon.Exit(), 0) << ReadBytes(folder.path() / "stderr.txt");
    }
    EXPECT_NE(ReadBytes(folder.path() / "stderr.txt").find("station service on " + pipe),
              std::string::npos);
}

// Gives path the access list sddl describes, nothing inherited.
void SetAccessList(const fs::path& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD set =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
}

// A state folder or settings file the operators may write: the service refuses it, naming it.
TEST(PanelixdWindows, RefusesFilesOthersMayWrite) {
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        // Wine answers with a list made from the file's mode, not the one set.
        std::printf("[ under wine: a file's access list is not kept, not checked ]\n");
        return;
    }
    const struct {
        const char* name;
        bool onSettings;  // the list goes on the settings file, else on the state folder
        const wchar_t* sddl;
        const char* problem;
    } cases[] = {
        {"Users write the state folder", false,
         L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)",
         "state: Users may write or change it"},
        {"Everyone writes what is made in it", false,
         L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;WD)",
         "state: Everyone may write what is made in it"},
        {"Authenticated Users write the settings", true, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;AU)",
         "station.ini: Authenticated Users may write or change it"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        TempFolder folder;
        const fs::path state = folder.path() / "state";
        const fs::path etc = folder.path() / "etc";
        std::string error;
        ASSERT_TRUE(MakeServiceFolder(state, "", error)) << error;
        ASSERT_TRUE(MakeServiceFolder(etc, "", error)) << error;
        WriteBytes(etc / "station.ini", "[Station]\nBoard=tcp:127.0.0.1:9\n");
        SetAccessList(each.onSettings ? etc / "station.ini" : state, each.sddl);

        const std::vector<std::string> problems =
            CheckServiceFiles({state, etc / "station.ini", folder.path() / "no anchor"});
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(each.problem), std::string::npos) << problems[0];

        Daemon daemon({"--console", "--state", Utf8FromPath(state), "--settings",
                       Utf8FromPath(etc / "station.ini"), "--pipe", PipeName("unsafe")},
                      folder.path() / "stderr.txt");
        EXPECT_EQ(daemon.Exit(), 1);
        EXPECT_NE(ReadBytes(folder.path() / "stderr.txt").find(each.problem), std::string::npos)
            << ReadBytes(folder.path() / "stderr.txt");
    }
}

TEST(PanelixdWindows, RefusesWhatItCannotRunWith) {
    TempFolder folder;
    const struct {
        const char* name;
        std::vector<std::string> words;
        int code;
        const char* said;
    } cases[] = {
        {"no mode", {"--state", "x"}, 2, "usage: panelixd --console"},
        {"two modes", {"--console", "--training"}, 2, "usage:"},
        {"a board word for the station's service", {"--console", "--sim-seed", "1"}, 2, "usage:"},
        {"settings missing",
         {"--console", "--state", Utf8FromPath(folder.path()), "--settings",
          Utf8FromPath(folder.path() / "none.ini"), "--pipe", PipeName("refused")},
         1,
         "none.ini"},
        {"--service outside the Service Control Manager", {"--service"}, 1, "use --console here"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Daemon daemon(each.words, folder.path() / "stderr.txt");
        EXPECT_EQ(daemon.Exit(), each.code);
        const std::string said = ReadBytes(folder.path() / "stderr.txt");
        EXPECT_NE(said.find(each.said), std::string::npos) << said;
    }
}

}  // namespace
