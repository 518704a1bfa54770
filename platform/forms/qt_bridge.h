// What the runtime's Qt side shares with the other Qt-backed parts of the platform.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

#include "platform/player.h"

namespace platform::qt {

QString ToQString(const std::u16string& text);
std::u16string FromQString(const QString& text);

// The top-level window behind a window handle, or nullptr once it is gone.
QWidget* WindowFromHandle(std::int32_t hWnd);
// The icon behind a picture handle; null for an unknown handle.
QIcon IconFromHandle(std::int32_t hPicture);

// The hosted media-player control, as the runtime places it in its rectangle.
class PlayerWidget : public QWidget {
public:
    using QWidget::QWidget;
    virtual QString url() const = 0;
    virtual void setUrl(const QString& url) = 0;
    virtual void close() = 0;
};

// Made by the player for each media-player control of a window definition.
PlayerWidget* CreatePlayerWidget(const PlayerSettings& settings, QWidget* parent);

}  // namespace platform::qt
