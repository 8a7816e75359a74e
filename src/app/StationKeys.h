#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "station/ScannerSession.h"

class CScanFilter;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QWidget;

// The log's line for a scan into a password field, whose text is never shown.
extern const char* const kScanIntoPasswordText;

// What a station window does with the keys StationKeys reads. Only droppedTyping may be empty.
struct StationKeyActions {
    // The serial Start tests now; the field's text other than it is a serial being typed.
    std::function<std::string()> serialForStart;
    // A fresh press of the space bar while Start may be pressed.
    std::function<void()> start;
    // A scan into the window, or the serial field's text ended with Enter.
    std::function<void(const std::string& serial)> scanned;
    // A scan into a box or window over the window; secret: into a password field.
    std::function<void(const std::string& serial, bool secret)> scannedElsewhere;
    // Escape alone, which the window takes whatever it does with it.
    std::function<void()> escape;
    // Where set, characters typed outside the serial field that no scan used are counted and
    // handed on once typing pauses or a person's Enter comes.
    std::function<void(int count)> droppedTyping;
};

// A station window's keyboard, in front of every widget of the window and of the boxes and
// windows over it. In the window: Enter ends a serial (a scan, or the field's text) and does
// nothing else; the space bar presses Start once a press while Start may be pressed, never
// with the keyboard's repeat, and never clicks the focused button; with a serial field, keys
// that come at a scanner's pace are a scan, and outside the field no other key types. Over the
// window a scan never types, answers or signs in (CScanFilter). UI thread.
class StationKeys {
public:
    // window and start outlive the keys.
    StationKeys(QWidget* window, QPushButton* start, StationKeyActions actions);
    ~StationKeys();
    StationKeys(const StationKeys&) = delete;
    StationKeys& operator=(const StationKeys&) = delete;

    // From now on, keys are read as scans and serials for field. Without one, a scan into the
    // window is not looked for.
    void SetSerialField(QLineEdit* field);
    // The serial field holds text typed by hand that Enter has not yet ended.
    bool SerialBeingTyped() const;

    // A key press or release for target: true when it stops here. Keys of windows that are
    // not over the window (another program window of the process) go through untouched.
    bool Filter(QWidget* target, QKeyEvent* event);
    // A key press in the window that is no serial's: true when it is consumed (Enter, the space
    // bar, Escape alone).
    bool PreTranslateMessage(QKeyEvent* event);

private:
    // A key of a scan or of the serial field: whether it stops here; nothing for other keys.
    std::optional<bool> TakeSerialKey(QWidget* target, QKeyEvent* event);
    bool IsOver(const QWidget* window) const;
    void CountStrayKey(int64_t now);
    void NoteDroppedTyping();

    QWidget* window_;
    QPushButton* start_;
    StationKeyActions actions_;
    QLineEdit* field_ = nullptr;
    // Scans and the space bar's repeat, told apart by the keys' pace on clock_.
    ScanReader reader_;
    QElapsedTimer clock_;
    std::unique_ptr<CScanFilter> scanFilter_;
    // With droppedTyping: the characters of earlier runs not yet said, those of the run under
    // way (a scan's, should Enter end it soon), and the pause that ends the typing.
    int droppedKeys_ = 0;
    int runKeys_ = 0;
    QTimer typingPause_;
};
