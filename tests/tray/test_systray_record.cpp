// modSystray as the shell sees it: the 88-byte record that AddTrayIcon and ModifyTrayIcon send.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "modules/modSystray.h"
#include "tests/profile/code_page_scope.h"
#include "platform/codepage.h"
#include "platform/shell.h"
#include "platform/shell_testing.h"
#include "tray_window.h"

using namespace platform;
using platform::shell_testing::NotifyCall;
using platform::shell_testing::Recorder;

namespace {

// Checks the notify record byte for byte, comparing what the Recorder captured with bytes
// assembled here from the window and the text. PutLong and Header build the 24 bytes that come
// before the text, and Head cuts the same part out of a captured record. Digits and Repeat make
// texts of a known length, so that the cut at the end of the field can be worked out by hand. Each
// test gets its own window and Recorder, which lets the tests count calls exactly.
void PutLong(std::vector<unsigned char>& out, std::int32_t value) {
    // Low byte first: 0x200 becomes 00 02 00 00. The cast to unsigned keeps the shift well defined
    // for a negative value too.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(std::uint32_t(value) >> (8 * i)));
}

// cbSize 88, the window's handle, uID 1, flags 7, callback 0x200, the window's icon.
std::vector<unsigned char> Header(const Form& window) {
    std::vector<unsigned char> header;
    // The order is the record's layout: six values of four bytes fill offsets 0 to 23, and the
    // text starts at 24.
    for (std::int32_t v : {88, window.hWnd(), 1, 7, 0x200, window.Icon().Handle()}) PutLong(header, v);
    return header;
}

// The record must hold at least 24 bytes, as the iterators are not checked.
std::vector<unsigned char> Head(const NotifyCall& call) { return {call.record.begin(), call.record.begin() + 24}; }

// The digits cycle, so 12 gives 012345678901 and a lost or shifted character shows in a
// comparison. Each takes one byte in UTF-8, which makes the character count the byte count.
std::u16string Digits(std::size_t n) {
    std::u16string s;
    for (std::size_t i = 0; i < n; ++i) s += char16_t(u'0' + i % 10);
    return s;
}
std::string DigitBytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += char('0' + i % 10);
    return s;
}
std::u16string Repeat(std::u16string_view unit, std::size_t n) {
    std::u16string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}
std::string Repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

class SystrayRecord : public ::testing::Test {
protected:
    tray_test::TrayWindow window;
    // Bound to the form that window owns, so window has to be declared first.
    Form& form = *window.form;
    Recorder recorder;
};

}  // namespace

// Bytes 24..87: the text's bytes in the ANSI code page, one zero byte, blanks to the end.
TEST_F(SystrayRecord, TheTooltipFieldHoldsTheTextAZeroByteAndBlanks) {
    struct Case {
        const char* name;
        CodePage codePage;
        std::u16string text;
        std::string textBytes;
    };
    // The field has 64 bytes and one is kept for the zero, which leaves 63 for text, and a
    // character is never split. In page 932, 31 two-byte characters take 62 bytes and the next
    // would reach 64, so it is dropped. With "ab" in front, 30 two-byte UTF-8 characters also end
    // at 62, while 21 three-byte ones fill 63 exactly.
    const Case cases[] = {
        {"the start-up text", CP_UTF8, u"Zephyrtune", "Zephyrtune"},
        {"empty", CP_UTF8, u"", ""},
        {"62 characters: the text, a NUL and one blank", CP_UTF8, Digits(62), DigitBytes(62)},
        {"63 characters: the text and a NUL", CP_UTF8, Digits(63), DigitBytes(63)},
        {"64 characters keep the first 63", CP_UTF8, Digits(64), DigitBytes(63)},
        {"100 characters keep the first 63", CP_UTF8, Digits(100), DigitBytes(63)},
        {"a single-byte page", 1252, u"Caf\u00e9", "Caf\xe9"},
        {"double-byte characters", 932, u"\u30e9\u30b8\u30aa", "\x83\x89\x83\x57\x83\x49"},
        {"double-byte, cut to 62 bytes before a character that would pass 63", 932,
         Repeat(u"\u30e9", 40), Repeat("\x83\x89", 31)},
        {"double-byte, exactly 63 bytes", 932, u"a" + Repeat(u"\u30e9", 31), "a" + Repeat("\x83\x89", 31)},
        {"UTF-8, exactly 63 bytes", CP_UTF8, u"a" + Repeat(u"\u00e9", 31), "a" + Repeat("\xc3\xa9", 31)},
        {"UTF-8, cut before a character that would pass 63 bytes", CP_UTF8,
         u"ab" + Repeat(u"\u00e9", 31), "ab" + Repeat("\xc3\xa9", 30)},
        {"UTF-8, three-byte characters", CP_UTF8, Repeat(u"\u20ac", 30), Repeat("\xe2\x82\xac", 21)},
        {"a NUL of the text's own travels as a zero byte", CP_UTF8, std::u16string(u"ab\0cd", 5),
         std::string("ab\0cd", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In place before the call, because the expected bytes depend on the code page in force
        // when the text is converted.
        CodePageScope page(c.codePage);
        AddTrayIcon(form, c.text);
        ASSERT_FALSE(recorder.Calls().empty());
        const NotifyCall& call = recorder.Calls().back();
        EXPECT_EQ(call.message, NIM_ADD);
        std::vector<unsigned char> expected = Header(form);
        expected.insert(expected.end(), c.textBytes.begin(), c.textBytes.end());
        expected.push_back(0);
        // Ten bytes of text end at 35 with the zero, so 53 blanks follow; 63 bytes already reach
        // 88 and get none.
        expected.resize(88, ' ');
        EXPECT_EQ(call.record, expected);
    }
}

TEST_F(SystrayRecord, ModifyTrayIconSendsEveryFieldFromTheWindowItIsGiven) {
    tray_test::TrayWindow other;
    // If the two windows shared a handle or an icon, a header built from the wrong one could still
    // match.
    ASSERT_NE(other.form->hWnd(), form.hWnd());
    ASSERT_NE(other.form->Icon().Handle(), form.Icon().Handle());

    AddTrayIcon(form, u"Zephyrtune");
    ModifyTrayIcon(*other.form, u" Play : Alpha");
    ModifyTrayIcon(form, u".. Zephyrtune in Pause");

    ASSERT_EQ(recorder.Calls().size(), 3u);
    const NotifyCall& toOther = recorder.Calls()[1];
    EXPECT_EQ(toOther.message, NIM_MODIFY);
    EXPECT_EQ(Head(toOther), Header(*other.form));
    // Thirteen characters and the zero, at offsets 24 to 37. The length is given because a string
    // made from the literal alone would stop before the zero.
    EXPECT_EQ(std::string(toOther.record.begin() + 24, toOther.record.begin() + 38), std::string(" Play : Alpha\0", 14));
    const NotifyCall& back = recorder.Calls()[2];
    EXPECT_EQ(back.message, NIM_MODIFY);
    EXPECT_EQ(Head(back), Header(form));
}

// Nothing is remembered between calls: each request goes out whatever came before or comes back.
TEST_F(SystrayRecord, EveryCallSendsItsRequestWhateverTheShellAnswers) {
    ModifyTrayIcon(form, u"before the icon exists");
    AddTrayIcon(form, u"Zephyrtune");
    AddTrayIcon(form, u"Zephyrtune");
    ModifyTrayIcon(form, u" Play : Alpha");
    ModifyTrayIcon(form, u" Play : Alpha");

    const auto& calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 5u);
    const std::uint32_t messages[] = {NIM_MODIFY, NIM_ADD, NIM_ADD, NIM_MODIFY, NIM_MODIFY};
    // A change without an icon gives 0, the first add 1, the repeated add 0, and both later
    // changes 1. The requests must look the same whichever answer came back.
    const std::int32_t results[] = {0, 1, 0, 1, 1};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].message, messages[i]);
        EXPECT_EQ(calls[i].result, results[i]);
        EXPECT_EQ(Head(calls[i]), Header(form));
    }
    EXPECT_EQ(calls[1].record, calls[2].record);
    EXPECT_EQ(calls[3].record, calls[4].record) << "the same text is sent again, not compared";
}

// Any text, of any length and any characters, leaves the header intact and ends the field with
// a zero byte followed only by blanks.
TEST_F(SystrayRecord, AnyTextGivesAZeroByteInsideTheField) {
    // Blanks and NULs inside the text imitate the padding and the terminator. The lone surrogates
    // are invalid alone, but form a valid pair when 0xD800 happens to be followed by 0xDC00.
    const std::u16string pool[] = {u"a", u" ", std::u16string(1, u'\0'), u"\u00e9", u"\u30e9", u"\u20ac",
                                   u"\U0001F4FB", std::u16string(1, char16_t(0xD800)),
                                   std::u16string(1, char16_t(0xDC00)), u"\uFFFF"};
    // A fixed seed makes a failing round repeatable. The generator runs on across the code pages,
    // so they do not get the same texts.
    std::mt19937 random(20240601);
    for (CodePage codePage : {CP_UTF8, CodePage(932), CodePage(1252)}) {
        CodePageScope page(codePage);
        for (int round = 0; round < 300; ++round) {
            std::u16string text;
            // Counts picks from the pool, not UTF-16 units, since one entry takes two. Zero is
            // possible, so empty text is covered too.
            const auto length = std::uniform_int_distribution<int>(0, 150)(random);
            for (int i = 0; i < length; ++i) text += pool[random() % std::size(pool)];
            AddTrayIcon(form, text);
            const NotifyCall& call = recorder.Calls().back();
            ASSERT_EQ(call.record.size(), 88u);
            ASSERT_EQ(Head(call), Header(form));
            // Walks back over the blanks to the last other byte, which must be the zero even when
            // the text itself ends in blanks. A field of blanks alone stops the walk at 23, which
            // the next check rejects.
            std::size_t end = 87;
            while (end >= 24 && call.record[end] == ' ') --end;
            ASSERT_GE(end, 24u) << "round " << round;
            ASSERT_EQ(call.record[end], 0) << "code page " << codePage << ", round " << round;
        }
    }
}
