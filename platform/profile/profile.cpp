// GetPrivateProfileSectionA with the parsing rules of the Windows profile functions.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/codepage.h"

namespace platform {

namespace {

template <class Unit>
using View = std::basic_string_view<Unit>;

template <class Unit>
bool IsBlank(Unit c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A;  // 0x1A: Ctrl-Z, an old end mark
}

template <class Unit>
View<Unit> TrimStart(View<Unit> s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

template <class Unit>
View<Unit> TrimEnd(View<Unit> s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

template <class Unit>
View<Unit> Trim(View<Unit> s) {
    return TrimEnd(TrimStart(s));
}

// Names and keys are C strings once they leave the parser.
template <class Unit>
View<Unit> CutAtNul(View<Unit> s) {
    return s.substr(0, std::min(s.size(), s.find(Unit(0))));
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// Pages where a byte below 0x80 can be the second byte of a character (']' in "[ゾ" under 932):
// only there must a header line be decoded before its last ']' is looked for.
bool AsciiMayTrail(CodePage codePage) {
    switch (codePage) {
        case 932: case 936: case 949: case 950: case 1361: case 54936: return true;
        default: return false;
    }
}

// The section text being built, kept to the first `limit` bytes: enough to tell whether it fits.
class SectionText {
public:
    explicit SectionText(std::size_t limit) : limit_(limit) {}
    void Append(std::string_view bytes) { text_.append(bytes.substr(0, limit_ - text_.size())); }
    bool Full() const { return text_.size() >= limit_; }
    std::size_t Room() const { return limit_ - text_.size(); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::size_t limit_;
};

// Walks the file's lines and hands each line of the first section whose header matches to
// `emit(key, value)`, already trimmed, cut at NULs and with comments left out. `header(line)`
// tells whether a trimmed line that starts with '[' is a header (it has a ']') and if so whether
// its name is the one asked for. Stops when the section ends or `emit` returns false.
template <class Unit, class Header, class Emit>
void ReadSection(View<Unit> file, bool wantsNameless, Header header, Emit emit) {
    bool inSection = wantsNameless;  // lines before the first header form the section ""
    bool stored = false;             // a line of this section has been kept
    bool storedKeyEmpty = false;     // its key was empty or began with a NUL
    const auto isEnd = [](Unit c) { return c == Unit('\r') || c == Unit('\n'); };
    std::size_t pos = 0;
    while (pos < file.size()) {
        std::size_t end = pos;
        while (end < file.size() && !isEnd(file[end])) ++end;
        const View<Unit> line = Trim(file.substr(pos, end - pos));
        pos = end;
        while (pos < file.size() && isEnd(file[pos])) ++pos;
        if (line.empty()) continue;

        if (line.front() == Unit('[')) {
            if (const std::optional<bool> matches = header(line)) {
                if (inSection) return;
                inSection = *matches;
                stored = false;
                continue;
            }
        }
        if (!inSection) continue;

        const std::size_t equals = line.find(Unit('='));
        const bool hasValue = equals != View<Unit>::npos;
        View<Unit> key = line;
        View<Unit> value;
        if (hasValue) {
            key = TrimEnd(line.substr(0, equals));
            value = TrimStart(line.substr(equals + 1));
        }
        // An empty key right after a line whose key was empty (or began with a NUL) is not kept.
        if (key.empty() && stored && storedKeyEmpty) continue;
        stored = true;
        storedKeyEmpty = key.empty() || key.front() == Unit(0);

        key = CutAtNul(key);
        if (!hasValue && key.empty()) continue;
        if (!key.empty() && key.front() == Unit(';')) continue;
        if (!emit(key, hasValue ? std::optional(CutAtNul(value)) : std::nullopt)) return;
    }
}

// For byte files whose ']' is always a ']': the header's name is decoded only when it could
// match, so that a long junk line costs no conversion.
std::optional<bool> ByteHeader(std::string_view line, std::u16string_view wanted, CodePage codePage) {
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = CutAtNul(Trim(line.substr(1, close - 1)));
    if (name.size() > 4 * wanted.size()) return false;  // no page takes more than 4 bytes a unit
    return SameName(AnsiToWide(name, codePage), wanted);
}

std::optional<bool> WideHeader(std::u16string_view line, std::u16string_view wanted) {
    const std::size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos) return std::nullopt;
    return SameName(CutAtNul(Trim(line.substr(1, close - 1))), wanted);
}

// A file read in the ANSI code page: the lines are copied as they stand.
void ReadAnsiSection(std::string_view file, std::u16string_view wanted, CodePage codePage, SectionText& out) {
    const auto emit = [&](std::string_view key, std::optional<std::string_view> value) {
        out.Append(key);
        if (value) {
            out.Append("=");
            out.Append(*value);
        }
        out.Append(std::string_view("", 1));
        return !out.Full();
    };
    if (AsciiMayTrail(codePage)) {
        ReadSection<char>(file, wanted.empty(), [&](std::string_view line) {
            return WideHeader(AnsiToWide(line, codePage), wanted);
        }, emit);
    } else {
        ReadSection<char>(file, wanted.empty(), [&](std::string_view line) {
            return ByteHeader(line, wanted, codePage);
        }, emit);
    }
}

// A Unicode file: each key and value is re-encoded into the ANSI code page. Only a prefix that
// surely covers the room left is converted (a character is at most 4 units of either form and
// gives at least one byte), so a huge line costs no more than the buffer it lands in.
template <class Unit, class ToWide>
void ReadUnicodeSection(View<Unit> file, std::u16string_view wanted, CodePage codePage, SectionText& out,
                        ToWide toWide) {
    const auto append = [&](View<Unit> text) {
        out.Append(WideToAnsi(toWide(text.substr(0, 4 * (out.Room() + 2))), codePage));
    };
    const auto emit = [&](View<Unit> key, std::optional<View<Unit>> value) {
        append(key);
        if (value) {
            out.Append("=");
            append(*value);
        }
        out.Append(std::string_view("", 1));
        return !out.Full();
    };
    if constexpr (std::is_same_v<Unit, char>) {
        ReadSection<char>(file, wanted.empty(), [&](std::string_view line) {
            return ByteHeader(line, wanted, CP_UTF8);
        }, emit);
    } else {
        ReadSection<char16_t>(file, wanted.empty(), [&](std::u16string_view line) {
            return WideHeader(line, wanted);
        }, emit);
    }
}

// The whole file, or nothing when it is missing, unreadable or no regular file (a folder).
std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> data;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        data.emplace(std::size_t(info.st_size) + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            if (got == data->size()) data->resize(data->size() * 2);
            const ssize_t n = ::read(fd, data->data() + got, data->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                data.reset();
                break;
            }
            if (n == 0) break;
            got += std::size_t(n);
        }
        if (data) data->resize(got);
    }
    ::close(fd);
    return data;
}

std::u16string Utf16Units(std::string_view bytes, bool bigEndian) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    }
    return units;
}

}  // namespace

std::uint32_t GetPrivateProfileSectionA(const char* lpAppName, char* lpReturnedString,
                                        std::uint32_t nSize, const char* lpFileName) {
    if (lpReturnedString == nullptr || nSize == 0) return 0;
    const auto nothing = [&] {
        lpReturnedString[0] = '\0';
        if (nSize > 1) lpReturnedString[1] = '\0';
        return 0u;
    };
    if (nSize == 1 || lpAppName == nullptr || lpFileName == nullptr) return nothing();

    const CodePage codePage = GetACP();
    // File names on disk are UTF-8, as the rest of the platform layer writes them.
    const std::string path =
        codePage == CP_UTF8 ? std::string(lpFileName) : WideToAnsi(AnsiToWide(lpFileName, codePage), CP_UTF8);
    const std::optional<std::string> file = ReadWholeFile(path);
    if (!file) return nothing();

    const std::u16string wanted = AnsiToWide(lpAppName, codePage);
    // One byte more than a complete result may hold tells a section that does not fit.
    SectionText out(std::size_t(nSize) - 1);
    const std::string_view bytes = *file;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        ReadUnicodeSection<char>(bytes.substr(3), wanted, codePage, out,
                                 [](std::string_view text) { return AnsiToWide(text, CP_UTF8); });
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const std::u16string units = Utf16Units(bytes.substr(2), bytes[0] == '\xFE');
        ReadUnicodeSection<char16_t>(units, wanted, codePage, out,
                                     [](std::u16string_view text) { return text; });
    } else {
        ReadAnsiSection(bytes, wanted, codePage, out);
    }

    const std::string& text = out.Text();
    if (text.empty()) return nothing();
    if (text.size() <= std::size_t(nSize) - 2) {
        std::memcpy(lpReturnedString, text.data(), text.size());
        lpReturnedString[text.size()] = '\0';
        return std::uint32_t(text.size());
    }
    // Too long: the first nSize - 2 bytes, the last string cut wherever it is, and two NULs.
    std::memcpy(lpReturnedString, text.data(), nSize - 2);
    lpReturnedString[nSize - 2] = '\0';
    lpReturnedString[nSize - 1] = '\0';
    return nSize - 2;
}

}  // namespace platform
