// The media-player control's stored settings, as a window definition holds them.
#pragma once

#include <string>

namespace platform {

struct PlayerSettings {
    std::u16string URL;  // opened at creation; played at once with autoStart
    double rate = 1.0;
    int balance = 0;
    double currentPosition = 0;
    std::u16string defaultFrame;
    int playCount = 1;
    bool autoStart = true;
    int currentMarker = 0;
    bool invokeURLs = false;
    std::u16string baseURL;
    int volume = 51;  // 0 to 100
    bool mute = false;
    std::u16string uiMode = u"full";  // "full", "mini", "none" or "invisible"
    bool stretchToFit = false;
    bool windowlessVideo = false;
    bool enabled = true;
    bool enableContextMenu = true;
    bool fullScreen = false;
    std::u16string SAMIStyle;
    std::u16string SAMILang;
    std::u16string SAMIFilename;
    std::u16string captioningID;
    bool enableErrorDialogs = false;
    int ExtentX = 0;  // HIMETRIC
    int ExtentY = 0;
};

}  // namespace platform
