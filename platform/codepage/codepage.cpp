// The ANSI code page on iconv. Windows names a character set by a number; iconv by a name.
#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace platform {

namespace {

constexpr const char* kWide = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char kSubstitute = '?';
constexpr char16_t kReplacement = u'\uFFFD';

// Locale character sets (as nl_langinfo spells them) that are not simply "CP<n>".
struct NamedPage {
    const char* charset;
    CodePage codePage;
};
constexpr NamedPage kNamedPages[] = {
    {"UTF-8", CP_UTF8},          {"ANSI_X3.4-1968", CP_UTF8},  // C and POSIX
    {"ISO-8859-1", 28591},       {"ISO-8859-2", 28592},         {"ISO-8859-3", 28593},
    {"ISO-8859-4", 28594},       {"ISO-8859-5", 28595},         {"ISO-8859-6", 28596},
    {"ISO-8859-7", 28597},       {"ISO-8859-8", 28598},         {"ISO-8859-9", 28599},
    {"ISO-8859-13", 28603},      {"ISO-8859-15", 28605},        {"KOI8-R", 20866},
    {"KOI8-U", 21866},           {"EUC-JP", 20932},             {"GB2312", 20936},
    {"EUC-KR", 51949},           {"GB18030", 54936},            {"GBK", 936},
    {"BIG5", 950},               {"SHIFT_JIS", 932},            {"TIS-620", 874},
};

CodePage CodePageOfCharset(const char* charset) {
    for (const NamedPage& page : kNamedPages)
        if (std::strcmp(page.charset, charset) == 0) return page.codePage;
    if (std::strncmp(charset, "CP", 2) == 0) {
        CodePage number = 0;
        const char* end = charset + std::strlen(charset);
        auto [rest, error] = std::from_chars(charset + 2, end, number);
        if (error == std::errc() && rest == end && number != 0) return number;
    }
    return CP_UTF8;  // what a program whose locale glibc cannot name runs in
}

std::string IconvName(CodePage codePage) {
    if (codePage == CP_UTF8) return "UTF-8";
    for (const NamedPage& page : kNamedPages)
        if (page.codePage == codePage) return page.charset;
    return "CP" + std::to_string(codePage);
}

// The environment's LC_CTYPE, whether or not the program has called setlocale.
CodePage LocaleCodePage() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
    if (locale == locale_t(nullptr)) return CP_UTF8;  // setlocale would fail and leave "C"
    const CodePage codePage = CodePageOfCharset(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return codePage;
}

std::atomic<CodePage> chosenPage{0};

// iconv descriptors are neither cheap to open nor safe to share between threads.
class Converters {
public:
    ~Converters() {
        for (auto& [key, cd] : open_) iconv_close(cd);
    }
    iconv_t Get(CodePage codePage, bool toWide) {
        auto [it, made] = open_.try_emplace({codePage, toWide}, iconv_t(-1));
        if (made) {
            const std::string page = IconvName(codePage);
            it->second = toWide ? iconv_open(kWide, page.c_str()) : iconv_open(page.c_str(), kWide);
            // A page iconv does not know keeps ASCII and nothing else.
            if (it->second == iconv_t(-1))
                it->second = toWide ? iconv_open(kWide, "ASCII") : iconv_open("ASCII", kWide);
        } else {
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        }
        return it->second;
    }

private:
    std::map<std::pair<CodePage, bool>, iconv_t> open_;
};

iconv_t Converter(CodePage codePage, bool toWide) {
    thread_local Converters converters;
    return converters.Get(codePage, toWide);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 units of the character that starts text[at]: 2 for a surrogate pair, else 1.
std::size_t CharacterUnits(std::u16string_view text, std::size_t at) {
    return IsHighSurrogate(text[at]) && at + 1 < text.size() && IsLowSurrogate(text[at + 1]) ? 2 : 1;
}

// Converts until the text is done or the next character would pass maxBytes.
std::string Encode(std::u16string_view text, std::size_t maxBytes, CodePage codePage) {
    iconv_t cd = Converter(codePage, false);
    std::string out(std::min(maxBytes, text.size() * 2 + 8), '\0');
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    std::size_t inLeft = text.size() * sizeof(char16_t);
    std::size_t used = 0;
    while (inLeft > 0) {
        char* to = out.data() + used;
        std::size_t toLeft = out.size() - used;
        const std::size_t result = iconv(cd, &in, &inLeft, &to, &toLeft);
        const int error = errno;
        used = out.size() - toLeft;
        if (result != std::size_t(-1)) break;
        if (error == E2BIG) {
            if (out.size() >= maxBytes) break;  // the cut, on a character boundary
            out.resize(std::min(maxBytes, out.size() * 2));
            continue;
        }
        if (error != EILSEQ && error != EINVAL) break;
        // Unmappable, or a surrogate without its partner: one substitute for the character.
        if (used == out.size()) {
            if (out.size() >= maxBytes) break;
            out.resize(std::min(maxBytes, out.size() * 2));
        }
        out[used++] = kSubstitute;
        const std::size_t at = text.size() - inLeft / sizeof(char16_t);
        const std::size_t skip = CharacterUnits(text, at) * sizeof(char16_t);
        in += skip;
        inLeft -= skip;
    }
    out.resize(used);
    return out;
}

}  // namespace

CodePage GetACP() {
    const CodePage chosen = chosenPage.load(std::memory_order_relaxed);
    if (chosen != 0) return chosen;
    static const CodePage system = LocaleCodePage();
    return system;
}

void SetACP(CodePage codePage) { chosenPage.store(codePage, std::memory_order_relaxed); }

std::string WideToAnsi(std::u16string_view text, CodePage codePage) {
    return Encode(text, std::string::npos, codePage);
}

std::string WideToAnsiCut(std::u16string_view text, std::size_t maxBytes, CodePage codePage) {
    return Encode(text, maxBytes, codePage);
}

// A byte that starts no character of the page, or a character cut off at the end of the text,
// becomes U+FFFD, one per byte, and decoding goes on with the next byte.
std::u16string AnsiToWide(std::string_view text, CodePage codePage) {
    iconv_t cd = Converter(codePage, true);
    // No page gives more UTF-16 units than it had bytes; the growth below is for safety only.
    std::u16string out(text.size() + 1, u'\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    std::size_t used = 0;  // units
    while (inLeft > 0) {
        char* to = reinterpret_cast<char*>(out.data() + used);
        std::size_t toLeft = (out.size() - used) * sizeof(char16_t);
        const std::size_t result = iconv(cd, &in, &inLeft, &to, &toLeft);
        const int error = errno;
        used = out.size() - toLeft / sizeof(char16_t);
        if (result != std::size_t(-1)) break;
        if (error == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (error != EILSEQ && error != EINVAL) break;
        if (used == out.size()) out.resize(out.size() * 2);
        out[used++] = kReplacement;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

}  // namespace platform
