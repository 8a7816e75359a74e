/*
 * Runs the headless view's UI queue: other threads append under a mutex and wake any waiter, while
 * the UI thread drains posted calls first, then delayed ones that are due, one at a time.
 */
#include "HeadlessView.h"

#include <algorithm>
#include <utility>

void HeadlessView::RunPending() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(postedMutex_);
            // The lock is held just to take one call, so a call that posts again does not
            // deadlock.
            if (!posted_.empty()) {
                call = std::move(posted_.front());
                posted_.pop_front();
            }
        }
        if (!call) {
            // delayed_ is used without the lock because only the UI thread touches it.
            const auto due = std::find_if(delayed_.begin(), delayed_.end(),
                                          [](const Delayed& d) { return d.due <= Clock::now(); });
            if (due == delayed_.end()) {
                return;
            }
            call = std::move(due->call);
            delayed_.erase(due);
        }
        call();
    }
}

void HeadlessView::WaitForPosted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(postedMutex_);
    postedChanged_.wait_for(lock, timeout, [&] { return !posted_.empty(); });
}

MessageAnswer HeadlessView::ShowMessage(std::string_view text, std::string_view caption,
                                        MessageButtons, MessageIcon) {
    messages_ << (caption.empty() ? std::string_view("panelix") : caption) << ": " << text << "\n";
    return MessageAnswer::Ok;
}

std::string HeadlessView::ChooseFileToOpen(std::string_view, std::string_view) {
    return {};
}

std::string HeadlessView::ChooseFileToSave(std::string_view, std::string_view) {
    return {};
}

void HeadlessView::PostToUi(std::function<void()> call) {
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(call));
    }
    postedChanged_.notify_all();
}

void HeadlessView::PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) {
    // No notify: a delayed call does not wake WaitForPosted and runs at the first RunPending after
    // it is due.
    delayed_.push_back({Clock::now() + delay, std::move(call)});
}
