// Checks the shipped pictures and station file from their bytes, then that Qt reads the pictures
// from the compiled-in resources.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so the tests have to notice it
// by size or content. Binary mode keeps the bytes as they are on disk.
Bytes readFile(const std::string& name) {
  std::ifstream in(std::string(ZT_RESOURCES_SOURCE_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Readers that fail the test instead of reading past the end.
std::uint32_t le(const Bytes& b, std::size_t at, int width) {
  // The failure is reported with ADD_FAILURE because the ASSERT macros need a function returning
  // void. The caller goes on with 0.
  if (at + static_cast<std::size_t>(width) > b.size()) {
    ADD_FAILURE() << "read of " << width << " bytes at " << at << " past the end (" << b.size() << ")";
    return 0;
  }
  std::uint32_t v = 0;
  // Starts at the highest byte, which little-endian order puts last: 68 01 gives 1 first, then 1 *
  // 256 + 0x68 = 360. The result has 32 bits, so width may be at most 4.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The counterpart of le for PNG and JPEG, which store the high byte first: 01 9A gives 410.
std::uint32_t be(const Bytes& b, std::size_t at, int width) {
  if (at + static_cast<std::size_t>(width) > b.size()) {
    ADD_FAILURE() << "read of " << width << " bytes at " << at << " past the end (" << b.size() << ")";
    return 0;
  }
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Unlike le and be, this returns false for a range past the end and leaves reporting to the
// caller. The length comes from the view, so an expected text may contain a NUL.
bool bytesAre(const Bytes& b, std::size_t at, std::string_view expected) {
  if (at + expected.size() > b.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (b[at + i] != static_cast<std::uint8_t>(expected[i])) return false;
  return true;
}

struct IconImage {
  int side;
  int bits;
  bool png;
};

// The order in which the icon's images must appear.
constexpr std::array<IconImage, 11> kIconImages{{
    {48, 4, false}, {32, 4, false}, {16, 4, false},
    {48, 8, false}, {32, 8, false}, {16, 8, false},
    {256, 32, true},
    {128, 32, false}, {48, 32, false}, {32, 32, false}, {16, 32, false},
}};

// The fields are widened to 32 bits here; in the file they take 1, 1, 1, 1, 2, 2, 4 and 4 bytes,
// 16 in all.
struct DirEntry {
  std::uint32_t width, height, colours, reserved, planes, bits, size, offset;
};

class ProgramIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    file = readFile("zephyrtune.ico");
    // The header takes 6 bytes and an entry 16, so eleven images need at least 182 bytes. A fatal
    // failure in SetUp keeps the test body from running on a missing file.
    ASSERT_GE(file.size(), 6u + 16u * kIconImages.size()) << "zephyrtune.ico missing or cut";
    // The count is the file's own, not the expected eleven, so a wrong number reaches the tests
    // and is reported there.
    for (std::size_t i = 0; i < le(file, 4, 2); ++i) {
      const std::size_t at = 6 + 16 * i;
      entries.push_back({le(file, at, 1), le(file, at + 1, 1), le(file, at + 2, 1),
                         le(file, at + 3, 1), le(file, at + 4, 2), le(file, at + 6, 2),
                         le(file, at + 8, 4), le(file, at + 12, 4)});
    }
  }

  // Where a DIB entry's parts should lie, worked out from the expected layout.
  struct Bitmap {
    // index points into entries and kIconImages, at is the image's offset in the file. palette,
    // colourRow and maskRow are sizes in bytes, the last two for a single row.
    std::size_t index, at;
    std::uint32_t side, bits, palette, colourRow, maskRow;
  };

  std::vector<Bitmap> bitmaps() const {
    std::vector<Bitmap> out;
    // entries and kIconImages are walked with one index, so their lengths must agree. The empty
    // result makes the callers' loops do nothing, while the failure recorded here still fails the
    // test.
    if (entries.size() != kIconImages.size()) {
      ADD_FAILURE() << entries.size() << " entries";
      return out;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const IconImage& want = kIconImages[i];
      if (want.png) continue;
      const auto side = static_cast<std::uint32_t>(want.side);
      const auto bits = static_cast<std::uint32_t>(want.bits);
      // A palette has 4 bytes for each of its 2^bits colours: 64 bytes at 4 bits, 1024 at 8, none
      // at 32. Rows are padded to whole 32-bit units, so 48 pixels at 4 bits take 24 bytes, and a
      // 16-pixel mask row takes 4 although 2 would hold its bits.
      out.push_back({i, entries[i].offset, side, bits, bits <= 8 ? 4u << bits : 0u,
                     (side * bits + 31) / 32 * 4, (side + 31) / 32 * 4});
    }
    return out;
  }

  Bytes file;
  std::vector<DirEntry> entries;
};

TEST_F(ProgramIcon, DirectoryListsTheElevenImagesInOrder) {
  EXPECT_EQ(le(file, 0, 2), 0u);
  EXPECT_EQ(le(file, 2, 2), 1u) << "type 1 is an icon, 2 a cursor";
  ASSERT_EQ(entries.size(), kIconImages.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const IconImage& want = kIconImages[i];
    // Width and height are single bytes in the directory, so 256 does not fit and is stored as 0.
    const std::uint32_t side = want.side == 256 ? 0u : static_cast<std::uint32_t>(want.side);
    EXPECT_EQ(entries[i].width, side);
    EXPECT_EQ(entries[i].height, side);
    // The colour count is a single byte too: 16 for the 4-bit images, 0 where there are 256
    // colours or more.
    EXPECT_EQ(entries[i].colours, want.bits == 4 ? 16u : 0u);
    EXPECT_EQ(entries[i].reserved, 0u);
    EXPECT_EQ(entries[i].planes, 1u);
    EXPECT_EQ(entries[i].bits, static_cast<std::uint32_t>(want.bits));
  }
}

TEST_F(ProgramIcon, ImagesLieInsideTheFileWithoutOverlapping) {
  // end is the first byte not yet claimed, at the start the one after the directory. An image must
  // begin there or later, and the last one must finish exactly at the end of the file.
  std::size_t end = 6 + 16 * entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_GE(entries[i].offset, end) << "overlaps the directory or the image before";
    // Widened to size_t before adding, since offset plus size could wrap around in 32 bits and
    // pass as a small number.
    EXPECT_LE(std::size_t{entries[i].offset} + entries[i].size, file.size());
    end = std::size_t{entries[i].offset} + entries[i].size;
  }
  EXPECT_EQ(end, file.size()) << "bytes after the last image";
}

TEST_F(ProgramIcon, BitmapImagesHoldHeaderPaletteColoursAndMaskInTheirByteSize) {
  for (const Bitmap& b : bitmaps()) {
    SCOPED_TRACE("entry " + std::to_string(b.index));
    EXPECT_EQ(le(file, b.at, 4), 40u) << "BITMAPINFOHEADER";
    EXPECT_EQ(le(file, b.at + 4, 4), b.side);
    EXPECT_EQ(le(file, b.at + 8, 4), 2 * b.side) << "colour rows and mask rows together";
    EXPECT_EQ(le(file, b.at + 12, 2), 1u);
    EXPECT_EQ(le(file, b.at + 14, 2), b.bits);
    EXPECT_EQ(le(file, b.at + 16, 4), 0u) << "BI_RGB";
    const std::uint32_t used = le(file, b.at + 32, 4);  // 0 means all 2^bits colours
    // Checks that the file's palette has the size bitmaps() assumed; the positions of the colours
    // and the mask depend on it.
    EXPECT_EQ(b.bits <= 8 ? 4u * (used ? used : 1u << b.bits) : 0u, b.palette);
    // For 16 pixels at 4 bits this is 40 + 64 + (8 + 4) * 16 = 296 bytes.
    EXPECT_EQ(entries[b.index].size, 40 + b.palette + (b.colourRow + b.maskRow) * b.side);
  }
}

// A picture with no transparent pixel would show as a square on the header band and in the tray.
TEST_F(ProgramIcon, BitmapImagesMaskTheCornersAndKeepTheCentre) {
  for (const Bitmap& b : bitmaps()) {
    SCOPED_TRACE("entry " + std::to_string(b.index));
    // The mask follows the header, the palette and all colour rows.
    const std::size_t maskStart = b.at + 40 + b.palette + b.colourRow * b.side;
    auto masked = [&](std::uint32_t x, std::uint32_t y) {  // y from the top; rows are bottom-up
      // A set bit means transparent, and the highest bit of a byte is the leftmost pixel: x = 10
      // is in byte 1 under 0x80 >> 2 = 0x20. The top row is stored last, hence side - 1 - y.
      return (le(file, maskStart + (b.side - 1 - y) * b.maskRow + x / 8, 1) & (0x80u >> (x % 8))) != 0;
    };
    EXPECT_TRUE(masked(0, 0));
    EXPECT_TRUE(masked(b.side - 1, b.side - 1));
    EXPECT_FALSE(masked(b.side / 2, b.side / 2));
    if (b.bits == 32) {
      // At 32 bits there is no palette and a pixel is stored as blue, green, red, alpha, so alpha
      // is its fourth byte. It has to agree with the mask at the corner and the centre.
      auto alpha = [&](std::uint32_t x, std::uint32_t y) {
        return le(file, b.at + 40 + ((b.side - 1 - y) * b.side + x) * 4 + 3, 1);
      };
      EXPECT_EQ(alpha(0, 0), 0u);
      EXPECT_EQ(alpha(b.side / 2, b.side / 2), 255u);
    }
  }
}

TEST_F(ProgramIcon, LargestImageIsA256PixelRgbaPng) {
  ASSERT_EQ(entries.size(), kIconImages.size());
  // Entry 6 is the PNG image in kIconImages; the size check above makes the index valid.
  const std::size_t at = entries[6].offset;
  EXPECT_TRUE(bytesAre(file, at, "\x89PNG\r\n\x1a\n"));
  // After the 8-byte signature come the length of the first chunk, its type at 12 and its data
  // from 16 on. The data of IHDR is 13 bytes long.
  EXPECT_EQ(be(file, at + 8, 4), 13u);
  EXPECT_TRUE(bytesAre(file, at + 12, "IHDR"));
  EXPECT_EQ(be(file, at + 16, 4), 256u);
  EXPECT_EQ(be(file, at + 20, 4), 256u);
  EXPECT_EQ(be(file, at + 24, 1), 8u) << "bit depth";
  EXPECT_EQ(be(file, at + 25, 1), 6u) << "colour type RGBA";
}

TEST(BannerPicture, IsAnUncompressed24BitBottomUpBitmapOf360By120) {
  const Bytes file = readFile("banner.bmp");
  // A row is 360 * 3 = 1080 bytes, already a multiple of 4, so there is no padding: 1080 * 120 +
  // 54 bytes of headers = 129654.
  EXPECT_EQ(file.size(), 129654u);
  EXPECT_TRUE(bytesAre(file, 0, "BM"));
  struct Field {
    const char* name;
    std::size_t at;
    int width;
    std::uint32_t value;
  };
  const Field fields[] = {
      {"file size", 2, 4, 129654}, {"pixel data offset", 10, 4, 54},
      {"header size", 14, 4, 40},  {"width", 18, 4, 360},
      {"height, positive for bottom-up", 22, 4, 120},
      {"planes", 26, 2, 1},        {"bits per pixel", 28, 2, 24},
      {"compression BI_RGB", 30, 4, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(le(file, f.at, f.width), f.value) << f.name;
}

TEST(PictureStrip, IsABaselineColourJfifOf410By6) {
  const Bytes file = readFile("strip.jpg");
  // Needed before the end marker is read, as file.size() - 2 would wrap around on an empty file.
  ASSERT_GE(file.size(), 4u) << "strip.jpg missing";
  EXPECT_EQ(be(file, 0, 2), 0xFFD8u) << "SOI";
  EXPECT_EQ(be(file, 2, 2), 0xFFE0u) << "APP0 first";
  // The length 5 is given because a view made from the literal alone would stop before the NUL
  // that belongs to the identifier.
  EXPECT_TRUE(bytesAre(file, 6, std::string_view("JFIF\0", 5)));
  EXPECT_EQ(be(file, file.size() - 2, 2), 0xFFD9u) << "EOI";

  // Walk the marker segments up to the scan; every SOFn other than SOF0 is a kind of frame
  // (progressive, lossless, arithmetic) that baseline decoders may refuse.
  std::vector<std::uint32_t> frames;
  // Starts after the two bytes of the SOI marker, which has no length field.
  std::size_t at = 2;
  while (at + 4 <= file.size() && be(file, at, 2) != 0xFFDAu) {
    const std::uint32_t marker = be(file, at, 2);
    ASSERT_EQ(marker >> 8, 0xFFu) << "no marker at " << at;
    // C4, C8 and CC lie in the range of the frame markers but do not start a frame; C4 and CC hold
    // Huffman tables and arithmetic coding settings.
    const bool isFrame = marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 &&
                         marker != 0xFFC8 && marker != 0xFFCC;
    if (isFrame) {
      frames.push_back(marker);
      EXPECT_EQ(be(file, at + 4, 1), 8u) << "sample precision";
      EXPECT_EQ(be(file, at + 5, 2), 6u) << "height";
      EXPECT_EQ(be(file, at + 7, 2), 410u) << "width";
      EXPECT_EQ(be(file, at + 9, 1), 3u) << "components";
    }
    // The length counts its own two bytes but not the marker, so a segment of length 16 at 2 is
    // followed by the next marker at 20.
    at += 2 + be(file, at + 2, 2);
  }
  // The loop also ends when the file runs out, and this tells that case from a scan that was
  // found.
  EXPECT_EQ(be(file, at, 2), 0xFFDAu) << "no scan";
  EXPECT_EQ(frames, std::vector<std::uint32_t>{0xFFC0u});
}

TEST(SampleStationFile, ListsNamedPlainHttpStreamsUnderChannels) {
  const Bytes file = readFile("RadioChannels.ini");
  std::istringstream in(std::string(file.begin(), file.end()));
  std::string line;
  bool inChannels = false;
  int stations = 0;
  while (std::getline(in, line)) {
    // getline takes away the LF and leaves the CR of a CR LF line, which would make the comparison
    // with "[Channels]" fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      inChannels = line == "[Channels]";
      continue;
    }
    SCOPED_TRACE(line);
    EXPECT_TRUE(inChannels) << "line outside [Channels]";
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << "no '='";
      // Without this the checks below would work with npos, where eq + 1 wraps around to 0.
      continue;
    }
    EXPECT_GT(eq, 0u) << "no name";
    EXPECT_EQ(line.compare(eq + 1, 7, "http://"), 0);
    EXPECT_GT(line.size(), eq + 1 + 7) << "no host";
    // Bytes below 0x80 keep the names and addresses independent of which ANSI code page the
    // program runs under.
    for (unsigned char c : line) EXPECT_LT(c, 0x80) << "the file is read in the ANSI code page";
    ++stations;
  }
  // Also catches a missing file, which readFile returns as empty and which would otherwise pass
  // without a single check.
  EXPECT_GT(stations, 0);
}

TEST(CompiledResources, QtReadsEveryPictureAtItsSize) {
  QImageReader icon(QStringLiteral(":/zephyrtune/zephyrtune.ico"));
  ASSERT_TRUE(icon.canRead()) << icon.errorString().toStdString();
  // The images are matched with kIconImages by index, so the count has to agree before the loop.
  ASSERT_EQ(icon.imageCount(), static_cast<int>(kIconImages.size()));
  for (int i = 0; i < icon.imageCount(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    ASSERT_TRUE(icon.jumpToImage(i));
    const QImage image = icon.read();
    ASSERT_FALSE(image.isNull()) << icon.errorString().toStdString();
    const int side = kIconImages[static_cast<std::size_t>(i)].side;
    EXPECT_EQ(image.width(), side);
    EXPECT_EQ(image.height(), side);
    EXPECT_TRUE(image.hasAlphaChannel());
    // Holds for the 4-bit and 8-bit images as well, where the transparency can come only from the
    // mask.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(side / 2, side / 2).alpha(), 255);
  }

  struct Picture {
    const char* path;
    QByteArray format;
    int width, height;
  };
  const Picture pictures[] = {{":/zephyrtune/banner.bmp", "bmp", 360, 120},
                              {":/zephyrtune/strip.jpg", "jpeg", 410, 6}};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.path);
    QImageReader reader(QString::fromLatin1(p.path));
    EXPECT_EQ(reader.format(), p.format);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.width(), p.width);
    EXPECT_EQ(image.height(), p.height);
  }
}

}  // namespace
