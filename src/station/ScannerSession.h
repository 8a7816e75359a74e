#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class Station;

// Tells a barcode scanner's keys from a person's by their pace: a scanner types a whole serial
// within a few milliseconds a character and ends it with Enter; a person is slower. Also tells
// a fresh press of the space bar from the keyboard's repeat of a held one. Times are
// milliseconds of one steady clock. Pure; UI thread.
class ScanReader {
public:
    // The longest pause between two keys of one scan. Scanners leave 1..20 ms.
    static constexpr int64_t kMaxKeyGapMs = 50;
    // A space press this soon after the last space event is the keyboard repeating a held key,
    // whatever the event says; a held key repeats every 30..40 ms after its first delay.
    static constexpr int64_t kRepeatGapMs = 100;

    // A typed character (UTF-8, one or more bytes): it continues the scan under way, or starts
    // a new one when the last key was longer ago than kMaxKeyGapMs, so two scans are never
    // glued together.
    void Character(std::string_view text, int64_t nowMs);
    // A key of a scan is under way: the last character came no more than kMaxKeyGapMs ago.
    // A space then belongs to the serial.
    bool InScan(int64_t nowMs) const;
    // Enter: the scan it ends (empty characters dropped at both ends), or nothing when it is a
    // person's Enter. Either way the next character starts afresh.
    std::optional<std::string> Enter(int64_t nowMs);

    // The space bar went down (autoRepeat as the platform says): true only for a fresh press,
    // never for a repeat of a held key.
    bool SpacePress(bool autoRepeat, int64_t nowMs);
    void SpaceRelease(int64_t nowMs);

private:
    std::string scan_;
    std::optional<int64_t> lastKeyMs_;
    std::optional<int64_t> lastSpaceMs_;
};

// The serial number of each panel with the serial field on: a scan while the station can
// start tests that panel; a scan during a test or a question is held as the next panel's
// serial and never starts, answers or joins anything. The window forwards keys, clicks and
// the field's edits; this decides. UI thread.
class ScannerSession {
public:
    explicit ScannerSession(Station& station);

    // A whole scan (or the field's text on Enter). mayStartNow: no test runs, no question is
    // open and Start is enabled; then the panel is tested, otherwise its serial is held. An
    // empty serial is ignored. Every scan is named in the log.
    void Scanned(const std::string& serial, bool mayStartNow);
    // Start or a fresh space: tests the held serial. Without one, "请先扫描序列号"; a serial
    // that passed before is asked about first (取消 by default), and a scan that came while
    // the question was open replaces it without a test; 取消 drops the serial, said in the log.
    void StartPressed();
    // The operator edited the field by hand: its text is the next serial.
    void SetNextSerial(const std::string& serial) { next_ = serial; }

    // The serial the next test takes; empty when none is held.
    const std::string& NextSerial() const { return next_; }
    // The serial of the panel tested last (or now), shown beside its verdict.
    const std::string& SerialUnderTest() const { return underTest_; }
    // Called whenever either serial changed.
    std::function<void()> onChanged;

private:
    void Changed();

    Station& station_;
    std::string next_;
    std::string underTest_;
    bool asking_ = false;
    bool scannedWhileAsking_ = false;
};

// The log line of a held serial starts with it.
inline constexpr const char* kNextSerialText = "下一片序列号：";
