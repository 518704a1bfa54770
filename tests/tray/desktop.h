// The real notification area that the desktop tests run against, started before the QApplication.
#pragma once

#include <optional>

#include "zt_test/support.h"

namespace tray_test {

struct Desktop {
    zt_test::Xvfb xvfb;
    zt_test::X11 x11{xvfb};
    zt_test::DbusSession bus;
    std::optional<zt_test::SniHost> host;   // StatusNotifier tests
    std::optional<zt_test::Trayer> trayer;  // XEmbed tests: a bus, but no watcher on it
};

Desktop& TheDesktop();
const zt_test::Pump& Pump();

}  // namespace tray_test
