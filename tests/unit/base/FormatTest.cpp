/*
 * Checks the formatting helpers against fixed expected texts: padded and zero-padded integers in
 * decimal and hexadecimal, and right-hand cuts of padded text. Also covers seconds with three
 * significant digits and atoi-like integer parsing. One test switches to a decimal-comma locale
 * and checks that the output does not change.
 */
#include "base/Format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace {

struct PaddedCase {
    const char* name;
    int32_t value;
    int radix;
    const char* padded;
    const char* zeroPadded;
};

// Decimal values are padded to five columns and are never cut. Zero padding goes in front of the
// minus sign, giving "000-5". Hexadecimal output is uppercase with at least four digits, and -1
// prints as its full 32-bit pattern, in both functions alike.
const PaddedCase kPaddedCases[] = {
    {"zero", 0, 10, "    0", "00000"},
    {"seven", 7, 10, "    7", "00007"},
    {"year", 2015, 10, " 2015", "02015"},
    {"fiveDigits", 12345, 10, "12345", "12345"},
    {"sixDigitsNotCut", 123456, 10, "123456", "123456"},
    {"negative", -5, 10, "   -5", "000-5"},
    {"negativeWide", -12345, 10, "-12345", "-12345"},
    {"hexByte", 255, 16, "00FF", "00FF"},
    {"hexTen", 10, 16, "000A", "000A"},
    {"hexWord", 65535, 16, "FFFF", "FFFF"},
    {"hexMinusOne", -1, 16, "FFFFFFFF", "FFFFFFFF"},
};

TEST(FormatPadded, Table) {
    for (const auto& c : kPaddedCases) {
        EXPECT_EQ(FormatPadded(c.value, c.radix), c.padded) << c.name;
        EXPECT_EQ(FormatZeroPadded(c.value, c.radix), c.zeroPadded) << c.name;
    }
}

// Right keeps the last n characters, so "Y" + Right("    7", 2) is "Y 7". When n exceeds the
// length, the whole string comes back unchanged.
TEST(FormatPadded, CallersKeepTheRightHandPart) {
    EXPECT_EQ("Y" + Right(FormatPadded(7, 10), 2), "Y 7");
    EXPECT_EQ("Y" + Right(FormatPadded(12, 10), 2), "Y12");
    EXPECT_EQ(Right(FormatPadded(10, 16), 2), "0A");
    EXPECT_EQ(Right(FormatPadded(523, 10), 6), "  523");
    EXPECT_EQ(Right("ab", 5), "ab");
}

// Per this table, values round to three significant digits and keep a trailing point: 9.996 gives
// "10.". Zero and values from 1000 or below 0.1 use exponent form with a three-digit exponent.
TEST(FormatSeconds, ThreeSignificantDigits) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.6, "0.6"},     {1.5, "1.5"},          {2.0, "2."},         {12.3, "12.3"},
        {0.987, "0.987"}, {1.234, "1.23"},       {0.1, "0.1"},        {999.4, "999."},
        {9.996, "10."},   {1230.0, "1.23e+003"}, {0.05, "5.00e-002"}, {0.0, "0.00e+000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSeconds(c.seconds), c.text) << c.seconds;
    }
}

TEST(ParseLeadingInteger, BehavesLikeAtoi) {
    EXPECT_EQ(ParseLeadingInteger("  42abc"), 42);
    EXPECT_EQ(ParseLeadingInteger("-7"), -7);
    EXPECT_EQ(ParseLeadingInteger("+3"), 3);
    EXPECT_EQ(ParseLeadingInteger("x1"), 0);
    EXPECT_EQ(ParseLeadingInteger(""), 0);
    // An overflowing number of digits must still come back positive.
    EXPECT_GT(ParseLeadingInteger("99999999999999999999999999"), 0);
}

// A Qt application sets the C locale from the environment; the station's texts must not
// change with it.
TEST(FormatLocale, DecimalCommaLocaleChangesNothing) {
    // Tries each locale in turn; setlocale returns null when one is not installed. If none is, the
    // checks run in the current locale.
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (chosen) {
        // The C++ locale constructor may throw even where setlocale succeeded, so a failure is
        // ignored and only the C locale is changed.
        try {
            std::locale::global(std::locale(chosen));
        } catch (const std::exception&) {
        }
    }
    EXPECT_EQ(FormatSeconds(1.5), "1.5");
    EXPECT_EQ(FormatFixed(50.0, 2), "50.00");
    EXPECT_EQ(FormatDecimal(1234567), "1234567");
    // Restores both the C and C++ global locales so later tests run in the classic locale.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
}

}  // namespace
