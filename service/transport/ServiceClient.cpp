/*
 * Gives a blocking client over its own io_context. Each Send or Receive starts one asynchronous
 * operation and runs the context on the caller's thread until that operation completes or its
 * deadline passes. Received bytes gather in input, and Receive cuts whole frames from its front.
 * Wake sets a flag and posts a cancel that runs only inside a later run on the receiving thread.
 */
#include "service/transport/ServiceClient.h"

#include <array>
#include <asio.hpp>
#include <atomic>

#include "service/protocol/Frame.h"
#include "service/transport/LocalStream.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct ServiceClient::Impl {
    // Runs the operation start begins until it completes or the deadline passes; then it is
    // cancelled and let end. The operation's outcome, operation_aborted when it timed out.
    template <typename Start>
    asio::error_code RunUntil(Clock::time_point deadline, Start start) {
        asio::error_code outcome = asio::error::operation_aborted;
        bool done = false;
        start([&outcome, &done](const asio::error_code& error) {
            outcome = error;
            done = true;
        });
        // restart clears the stopped state left by an earlier run; run_until returns at the
        // deadline, or once the handler has run and no work is left.
        io.restart();
        io.run_until(deadline);
        if (!done) {
            asio::error_code ignored;
            // Cancel makes the pending operation complete with operation_aborted, and run waits
            // for that, so the handler never runs after outcome and done are gone.
            stream.cancel(ignored);
            io.restart();
            io.run();
        }
        return outcome;
    }

    void Close() {
        CloseLocal(stream);
        input.clear();
    }

    asio::io_context io;
    LocalStream stream{io};
    std::string input;
    std::array<char, 16 * 1024> chunk{};
    // A read is under way: only then does a wake cancel anything. The io thread only.
    bool reading = false;
    // Set by Wake from any thread and cleared by Receive when it returns TimedOut.
    std::atomic<bool> woken{false};
};

ServiceClient::ServiceClient() : impl_(std::make_unique<Impl>()) {}

ServiceClient::~ServiceClient() = default;

bool ServiceClient::Connect(const std::filesystem::path& socket, std::chrono::milliseconds bound,
                            std::string& error) {
    Impl& impl = *impl_;
    // Drops any earlier connection and its buffered input first.
    impl.Close();
    const asio::error_code outcome =
        ConnectLocal(impl.io, impl.stream, socket, Clock::now() + bound);
    if (outcome) {
        error = "cannot reach the station service at " + socket.string() + ": " +
                (outcome == asio::error::operation_aborted
                     ? "no answer within " + std::to_string(bound.count()) + " ms"
                     : outcome.message());
        impl.Close();
        return false;
    }
    return true;
}

bool ServiceClient::Greet(const std::filesystem::path& socket, const Hello& hello, Welcome& welcome,
                          std::chrono::milliseconds bound, std::string& error) {
    const Clock::time_point deadline = Clock::now() + bound;
    const auto left = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    // Connect gets the whole bound, and Send and Receive get what remains of it. With 1000 ms and
    // a connect that takes 300, Send has at most 700.
    if (!Connect(socket, bound, error) || !Send(hello, left(), error)) {
        return false;
    }
    Message answer;
    switch (Receive(answer, left(), error)) {
        case Received::Message:
            break;
        case Received::TimedOut:
            error = "the station service did not answer the hello within " +
                    std::to_string(bound.count()) + " ms";
            // Receive leaves the stream open on a timeout, so it is closed here; on Closed and
            // Failed it is closed already.
            Close();
            return false;
        case Received::Closed:
        case Received::Failed:
            return false;
    }
    if (const auto* welcomed = std::get_if<Welcome>(&answer)) {
        welcome = *welcomed;
        return true;
    }
    error = "the station service answered the hello with a " + std::string(MessageType(answer));
    // An Error answer replaces the generic text with the service's own words.
    if (const auto* refused = std::get_if<Error>(&answer)) {
        error = "the station service refused: " + refused->text;
    }
    Close();
    return false;
}

bool ServiceClient::Send(const Message& message, std::chrono::milliseconds bound,
                         std::string& error) {
    Impl& impl = *impl_;
    std::string frame;
    // An encoding failure returns before the stream is touched, so the connection stays.
    if (!EncodeFrame(message, frame, error)) {
        return false;
    }
    if (!impl.stream.is_open()) {
        error = "not connected to the station service";
        return false;
    }
    const asio::error_code outcome = impl.RunUntil(Clock::now() + bound, [&](auto done) {
        asio::async_write(impl.stream, asio::buffer(frame),
                          [done](const asio::error_code& failed, std::size_t) { done(failed); });
    });
    if (outcome) {
        error = "cannot send to the station service: " +
                (outcome == asio::error::operation_aborted
                     ? "it took nothing for " + std::to_string(bound.count()) + " ms"
                     : outcome.message());
        impl.Close();
        return false;
    }
    return true;
}

ServiceClient::Received ServiceClient::Receive(Message& message, std::chrono::milliseconds bound,
                                               std::string& error) {
    Impl& impl = *impl_;
    const Clock::time_point deadline = Clock::now() + bound;
    const auto fail = [&impl, &error](const std::string& why) {
        error = why;
        impl.Close();
        return Received::Failed;
    };
    if (!impl.stream.is_open()) {
        error = "not connected to the station service";
        return Received::Failed;
    }
    // This consumes a wake that came while no Receive ran, without reading.
    if (impl.woken.exchange(false)) {
        return Received::TimedOut;
    }
    for (;;) {
        // The header comes first. If it gives a length of 10 and only 6 body bytes are buffered,
        // the loop reads more; with 10 or more, one message is cut and the rest stays for the next
        // call.
        if (impl.input.size() >= kFrameHeaderBytes) {
            FrameHeader header;
            std::copy_n(impl.input.begin(), kFrameHeaderBytes,
                        reinterpret_cast<char*>(header.data()));
            uint32_t length = 0;
            if (!ReadFrameLength(header, length, error)) {
                return fail("the station service sent a broken frame: " + error);
            }
            if (impl.input.size() - kFrameHeaderBytes >= length) {
                const std::string_view body(impl.input.data() + kFrameHeaderBytes, length);
                if (!ParseMessage(body, message, error)) {
                    return fail("the station service sent what is not a message: " + error);
                }
                // Bytes are removed only after parsing succeeds; a parse failure closes the
                // connection, which clears input anyway.
                impl.input.erase(0, kFrameHeaderBytes + length);
                return Received::Message;
            }
        }
        std::size_t read = 0;
        const asio::error_code outcome = impl.RunUntil(deadline, [&](auto done) {
            impl.reading = true;
            impl.stream.async_read_some(
                asio::buffer(impl.chunk),
                [done, &read, &impl](const asio::error_code& failed, std::size_t bytes) {
                    impl.reading = false;
                    read = bytes;
                    done(failed);
                });
        });
        // Both the deadline and a Wake's cancel arrive as operation_aborted. Clearing woken keeps
        // a wake that already cut this read from also ending the next Receive. Bytes already in
        // input stay, so a frame split across calls still completes.
        if (outcome == asio::error::operation_aborted) {
            impl.woken = false;
            return Received::TimedOut;
        }
        // End of file with nothing buffered falls between messages. With part of a frame buffered
        // it is a failure, handled below.
        if (IsEndOfStream(outcome) && impl.input.empty()) {
            error = "the station service closed the connection";
            impl.Close();
            return Received::Closed;
        }
        if (outcome) {
            return fail(IsEndOfStream(outcome)
                            ? "the station service closed the connection mid-message"
                            : "the connection to the station service failed: " + outcome.message());
        }
        impl.input.append(impl.chunk.data(), read);
    }
}

void ServiceClient::Close() {
    impl_->Close();
}

void ServiceClient::Wake() {
    Impl& impl = *impl_;
    // The flag is set before posting, so a Receive that starts before the posted cancel runs still
    // sees it.
    impl.woken = true;
    // Runs on the thread in Receive (or at its next run): a write is never cut short.
    asio::post(impl.io, [&impl] {
        // Only an unfinished read is cancelled; with none under way, the flag alone ends the next
        // Receive.
        if (impl.reading) {
            asio::error_code ignored;
            impl.stream.cancel(ignored);
        }
    });
}
