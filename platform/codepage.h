// The ANSI code page: the 8-bit character set that Windows' "A" functions speak. On Linux it is
// the locale's character set; tests may name another one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

using CodePage = unsigned;
constexpr CodePage CP_UTF8 = 65001;

CodePage GetACP();                // the process's ANSI code page
void SetACP(CodePage codePage);   // replaces it for the rest of the process (tests)

// Unmappable characters become the code page's substitute character ('?'); a multi-byte
// character is never split.
std::string WideToAnsi(std::u16string_view text, CodePage codePage = GetACP());
std::u16string AnsiToWide(std::string_view text, CodePage codePage = GetACP());

// As WideToAnsi, but stops before the character whose bytes would pass maxBytes.
std::string WideToAnsiCut(std::u16string_view text, std::size_t maxBytes,
                          CodePage codePage = GetACP());

}  // namespace platform
