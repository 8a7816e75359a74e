#include "app/CScanFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <utility>

#include "station/ScannerSession.h"

namespace {

// Shift and the like go down between a scan's characters (a scanner types "S" as Shift+s).
bool IsModifier(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_CapsLock:
            return true;
        default:
            return false;
    }
}

bool IsPrintable(const QKeyEvent& event) {
    const QString text = event.text();
    return !text.isEmpty() && text.at(0).isPrint() &&
           (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
}

// Its text is a password's: never shown, logged or kept.
bool IsSecret(const QWidget* target) {
    const auto* field = qobject_cast<const QLineEdit*>(target);
    return field != nullptr && field->echoMode() != QLineEdit::Normal;
}

}  // namespace

CScanFilter::CScanFilter(std::function<int64_t()> clockMs,
                         std::function<void(const std::string&, bool)> onScan)
    : clockMs_(std::move(clockMs)), onScan_(std::move(onScan)) {
    pause_.setSingleShot(true);
    // A little past the gap, so a scanner's next key always comes before it.
    pause_.setInterval(static_cast<int>(ScanReader::kMaxKeyGapMs) + 10);
    connect(&pause_, &QTimer::timeout, this, [this] { Release(); });
}

CScanFilter::~CScanFilter() = default;

bool CScanFilter::Filter(QWidget* target, QKeyEvent* event) {
    if (releasing_) {
        return false;
    }
    const int64_t now = clockMs_();
    if (event->type() == QEvent::KeyRelease) {
        if (event->key() == swallowRelease_) {
            swallowRelease_ = 0;
            return true;
        }
        // Kept in order with the presses held before it.
        if (!held_.empty()) {
            Hold(target, *event);
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const bool inScan = !held_.empty() && now - lastKeyMs_ <= ScanReader::kMaxKeyGapMs;
    if (!held_.empty() && !inScan) {
        Release();
    }
    if (IsModifier(*event)) {
        if (!held_.empty()) {
            Hold(target, *event);
            return true;
        }
        return false;
    }
    if (IsPrintable(*event) && !event->isAutoRepeat() &&
        (event->key() != Qt::Key_Space || inScan)) {
        Hold(target, *event);
        text_ += event->text().toStdString();
        ++characters_;
        lastKeyMs_ = now;
        pause_.start();
        return true;
    }
    // In a text field a person's last keys and Enter may come as fast as a scanner's, but not
    // kMinScanKeys of them; elsewhere typing has no use and Enter would answer the box.
    const int minimum = target->testAttribute(Qt::WA_InputMethodEnabled) ? kMinScanKeys : 1;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && inScan &&
        characters_ >= minimum) {
        const std::string scan = text_;
        held_.clear();
        text_.clear();
        characters_ = 0;
        pause_.stop();
        swallowRelease_ = event->key();
        onScan_(scan, IsSecret(target));
        return true;
    }
    Release();
    return false;
}

void CScanFilter::Hold(QWidget* target, const QKeyEvent& event) {
    held_.push_back({target, std::unique_ptr<QKeyEvent>(event.clone())});
}

void CScanFilter::Release() {
    pause_.stop();
    std::vector<HeldKey> keys = std::move(held_);
    held_.clear();
    text_.clear();
    characters_ = 0;
    releasing_ = true;
    for (HeldKey& key : keys) {
        if (key.target) {
            QCoreApplication::sendEvent(key.target, key.event.get());
        }
    }
    releasing_ = false;
}
