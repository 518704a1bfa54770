// The program's one notification-area icon: added for a window, its tooltip rewritten later.
#pragma once

#include <cstdint>
#include <string>

#include "platform/forms.h"

// Laid out as the shell's notify-icon record; the shell gets it in its 88-byte ANSI form.
struct NOTIFYICONDATA {
    std::int32_t cbSize;
    std::int32_t hWnd;
    std::int32_t uID;
    std::int32_t uFlags;
    std::int32_t uCallbackMessage;
    std::int32_t hIcon;
    char16_t szTip[64];
};

// Places the window's icon in the notification area with the tooltip Text.
void AddTrayIcon(platform::Form& Window, const std::u16string& Text);
// Sends the icon again for the window, with the tooltip Text.
void ModifyTrayIcon(platform::Form& Window, const std::u16string& Text);
