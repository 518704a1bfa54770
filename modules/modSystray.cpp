// modSystray: one record, filled anew from the window and the text on every call and handed to
// the shell. Nothing here remembers whether the icon was added, and nothing removes it.
#include "modules/modSystray.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "platform/codepage.h"
#include "platform/shell.h"

using namespace platform;

namespace {

NOTIFYICONDATA TrayIconData;

constexpr std::size_t TipOffset = 24;
constexpr std::size_t TipBytes = 64;
static_assert(TipOffset + TipBytes == NOTIFYICONDATAA_V1_SIZE);

void PutLong(std::array<unsigned char, NOTIFYICONDATAA_V1_SIZE>& Buffer, std::size_t Offset,
             std::int32_t Value) {
    const auto Bits = static_cast<std::uint32_t>(Value);
    for (std::size_t i = 0; i < 4; ++i) Buffer[Offset + i] = static_cast<unsigned char>(Bits >> (8 * i));
}

void SendTrayIcon(std::uint32_t Request, Form& Window, const std::u16string& Text) {
    TrayIconData.cbSize = static_cast<std::int32_t>(NOTIFYICONDATAA_V1_SIZE);
    const std::int32_t Handle = Window.hWnd();
    TrayIconData.uID = 1;
    TrayIconData.hWnd = Handle;
    TrayIconData.uFlags = static_cast<std::int32_t>(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    TrayIconData.uCallbackMessage = static_cast<std::int32_t>(WM_MOUSEMOVE);
    TrayIconData.hIcon = Window.Icon().Handle();

    // The text and its NUL, left-aligned and blank-padded; a longer one keeps 63 characters.
    std::u16string Tip = Text + u'\0';
    if (Tip.size() > TipBytes) {
        Tip.resize(TipBytes);
        Tip[TipBytes - 1] = u'\0';
    } else {
        Tip.resize(TipBytes, u' ');
    }
    std::copy(Tip.begin(), Tip.end(), TrayIconData.szTip);

    std::array<unsigned char, NOTIFYICONDATAA_V1_SIZE> Buffer{};
    PutLong(Buffer, 0, TrayIconData.cbSize);
    PutLong(Buffer, 4, TrayIconData.hWnd);
    PutLong(Buffer, 8, TrayIconData.uID);
    PutLong(Buffer, 12, TrayIconData.uFlags);
    PutLong(Buffer, 16, TrayIconData.uCallbackMessage);
    PutLong(Buffer, 20, TrayIconData.hIcon);
    // The characters before the appended NUL; a multi-byte page may need more than the 63 bytes
    // left for them, so they are cut on a character boundary.
    const std::u16string_view Field(TrayIconData.szTip, TipBytes);
    const std::size_t TextLength = std::min(Text.size(), TipBytes - 1);
    const std::string Bytes = WideToAnsiCut(Field.substr(0, TextLength), TipBytes - 1);
    std::copy(Bytes.begin(), Bytes.end(), Buffer.begin() + TipOffset);
    Buffer[TipOffset + Bytes.size()] = 0;
    std::fill(Buffer.begin() + std::ptrdiff_t(TipOffset + Bytes.size() + 1), Buffer.end(),
              static_cast<unsigned char>(' '));

    Shell_NotifyIconA(Request, Buffer.data());
}

}  // namespace

void AddTrayIcon(Form& Window, const std::u16string& Text) { SendTrayIcon(NIM_ADD, Window, Text); }

void ModifyTrayIcon(Form& Window, const std::u16string& Text) { SendTrayIcon(NIM_MODIFY, Window, Text); }
