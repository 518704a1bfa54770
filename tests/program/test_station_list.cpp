// The station file reader (ReadIniSection) and the station list (LoadChannelList) on a real
// window: the table, the menu elements and what the menu "Radio" shows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "forms/frmZephyrtune.h"
#include "platform/codepage.h"
#include "platform/forms.h"
#include "platform/forms/qt_bridge.h"
#include "tests/profile/code_page_scope.h"
#include "zt_test/scratch.h"

using namespace platform;
using namespace std::string_literals;

// Static forwards through which the tests run the form's loader and look at its table.
// ChannelTable hands out a reference to the form's own vector, so what it shows changes with the
// next load; a test that compares before and after has to copy the entries first, as TableStations
// does.
struct frmZephyrtuneTestAccess {
    static const std::vector<ChannelEntry>& ChannelTable(const frmZephyrtune& form) { return form.ChannelTable; }
    static void LoadChannelList(frmZephyrtune& form) { form.LoadChannelList(); }
};

namespace {

using Access = frmZephyrtuneTestAccess;
using Stations = std::vector<std::pair<std::string, std::string>>;  // Name, Url in UTF-8

std::string U8(const std::u16string& text) { return WideToAnsi(text, CP_UTF8); }
std::u16string U16(const std::string& text) { return AnsiToWide(text, CP_UTF8); }

// ---- ReadIniSection ----

class ReadIniSection : public ::testing::Test {
protected:
    frmZephyrtune form_{frmZephyrtune::BannerLayout(u"")};
    zt_test::ScratchDir folder_{"stations"};

    // A repeated call in one test writes the same file name again, so consecutive reads go through
    // one path with new content. The bytes are written as given, while the path is turned into
    // UTF-16 from UTF-8 whatever code page the test has set.
    std::u16string Read(const std::string& file, const std::u16string& section = u"Channels") {
        return form_.ReadIniSection(U16(folder_.WriteFile("RadioChannels.ini", file)), section);
    }
};

TEST_F(ReadIniSection, TwoLinesGiveOneTextWithOneNulBetween) {
    const std::u16string text = Read("[Channels]\r\nAlpha=one\r\nBeta=two\r\n");
    // "Alpha=one" has 9 characters and "Beta=two" has 8, so with the NUL between them the text is
    // 18 long. The line breaks are gone and no NUL follows the last line.
    EXPECT_EQ(text.size(), 18u);
    EXPECT_EQ(text.find(u'\0'), 9u);
    EXPECT_EQ(text.find(u'\0', 10), std::u16string::npos);
    // The s suffix keeps the length of the literal; as a plain pointer it would end at the NUL and
    // compare as "Alpha=one".
    EXPECT_EQ(text, u"Alpha=one\0Beta=two"s);
}

// The file is given as raw bytes in the row's code page, the section and the expected text in
// UTF-16. The field what becomes the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct SectionRow {
    const char* what;
    CodePage page;
    std::string file;
    std::u16string section;
    std::u16string expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const SectionRow& row, std::ostream* os) { *os << row.what; }

class ReadIniSectionRows : public ReadIniSection, public ::testing::WithParamInterface<SectionRow> {};

TEST_P(ReadIniSectionRows, GivesTheLinesInWideCharacters) {
    // The page is set before the first read because the reader decodes the file, and encodes the
    // section name, in the ANSI code page in force at the call.
    CodePageScope page(GetParam().page);
    // The UTF-8 comparison gives a readable message on failure; the next one compares the UTF-16
    // units themselves.
    EXPECT_EQ(U8(Read(GetParam().file, GetParam().section)), U8(GetParam().expected));
    EXPECT_EQ(Read(GetParam().file, GetParam().section), GetParam().expected);
}

// The cp932 rows use characters whose second byte is an ASCII sign: 83 5C and 95 5C end in a
// backslash, 83 5D ends in a closing bracket. A parser going byte by byte could take these for
// syntax. In the last row the omega has no place in page 1252, so the section name becomes "?" and
// the section [?] answers, not the one holding the UTF-8 bytes of omega.
INSTANTIATE_TEST_SUITE_P(
    Sections, ReadIniSectionRows,
    ::testing::Values(
        SectionRow{"one_line_has_no_nul", CP_UTF8, "[Channels]\r\nAlpha=one\r\n", u"Channels", u"Alpha=one"},
        SectionRow{"missing_section", CP_UTF8, "[Other]\r\nAlpha=one\r\n", u"Channels", u""},
        SectionRow{"header_then_header", CP_UTF8, "[Channels]\r\n[Other]\r\nAlpha=one\r\n", u"Channels", u""},
        SectionRow{"header_at_end", CP_UTF8, "[Other]\r\nAlpha=one\r\n[Channels]\r\n", u"Channels", u""},
        SectionRow{"accented_cp1252", 1252, "[Channels]\r\nCaf\xe9=Z\xfcrich\r\n\xc0 la carte=\xf1\r\n", u"Channels",
                   u"Caf\u00e9=Z\u00fcrich\0\u00c0 la carte=\u00f1"s},
        SectionRow{"accented_utf8", CP_UTF8, "[Channels]\r\nCaf\xc3\xa9=Z\xc3\xbcrich\r\n", u"Channels",
                   u"Caf\u00e9=Z\u00fcrich"},
        SectionRow{"double_byte_cp932", 932, "[Channels]\r\n\x93\xfa\x96\x7b=\x83\x5c\r\n\x95\x5c=\x83\x5d\r\n",
                   u"Channels", u"\u65e5\u672c=\u30bd\0\u8868=\u30be"s},
        SectionRow{"double_byte_section_name_cp932", 932, "[\x93\xfa\x96\x7b]\r\nA=\x95\x5c\r\n", u"\u65e5\u672c",
                   u"A=\u8868"},
        SectionRow{"section_name_the_page_lacks", 1252, "[?]\r\nA=1\r\n[\xce\xa9]\r\nB=2\r\n", u"\u03a9", u"A=1"}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(ReadIniSection, MissingFileGivesTheEmptyText) {
    EXPECT_EQ(form_.ReadIniSection(U16(folder_ / "RadioChannels.ini"), u"Channels"), u"");
    // Looking for a section must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "RadioChannels.ini"));
}

// The text of the 8189 characters before the platform's cut, the last line ending wherever.
TEST_F(ReadIniSection, OverflowingSectionGivesTheFirst8189Characters) {
    std::string file = "[Channels]\r\n";
    std::u16string all;
    // The file and the expected text grow together, a CR LF in one standing for a NUL in the
    // other. The names and addresses are ASCII, so bytes and characters count the same, and 9000
    // characters lie well beyond the cut at 8189.
    for (int i = 0; all.size() < 9000; ++i) {
        const std::string line = "Station" + std::to_string(i) + "=http://127.0.0.1:8000/s" + std::to_string(i);
        file += line + "\r\n";
        all += U16(line) + u'\0';
    }
    const std::u16string text = Read(file);
    EXPECT_EQ(text.size(), 8189u);
    EXPECT_EQ(text, all.substr(0, 8189));
}

// Under a double-byte page the cut can fall between the two bytes of a character.
TEST_F(ReadIniSection, CutDoubleByteCharacterIsNeverHalfDecoded) {
    // This has to be in force before the read: under page 932 a character here takes two bytes, so
    // a limit counted in bytes can split one.
    CodePageScope page(932);
    std::string file = "[Channels]\r\nA=";
    std::u16string all = u"A=";
    // The platform keeps bytes 0-8189: "A=" and 4094 characters. The reader takes 8189 of them,
    // so its last byte is the lead byte of the 4094th character.
    while (all.size() < 8000) {
        file += "\x93\xfa";
        all += u'\u65e5';
    }
    // The value holds 7998 characters, or 15996 bytes, so the cut falls far inside it and not at
    // the line's end.
    const std::u16string text = Read(file + "\r\n");
    // Stops here on an empty text, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), u'\uFFFD');
    // 8189 bytes are 2 for "A=", 8186 for 4093 whole characters and 1 lead byte. The result is
    // therefore 2 + 4093 characters followed by one U+FFFD.
    EXPECT_EQ(text.substr(0, text.size() - 1), all.substr(0, 2 + 4093));
}

// The file name reaches the platform in the ANSI code page.
TEST_F(ReadIniSection, FileNameInTheCodePage) {
    const std::string content = "[Channels]\r\nAlpha=one\r\n";
    // The names on disk are UTF-8 bytes. Both files hold the same section, so an empty result can
    // come only from the name not being found.
    const std::u16string accented = U16(folder_.WriteFile("Z\xc3\xbcrich.ini", content));
    const std::u16string lacking = U16(folder_.WriteFile("\xce\xa9.ini", content));  // Ω, not in 1252
    {
        // The block limits page 1252 to these two reads. The u with umlaut exists in that page, so
        // its file name survives the conversion and the file is found.
        CodePageScope page(1252);
        EXPECT_EQ(form_.ReadIniSection(accented, u"Channels"), u"Alpha=one");
        EXPECT_EQ(form_.ReadIniSection(lacking, u"Channels"), u"") << "Ω becomes '?', a file that is not there";
    }
    CodePageScope page(CP_UTF8);
    // The same path that failed under page 1252 works here, which shows that the file was there
    // all along and that the page decided the outcome.
    EXPECT_EQ(form_.ReadIniSection(lacking, u"Channels"), u"Alpha=one");
}

// One path is read with one line, then two, then none. Content kept from an earlier read would
// show up in the second or third result.
TEST_F(ReadIniSection, EachReadSeesTheFileAsItStands) {
    EXPECT_EQ(Read("[Channels]\r\nAlpha=one\r\n"), u"Alpha=one");
    EXPECT_EQ(Read("[Channels]\r\nAlpha=one\r\nBeta=two\r\n"), u"Alpha=one\0Beta=two"s);
    EXPECT_EQ(Read("[Channels]\r\n"), u"");
}

// ---- LoadChannelList ----

// The station file lives in the test program's own folder (a folder of its own, see
// CMakeLists.txt); the tests of this program take turns on it.
class StationList : public ::testing::Test {
protected:
    // Clears what an interrupted run may have left, so a test that writes no file really starts
    // without one. Removing a file that does not exist is not an error for
    // std::filesystem::remove.
    void SetUp() override { std::filesystem::remove(path_); }
    void TearDown() override { std::filesystem::remove(path_); }

    void WriteStations(const std::string& bytes) { zt_test::WriteFile(path_, bytes); }
    void Load() { Access::LoadChannelList(form_); }
    const std::vector<ChannelEntry>& Table() const { return Access::ChannelTable(form_); }

    // Returns a copy in UTF-8, which outlives a reload and prints readably when a comparison
    // fails.
    Stations TableStations() const {
        Stations s;
        for (const ChannelEntry& e : Table()) s.emplace_back(U8(e.Name), U8(e.Url));
        return s;
    }

    // What the menu "Radio" shows, top to bottom, as the user sees it.
    std::vector<std::string> Shown() const {
        // Goes through the form's handle to the Qt window and finds the menu by its object name,
        // so the check covers what Qt holds and not only what the menu elements report about
        // themselves.
        const auto* radio = qt::WindowFromHandle(form_.hWnd())->findChild<QMenu*>(QStringLiteral("mnuRadio"));
        std::vector<std::string> shown;
        // Hidden actions are skipped. Qt reads a single ampersand in an action's text as a
        // shortcut mark and a doubled one as a literal sign, so "Rock && Roll" is turned back into
        // "Rock & Roll".
        for (const QAction* action : radio->actions())
            if (action->isVisible()) shown.push_back(action->text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString());
        return shown;
    }

    // Every element that can be chosen leads to an entry, and shows that entry's name.
    void ExpectElementsMatchTheTable(bool captionsAreNames = true) {
        ASSERT_FALSE(Table().empty());
        ASSERT_TRUE(form_.mnuChannel.Exists(0));
        EXPECT_TRUE(form_.mnuChannel[0].Visible());
        // UBound is the highest index and belongs to the range; an index without an element is
        // skipped. With 3 entries and 5 elements, 0 to 2 must be visible and 3 and 4 hidden.
        for (std::int16_t i = 0; i <= form_.mnuChannel.UBound(); ++i) {
            if (!form_.mnuChannel.Exists(i)) continue;
            const bool inTable = std::size_t(i) < Table().size();
            EXPECT_EQ(form_.mnuChannel[i].Visible(), inTable) << "element " << i;
            if (inTable && captionsAreNames) {
                EXPECT_EQ(form_.mnuChannel[i].Caption(), Table()[std::size_t(i)].Name) << "element " << i;
            }
        }
        // The menu must show the stations in table order, or the single element 0 for an empty
        // list, and then the four fixed entries. An extra, missing or misplaced entry fails the
        // comparison.
        std::vector<std::string> expected;
        if (captionsAreNames) {
            for (const ChannelEntry& e : Table()) expected.push_back(U8(e.Name));
        } else {
            expected.push_back(U8(form_.mnuChannel[0].Caption()));
        }
        for (const char* fixed : {"Reloaded List Radio", "Show Main Windows", "Close Radio", "Exit"})
            expected.push_back(fixed);
        EXPECT_EQ(Shown(), expected);
    }

    frmZephyrtune form_{frmZephyrtune::BannerLayout(u"")};
    std::string path_ = U8(App::Path()) + "/RadioChannels.ini";
};

struct ListRow {
    const char* what;
    std::optional<std::string> file;  // none: no station file
    Stations stations;                // an empty list: the one empty entry, element 0 untouched
};
void PrintTo(const ListRow& row, std::ostream* os) { *os << row.what; }

class StationListRows : public StationList, public ::testing::WithParamInterface<ListRow> {};

TEST_P(StationListRows, FillsTheTableAndTheElements) {
    // With no file in the row nothing is written, and SetUp has already removed any old one.
    if (GetParam().file) WriteStations(*GetParam().file);
    Load();
    const Stations& expected = GetParam().stations;
    if (expected.empty()) {
        // An empty list still leaves one entry, with empty name and address, so that element 0 has
        // something to lead to. On this new form its caption is still the initial "Channel".
        EXPECT_EQ(TableStations(), (Stations{{"", ""}}));
        EXPECT_EQ(U8(form_.mnuChannel[0].Caption()), "Channel");
    } else {
        EXPECT_EQ(TableStations(), expected);
    }
    // Element 0 exists even without stations, so the count is the number of stations but at least
    // 1.
    EXPECT_EQ(form_.mnuChannel.Count(), std::int16_t(std::max<std::size_t>(1, expected.size())));
    ExpectElementsMatchTheTable(!expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, StationListRows,
    ::testing::Values(
        ListRow{"one_line_captions_element_0", "[Channels]\r\nAlpha=one\r\n", {{"Alpha", "one"}}},
        ListRow{"n_lines_in_order", "[Channels]\r\nAlpha=one\r\nBeta=two\r\nGamma=three\r\nDelta=four\r\n",
                {{"Alpha", "one"}, {"Beta", "two"}, {"Gamma", "three"}, {"Delta", "four"}}},
        ListRow{"no_file", std::nullopt, {}},
        ListRow{"no_section", "[Other]\r\nAlpha=one\r\n", {}},
        ListRow{"empty_section", "[Channels]\r\n", {}},
        ListRow{"address_ends_at_second_equals", "[Channels]\r\nAlpha=one\r\nBeta=two=three\r\n",
                {{"Alpha", "one"}, {"Beta", "two"}}},
        ListRow{"leading_equals_and_equals_alone", "[Channels]\r\n=one\r\nAlpha=a\r\n=\r\n",
                {{"", "one"}, {"Alpha", "a"}, {"", ""}}},
        ListRow{"equal_names_stay_two", "[Channels]\r\nAlpha=one\r\nAlpha=two\r\n", {{"Alpha", "one"}, {"Alpha", "two"}}},
        ListRow{"line_without_equals_makes_no_station", "[Channels]\r\nAlpha=one\r\nJustAWord\r\nBeta=two\r\n",
                {{"Alpha", "one"}, {"Beta", "two"}}},
        ListRow{"only_lines_without_equals", "[Channels]\r\nJustAWord\r\n# a note\r\n", {}},
        ListRow{"ampersand_shown_as_written", "[Channels]\r\nRock & Roll=http://h/?a=1&b=2\r\n",
                {{"Rock & Roll", "http://h/?a"}}},
        ListRow{"names_as_they_stand", "[Channels]\r\n  \"Quoted\"  =  'x'  \r\nlower case=Y\r\n",
                {{"\"Quoted\"", "'x'"}, {"lower case", "Y"}}}),
    [](const auto& p) { return std::string(p.param.what); });

// The prefix tells one generation of the file from the next, so a caption or entry left over from
// an earlier load is recognised by its name.
std::string StationFile(int count, const std::string& prefix = "Station") {
    std::string file = "[Channels]\r\n";
    for (int i = 0; i < count; ++i) file += prefix + std::to_string(i) + "=http://127.0.0.1:8000/s" + std::to_string(i) + "\r\n";
    return file;
}

TEST_F(StationList, ReloadOfAnUnchangedFileChangesNothing) {
    WriteStations(StationFile(3));
    Load();
    const Stations first = TableStations();
    Load();
    EXPECT_EQ(TableStations(), first);
    // A load that appended to the elements would give 6 here.
    EXPECT_EQ(form_.mnuChannel.Count(), 3);
    ExpectElementsMatchTheTable();
}

TEST_F(StationList, LongerListUsesTheElementsAgainAndCreatesTheRest) {
    WriteStations(StationFile(3, "Old"));
    Load();
    // The addresses are kept to prove identity: after the longer list is loaded, elements 0 to 2
    // must be the same objects with new captions, and just 3 and 4 are new.
    std::vector<const Menu*> elements;
    for (std::int16_t i = 0; i < 3; ++i) elements.push_back(&form_.mnuChannel[i]);

    WriteStations(StationFile(5, "New"));
    Load();
    EXPECT_EQ(form_.mnuChannel.Count(), 5);
    for (std::int16_t i = 0; i < 3; ++i) EXPECT_EQ(&form_.mnuChannel[i], elements[std::size_t(i)]) << "element " << i;
    EXPECT_EQ(Table().size(), 5u);
    EXPECT_EQ(U8(Table()[4].Name), "New4");
    ExpectElementsMatchTheTable();

    // A further load of the same five stations must find enough elements and create none.
    Load();
    EXPECT_EQ(form_.mnuChannel.Count(), 5);
    ExpectElementsMatchTheTable();
}

TEST_F(StationList, ShorterListHidesTheRestUntilTheyAreUsedAgain) {
    WriteStations(StationFile(5, "Five"));
    Load();
    WriteStations(StationFile(3, "Three"));
    Load();
    EXPECT_EQ(Table().size(), 3u);
    // The surplus elements are hidden, not unloaded, so indexes 3 and 4 can still be used here.
    EXPECT_FALSE(form_.mnuChannel[3].Visible());
    EXPECT_FALSE(form_.mnuChannel[4].Visible());
    ExpectElementsMatchTheTable();

    // An empty list leaves element 0 as it was, leading to the one empty entry.
    std::filesystem::remove(path_);
    Load();
    EXPECT_EQ(TableStations(), (Stations{{"", ""}}));
    // The caption comes from the list before, not from the form's initial "Channel", because
    // loading an empty list does not write to element 0.
    EXPECT_EQ(U8(form_.mnuChannel[0].Caption()), "Three0");
    ExpectElementsMatchTheTable(false);

    WriteStations(StationFile(5, "Again"));
    Load();
    // The two hidden elements are shown again; creating new ones in their place would raise the
    // count above 5.
    EXPECT_EQ(form_.mnuChannel.Count(), 5);
    ExpectElementsMatchTheTable();
}

// The program's folder, not the working folder, holds the station file.
TEST_F(StationList, ReadsTheFileBesideTheProgram) {
    zt_test::ScratchDir elsewhere("stations");
    elsewhere.WriteFile("RadioChannels.ini", "[Channels]\r\nDecoy=x\r\n");
    const auto before = std::filesystem::current_path();
    // The decoy now lies in the working folder, so a reader using a relative path would return
    // "Decoy".
    std::filesystem::current_path(elsewhere.path());
    WriteStations("[Channels]\r\nAlpha=one\r\n");
    Load();
    // The working folder belongs to the whole process, so it is put back before the check and
    // before the scratch folder object is destroyed.
    std::filesystem::current_path(before);
    EXPECT_EQ(TableStations(), (Stations{{"Alpha", "one"}}));
}

// ---- Hand-edited station files at their worst ----

std::string Junk(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    // One random block of 1 MiB is repeated up to the wanted size, which keeps 100 MiB of junk
    // cheap to make. A smaller request, such as 64 KiB, takes just the start of the block.
    std::string block(1 << 20, '\0');
    for (char& c : block) c = char(random() & 0xFF);
    std::string junk;
    junk.reserve(size);
    while (junk.size() < size) junk += block.substr(0, std::min(block.size(), size - junk.size()));
    return junk;
}

// The content comes from a function and not from a stored string, so the files of many megabytes
// are built when their test runs and not when the rows are registered.
struct BadRow {
    const char* what;
    CodePage page;
    std::string (*make)();
};
void PrintTo(const BadRow& row, std::ostream* os) { *os << row.what; }

class BadStationFile : public StationList, public ::testing::WithParamInterface<BadRow> {};

TEST_P(BadStationFile, GivesStationsOrNoneAndStaysAsItIs) {
    CodePageScope page(GetParam().page);
    const std::string bytes = GetParam().make();
    WriteStations(bytes);
    // Size and time are taken after writing and before the first load, so that any write by the
    // loader shows up against them.
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);

    Load();
    // The table alone cannot tell an empty list from a station written as "=", since both give one
    // entry of two empty strings. The caption can: a station would have replaced "Channel" with
    // its empty name.
    const bool noStation = TableStations() == Stations{{"", ""}} && form_.mnuChannel[0].Caption() == u"Channel";
    ExpectElementsMatchTheTable(!noStation);
    const Stations first = TableStations();
    const std::int16_t elements = form_.mnuChannel.Count();
    Load();
    EXPECT_EQ(TableStations(), first) << "a second read gives the same";
    EXPECT_EQ(form_.mnuChannel.Count(), elements);

    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    // The time is compared down to the nanosecond because a rewrite with identical bytes would
    // leave size and content equal.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Compared inside EXPECT_TRUE so that a failure does not print file contents of up to 100 MiB.
    EXPECT_TRUE(zt_test::ReadFile(path_) == bytes) << "the station file was changed";
}

// The strings with the s suffix keep their embedded NULs, which a plain literal would lose on
// conversion to std::string.
INSTANTIATE_TEST_SUITE_P(
    Files, BadStationFile,
    ::testing::Values(
        BadRow{"binary_junk", CP_UTF8, [] { return "[Channels]\r\n" + Junk(64 << 10, 1); }},
        BadRow{"binary_junk_cp932", 932, [] { return "[Channels]\r\n" + Junk(64 << 10, 2); }},
        BadRow{"huge_junk_file", CP_UTF8, [] { return "[Channels]\r\nAlpha=one\r\n" + Junk(100 << 20, 3); }},
        BadRow{"huge_single_line", CP_UTF8, [] { return "[Channels]\r\nAlpha=" + std::string(64 << 20, 'x'); }},
        BadRow{"huge_file_section_at_the_end", CP_UTF8,
               [] { return "[Other]\r\n" + std::string(64 << 20, '=') + "\r\n[Channels]\r\nAlpha=one\r\n"; }},
        BadRow{"very_long_lines", CP_UTF8,
               [] {
                   std::string f = "[Channels]\r\n";
                   // A line has 3011 characters, 3012 with its NUL, so the cut at 8189 falls
                   // inside the address of the third line.
                   for (int i = 0; i < 10; ++i) f += "Long" + std::to_string(i) + "=" + std::string(3000, 'u') + "=tail\r\n";
                   return f;
               }},
        BadRow{"thousands_of_tiny_stations", CP_UTF8,
               [] {
                   std::string f = "[Channels]\r\n";
                   // The two lines take 5 characters with their NULs, so a text of 8189 characters
                   // has room for 1638 such pairs, or 3276 stations, out of the 40000 in the file.
                   for (int i = 0; i < 20000; ++i) f += "=\r\na=\r\n";
                   return f;
               }},
        BadRow{"nul_bytes", CP_UTF8,
               [] { return "[Channels]\r\n\0\0\0\r\nAl\0pha=one\r\nBeta=t\0wo\r\n\0=x\r\n=\0\r\n\0\r\n"s; }},
        BadRow{"lines_without_equals_only", CP_UTF8,
               [] {
                   std::string f = "[Channels]\r\n";
                   for (int i = 0; i < 3000; ++i) f += "word" + std::to_string(i) + "\r\n";
                   return f;
               }},
        BadRow{"utf16le_with_bom", 1252,
               [] { return "\xff\xfe[\0C\0h\0a\0n\0n\0e\0l\0s\0]\0\n\0\xa9\x03=\0x\0\n\0"s; }},
        BadRow{"utf16be_without_bom", CP_UTF8,
               [] { return "\0[\0C\0h\0a\0n\0n\0e\0l\0s\0]\0\n\0A\0=\0x\0\n"s; }},
        BadRow{"invalid_utf8", CP_UTF8, [] { return "[Channels]\r\n\xc3=\xff\xfe\r\n\xe6\x97=\x80\r\n"s; }},
        BadRow{"cp1252_bytes_read_as_cp932", 932, [] { return "[Channels]\r\nCaf\xe9=\xe9\r\n\xfc\xdf=\x81\r\n"s; }},
        BadRow{"utf8_bom_then_junk", 1252, [] { return "\xef\xbb\xbf[Channels]\r\n" + Junk(16 << 10, 4); }}),
    [](const auto& p) { return std::string(p.param.what); });

}  // namespace
