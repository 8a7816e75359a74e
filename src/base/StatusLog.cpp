/*
 * AddEntry runs under mutex_. It collapses repeats, holds text that has no line end yet in
 * partial_, splits finished text into lines and trims the oldest. Notify then runs the listeners
 * outside that lock, and notifyMutex_ keeps lines in the order they entered. Text rebuilds the
 * whole text from the stored lines and counts, and LogTextChangeFrom compares two such texts line
 * by line.
 */
#include "base/StatusLog.h"

#include <charconv>
#include <chrono>
#include <optional>

#include "base/CalendarTime.h"
#include "base/Format.h"

std::tm LocalTimeNow() {
    return LocalCalendar(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

StatusLog::StatusLog(Clock clock) : clock_(clock ? std::move(clock) : Clock(LocalTimeNow)) {}

void StatusLog::AppendLog(std::string_view text, int withTime, int lineEnd) {
    std::string entry(text);
    // withTime and lineEnd act only at exactly 1; any other value leaves the stamp or the line end
    // out.
    if (withTime == 1) {
        const std::tm t = clock_();
        entry += " (" + Right(FormatZeroPadded(t.tm_hour, 10), 2) + ":" +
                 Right(FormatZeroPadded(t.tm_min, 10), 2) + ":" +
                 Right(FormatZeroPadded(t.tm_sec, 10), 2) + ")";
    }
    if (lineEnd == 1) {
        entry += "\r\n";
    }
    Append(std::move(entry), lineEnd == 1, false);
}

void StatusLog::AppendCollapsing(std::string_view text) {
    Append(std::string(text) + "\r\n", true, true);
}

void StatusLog::AppendProgress(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        // The last line is replaced in place only when it came from AppendProgress, there is a
        // line, and no partial text or pending repeat count follows it.
        if (progressLast_ && partial_.empty() && repeats_ == 0 && !lines_.empty()) {
            lines_.back() = std::string(text);
            if (lineListener_) {
                fresh_.emplace_back(text, true);
            }
        } else {
            AddEntry(std::string(text) + "\r\n", true, false, true);
        }
        // Set after either branch; Append clears it, so one AppendLog between two progress entries
        // keeps both of them as lines.
        progressLast_ = true;
    }
    Notify();
}

void StatusLog::Append(std::string entry, bool ended, bool collapsing) {
    {
        std::lock_guard lock(mutex_);
        AddEntry(std::move(entry), ended, collapsing);
        progressLast_ = false;
    }
    Notify();
}

void StatusLog::Notify() {
    // Two threads' lines reach the line listener in the order they went into the log.
    std::lock_guard order(notifyMutex_);
    std::function<void()> listener;
    LineListener lineListener;
    std::vector<std::pair<std::string, bool>> fresh;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
        lineListener = lineListener_;
        fresh.swap(fresh_);
    }
    for (const auto& [line, progress] : fresh) {
        // fresh_ is filled only while a line listener is set, and SetLineListener empties it, so
        // every queued line has a listener to take it.
        lineListener(line, progress);
    }
    if (listener) {
        listener();
    }
}

void StatusLog::SetLineListener(LineListener listener) {
    std::lock_guard lock(mutex_);
    lineListener_ = std::move(listener);
    fresh_.clear();
}

void StatusLog::AddEntry(std::string entry, bool ended, bool collapsing, bool progress) {
    // An entry collapses only when it begins a line, with no partial text pending; a match with
    // lastEntry_ then only counts a repeat.
    const bool whole = collapsing && partial_.empty();
    if (whole && !lastEntry_.empty() && entry == lastEntry_) {
        ++repeats_;
        return;
    }
    EndRepeats();
    lastEntry_ = whole ? entry : std::string();
    partial_ += entry;
    if (!ended) {
        return;
    }
    // An ended entry always ends in CR LF, so these two bytes are dropped before the split.
    // Example: partial_ "x" plus "a CR LF b CR LF" becomes "xa CR LF b", pushed as "xa" and "b".
    partial_.resize(partial_.size() - 2);
    size_t begin = 0;
    for (size_t end = partial_.find("\r\n"); end != std::string::npos;
         end = partial_.find("\r\n", begin)) {
        PushLine(partial_.substr(begin, end - begin), progress);
        begin = end + 2;
    }
    PushLine(partial_.substr(begin), progress);
    partial_.clear();
    // Trimming after the push keeps at most kMaxLines lines; dropped_ feeds the header line of
    // Text.
    while (lines_.size() > kMaxLines) {
        lines_.pop_front();
        ++dropped_;
    }
}

void StatusLog::PushLine(std::string line, bool progress) {
    if (lineListener_) {
        fresh_.emplace_back(line, progress);
    }
    lines_.push_back(std::move(line));
}

void StatusLog::EndRepeats() {
    if (repeats_ == 0) {
        return;
    }
    PushLine("(上一条重复 " + std::to_string(repeats_) + " 次)", false);
    repeats_ = 0;
    // Cleared so the entry after the count line is never taken as a repeat of the one before it.
    lastEntry_.clear();
}

void StatusLog::AppendLog(const char* text, int withTime, int lineEnd) {
    AppendLog(std::string_view(text ? text : ""), withTime, lineEnd);
}

void StatusLog::Clear() {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
        partial_.clear();
        lastEntry_.clear();
        repeats_ = 0;
        dropped_ = 0;
        progressLast_ = false;
        listener = listener_;
    }
    if (listener) {
        listener();
    }
}

std::string StatusLog::Text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    if (dropped_ > 0) {
        text += "(已丢弃较早的 " + std::to_string(dropped_) + " 行)\r\n";
    }
    for (const std::string& line : lines_) {
        text += line;
        text += "\r\n";
    }
    if (repeats_ > 0) {
        text += "(上一条重复 " + std::to_string(repeats_) + " 次)\r\n";
    }
    // partial_ comes last without a line end, so the text ends in CR LF only when nothing partial
    // is pending.
    return text + partial_;
}

namespace {

constexpr std::string_view kDroppedStart = "(已丢弃较早的 ";
constexpr std::string_view kDroppedEnd = " 行)";

// Always returns at least one piece: a text ending in CR LF yields a trailing empty piece, and an
// empty text yields one.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t begin = 0;;) {
        const size_t end = text.find("\r\n", begin);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(begin));
            return lines;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 2;
    }
}

// The count of the line of dropped lines, when line is one.
std::optional<size_t> DroppedCount(std::string_view line) {
    if (!line.starts_with(kDroppedStart) || !line.ends_with(kDroppedEnd)) {
        return std::nullopt;
    }
    const std::string_view digits =
        line.substr(kDroppedStart.size(), line.size() - kDroppedStart.size() - kDroppedEnd.size());
    size_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return count;
}

}  // namespace

// Example: shown "a CR LF b CR LF" splits into a, b and an empty piece, and the same text with "c
// CR LF" added splits into a, b, c and an empty piece. The pieces a and b match, so kept is 2 and
// tail is "c CR LF".
LogTextChange LogTextChangeFrom(std::string_view shown, std::string_view text) {
    LogTextChange change;
    const std::vector<std::string_view> before = SplitLines(shown);
    const std::vector<std::string_view> after = SplitLines(text);
    change.lines = before.size();
    const std::optional<size_t> droppedBefore = DroppedCount(before.front());
    const std::optional<size_t> droppedAfter = DroppedCount(after.front());
    const size_t wasDropped = droppedBefore.value_or(0);
    const size_t nowDropped = droppedAfter.value_or(0);
    change.header = droppedBefore ? 1 : 0;
    const size_t from = droppedAfter ? 1 : 0;
    // Lines are dropped only ever more, until the log is cleared.
    if ((droppedBefore && !droppedAfter) || nowDropped < wasDropped ||
        nowDropped - wasDropped > before.size() - change.header) {
        change.whole = true;
        return change;
    }
    if (droppedAfter) {
        change.newHeader = std::string(after.front());
    }
    change.dropped = nowDropped - wasDropped;
    const size_t first = change.header + change.dropped;
    while (first + change.kept < before.size() && from + change.kept < after.size() &&
           before[first + change.kept] == after[from + change.kept]) {
        ++change.kept;
    }
    // Pieces are rejoined with CR LF between them and none after the last, so a trailing empty
    // piece restores the final line end.
    for (size_t line = from + change.kept; line < after.size(); ++line) {
        change.tail += after[line];
        if (line + 1 < after.size()) {
            change.tail += "\r\n";
        }
    }
    return change;
}

void StatusLog::SetChangeListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}
