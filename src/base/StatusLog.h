#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The station's running message log: one text, lines ending in CR LF.
//
// Bounded, since a board can stream error reports without end: the log keeps the newest
// kMaxLines lines, preceded by one line "(已丢弃较早的 N 行)" once any were dropped. An entry
// of AppendCollapsing identical to the entry before it is not added again; a line
// "(上一条重复 N 次)" after it counts the repeats.
//
// Thread-safe: the UI thread and the link's reader thread append. The text's mutex is held
// only while the text is changed; the change listener runs after it is released and must
// not block (the window posts a refresh to its own thread), so an append from the reader
// thread never waits for the UI thread.
class StatusLog {
public:
    using Clock = std::function<std::tm()>;
    static constexpr size_t kMaxLines = 1000;

    // clock gives the local time for time stamps; the default reads the system clock.
    explicit StatusLog(Clock clock = {});

    // Appends text; withTime == 1 adds " (hh:mm:ss)" in local time, lineEnd == 1 adds CR LF.
    void AppendLog(std::string_view text, int withTime, int lineEnd);
    void AppendLog(const char* text, int withTime, int lineEnd);

    // One whole entry (text and its line end, no time) that a stream of equal ones, such as
    // the same board error again and again, turns into a count.
    void AppendCollapsing(std::string_view text);

    // One whole entry (text and its line end, no time) that stands for a step under way: the
    // next AppendProgress replaces it while nothing else came after it, so a step that
    // advances (the pages of a test) reads as one line that counts up.
    void AppendProgress(std::string_view text);

    void Clear();
    // The whole text as described above.
    std::string Text() const;

    // Called after every change, on the thread that made it, without the lock held.
    void SetChangeListener(std::function<void()> listener);
    // Called after every change with each line it completed, in order, on the thread that
    // made it, without the lock held: progress is true for a progress entry, which replaces
    // the progress line before it when nothing came between. For whoever mirrors the log
    // line by line (the station service's clients). Neither listener may append to the log.
    using LineListener = std::function<void(const std::string& line, bool progress)>;
    void SetLineListener(LineListener listener);

private:
    Clock clock_;
    // The mutex held.
    void AddEntry(std::string entry, bool ended, bool collapsing, bool progress = false);
    void Append(std::string entry, bool ended, bool collapsing);
    void Notify();
    void EndRepeats();
    // The mutex held: one complete line into the log (and to the line listener).
    void PushLine(std::string line, bool progress);

    mutable std::mutex mutex_;
    // Held while listeners run, after mutex_ is released.
    std::mutex notifyMutex_;
    std::deque<std::string> lines_;  // complete lines, without their CR LF
    std::string partial_;            // text after the last line end
    std::string lastEntry_;          // the last whole entry, for repeats
    bool progressLast_ = false;      // the last line is a progress entry
    size_t repeats_ = 0;             // times lastEntry_ came again since it was added
    size_t dropped_ = 0;             // oldest lines no longer kept
    std::function<void()> listener_;
    LineListener lineListener_;
    // Lines completed since the last Notify, for the line listener.
    std::vector<std::pair<std::string, bool>> fresh_;
};

// How a log's text changed since a view showed it, in lines (the pieces between CR LFs, the
// text after the last one included): the view applies it without laying out the whole log
// again, which at kMaxLines lines, changed at every line of a test, costs far more than the
// test. Lines are compared as they stand, so a changed line is only ever shown anew.
struct LogTextChange {
    bool whole = false;     // not such a change: show the text whole
    size_t lines = 0;       // the shown text's lines
    size_t header = 0;      // 1: the shown text begins with the line of dropped lines
    std::string newHeader;  // the text's line of dropped lines; empty: it has none
    size_t dropped = 0;     // lines after the shown header that the text no longer has
    size_t kept = 0;        // lines after those that the text has as they were
    std::string tail;       // the text from the line after those on
};
LogTextChange LogTextChangeFrom(std::string_view shown, std::string_view text);

// The current local time, for time stamps and file names.
std::tm LocalTimeNow();
