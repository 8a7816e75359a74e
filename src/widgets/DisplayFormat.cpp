/*
 * Formats a printf-style template with typed arguments for display text. FormatPrintf copies plain
 * characters and parses each directive's flags, width and precision into a Directive. It then
 * hands the next argument to FormatInteger, FormatReal or the string case, and all three end in
 * Pad, which places the sign and the fill. Arguments are read through PrintfArg's AsInteger and
 * AsReal, so text given to a number conversion prints as 0. Length modifiers are skipped. An
 * unknown conversion, or a directive cut off by the end of the template, is copied through as
 * written.
 */
#include "widgets/DisplayFormat.h"

#include <algorithm>
#include <cmath>

#include "base/Format.h"

namespace {

// Keeps a hostile "%999999999d" from asking for a huge text.
constexpr int kMaxWidth = 100;

// Settings of one directive. A precision of -1 means none was given: FormatReal then uses 6
// digits, and the s conversion keeps the whole text.
struct Directive {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool blank = false;
    int width = 0;
    int precision = -1;
};

// Reads a run of digits from i and leaves i on the first non-digit. The value is clamped to
// kMaxWidth at every step, so "%999d" reads 100 and never overflows. An empty run gives 0.
// Precision is read the same way, so it is capped at 100 too.
int ReadCount(std::string_view format, size_t& i) {
    int value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = std::min(value * 10 + (format[i] - '0'), kMaxWidth);
        ++i;
    }
    return value;
}

// Puts sign and digits together and pads them to the width.
std::string Pad(const Directive& directive, std::string sign, std::string body, bool numeric) {
    // Only a number without its own minus gets a plus or a blank, and plus wins when both flags
    // are set.
    if (numeric && sign.empty()) {
        sign = directive.plus ? "+" : directive.blank ? " " : "";
    }
    const size_t length = sign.size() + body.size();
    const size_t width = static_cast<size_t>(directive.width);
    if (length >= width) {
        return sign + body;
    }
    const size_t fill = width - length;
    if (directive.left) {
        return sign + body + std::string(fill, ' ');
    }
    // Zeros go between the sign and the digits only when the body starts with a digit. For
    // example, width 6 turns "-42" into "-00042". An empty body, as precision 0 of the value 0
    // leaves, is padded with spaces instead.
    const bool digitsFollow = !body.empty() && body[0] >= '0' && body[0] <= '9';
    if (numeric && directive.zero && digitsFollow) {
        return sign + std::string(fill, '0') + body;
    }
    return std::string(fill, ' ') + sign + body;
}

// Takes a leading minus off text and returns it, so that Pad can put zero fill after the sign
// rather than before it.
std::string SplitSign(std::string& text) {
    if (!text.empty() && text[0] == '-') {
        text.erase(0, 1);
        return "-";
    }
    return "";
}

std::string FormatInteger(Directive directive, int64_t value) {
    std::string digits = FormatDecimal(value);
    std::string sign = SplitSign(digits);
    if (directive.precision >= 0) {
        // An explicit precision is the minimum digit count and turns off zero padding.
        directive.zero = false;
        // "%.0d" of 0 prints no digits at all, only padding. Otherwise the digits are left-filled,
        // so precision 4 turns 7 into "0007".
        if (directive.precision == 0 && value == 0) {
            digits.clear();
        } else if (digits.size() < static_cast<size_t>(directive.precision)) {
            digits.insert(0, directive.precision - digits.size(), '0');
        }
    }
    return Pad(directive, sign, digits, true);
}

std::string FormatReal(const Directive& directive, double value) {
    // Six decimals when no precision is given, as printf does.
    std::string digits = FormatFixed(value, directive.precision < 0 ? 6 : directive.precision);
    std::string sign = SplitSign(digits);
    return Pad(directive, sign, digits, true);
}

}  // namespace

// Text and NaN give 0. A real is clamped to ±9.2e18, inside int64's range, before the cast
// truncates it toward zero: 2.7 gives 2, and 1e30 gives about 9.2e18 instead of an out-of-range
// cast.
int64_t PrintfArg::AsInteger() const {
    if (kind_ == Kind::Integer) {
        return integer_;
    }
    if (kind_ == Kind::Text || std::isnan(real_)) {
        return 0;
    }
    constexpr double kLimit = 9.2e18;
    return static_cast<int64_t>(std::clamp(real_, -kLimit, kLimit));
}

// An integer is widened to double; text gives 0.0.
double PrintfArg::AsReal() const {
    if (kind_ == Kind::Real) {
        return real_;
    }
    return kind_ == Kind::Integer ? static_cast<double>(integer_) : 0.0;
}

std::string FormatPrintf(std::string_view format, std::span<const PrintfArg> args) {
    std::string text;
    size_t next = 0;
    // Arguments are taken in order, one per conversion. Past the end, each conversion gets
    // PrintfArg(0).
    const auto takeArg = [&]() -> PrintfArg {
        return next < args.size() ? args[next++] : PrintfArg(0);
    };
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            text += format[i++];
            continue;
        }
        const size_t start = i++;
        Directive directive;
        for (; i < format.size(); ++i) {
            const char flag = format[i];
            if (flag == '-') {
                directive.left = true;
            } else if (flag == '0') {
                directive.zero = true;
            } else if (flag == '+') {
                directive.plus = true;
            } else if (flag == ' ') {
                directive.blank = true;
            } else {
                break;
            }
        }
        directive.width = ReadCount(format, i);
        if (i < format.size() && format[i] == '.') {
            ++i;
            directive.precision = ReadCount(format, i);
        }
        // Length modifiers such as "l" or "z" are read and ignored, since every argument already
        // carries its own kind.
        while (i < format.size() &&
               std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos) {
            ++i;
        }
        // A directive cut off by the end of the template, such as a trailing "%5", is copied as
        // written.
        if (i == format.size()) {
            text += format.substr(start);
            break;
        }
        const char conversion = format[i++];
        switch (conversion) {
            case 'd':
            case 'i':
                text += FormatInteger(directive, takeArg().AsInteger());
                break;
            case 'f':
            case 'F':
                text += FormatReal(directive, takeArg().AsReal());
                break;
            case 's': {
                std::string_view value = takeArg().AsText();
                if (directive.precision >= 0) {
                    // Precision cuts the text to at most that many bytes, not characters.
                    value = value.substr(0, directive.precision);
                }
                // Not numeric, so Pad adds no sign and no zero fill, only spaces.
                text += Pad(directive, "", std::string(value), false);
                break;
            }
            // "%%" takes no argument, and any flags or width written before it are dropped.
            case '%':
                text += '%';
                break;
            default:
                // An unknown conversion is copied through together with its flags and width, and
                // takes no argument.
                text += format.substr(start, i - start);
                break;
        }
    }
    return text;
}
