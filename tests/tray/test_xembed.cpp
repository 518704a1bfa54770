// The icon in an XEmbed tray (trayer): it is embedded there, and clicks on it reach the window.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "desktop.h"
#include "modules/modSystray.h"
#include "tray_window.h"

using namespace zt_test;

TEST(XEmbed, TheIconSitsInTheTrayAndClicksOnItReachTheWindow) {
    tray_test::Desktop& desk = tray_test::TheDesktop();
    const Pump& pump = tray_test::Pump();
    tray_test::TrayWindow window;
    AddTrayIcon(*window.form, u"Zephyrtune");

    // The icon is a window of this program's own; the owner window itself is never shown.
    const std::string name = "^" + QCoreApplication::applicationName().toStdString() + "$";
    const WindowId icon = desk.x11.WaitForClassName(name, true, kStartTimeout, pump);
    const WindowGeometry g = desk.x11.Geometry(icon, pump);
    const WindowGeometry panel = desk.x11.Geometry(desk.trayer->panel(), pump);
    EXPECT_GE(g.centerX(), panel.x);
    EXPECT_LT(g.centerX(), panel.x + panel.width);
    EXPECT_GE(g.centerY(), panel.y);
    EXPECT_LT(g.centerY(), panel.y + panel.height);

    // Each click starts away from the icon: xdotool's mousemove --sync waits long for a pointer
    // that is already where it is sent.
    auto click = [&](std::vector<std::string> clicks) {
        window.events.clear();
        desk.x11.MovePointer(panel.x - 50, panel.y - 50, pump);
        desk.x11.MovePointer(g.centerX(), g.centerY(), pump);
        std::vector<std::string> argv{"xdotool", "click"};
        argv.insert(argv.end(), clicks.begin(), clicks.end());
        RunCommand(argv, ProcessOptions().WithEnv("DISPLAY", desk.xvfb.display()), kStartTimeout, pump);
    };
    struct Case {
        const char* name;
        std::vector<std::string> clicks;
        std::vector<std::int32_t> messages;
    };
    const Case cases[] = {
        {"right", {"3"}, {0x204, 0x205}},
        {"left", {"1"}, {0x201, 0x202}},
        {"middle", {"2"}, {0x207, 0x208}},
        // Qt: Trigger, then DoubleClick for the second press; the shell's order of messages.
        {"double", {"--repeat", "2", "--delay", "1", "1"}, {0x201, 0x202, 0x203, 0x202}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.clicks);
        EXPECT_TRUE(WaitUntil([&] { return window.events.size() >= c.messages.size(); }, kStartTimeout, pump));
        EXPECT_EQ(window.Messages(), c.messages);
    }
}
