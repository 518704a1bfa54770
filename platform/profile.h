// The Windows profile (INI file) functions.
#pragma once

#include <cstdint>

namespace platform {

// Copies the lines of the first section named lpAppName (case-insensitive) into the buffer,
// each followed by a NUL, with one more NUL after the last; returns the characters written
// without that final NUL, or nSize - 2 when the section did not fit. Reads the file afresh on
// every call and never writes it.
std::uint32_t GetPrivateProfileSectionA(const char* lpAppName, char* lpReturnedString,
                                        std::uint32_t nSize, const char* lpFileName);

}  // namespace platform
