/*
 * Serves and reaches the local API over a Unix domain socket. Open clears the path, binds, sets
 * the file's mode and listens, in that order, and removes the file again if a later step fails.
 * AsyncAccept and Close wrap the acceptor, and Remove deletes the file afterwards. ConnectLocal
 * runs the io_context itself until the connect completes or the deadline passes.
 */
#include "service/transport/LocalStream.h"

#include "service/transport/SocketFile.h"

namespace {

using Local = asio::local::stream_protocol;

}  // namespace

struct LocalListener::Impl {
    explicit Impl(asio::io_context& io) : acceptor(io) {}

    Local::acceptor acceptor;
    std::filesystem::path path;
    // Identifies the file this listener made; Remove passes it so that a file at the path that is
    // not this one stays.
    SocketFileId file;
};

LocalListener::LocalListener(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}

LocalListener::~LocalListener() = default;

bool LocalListener::Open(const ServerOptions& options, std::string& error) {
    Impl& impl = *impl_;
    // This comes before bind, which fails while any file is at the path.
    if (!ClearSocketPath(options.socketPath, error)) {
        return false;
    }
    asio::error_code failed;
    const std::string path = options.socketPath.string();
    impl.acceptor.open(Local(), failed);
    if (!failed) {
        impl.acceptor.bind(Local::endpoint(path), failed);
    }
    if (failed) {
        error = "socket " + path + ": " + failed.message();
        impl.acceptor.close(failed);
        return false;
    }
    impl.path = options.socketPath;
    if (!SetSocketFileMode(options.socketPath, options.socketMode, impl.file, error)) {
        impl.acceptor.close(failed);
        RemoveSocketFile(options.socketPath, impl.file);
        return false;
    }
    impl.acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (failed) {
        error = "socket " + path + ": cannot listen: " + failed.message();
        impl.acceptor.close(failed);
        RemoveSocketFile(options.socketPath, impl.file);
        return false;
    }
    return true;
}

void LocalListener::AsyncAccept(Accepted accepted) {
    impl_->acceptor.async_accept(std::move(accepted));
}

bool LocalListener::IsOpen() const {
    return impl_->acceptor.is_open();
}

void LocalListener::Close() {
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
}

void LocalListener::Remove() {
    // path is set only once bind has made the file, so a listener that never bound removes
    // nothing.
    if (!impl_->path.empty()) {
        RemoveSocketFile(impl_->path, impl_->file);
    }
}

asio::error_code ConnectLocal(asio::io_context& io, LocalStream& stream,
                              const std::filesystem::path& address,
                              std::chrono::steady_clock::time_point deadline) {
    asio::error_code outcome = asio::error::operation_aborted;
    bool done = false;
    stream.async_connect(Local::endpoint(address.string()),
                         [&outcome, &done](const asio::error_code& error) {
                             outcome = error;
                             done = true;
                         });
    // run_until leaves the io_context stopped, so restart is needed before each run; it returns at
    // the deadline or once the connect's handler has run.
    io.restart();
    io.run_until(deadline);
    if (!done) {
        asio::error_code ignored;
        // Cancelling makes the pending connect complete with operation_aborted, and run drains it,
        // so the handler never runs after outcome and done are gone.
        stream.cancel(ignored);
        io.restart();
        io.run();
    }
    return outcome;
}

void WriteAtOnce(LocalStream& stream, const std::string& bytes) {
    // Into an empty socket buffer: written at once or not at all.
    asio::error_code ignored;
    // In non-blocking mode write_some returns would_block rather than waiting on a full buffer;
    // that error and any short count are dropped.
    stream.non_blocking(true, ignored);
    stream.write_some(asio::buffer(bytes), ignored);
}

void CloseLocal(LocalStream& stream) {
    asio::error_code ignored;
    stream.shutdown(LocalStream::shutdown_both, ignored);
    stream.close(ignored);
}

bool IsEndOfStream(const asio::error_code& error) {
    return error == asio::error::eof;
}
