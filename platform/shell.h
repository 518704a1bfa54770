// The shell's notification area.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;
constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;
constexpr std::uint32_t NOTIFYICONDATAA_V1_SIZE = 88;

// lpData points at a notify-icon record in the shell's first, 88-byte ANSI form.
// Returns TRUE (1) or FALSE (0).
std::int32_t Shell_NotifyIconA(std::uint32_t dwMessage, const void* lpData);

}  // namespace platform
