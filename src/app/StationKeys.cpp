/*
 * Screens every key for a station window and for the boxes over it. Filter lets keys of unrelated
 * windows through and hands those of boxes over the window to CScanFilter. In the window itself,
 * presses go to TakeSerialKey when a serial field is set, then to PreTranslateMessage. reader_
 * times keys on clock_ to tell scans from typing, and a fresh space press from repeat. Characters
 * typed outside the field are counted in runKeys_ and droppedKeys_, and reported through
 * droppedTyping when typingPause_ fires or a person's Enter comes.
 */
#include "app/StationKeys.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "app/CScanFilter.h"

const char* const kScanIntoPasswordText = "密码栏不接受扫描：输入已放弃，请重新输入密码";

namespace {

// Typing outside the serial field is said once it pauses this long.
constexpr int kTypingPauseMs = 500;

}  // namespace

StationKeys::StationKeys(QWidget* window, QPushButton* start, StationKeyActions actions)
    : window_(window), start_(start), actions_(std::move(actions)) {
    clock_.start();
    // The filter reads milliseconds from the same clock_ as reader_, so both judge key pace on one
    // scale.
    scanFilter_ = std::make_unique<CScanFilter>(
        [this] { return static_cast<int64_t>(clock_.elapsed()); }, actions_.scannedElsewhere);
    typingPause_.setSingleShot(true);
    typingPause_.setInterval(kTypingPauseMs);
    // CountStrayKey restarts this single-shot timer at each stray key, so it fires 500 ms after
    // the last one.
    QObject::connect(&typingPause_, &QTimer::timeout, [this] { NoteDroppedTyping(); });
}

StationKeys::~StationKeys() = default;

void StationKeys::SetSerialField(QLineEdit* field) {
    field_ = field;
}

bool StationKeys::SerialBeingTyped() const {
    // If Start would test "A1", a field holding " A1 " is not being typed, but one holding "A12"
    // is.
    return field_ != nullptr && field_->text().trimmed().toStdString() != actions_.serialForStart();
}

bool StationKeys::IsOver(const QWidget* window) const {
    // Walks the parent chain: true for the window itself and for any window parented to it,
    // directly or not.
    for (const QWidget* w = window; w != nullptr; w = w->parentWidget()) {
        if (w == window_) {
            return true;
        }
    }
    return false;
}

bool StationKeys::Filter(QWidget* target, QKeyEvent* event) {
    QWidget* window = target->window();
    if (!IsOver(window)) {
        return false;
    }
    if (window != window_) {
        // A held space must not start a test once the window's question is gone.
        const bool question =
            qobject_cast<QMessageBox*>(window) != nullptr && window->parentWidget() == window_;
        if (question && event->type() == QEvent::KeyPress && event->key() == Qt::Key_Space) {
            reader_.SpacePress(event->isAutoRepeat(), clock_.elapsed());
        }
        return scanFilter_->Filter(target, event);
    }
    // Releases are never consumed. A space release tells reader_ the key is up, so the next press
    // counts as fresh.
    if (event->type() == QEvent::KeyRelease) {
        if (event->key() == Qt::Key_Space) {
            reader_.SpaceRelease(clock_.elapsed());
        }
        return false;
    }
    if (field_ != nullptr) {
        if (const std::optional<bool> taken = TakeSerialKey(target, event)) {
            return *taken;
        }
    }
    return PreTranslateMessage(event);
}

std::optional<bool> StationKeys::TakeSerialKey(QWidget* target, QKeyEvent* event) {
    const int64_t now = clock_.elapsed();
    const bool typing = target == field_;
    const QString text = event->text();
    // Ctrl, Alt or Meta makes a key a shortcut, not text, so it passes on.
    const bool printable =
        !text.isEmpty() && text.at(0).isPrint() &&
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    // A space inside a scan, or typed into a serial not yet ended with Enter, is part of the
    // serial; alone it is the Start key.
    const bool spaceIsText = reader_.InScan(now) || (typing && SerialBeingTyped());
    if (printable && (event->key() != Qt::Key_Space || spaceIsText)) {
        if (!typing) {
            // Only keys outside the field are counted; in the field, the typed text stays visible.
            CountStrayKey(now);
        }
        reader_.Character(text.toStdString(), now);
        // Outside the field a key has no use but a scan's.
        return !typing;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        return std::nullopt;
    }
    // A scan's Enter discards runKeys_: those characters were the scan's, not dropped typing.
    if (const std::optional<std::string> scan = reader_.Enter(now)) {
        runKeys_ = 0;
        actions_.scanned(*scan);
        return true;
    }
    if (typing) {
        // The field's text goes out untrimmed.
        actions_.scanned(field_->text().toStdString());
        return true;
    }
    NoteDroppedTyping();
    // A person's Enter: the window ignores it.
    return true;
}

// A key outside a scan moves the run so far into droppedKeys_ and starts a new run. Keys inside a
// scan add to the run, which the scan's Enter discards.
void StationKeys::CountStrayKey(int64_t now) {
    if (!actions_.droppedTyping) {
        return;
    }
    if (!reader_.InScan(now)) {
        droppedKeys_ += runKeys_;
        runKeys_ = 0;
    }
    ++runKeys_;
    typingPause_.start();
}

void StationKeys::NoteDroppedTyping() {
    // Reports the total once, then counts again from zero; nothing is reported when no key was
    // dropped.
    if (!actions_.droppedTyping) {
        return;
    }
    typingPause_.stop();
    droppedKeys_ += runKeys_;
    runKeys_ = 0;
    if (droppedKeys_ > 0) {
        actions_.droppedTyping(droppedKeys_);
    }
    droppedKeys_ = 0;
}

bool StationKeys::PreTranslateMessage(QKeyEvent* event) {
    switch (event->key()) {
        // Enter in the window is consumed with no action.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        case Qt::Key_Space:
            // A held key repeats, flagged or not; one press is one test.
            if (reader_.SpacePress(event->isAutoRepeat(), clock_.elapsed()) &&
                start_->isEnabled()) {
                actions_.start();
            }
            return true;
        case Qt::Key_Escape:
            // Escape with any modifier is passed on.
            if (event->modifiers() == Qt::NoModifier) {
                actions_.escape();
                return true;
            }
            return false;
        default:
            return false;
    }
}
