// The icon on a StatusNotifier host: what the host reads of it and what its calls become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop.h"
#include "modules/modSystray.h"
#include "tray_window.h"

using namespace zt_test;

namespace {

// Adds an icon through AddTrayIcon before each test and keeps the item name the host reports for
// it. One test changes the text and reads the item's properties back through the host; the other
// calls the item and compares the messages recorded by the window. The same pump goes into each
// wait and host call.
constexpr Millis kDeadline = kStartTimeout;

// The program's icon as start-up adds it, and the item the host sees for it.
class StatusNotifier : public ::testing::Test {
protected:
    void SetUp() override {
        AddTrayIcon(*window.form, u"Zephyrtune");
        item = host.WaitForItem(kDeadline, pump);
    }

    SniHost& host = *tray_test::TheDesktop().host;
    const Pump& pump = tray_test::Pump();
    tray_test::TrayWindow window;
    std::string item;
};

}  // namespace

TEST_F(StatusNotifier, TheItemShowsTheRecordsTooltipAndTheWindowsIcon) {
    SniItemProperties p = host.Properties(item, pump);
    EXPECT_EQ(p.toolTipTitle, "Zephyrtune");
    EXPECT_EQ(p.menu, "/NO_DBUSMENU") << "no menu of Qt's: the program opens its own";
    ASSERT_FALSE(p.iconPixmap.empty());
    for (const SniPixmap& pixmap : p.iconPixmap) {
        EXPECT_GT(pixmap.width, 0);
        // Four bytes per pixel with no row padding, so a 16 by 16 pixmap must hold 1024 bytes.
        EXPECT_EQ(pixmap.bytes, pixmap.width * pixmap.height * 4);
    }

    struct Change {
        std::u16string text;
        std::string title;
    };
    const Change changes[] = {{u" Play : Alpha", " Play : Alpha"},
                              {u" Play : Caf\u00e9 \u30e9\u30b8\u30aa", " Play : Caf\u00e9 \u30e9\u30b8\u30aa"}};
    for (const Change& change : changes) {
        // Counted before the change, so a signal that arrives while ModifyTrayIcon runs still
        // counts as new. Counted afterwards, it could be missed and the wait would run to its
        // deadline.
        const int before = host.SignalCount(item, "NewToolTip");
        ModifyTrayIcon(*window.form, change.text);
        ASSERT_TRUE(host.WaitForSignal(item, "NewToolTip", before, kDeadline, pump));
        EXPECT_EQ(host.Properties(item, pump).toolTipTitle, change.title);
    }
}

TEST_F(StatusNotifier, TheHostsCallsArriveAtTheWindowAsMouseMessages) {
    struct Case {
        void (SniHost::*call)(const std::string&, int, int, const Pump&);
        std::vector<std::int32_t> messages;
    };
    const Case cases[] = {
        {&SniHost::Activate, {0x201, 0x202}},
        {&SniHost::ContextMenu, {0x204, 0x205}},
        {&SniHost::SecondaryActivate, {0x207, 0x208}},
    };
    for (const Case& c : cases) {
        // Without this, the two events of the previous case would end the wait at once and appear
        // in the comparison.
        window.events.clear();
        (host.*c.call)(item, 10, 10, pump);
        EXPECT_TRUE(WaitUntil([&] { return window.events.size() >= c.messages.size(); }, kDeadline, pump));
        EXPECT_EQ(window.Messages(), c.messages);
    }
}
