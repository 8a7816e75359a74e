/*
 * Answers the station's dialogs without a user: each message is echoed to standard error and then
 * shown by a parentless prompter, the choosers return the names given at construction, and posted
 * calls run from single-shot timers on the Qt event loop.
 */
#include "uikit/CDemoView.h"

#include <QTimer>
#include <cstdio>
#include <utility>

CDemoView::CDemoView(std::string open, std::string saveAs, bool openOnce)
    : open_(std::move(open)), saveAs_(std::move(saveAs)), openOnce_(openOnce) {}

MessageAnswer CDemoView::ShowMessage(std::string_view text, std::string_view caption,
                                     MessageButtons buttons, MessageIcon icon) {
    std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
    return prompter_.ShowMessage(text, caption, buttons, icon);
}

std::string CDemoView::ChooseFileToOpen(std::string_view, std::string_view) {
    // std::exchange returns open_ and empties it, so every later call answers empty, as if
    // cancelled.
    return openOnce_ ? std::exchange(open_, std::string()) : open_;
}

std::string CDemoView::ChooseFileToSave(std::string_view, std::string_view) {
    return saveAs_;
}

void CDemoView::PostToUi(std::function<void()> call) {
    // A zero delay runs call on a later pass of the event loop, never inside the caller.
    QTimer::singleShot(0, std::move(call));
}

void CDemoView::PostToUiAfter(std::chrono::milliseconds delay, std::function<void()> call) {
    QTimer::singleShot(delay, std::move(call));
}
