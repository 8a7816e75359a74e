#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QKeyEvent;
class QWidget;

// Keeps a barcode scan out of the station's other windows and boxes: a scan there never types
// into a field, answers a box or signs in. Printable keys are held for as long as a scanner
// leaves between its keys (ScanReader::kMaxKeyGapMs); when Enter follows that fast (in a text
// field after at least kMinScanKeys of them), the keys were a scan and go to onScan whole,
// else they are handed to their widgets in order, as typed. A lone space is never held (it clicks
// the focused button at once). UI thread.
class CScanFilter : public QObject {
public:
    // Fewer characters ended by a fast Enter in a text field are a person's.
    static constexpr int kMinScanKeys = 4;

    // clockMs: the steady clock the pace is measured on. onScan gets each scan's text, and
    // whether it came into a password field (whose text may be a person's password, typed
    // fast: it must never be shown or logged).
    CScanFilter(std::function<int64_t()> clockMs,
                std::function<void(const std::string& scan, bool secret)> onScan);
    ~CScanFilter() override;

    // A key press or release for target, a widget of a window other than the main one: true
    // when it is held or taken (the caller then drops it), false to let it through now.
    bool Filter(QWidget* target, QKeyEvent* event);

private:
    struct HeldKey {
        QPointer<QWidget> target;
        std::unique_ptr<QKeyEvent> event;
    };
    void Hold(QWidget* target, const QKeyEvent& event);
    // The held keys were a person's: each goes to its widget as it would have.
    void Release();

    std::function<int64_t()> clockMs_;
    std::function<void(const std::string&, bool)> onScan_;
    std::vector<HeldKey> held_;
    std::string text_;
    int characters_ = 0;
    int64_t lastKeyMs_ = 0;
    // The release of the Enter that ended a scan is dropped with it.
    int swallowRelease_ = 0;
    bool releasing_ = false;
    QTimer pause_;
};
