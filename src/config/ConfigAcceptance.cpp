/*
 * Gives the operator's account of a configuration file the reader refused. DescribeRefusal finds
 * the key on the reported line, whether it repeats an earlier line and whether the line fails
 * alone. LogRefusal and RefusalMessage render that account for the log and the message box. The
 * list of valid keys comes from the writer's own output.
 */
#include "config/ConfigAcceptance.h"

#include <sstream>
#include <string_view>

#include "base/Format.h"
#include "base/StatusLog.h"

namespace {

// The text of line (from 1), without its line end; empty beyond the last line.
std::string LineOf(const std::string& text, int line) {
    std::istringstream in(text);
    std::string content;
    for (int counter = 1; std::getline(in, content); ++counter) {
        if (counter == line) {
            // A line ending in CR LF loses its CR, so keys match in files from either line end.
            if (!content.empty() && content.back() == '\r') {
                content.pop_back();
            }
            return content;
        }
    }
    return {};
}

// The keys as the writer writes them, so the table lives in the reader and writer alone.
bool IsFormatKey(std::string_view key) {
    // A default record's formatted lines give every key; the text before each '=' is compared.
    std::istringstream lines(FormatTestConfig(TestConfig{}));
    std::string line;
    while (std::getline(lines, line)) {
        if (std::string_view(line).substr(0, line.find('=')) == key) {
            return true;
        }
    }
    return false;
}

std::string LineText(uint8_t line) {
    return Right(FormatPadded(line, 10), 2);
}

std::string KeyText(const ConfigRefusal& refusal) {
    return refusal.key + (refusal.repeated ? "（重复）" : "");
}

}  // namespace

ConfigRefusal DescribeRefusal(const std::string& path, const std::string& text, uint8_t errorLine,
                              const TestConfig& heldAtFailure) {
    ConfigRefusal refusal{path, errorLine, {}};
    const std::string line = LineOf(text, errorLine);
    const size_t equals = line.find('=');
    // A line without '=' or whose text before it is none of the format's keys gets no key.
    if (equals == std::string::npos || !IsFormatKey(std::string_view(line).substr(0, equals))) {
        return refusal;
    }
    const std::string key = line.substr(0, equals);
    for (int earlier = 1; earlier < errorLine; ++earlier) {
        // An earlier line beginning with the same "key=" marks the key as repeated.
        if (LineOf(text, earlier).substr(0, equals + 1) == key + "=") {
            refusal.key = key;
            refusal.repeated = true;
            return refusal;
        }
    }
    // The single line is read into a copy of the record the failed read left, so the original
    // stays as it was.
    TestConfig again = heldAtFailure;
    uint8_t againLine = 0;
    std::istringstream alone(line);
    // Read alone, a good line fails only for the count of lines, which never reports line 1.
    if (!ReadTestConfigText(alone, again, againLine) && againLine == 1) {
        refusal.key = key;
    }
    return refusal;
}

void LogRefusal(StatusLog& log, const ConfigRefusal& refusal) {
    log.AppendLog("配置文件错误>_<,", 0, 0);
    log.AppendLog("位置在第" + LineText(refusal.line) + "行。文件：" + refusal.path +
                      (refusal.key.empty() ? "" : "，键：" + KeyText(refusal)),
                  0, 1);
}

std::string RefusalMessage(const ConfigRefusal& refusal) {
    return "配置文件错误，位置在第" + LineText(refusal.line) + "行\n文件：" + refusal.path +
           (refusal.key.empty() ? "" : "\n键：" + KeyText(refusal));
}
