// Starts the notification area first: Qt decides once, when the application starts, whether it
// speaks StatusNotifierItem (a watcher owns its name on the session bus) or XEmbed.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <memory>

#include "desktop.h"

namespace tray_test {
namespace {
Desktop* desktop = nullptr;
}  // namespace

Desktop& TheDesktop() { return *desktop; }

const zt_test::Pump& Pump() {
    static const zt_test::Pump pump = [] { QCoreApplication::processEvents(); };
    return pump;
}

}  // namespace tray_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    using namespace zt_test;
    try {
        tray_test::Desktop desk;
        if (ZT_TRAY_STATUS_NOTIFIER) desk.host.emplace(desk.bus);
        else desk.trayer.emplace(desk.xvfb);
        ScratchDir scratch("tray");
        ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        ScopedEnv display("DISPLAY", desk.xvfb.display());
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", desk.bus.address());
        ScopedEnv home("HOME", scratch.MakeDir("home"));
        ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.MakeDir("runtime"));
        tray_test::desktop = &desk;
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return RUN_ALL_TESTS();
    } catch (const Failure& failure) {
        std::fprintf(stderr, "the notification area did not come up: %s\n", failure.what());
        return 1;
    }
}
