// What tests and the benchmark may see of the media-player control beyond its three operations.
#pragma once

#include <QString>

#include <functional>

#include "platform/forms/qt_bridge.h"

namespace platform::qt::testing {

struct PlayerView {
    QString status;   // "Playing", "Connecting...", an error text...
    QString station;  // as the stream names itself
    QString title;    // the stream's current title
    bool seekEnabled = false;
    bool previousEnabled = false;
    bool nextEnabled = false;
    int volume = -1;  // the volume slider
    bool muted = false;
};

PlayerView View(const PlayerWidget& player);

// The engine's property, formatted as the engine prints it; empty when unavailable. Blocks
// until the engine answers: for tests only.
QString EngineProperty(PlayerWidget& player, const char* name);

// Called on the UI thread with the name of every event the engine reports
// ("playback-restart", "end-file"...), after the control has handled it.
void OnEngineEvent(PlayerWidget& player, std::function<void(const char* event)> callback);

// The entries of the control's own context menu, as it opens at the given point.
QStringList ContextMenuEntries(PlayerWidget& player);

}  // namespace platform::qt::testing
