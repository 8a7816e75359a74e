// Windows: the service is a child process whose standard input is a pipe this process holds,
// and which a job ends with this process: it never outlives its trainee. Its pipe is named
// for this process and a random number, and opened only by this user (panelixd --training
// sets its access list).
#include <windows.h>

#include <random>

#include "base/SystemError.h"
#include "base/Utf8Path.h"
#include "base/WholeFile.h"
#include "service/training/TrainingService.h"

namespace {

constexpr int kNameAttempts = 16;

std::string LastError() {
    return SystemErrorText(static_cast<int>(GetLastError()));
}

// A command line word as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) {
        return word;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// One job for every training service of this process, which ends them with it.
HANDLE ServicesJob() {
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (made != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                    sizeof limits);
        }
        return made;
    }();
    return job;
}

}  // namespace

bool TrainingService::MakePrivateFolder(std::string& error) {
    std::error_code failed;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(failed);
    if (failed) {
        error = "cannot find the temporary folder: " + failed.message();
        return false;
    }
    // Named for this process and a random number: a process number comes back soon, and the
    // folder of a starter that was killed stays until the temporary folder is cleaned.
    std::random_device random;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring name = L"panelix-training-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(random());
        // Below the user's own temporary folder, which only the user may enter.
        const std::filesystem::path folder = temp / name;
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            folder_ = folder;
            socket_ = std::filesystem::path(L"\\\\.\\pipe\\" + name);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            error = "cannot make " + Utf8FromPath(folder) + ": " + LastError();
            return false;
        }
    }
    error = "cannot make a new folder in " + Utf8FromPath(temp);
    return false;
}

bool TrainingService::Spawn(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments, std::string& error) {
    const std::filesystem::path log = folder_ / "panelixd.log";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherited, 0)) {
        error = "cannot make a pipe for the training service: " + LastError();
        return false;
    }
    SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
    HANDLE output = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        error = "cannot make " + Utf8FromPath(log) + ": " + LastError();
        CloseHandle(read);
        CloseHandle(write);
        return false;
    }
    std::wstring command = Quoted(program.wstring());
    for (const std::string& word : arguments) {
        command += L" " + Quoted(PathFromUtf8(word).wstring());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    const std::string why = started ? std::string() : LastError();
    CloseHandle(read);
    CloseHandle(output);
    if (!started) {
        CloseHandle(write);
        error = "cannot start " + Utf8FromPath(program) + ": " + why;
        return false;
    }
    if (const HANDLE job = ServicesJob(); job != nullptr) {
        AssignProcessToJobObject(job, process.hProcess);
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    input_ = write;
    return true;
}

std::string TrainingService::ServiceSaid() {
    const WholeFileResult read = ReadWholeFile(folder_ / "panelixd.log", 64 * 1024);
    return read.ok() ? read.text : std::string();
}

bool TrainingService::Running() {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void TrainingService::EndProcess(std::chrono::milliseconds bound) {
    if (input_ != nullptr) {
        CloseHandle(input_);
        input_ = nullptr;
    }
    if (process_ == nullptr) {
        return;
    }
    if (WaitForSingleObject(process_, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, INFINITE);
    }
    CloseHandle(process_);
    process_ = nullptr;
}

std::filesystem::path ThisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}
