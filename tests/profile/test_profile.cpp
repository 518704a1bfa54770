// GetPrivateProfileSectionA against the counts and bytes that the Windows profile functions give.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/profile.h"
#include "tests/profile/code_page_scope.h"
#include "zt_test/scratch.h"

using namespace platform;
using namespace std::string_literals;

namespace {

// Fills the result buffer as well as the guard zones, so a needless write inside the buffer shows
// up just like one outside it. A stray NUL is noticed because this byte is not NUL.
constexpr char kCanary = '\xCC';

// What one call gave back. n is the returned count, which leaves out the final NUL; buffer keeps
// the bytes past the result too, so tests can look at the untouched tail.
struct Result {
    std::uint32_t n;
    std::string buffer;  // the whole buffer, canaries around it cut off
};

// Calls with a buffer of `size` bytes that lies between canary bytes, which must survive.
Result Read(const std::string& section, const std::string& path, std::uint32_t size = 8192) {
    // Sixteen guard bytes lie on each side of the buffer, hence size + 32. With size 0 the pointer
    // still lands inside the vector, at its middle, and the call must then write nothing at all.
    std::vector<char> memory(size + 32, kCanary);
    char* buffer = memory.data() + 16;
    const std::uint32_t n = GetPrivateProfileSectionA(section.c_str(), buffer, size, path.c_str());
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(memory[i], kCanary) << "written before the buffer";
        EXPECT_EQ(memory[16 + size + i], kCanary) << "written past the buffer";
    }
    // The length is passed explicitly because results hold NULs between the lines; building the
    // string from the pointer alone would stop after the first line.
    return {n, std::string(buffer, size)};
}

// One file text and the section bytes it must yield. A literal with an embedded NUL needs the s
// suffix: a plain literal converts to std::string as a C string and would end at its first NUL,
// both in file and in expected.
struct Row {
    const char* what;
    std::string file;
    std::string expected;  // every line with its NUL, without the final NUL
    std::string section = "Channels";
    CodePage page = CP_UTF8;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

class ProfileSection : public ::testing::TestWithParam<Row> {};

TEST_P(ProfileSection, GivesTheLinesAndTheirCount) {
    const Row& row = GetParam();
    zt_test::ScratchDir folder("profile");
    const std::string path = folder.WriteFile("test.ini", row.file);
    CodePageScope page(row.page);

    const Result r = Read(row.section, path);
    // The count takes in each line's NUL but not the final one: "Alpha=one" gives 10, with the
    // final NUL at index 10, so 11 bytes are written.
    EXPECT_EQ(r.n, row.expected.size());
    // The lines, the final NUL, and nothing written after it but the NUL an empty result gets.
    const std::size_t written = row.expected.empty() ? 2 : row.expected.size() + 1;
    // Pads the expected lines with NULs up to written: one for a result with lines, two for an
    // empty one, whose buffer must start with two NULs although the count is 0.
    EXPECT_EQ(r.buffer.substr(0, written), row.expected + std::string(written - row.expected.size(), '\0'));
    EXPECT_EQ(r.buffer.substr(written), std::string(8192 - written, kCanary)) << "written after the result";
}

// Shared by several tests below. Its two lines need 10 + 9 = 19 bytes with their NULs, the count
// some of those tests expect, and 20 with the final NUL.
const std::string kAlphaBeta = "[Channels]\r\nAlpha=one\r\nBeta=two\r\n";

// The row's name becomes the test name, so it must be unique and made of letters, digits and
// underscores. "\x1a" is split from "Alpha" because the hex escape would swallow the A as a digit.
// In code page 932, \x83\x5d is one character, so its second byte closes no header; in 1252 that
// byte is a bracket, a new section starts and Channels stays empty. A line with an empty key is
// dropped after another such line; a comment between them lifts this, a blank line does not.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileSection,
    ::testing::Values(
        Row{"two_lines", kAlphaBeta, "Alpha=one\0Beta=two\0"s},
        Row{"one_line", "[Channels]\r\nAlpha=one\r\n", "Alpha=one\0"s},
        Row{"no_such_section", "[Other]\r\nAlpha=one\r\n", ""},
        Row{"header_then_header", "[Channels]\r\n[Other]\r\nAlpha=one\r\n", ""},
        Row{"header_at_end_of_file", "Alpha=one\r\n[Channels]", ""},
        Row{"only_blank_and_comment_lines", "[Channels]\r\n\r\n   \r\n;x=1\r\n\t;y\r\n\x1a\r\n", ""},
        Row{"empty_file", "", ""},
        Row{"comments_only_at_line_start",
            "[Channels]\r\nAlpha=one\r\n;semi\r\n  ;indented\r\n#hash comment\r\nBeta=two ;trailing\r\n"
            "Gamma=x#y\r\n//slash\r\n",
            "Alpha=one\0#hash comment\0Beta=two ;trailing\0Gamma=x#y\0//slash\0"s},
        Row{"lines_without_equals_as_written", "[Channels]\r\nAlpha=one\r\nJustAWord\r\ntwo words here\r\nBeta=two\r\n",
            "Alpha=one\0JustAWord\0two words here\0Beta=two\0"s},
        Row{"blanks_around_equals",
            "[Channels]\r\nAlpha = one\r\nBeta  =  two\r\nGamma=   three   \r\nDelta Key = four five \r\nEps=\r\n",
            "Alpha=one\0Beta=two\0Gamma=three\0Delta Key=four five\0Eps=\0"s},
        Row{"tabs_trimmed_at_the_ends_only",
            "[Channels]\r\n\tAlpha\t=\tone\t\r\nBe\tta=t\two\r\n\t[Fake]\r\nGamma=three\r\n",
            "Alpha=one\0Be\tta=t\two\0"s},
        Row{"ctrl_z_is_blank", "[Channels]\r\n\x1a" "Alpha=one \x1a\r\n", "Alpha=one\0"s},
        Row{"section_name_case", "[CHANNELS]\r\nAlpha=one\r\n", "Alpha=one\0"s},
        Row{"section_name_trimmed_in_the_file", "[ Channels ]\r\nAlpha=one\r\n", "Alpha=one\0"s},
        Row{"text_after_the_bracket_ignored", "[Channels] junk\r\nAlpha=one\r\n", "Alpha=one\0"s},
        Row{"name_ends_at_the_last_bracket", "[Chan]nels] x\r\nAlpha=one\r\n", "Alpha=one\0"s, "Chan]nels"},
        Row{"asked_name_not_trimmed_before", kAlphaBeta, "", " Channels"},
        Row{"asked_name_not_trimmed_after", kAlphaBeta, "", "Channels "},
        Row{"first_matching_section_only",
            "[Channels]\r\nAlpha=one\r\n[Other]\r\nX=1\r\n[Channels]\r\nB=2\r\n[channels]\r\nC=3\r\n", "Alpha=one\0"s},
        Row{"bracket_line_without_close_is_a_line", "[Channels]\r\n[NotAHeader\r\nAlpha=one\r\n",
            "[NotAHeader\0Alpha=one\0"s},
        Row{"lines_before_the_first_header", "Top=1\r\nNext=2\r\n[Channels]\r\nAlpha=one\r\n", "Top=1\0Next=2\0"s, ""},
        Row{"duplicate_keys_in_order", "[Channels]\r\nA=1\r\nA=2\r\nB=3\r\nA=1\r\n", "A=1\0A=2\0B=3\0A=1\0"s},
        Row{"lf_only", "[Channels]\nAlpha=one\nBeta=two\n", "Alpha=one\0Beta=two\0"s},
        Row{"cr_only", "[Channels]\rAlpha=one\rBeta=two\r", "Alpha=one\0Beta=two\0"s},
        Row{"runs_of_line_ends", "\n\r\n[Channels]\r\r\n\nAlpha=one\n\r\r\nBeta=two", "Alpha=one\0Beta=two\0"s},
        Row{"quotes_kept",
            "[Channels]\r\nAlpha=\"one two\"\r\nBeta='two'\r\n\"Gamma\"=\"three\"\r\nDelta=\" spaced \"\r\n",
            "Alpha=\"one two\"\0Beta='two'\0\"Gamma\"=\"three\"\0Delta=\" spaced \"\0"s},
        Row{"second_equals_kept", "[Channels]\r\nBeta=two=three\r\nURL=http://h/p?a=b&c=d\r\n",
            "Beta=two=three\0URL=http://h/p?a=b&c=d\0"s},
        Row{"equals_alone", "[Channels]\r\nAlpha=one\r\n=\r\nBeta=two\r\n", "Alpha=one\0=\0Beta=two\0"s},
        Row{"second_empty_key_in_a_row_dropped", "[Channels]\r\n=value\r\n = spaced\r\nBeta=two\r\n",
            "=value\0Beta=two\0"s},
        Row{"comment_between_empty_keys_keeps_both", "[Channels]\r\n=a\r\n;c\r\n=b\r\n", "=a\0=b\0"s},
        Row{"blank_line_between_empty_keys_does_not", "[Channels]\r\n=a\r\n\r\n=b\r\n", "=a\0"s},
        Row{"first_line_after_header_never_dropped", "[Other]\r\n=x\r\n[Channels]\r\n=a\r\n", "=a\0"s},
        Row{"nul_in_key", "[Channels]\r\nAl\0pha=one\r\nBeta=two\r\n"s, "Al=one\0Beta=two\0"s},
        Row{"nul_in_value", "[Channels]\r\nBeta=t\0wo\r\n"s, "Beta=t\0"s},
        Row{"nul_before_equals_still_splits", "[Channels]\r\nBeta\0x=two\r\n"s, "Beta=two\0"s},
        Row{"nul_first_gives_empty_key", "[Channels]\r\n\0abc=1\r\n"s, "=1\0"s},
        Row{"nul_first_without_equals_dropped", "[Channels]\r\n\0abc\r\nAlpha=one\r\n"s, "Alpha=one\0"s},
        Row{"nul_semicolon_is_no_comment", "[Channels]\r\n\0;x=1\r\n"s, "=1\0"s},
        Row{"empty_key_after_nul_key_dropped", "[Channels]\r\n\0x=1\r\n=b\r\nC=3\r\n"s, "=1\0C=3\0"s},
        Row{"nul_in_header_compares_as_empty", "[\0Channels]\r\nAlpha=one\r\n"s, ""},
        Row{"utf8_bom_reencoded_cp1252", "\xef\xbb\xbf[Channels]\r\nCaf\xc3\xa9=s\xc3\xbc\xc3\x9f\r\nYen=\xc2\xa5\xe2\x82\xac\r\n",
            "\x43\x61\x66\xe9\x3d\x73\xfc\xdf\x00\x59\x65\x6e\x3d\xa5\x80\x00"s, "Channels", 1252},
        Row{"utf8_bom_under_utf8", "\xef\xbb\xbf[Channels]\r\nCaf\xc3\xa9=s\xc3\xbc\xc3\x9f\r\n",
            "Caf\xc3\xa9=s\xc3\xbc\xc3\x9f\0"s},
        Row{"utf8_bom_before_a_line", "\xef\xbb\xbfTop=1\r\n", "Top=1\0"s, ""},
        Row{"utf8_bom_unmappable_cp1252", "\xef\xbb\xbf[Channels]\r\n\xce\xa9=\xe6\x97\xa5\xe6\x9c\xac\r\n", "?=??\0"s,
            "Channels", 1252},
        Row{"utf8_without_bom_raw_cp1252", "[Channels]\r\nCaf\xc3\xa9=s\xc3\xbc\xc3\x9f\r\n",
            "Caf\xc3\xa9=s\xc3\xbc\xc3\x9f\0"s, "Channels", 1252},
        Row{"utf16le_bom_cp1252",
            "\xff\xfe[\0C\0h\0a\0n\0n\0e\0l\0s\0]\0\r\0\n\0C\0a\0f\0\xe9\0=\0s\0\xfc\0\xdf\0\r\0\n\0\xa9\x03=\0\xe5\x65\r\0\n\0"s,
            "Caf\xe9=s\xfc\xdf\0?=?\0"s, "Channels", 1252},
        Row{"utf16be_bom_utf8", "\xfe\xff\0[\0C\0h\0a\0n\0n\0e\0l\0s\0]\0\n\0A\0=\x65\xe5\0\n"s, "A=\xe6\x97\xa5\0"s},
        Row{"utf16le_bom_nul_rules", "\xff\xfe[\0C\0h\0a\0n\0n\0e\0l\0s\0]\0\n\0A\0\0\0b\0=\0x\0\0\0y\0\n\0"s,
            "A=x\0"s},
        Row{"utf16le_without_bom_is_not_read",
            "[\0C\0h\0a\0n\0n\0e\0l\0s\0]\0\r\0\n\0A\0l\0p\0h\0a\0=\0o\0n\0e\0\r\0\n\0"s, ""},
        Row{"utf8_name_bytes", "[Caf\xc3\xa9 \xe6\x97\xa5]\r\nAlpha=one\r\n", "Alpha=one\0"s, "caf\xc3\xa9 \xe6\x97\xa5"},
        Row{"cp1252_name_bytes", "[Caf\xe9]\r\nAlpha=one\r\n", "Alpha=one\0"s, "CAF\xe9", 1252},
        Row{"cp932_trail_bracket_is_no_header", "[Channels]\r\n[\x83\x5d\r\nAlpha=one\r\n", "[\x83\x5d\0Alpha=one\0"s,
            "Channels", 932},
        Row{"cp1252_same_bytes_are_a_header", "[Channels]\r\n[\x83\x5d\r\nAlpha=one\r\n", "", "Channels", 1252},
        Row{"cp932_section_name", "[\x93\xfa\x96\x7b]\r\n\x83\x5c=\x95\x5c\r\n", "\x83\x5c=\x95\x5c\0"s, "\x93\xfa\x96\x7b",
            932},
        Row{"cp932_trail_bytes_not_case_folded", "[\x83\x41]\r\nAlpha=one\r\n", "", "\x83\x61", 932}),
    [](const auto& p) { return std::string(p.param.what); });

// A section whose result needs exactly `total` bytes (lines, their NULs and the final NUL).
struct LongSection {
    std::string file;
    std::string text;  // the lines with their NULs
};

LongSection MakeLongSection(std::size_t total) {
    LongSection s{"[Channels]\r\n", ""};
    // Adds lines until text plus the final NUL is exactly total bytes. The text does not pass that
    // mark, since the last line is sized to the room left, so for a total of 1 or more the loop
    // ends on equality.
    for (int i = 0; s.text.size() + 1 < total; ++i) {
        std::string line = "Station" + std::to_string(i) + "=http://127.0.0.1:8000/stream" + std::to_string(i);
        const std::size_t room = total - 1 - s.text.size();  // bytes left for this line and its NUL
        if (room < line.size() + 1 + 20) line.resize(room - 1, 'x');  // the last line fills it exactly
        s.file += line + "\r\n";
        s.text += line + '\0';
    }
    return s;
}

class ProfileLongSection : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ProfileLongSection, IsCutToTheBuffer) {
    const std::size_t total = GetParam();
    const LongSection s = MakeLongSection(total);
    ASSERT_EQ(s.text.size() + 1, total);
    zt_test::ScratchDir folder("profile");
    const std::string path = folder.WriteFile("long.ini", s.file);
    CodePageScope page(1252);

    const Result r = Read("Channels", path);
    // The buffer has 8192 bytes. Up to a total of 8191 the count is total - 1; above that it stays
    // at 8190, the size less two. A count of 8190 therefore does not tell a caller whether text
    // was lost: totals 8191 and 8193 both give it.
    if (total <= 8191) {
        EXPECT_EQ(r.n, total - 1);
        EXPECT_EQ(r.buffer.substr(0, total), s.text + '\0');
    } else {
        EXPECT_EQ(r.n, 8190u);
        EXPECT_EQ(r.buffer.substr(0, 8190), s.text.substr(0, 8190));
        EXPECT_EQ(r.buffer.substr(8190), "\0\0"s);
    }
}

// 8192: the last line's NUL at 8190 and the final one at 8191, complete; 8193: the last line
// loses its last character; 20000: cut in the middle of some line.
INSTANTIATE_TEST_SUITE_P(Sizes, ProfileLongSection, ::testing::Values(8190, 8191, 8192, 8193, 20000),
                         [](const auto& p) { return "total_" + std::to_string(p.param); });

// Unicode files are cut after re-encoding: at the same byte as the ANSI file with their text,
// wherever in a line of two-byte UTF-8 characters the cut falls.
TEST(ProfileLongSection, UnicodeFileIsCutLikeAnAnsiOne) {
    zt_test::ScratchDir folder("profile");
    CodePageScope page(1252);
    // Lengthening the first key by one byte moves all later lines by one. A repeated line takes 11
    // bytes in 1252 with its NUL, so 14 shifts bring the cut at 8190 to every position in it.
    for (int shift = 0; shift < 14; ++shift) {
        std::string ansi = "[Channels]\r\n", text;
        for (int i = 0; text.size() < 9000; ++i) {
            // Six of a repeated line's ten characters take two bytes in UTF-8, so cutting by the
            // file's own bytes, before converting, would stop at a different place from the ANSI
            // text.
            const std::string line = (i == 0 ? std::string(std::size_t(shift) + 1, 'x') : "Caf\xe9") + "=\xe0\xe9\xee\xf5\xfc";
            ansi += line + "\r\n";
            text += line + '\0';
        }
        const std::u16string wide = AnsiToWide(ansi, 1252);
        std::string utf16 = "\xff\xfe";
        for (char16_t c : wide) utf16 += {char(c & 0xFF), char(c >> 8)};
        for (const std::string& file : {"\xef\xbb\xbf" + WideToAnsi(wide, CP_UTF8), utf16}) {
            SCOPED_TRACE("shift " + std::to_string(shift) + (file[0] == '\xff' ? " UTF-16" : " UTF-8"));
            const Result r = Read("Channels", folder.WriteFile("long.ini", file));
            EXPECT_EQ(r.n, 8190u);
            EXPECT_EQ(r.buffer.substr(0, 8190), text.substr(0, 8190));
            EXPECT_EQ(r.buffer.substr(8190), "\0\0"s);
        }
    }
}

struct Small {
    std::uint32_t size;
    std::uint32_t n;
    std::string buffer;
};

class ProfileSmallBuffer : public ::testing::TestWithParam<Small> {};

// Tiny buffers follow the same rule (nSize - 2 and two NULs) and are never overrun.
TEST_P(ProfileSmallBuffer, IsNeverOverrun) {
    zt_test::ScratchDir folder("profile");
    const std::string path = folder.WriteFile("test.ini", kAlphaBeta);
    const Result r = Read("Channels", path, GetParam().size);
    EXPECT_EQ(r.n, GetParam().n);
    EXPECT_EQ(r.buffer, GetParam().buffer);
}

// The text needs 20 bytes, so these sizes all cut it. Size 11 leaves 11 - 2 = 9 for text, just
// Alpha=one; size 12 also keeps that line's NUL; size 13 reaches the B of the second line. Sizes 0
// and 1 have no room for two NULs, so nothing and a single NUL are expected.
INSTANTIATE_TEST_SUITE_P(Sizes, ProfileSmallBuffer,
                         ::testing::Values(Small{0, 0, ""}, Small{1, 0, "\0"s}, Small{2, 0, "\0\0"s},
                                           Small{3, 1, "A\0\0"s}, Small{11, 9, "Alpha=one\0\0"s},
                                           Small{12, 10, "Alpha=one\0\0\0"s}, Small{13, 11, "Alpha=one\0B\0\0"s}),
                         [](const auto& p) { return "size_" + std::to_string(p.param.size); });

TEST(ProfileFile, MissingFileOrFolderGivesNothing) {
    zt_test::ScratchDir folder("profile");
    const std::string missing = folder / "missing.ini";
    // A file that is not there, the folder itself, a folder named like a profile and an empty path
    // must look alike to the caller: count 0 and two NULs.
    for (const std::string& path : {missing, folder.path(), folder.MakeDir("sub.ini"), std::string()}) {
        const Result r = Read("Channels", path);
        EXPECT_EQ(r.n, 0u) << path;
        EXPECT_EQ(r.buffer.substr(0, 2), "\0\0"s) << path;
    }
    // The word struct is needed, as the function stat hides the type of the same name. The failing
    // stat shows that reading did not create the file.
    struct stat info {};
    EXPECT_NE(::stat(missing.c_str(), &info), 0) << "the missing file was created";
}

TEST(ProfileFile, IsReadAfreshAndNeverWritten) {
    zt_test::ScratchDir folder("profile");
    const std::string path = folder.WriteFile("test.ini", kAlphaBeta);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(Read("Channels", path).n, 19u);
    EXPECT_EQ(Read("Other", path).n, 0u);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(zt_test::ReadFile(path), kAlphaBeta);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Rewrites the same path within the same process: a result kept from the first reads would
    // still give the 19 bytes of Alpha and Beta, while a fresh read gives "Gamma=three" and its
    // NUL, 12 bytes.
    zt_test::WriteFile(path, "[Channels]\r\nGamma=three\r\n");
    const Result r = Read("Channels", path);
    EXPECT_EQ(r.n, 12u);
    EXPECT_EQ(r.buffer.substr(0, 13), "Gamma=three\0\0"s);
}

// The file name arrives in the ANSI code page; on disk names are UTF-8.
TEST(ProfileFile, NameIsConvertedFromTheCodePage) {
    zt_test::ScratchDir folder("profile");
    folder.WriteFile("Z\xc3\xbcrich.ini", kAlphaBeta);
    CodePageScope page(1252);
    // The second letter is the two bytes C3 BC in the name on disk and the single byte FC in the
    // name passed here. The count of 19 shows that the file was found; without the conversion the
    // result would be 0.
    EXPECT_EQ(Read("Channels", folder / "Z\xfcrich.ini").n, 19u);
}

}  // namespace
