/*
 * Supplies a player widget that plays nothing: it ignores the stored settings and only remembers
 * the address given to setUrl.
 */
#include "platform/forms/qt_bridge.h"
namespace platform::qt {
namespace { class P : public PlayerWidget { public: using PlayerWidget::PlayerWidget; QString u; QString url() const override {return u;} void setUrl(const QString& x) override {u=x;} void close() override {} }; }
PlayerWidget* CreatePlayerWidget(const PlayerSettings&, QWidget* parent) { auto* p = new P(parent); p->setAttribute(Qt::WA_NoMousePropagation); return p; }
}
