// Conversions between UTF-16 and ANSI code pages, and which page the system's locale gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/codepage.h"

using namespace platform;
using namespace std::string_literals;

namespace {

// Checks the conversions through tables of literal UTF-16 and byte strings, each row naming its
// code page: whole strings both ways, invalid bytes, and output cut to a byte limit. Two plain
// tests then cover the default page that applies when a call names none, first as set by SetACP
// and then as taken from the locale.
struct Conversion {
    const char* what;
    CodePage page;
    std::u16string wide;
    std::string ansi;
    bool roundTrip;  // AnsiToWide(ansi) gives wide back
};
// Googletest finds this by the row's type and prints the name in failures instead of the raw
// bytes.
void PrintTo(const Conversion& row, std::ostream* os) { *os << row.what; }

class CodePageConversion : public ::testing::TestWithParam<Conversion> {};

TEST_P(CodePageConversion, EncodesAndDecodes) {
    const Conversion& c = GetParam();
    EXPECT_EQ(WideToAnsi(c.wide, c.page), c.ansi);
    // Rows with "?" substitutes are left out, since the original character cannot be recovered
    // from the mark.
    if (c.roundTrip) {
        EXPECT_EQ(AnsiToWide(c.ansi, c.page), c.wide);
    }
}

// A surrogate pair counts as one character and gives one "?", while each lone surrogate gets its
// own. In the cp932 row two characters end in byte 5C, the ASCII backslash, which must be read as
// part of the pair. The s suffix keeps embedded NULs, and split literals stop a hex escape from
// swallowing the next letter.
INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageConversion,
    ::testing::Values(
        Conversion{"utf8_every_plane", CP_UTF8, u"Caf\u00e9 \u00a5\u20ac \u65e5\u672c \U0001F600",
                   "Caf\xc3\xa9 \xc2\xa5\xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", true},
        Conversion{"nuls_inside_are_characters", CP_UTF8, u"a\0b\0"s, "a\0b\0"s, true},
        Conversion{"empty", 1252, u"", "", true},
        Conversion{"cp1252_latin", 1252, u"Caf\u00e9=s\u00fc\u00df \u00a5\u20ac", "Caf\xe9=s\xfc\xdf \xa5\x80", true},
        Conversion{"cp1252_unmappable_one_mark_each", 1252, u"a\u03a9\u65e5b", "a??b", false},
        Conversion{"cp1252_pair_is_one_character", 1252, u"x\U0001F600y", "x?y", false},
        Conversion{"lone_surrogates", CP_UTF8, u"a\xD800" u"b\xDC00" u"c\xD800", "a?b?c?", false},
        Conversion{"cp932_double_bytes", 932, u"\u65e5\u672c=\u30bd\u8868", "\x93\xfa\x96\x7b=\x83\x5c\x95\x5c", true},
        Conversion{"cp932_unmappable", 932, u"\u00e9\u65e5", "?\x93\xfa", false}),
    [](const auto& p) { return std::string(p.param.what); });

struct Decoding {
    const char* what;
    CodePage page;
    std::string ansi;
    std::u16string wide;
};
void PrintTo(const Decoding& row, std::ostream* os) { *os << row.what; }

class InvalidBytes : public ::testing::TestWithParam<Decoding> {};

// Bytes that start no character decode to U+FFFD, one for each byte, and decoding goes on.
TEST_P(InvalidBytes, BecomeReplacementCharacters) {
    EXPECT_EQ(AnsiToWide(GetParam().ansi, GetParam().page), GetParam().wide);
}

// E6 97 is two thirds of a UTF-8 character and yields two marks, one per byte. In the last row the
// lead byte 93 must not consume the NUL after it, which stays in the result.
INSTANTIATE_TEST_SUITE_P(
    Pages, InvalidBytes,
    ::testing::Values(
        Decoding{"utf8_stray_continuation", CP_UTF8, "a\x80" "b", u"a\uFFFDb"},
        Decoding{"utf8_cut_at_end", CP_UTF8, "a\xe6\x97", u"a\uFFFD\uFFFD"},
        Decoding{"utf8_bad_lead", CP_UTF8, "\xff\xfe" "A", u"\uFFFD\uFFFDA"},
        Decoding{"cp1252_undefined", 1252, "x\x81y", u"x\uFFFDy"},
        Decoding{"cp932_lone_lead_at_end", 932, "\x93\xfa\x93", u"\u65e5\uFFFD"},
        Decoding{"cp932_lead_before_nul", 932, "\x93\0a"s, u"\uFFFD\0a"s}),
    [](const auto& p) { return std::string(p.param.what); });

struct Cut {
    const char* what;
    CodePage page;
    std::u16string wide;
    // A limit in bytes, not characters: three characters of two bytes each under a limit of 5 give
    // 4 bytes, because half a character is never written.
    std::size_t maxBytes;
    std::string ansi;
};
void PrintTo(const Cut& row, std::ostream* os) { *os << row.what; }

class CutConversion : public ::testing::TestWithParam<Cut> {};

TEST_P(CutConversion, StopsOnACharacterBoundary) {
    EXPECT_EQ(WideToAnsiCut(GetParam().wide, GetParam().maxBytes, GetParam().page), GetParam().ansi);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CutConversion,
    ::testing::Values(
        Cut{"cp932_before_the_character_that_would_pass", 932, u"\u65e5\u672c\u8a9e", 5, "\x93\xfa\x96\x7b"},
        Cut{"cp932_exact_fit", 932, u"a\u65e5", 3, "a\x93\xfa"},
        Cut{"utf8_three_byte_character", CP_UTF8, u"ab\u20ac", 4, "ab"},
        Cut{"utf8_pair_kept_whole", CP_UTF8, u"\U0001F600\U0001F600", 7, "\xf0\x9f\x98\x80"},
        Cut{"substitutes_count_as_bytes", 1252, u"\u03a9\u03a9\u03a9", 2, "??"},
        Cut{"nothing_fits", 932, u"\u65e5", 1, ""},
        Cut{"zero", CP_UTF8, u"abc", 0, ""},
        Cut{"shorter_than_the_limit", 1252, u"Caf\u00e9", 63, "Caf\xe9"}),
    [](const auto& p) { return std::string(p.param.what); });

// The default page is shared by the whole process, so it is put back at the end. The checks are
// non-fatal, so a failed one still reaches that line.
TEST(AnsiCodePage, SetACPChangesTheDefaultPage) {
    const CodePage before = GetACP();
    SetACP(932);
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(WideToAnsi(u"\u65e5"), "\x93\xfa");
    EXPECT_EQ(AnsiToWide("\x93\xfa"), u"\u65e5");
    SetACP(1252);
    EXPECT_EQ(WideToAnsi(u"\u00e9"), "\xe9");
    SetACP(before);
}

// Run by CTest under a chosen locale (ZT_EXPECT_ACP names the page it must give); the test
// program never calls setlocale itself.
TEST(SystemCodePage, IsTheLocalesCharacterSet) {
    const char* expected = std::getenv("ZT_EXPECT_ACP");
    // Must be fatal, as std::stoul below would otherwise build a string from a null pointer.
    ASSERT_NE(expected, nullptr) << "run through CTest, which sets ZT_EXPECT_ACP and the locale";
    EXPECT_EQ(GetACP(), CodePage(std::stoul(expected)));
    // Each of these pages holds just one of the two letters: 28591 has the first as E9, 1251 the
    // second as C6, and the other becomes "?". UTF-8 would give four bytes.
    if (GetACP() == 28591 || GetACP() == 1251) {
        // The default page of the conversions is that page, not UTF-8.
        EXPECT_EQ(WideToAnsi(u"\u00e9\u0416"), GetACP() == 28591 ? "\xe9?" : "?\xc6");
    }
}

}  // namespace
