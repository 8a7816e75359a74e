#include "service/transport/LocalStream.h"

#include <windows.h>

#include <sddl.h>

#include <optional>

#include "base/SystemError.h"
#include "base/Utf8Path.h"

namespace {

// Each direction's buffer in the pipe: a refusal's frame fits at once.
constexpr DWORD kPipeBuffer = 64 * 1024;
// Read and write, without FILE_CREATE_PIPE_INSTANCE (which GENERIC_WRITE carries): with it an
// operator's process could serve further instances of the service's name.
constexpr const wchar_t* kOperatorRights = L"0x12019b";

std::string Why(const std::filesystem::path& pipe, const std::string& what) {
    return "pipe " + Utf8FromPath(pipe) + ": " + what;
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    std::wstring result(text);
    LocalFree(text);
    return result;
}

// The account this process runs under, as an SDDL SID; empty when it cannot be told.
std::wstring OwnSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    const bool read =
        size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    CloseHandle(token);
    return read ? SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : std::wstring();
}

// The operators' group as an SDDL SID: the built-in Users when none is named.
bool OperatorsSid(const std::string& group, std::wstring& sid, std::string& error) {
    if (group.empty()) {
        sid = L"BU";
        return true;
    }
    const std::wstring name = PathFromUtf8(group).wstring();
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    std::string sidBuffer(sidSize, '\0');
    std::wstring domain(domainSize, L'\0');
    if (sidSize == 0 || !LookupAccountNameW(nullptr, name.c_str(), sidBuffer.data(), &sidSize,
                                            domain.data(), &domainSize, &use)) {
        error = "no account or group " + group + ": " +
                SystemErrorText(static_cast<int>(GetLastError()));
        return false;
    }
    sid = SidText(sidBuffer.data());
    return !sid.empty();
}

}  // namespace

struct LocalListener::Impl {
    explicit Impl(asio::io_context& io) : io(io) {}

    // The next instance, waiting for its client: its handle is the pipe until one connects.
    bool MakeInstance(bool first, std::string& error) {
        DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
        if (first) {
            // Fails when any process holds the name: nobody serves it before the service.
            openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        const HANDLE handle = CreateNamedPipeW(
            name.c_str(), openMode,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            error = Why(pipe, first && (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY)
                                  ? "another process holds the name"
                                  : SystemErrorText(static_cast<int>(code)));
            return false;
        }
        asio::error_code failed;
        waiting.emplace(io);
        waiting->assign(handle, failed);
        if (failed) {
            CloseHandle(handle);
            waiting.reset();
            error = Why(pipe, failed.message());
            return false;
        }
        return true;
    }

    asio::io_context& io;
    std::filesystem::path pipe;
    std::wstring name;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::optional<LocalStream> waiting;
    bool open = false;
};

LocalListener::LocalListener(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}

LocalListener::~LocalListener() {
    Close();
    if (impl_->descriptor != nullptr) {
        LocalFree(impl_->descriptor);
    }
}

bool LocalListener::Open(const ServerOptions& options, std::string& error) {
    Impl& impl = *impl_;
    impl.pipe = options.socketPath;
    impl.name = options.socketPath.wstring();
    if (impl.name.rfind(LR"(\\.\pipe\)", 0) != 0) {
        error = Why(options.socketPath, "a pipe's name begins \\\\.\\pipe\\");
        return false;
    }
    const std::wstring self = OwnSid();
    std::wstring operators;
    if (self.empty()) {
        error = Why(options.socketPath, "cannot tell the service's own account: " +
                                            SystemErrorText(static_cast<int>(GetLastError())));
        return false;
    }
    if (!OperatorsSid(options.operators, operators, error)) {
        error = Why(options.socketPath, error);
        return false;
    }
    // Protected, nothing inherited: full access for the system, the administrators and the
    // service's account, read and write for the operators, nothing for anybody else.
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + self + L")(A;;" +
                              kOperatorRights + L";;;" + operators + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &impl.descriptor, nullptr)) {
        error = Why(options.socketPath, "cannot make its access list: " +
                                            SystemErrorText(static_cast<int>(GetLastError())));
        return false;
    }
    if (!impl.MakeInstance(true, error)) {
        return false;
    }
    impl.open = true;
    return true;
}

void LocalListener::AsyncAccept(Accepted accepted) {
    Impl& impl = *impl_;
    if (!impl.open || !impl.waiting) {
        std::string error;
        if (!impl.open || !impl.MakeInstance(false, error)) {
            asio::post(impl.io, [&impl, accepted = std::move(accepted), open = impl.open] {
                accepted(open ? asio::error::no_descriptors : asio::error::operation_aborted,
                         LocalStream(impl.io));
            });
            return;
        }
    }
    asio::windows::overlapped_ptr connected(
        impl.io,
        [&impl, accepted = std::move(accepted)](const asio::error_code& error, std::size_t) {
            if (error || !impl.open || !impl.waiting) {
                accepted(error ? error : asio::error::operation_aborted, LocalStream(impl.io));
                return;
            }
            LocalStream stream = std::move(*impl.waiting);
            impl.waiting.reset();
            // The next instance at once, so a client arriving meanwhile finds one waiting.
            std::string ignored;
            impl.MakeInstance(false, ignored);
            accepted({}, std::move(stream));
        });
    const BOOL done = ConnectNamedPipe(impl.waiting->native_handle(), connected.get());
    const DWORD code = GetLastError();
    if (!done && code == ERROR_PIPE_CONNECTED) {
        connected.complete({}, 0);
    } else if (!done && code != ERROR_IO_PENDING) {
        connected.complete(asio::error_code(static_cast<int>(code), asio::system_category()), 0);
    } else {
        connected.release();
    }
}

bool LocalListener::IsOpen() const {
    return impl_->open;
}

void LocalListener::Close() {
    Impl& impl = *impl_;
    impl.open = false;
    if (impl.waiting) {
        asio::error_code ignored;
        impl.waiting->close(ignored);
    }
}

void LocalListener::Remove() {
    // A pipe goes with its last handle.
    impl_->waiting.reset();
}

asio::error_code ConnectLocal(asio::io_context&, LocalStream& stream,
                              const std::filesystem::path& address,
                              std::chrono::steady_clock::time_point deadline) {
    const std::wstring name = address.wstring();
    for (;;) {
        // Identification only: the service learns who the client is, never acts as it.
        const HANDLE handle = CreateFileW(
            name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            asio::error_code failed;
            stream.assign(handle, failed);
            if (failed) {
                CloseHandle(handle);
            }
            return failed;
        }
        const DWORD code = GetLastError();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (code != ERROR_PIPE_BUSY) {
            return asio::error_code(static_cast<int>(code), asio::system_category());
        }
        // Every instance is taken for the moment: the service makes the next one.
        if (left.count() <= 0 || (!WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count())) &&
                                  GetLastError() == ERROR_SEM_TIMEOUT)) {
            return asio::error::operation_aborted;
        }
    }
}

void WriteAtOnce(LocalStream& stream, const std::string& bytes) {
    // Into the pipe's empty buffer, which holds it whole.
    asio::error_code ignored;
    stream.write_some(asio::buffer(bytes), ignored);
}

void CloseLocal(LocalStream& stream) {
    // What was written stays readable for the client until it reads the pipe's end.
    asio::error_code ignored;
    stream.close(ignored);
}

bool IsEndOfStream(const asio::error_code& error) {
    return error == asio::error::eof ||
           (error.category() == asio::system_category() &&
            (error.value() == ERROR_BROKEN_PIPE || error.value() == ERROR_PIPE_NOT_CONNECTED));
}
