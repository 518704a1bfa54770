// The ASX reader on documents as servers really send them.
#include "platform/player/asx.h"

#include <gtest/gtest.h>

namespace {

using platform::qt::asx::Read;

// Hands literal ASX documents to Read, together with one fixed document address, and compares the
// references that come back with a table of address and playlist flag. The comparison covers order
// and number, so a reference that is dropped, doubled or moved fails the row. A separate test
// covers the two detection functions, one judging by address and the other by the first bytes of
// the content.
struct AsxCase {
    const char* quirk;
    const char* document;
    // An empty list means that Read must yield nothing for the document.
    std::vector<std::pair<QString, bool>> refs;  // address, is another ASX document
};

class AsxReading : public ::testing::TestWithParam<AsxCase> {};

TEST_P(AsxReading, YieldsEveryReferenceInOrder) {
    const AsxCase& c = GetParam();
    // The base address has a directory so that both relative forms show: "stream.mp3" becomes
    // /live/stream.mp3, while "/root.ogg" replaces the whole path.
    const auto refs =
        Read(QByteArray(c.document), QUrl(QStringLiteral("http://radio.test/live/list.asx")));
    std::vector<std::pair<QString, bool>> got;
    for (const auto& r : refs) got.emplace_back(r.address, r.playlist);
    EXPECT_EQ(got, c.refs) << c.quirk;
}

// In the ampersand row "&type" stays as written while "&amp;y" becomes "&y". In the cut-short row
// the last href has no closing quote, so its half address must not be returned as a reference.
INSTANTIATE_TEST_SUITE_P(
    Quirks, AsxReading,
    ::testing::Values(
        AsxCase{
            "plain, two entries, the first with two alternatives",
            R"(<asx version="3.0"><entry><ref href="mms://a.test/one"/><ref href="http://a.test/two"/></entry>
                   <entry><ref href="http://b.test/three"/></entry></asx>)",
            {{"mms://a.test/one", false},
             {"http://a.test/two", false},
             {"http://b.test/three", false}}},
        AsxCase{
            "upper- and mixed-case names, attributes in capitals",
            R"(<ASX VERSION="3.0"><Entry><REF HREF="http://a.test/x"/></Entry><Entry><Ref Href="mms://b.test/y" /></Entry></ASX>)",
            {{"http://a.test/x", false}, {"mms://b.test/y", false}}},
        AsxCase{
            "bare ampersands and HTML entities do not stop the reader",
            R"(<asx version="3.0"><title>Rock &amp; Roll&nbsp;Radio</title><entry><ref href="http://a.test/s?id=1&type=mp3"/></entry>
                   <entry><ref href="http://a.test/t?x=1&amp;y=2"/></entry></asx>)",
            {{"http://a.test/s?id=1&type=mp3", false}, {"http://a.test/t?x=1&y=2", false}}},
        AsxCase{
            "an entryref points at another ASX document",
            R"(<asx version="3.0"><entryref href="http://a.test/more.asx"/><entry><ref href="http://a.test/direct"/></entry></asx>)",
            {{"http://a.test/more.asx", true}, {"http://a.test/direct", false}}},
        AsxCase{
            "relative references resolve against the document's address",
            R"(<asx version="3.0"><entry><ref href="stream.mp3"/></entry><entry><ref href="/root.ogg"/></entry></asx>)",
            {{"http://radio.test/live/stream.mp3", false}, {"http://radio.test/root.ogg", false}}},
        AsxCase{
            "local files are refused, blank references skipped",
            R"(<asx version="3.0"><entry><ref href="file:///etc/passwd"/><ref href="  "/><ref href="http://a.test/ok"/></entry></asx>)",
            {{"http://a.test/ok", false}}},
        AsxCase{
            "a document cut short keeps what came before the break",
            R"(<asx version="3.0"><entry><ref href="http://a.test/first"/></entry><entry><ref href="http://a.test/sec)",
            {{"http://a.test/first", false}}},
        AsxCase{"the older [Reference] form served under the same names",
                "[Reference]\r\nRef1=http://a.test/one?MSWMExt=.asf\r\nRef2=mms://a.test/two\r\n",
                {{"http://a.test/one?MSWMExt=.asf", false}, {"mms://a.test/two", false}}},
        AsxCase{"not a playlist at all", "<html><body>Not found</body></html>", {}}));

TEST(AsxDetection, ByAddressAndByContent) {
    using platform::qt::asx::IsAsxAddress;
    using platform::qt::asx::IsAsxDocument;
    // The ending counts in any letter case.
    EXPECT_TRUE(IsAsxAddress(QStringLiteral("http://a.test/Radio.ASX")));
    // The ending is that of the path, so a query behind it must not hide it.
    EXPECT_TRUE(IsAsxAddress(QStringLiteral("http://a.test/r.wax?id=3")));
    EXPECT_TRUE(IsAsxAddress(QStringLiteral("http://a.test/r.wvx")));
    // Here "asx" is the file's name, not its ending.
    EXPECT_FALSE(IsAsxAddress(QStringLiteral("http://a.test/asx.mp3")));
    // A byte order mark, blanks and an XML declaration may all stand before the root element.
    EXPECT_TRUE(IsAsxDocument("\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<ASX version=\"3.0\">"));
    EXPECT_TRUE(IsAsxDocument("[Reference]\r\nRef1=http://x/"));
    EXPECT_FALSE(IsAsxDocument("ID3\x03\x00 binary mp3"));
}

}  // namespace
