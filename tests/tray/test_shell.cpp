// Shell_NotifyIconA: which requests the shell grants, what it shows, and the callback it sends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "modules/modSystray.h"
#include "platform/codepage.h"
#include "platform/forms.h"
#include "platform/forms/qt_bridge.h"
#include "platform/shell.h"
#include "platform/shell_testing.h"
#include "tray_window.h"

using namespace platform;
using platform::shell_testing::FindIcon;

namespace {

// The defaults make a well-formed request for icon 1, so a test case names only what it changes.
// hWnd has no usable default and has to be set for a request that should succeed.
struct Fields {
    std::int32_t hWnd = 0;
    std::uint32_t uID = 1;
    std::uint32_t uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    std::int32_t hIcon = 0;
    std::string tip;  // its NUL follows unless it fills the 64 bytes
    // Six words of 4 bytes and a tip of 64 make 88.
    std::uint32_t cbSize = 88;
    std::uint32_t uCallbackMessage = WM_MOUSEMOVE;
};

// Lays the fields out byte by byte, low byte first, so the result does not depend on the host's
// struct layout: an hWnd of 0x1234 becomes 34 12 00 00 at bytes 4 to 7. The tip starts at byte 24
// and may have at most 64 bytes, or the copy would run past the array. The rest stays zero, which
// ends a shorter tip.
std::array<unsigned char, 88> Record(const Fields& f) {
    std::array<unsigned char, 88> r{};
    const std::uint32_t words[] = {f.cbSize, std::uint32_t(f.hWnd), f.uID, f.uFlags, f.uCallbackMessage,
                                   std::uint32_t(f.hIcon)};
    for (std::size_t w = 0; w < 6; ++w)
        for (std::size_t i = 0; i < 4; ++i) r[4 * w + i] = static_cast<unsigned char>(words[w] >> (8 * i));
    std::copy(f.tip.begin(), f.tip.end(), r.begin() + 24);
    return r;
}

// The record is a temporary that lives only for the duration of the call, so the shell has to copy
// what it wants to keep.
std::int32_t Notify(std::uint32_t message, const Fields& f) { return Shell_NotifyIconA(message, Record(f).data()); }

// Runs what has been posted, windows deleted later included.
void Settle() {
    QApplication::processEvents();
    // processEvents() does not carry out deferred deletes when called outside a running event
    // loop, so they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(Shell, GrantsRequestsForKnownIconsOfKnownWindows) {
    tray_test::TrayWindow window;
    const std::int32_t hWnd = window.form->hWnd();
    tray_test::TrayWindow unloaded;
    // Read while the window is still loaded, to have a handle that was once valid.
    const std::int32_t goneWnd = unloaded.form->hWnd();
    Unload(*unloaded.form);

    struct Step {
        const char* name;
        std::uint32_t message;
        Fields fields;
        std::int32_t result;
    };
    // The steps share one shell state and depend on their order: the second add fails because of
    // the first, and the last modify because of the delete before it.
    const Step steps[] = {
        {"add a new icon", NIM_ADD, {.hWnd = hWnd, .tip = "Zephyrtune"}, 1},
        {"add it a second time", NIM_ADD, {.hWnd = hWnd, .tip = "again"}, 0},
        {"modify it", NIM_MODIFY, {.hWnd = hWnd, .tip = " Play : Alpha"}, 1},
        {"a second icon of the same window", NIM_ADD, {.hWnd = hWnd, .uID = 2}, 1},
        {"modify an icon the window does not have", NIM_MODIFY, {.hWnd = hWnd, .uID = 3}, 0},
        {"delete an icon the window does not have", NIM_DELETE, {.hWnd = hWnd, .uID = 3}, 0},
        {"a handle that names no window", NIM_ADD, {.hWnd = 0x7FFFFFF0}, 0},
        {"a window that has been unloaded", NIM_ADD, {.hWnd = goneWnd}, 0},
        {"cbSize smaller than the record", NIM_ADD, {.hWnd = hWnd, .uID = 4, .cbSize = 87}, 0},
        {"cbSize 0", NIM_MODIFY, {.hWnd = hWnd, .tip = "zero", .cbSize = 0}, 0},
        {"a request the shell does not know", 7, {.hWnd = hWnd, .tip = "seven"}, 0},
        {"delete the second icon", NIM_DELETE, {.hWnd = hWnd, .uID = 2}, 1},
        {"modify the deleted icon", NIM_MODIFY, {.hWnd = hWnd, .uID = 2}, 0},
    };
    for (const Step& step : steps) EXPECT_EQ(Notify(step.message, step.fields), step.result) << step.name;
    // A null record is refused, not read.
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, nullptr), 0);

    const auto icons = shell_testing::Icons();
    ASSERT_EQ(icons.size(), 1u) << "only the first icon is left";
    EXPECT_EQ(icons[0].hWnd, hWnd);
    EXPECT_EQ(icons[0].uID, 1u);
    // The text of the one granted modify, its leading space kept. The refused requests carried
    // "again", "zero" and "seven", so none of them may have left a trace.
    EXPECT_EQ(icons[0].toolTip, u" Play : Alpha");
    ASSERT_NE(icons[0].icon, nullptr);
    EXPECT_TRUE(icons[0].icon->isVisible());
    EXPECT_EQ(icons[0].icon->toolTip(), QStringLiteral(" Play : Alpha"));
    EXPECT_EQ(icons[0].icon->contextMenu(), nullptr) << "the program opens its own menu";
}

TEST(Shell, TheFlagsSayWhichFieldsCount) {
    // The code page is global state; the old one is put back at the end so that other tests are
    // not affected.
    const CodePage previous = GetACP();
    SetACP(1252);
    tray_test::TrayWindow window;
    const std::int32_t hWnd = window.form->hWnd();
    const std::int32_t hIcon = window.form->Icon().Handle();

    // The record carries an icon handle and a tip, but only the tip is flagged. In code page 1252
    // the byte E9 is the letter é.
    ASSERT_EQ(Notify(NIM_ADD, {.hWnd = hWnd, .uFlags = NIF_TIP, .hIcon = hIcon, .tip = "Caf\xe9"}), 1);
    auto icon = FindIcon(hWnd, 1);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->toolTip, u"Caf\u00e9") << "read in the ANSI code page";
    EXPECT_EQ(icon->hIcon, 0) << "no NIF_ICON: the handle in the record does not count";
    EXPECT_FALSE(icon->callbackMessage);
    // Emitting the signal by hand takes the place of a click on the icon.
    emit icon->icon->activated(QSystemTrayIcon::Context);
    Settle();
    EXPECT_TRUE(window.events.empty()) << "no NIF_MESSAGE, no callback";

    // From here on each request flags one field and fills others with different data; what earlier
    // requests set must stay.
    ASSERT_EQ(Notify(NIM_MODIFY, {.hWnd = hWnd, .uFlags = NIF_ICON, .hIcon = hIcon, .tip = "not read"}), 1);
    icon = FindIcon(hWnd, 1);
    EXPECT_EQ(icon->toolTip, u"Caf\u00e9");
    EXPECT_EQ(icon->hIcon, hIcon);
    // Equal cache keys mean the same icon data, not merely one that looks alike.
    EXPECT_EQ(icon->icon->icon().cacheKey(), qt::IconFromHandle(hIcon).cacheKey());

    ASSERT_EQ(Notify(NIM_MODIFY, {.hWnd = hWnd, .uFlags = NIF_MESSAGE, .tip = "not read"}), 1);
    icon = FindIcon(hWnd, 1);
    EXPECT_EQ(icon->callbackMessage, WM_MOUSEMOVE);
    EXPECT_EQ(icon->hIcon, hIcon);
    EXPECT_EQ(icon->toolTip, u"Caf\u00e9");

    // A field with no NUL: the shell's own field holds 63 characters and its NUL.
    ASSERT_EQ(Notify(NIM_MODIFY, {.hWnd = hWnd, .uFlags = NIF_TIP, .tip = std::string(64, 'x')}), 1);
    // The tip filled all 64 bytes up to the end of the record; the last x gives way to the NUL.
    EXPECT_EQ(FindIcon(hWnd, 1)->toolTip, std::u16string(63, u'x'));
    SetACP(previous);
}

// Version 0 of the callback, through the runtime: the mouse message where a WM_MOUSEMOVE carries
// the pointer's x, so MouseMove sees it in twips; wParam, the icon's identifier 1, reads as the
// left-button bit.
TEST(Shell, ActivationsReachTheOwnerWindowAsMouseMove) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        std::vector<std::int32_t> messages;
    };
    // The messages are button-down and button-up pairs. A whole double click therefore reads
    // 0x201, 0x202 from its Trigger and then 0x203, 0x202. An unknown reason sends nothing.
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, {0x201, 0x202}},
        {QSystemTrayIcon::Context, {0x204, 0x205}},
        {QSystemTrayIcon::MiddleClick, {0x207, 0x208}},
        // Qt gives Trigger for the first press of a double click, DoubleClick for the second.
        {QSystemTrayIcon::DoubleClick, {0x203, 0x202}},
        {QSystemTrayIcon::Unknown, {}},
    };
    tray_test::TrayWindow window;
    AddTrayIcon(*window.form, u"Zephyrtune");
    const auto icon = FindIcon(window.form->hWnd(), 1);
    ASSERT_TRUE(icon);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.reason));
        // The cases share one window and one icon, so the events of the previous case have to go
        // first.
        window.events.clear();
        emit icon->icon->activated(c.reason);
        EXPECT_TRUE(window.events.empty()) << "posted: it arrives after the running handler";
        // Delivers the posted messages; before this the window has seen nothing.
        Settle();
        EXPECT_EQ(window.Messages(), c.messages);
        for (const auto& e : window.events) EXPECT_EQ(e.Button, 1);
    }

    window.events.clear();
    emit icon->icon->activated(QSystemTrayIcon::Context);
    Settle();
    ASSERT_FALSE(window.events.empty());
    // The first event of a Context activation is 0x204, which is 516; read as pixels that is 516 *
    // 15 = 7740 twips.
    EXPECT_EQ(window.events[0].X, 516.0f * 15.0f) << "at 96 DPI a pixel is 15 twips";
}

TEST(Shell, AnIconGoesWithItsOwnerWindow) {
    {
        tray_test::TrayWindow window;
        AddTrayIcon(*window.form, u"unloaded");
        const std::int32_t hWnd = window.form->hWnd();
        // A QPointer turns null when its object is deleted, so the test can tell that the tray
        // icon itself is gone and not just its entry.
        QPointer<QSystemTrayIcon> icon = FindIcon(hWnd, 1)->icon;
        Unload(*window.form);
        // Lets the deferred deletion after the unload take place; the icon is looked up only then.
        Settle();
        EXPECT_FALSE(FindIcon(hWnd, 1));
        EXPECT_TRUE(icon.isNull());
    }
    {
        tray_test::TrayWindow window;
        AddTrayIcon(*window.form, u"destroyed");
        const std::int32_t hWnd = window.form->hWnd();
        // Destroys the form directly, so the icon has to be gone at once, without Settle().
        window.form.reset();
        EXPECT_FALSE(FindIcon(hWnd, 1));
    }
    {
        // Unloaded, its widget not yet deleted: the next callback finds no window and drops it.
        tray_test::TrayWindow window;
        AddTrayIcon(*window.form, u"clicked after unload");
        const std::int32_t hWnd = window.form->hWnd();
        // A plain pointer is enough here: no events run between the unload and the emit, so the
        // icon still exists.
        QSystemTrayIcon* icon = FindIcon(hWnd, 1)->icon;
        Unload(*window.form);
        emit icon->activated(QSystemTrayIcon::Context);
        // Checked before Settle(), so it is the callback that removed the icon and not the later
        // deletion of the widget.
        EXPECT_FALSE(FindIcon(hWnd, 1));
        Settle();
        // The activation that found the window unloaded must not reach it as an event either.
        EXPECT_TRUE(window.events.empty());
    }
    // None of the three endings may leave an icon behind for the tests that follow.
    EXPECT_TRUE(shell_testing::Icons().empty());
}

// Whatever the record holds, the answer is TRUE or FALSE.
TEST(Shell, AnyRecordGetsTrueOrFalse) {
    tray_test::TrayWindow window;
    const std::int32_t hWnd = window.form->hWnd();
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 engine(88);
    auto random = [&engine] { return std::uint32_t(engine()); };
    for (int round = 0; round < 3000; ++round) {
        std::array<unsigned char, 88> bytes;
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
        Fields f;
        // Size, window and icon handle are valid about half the time. With wholly random values
        // nearly every request would fail the first checks and the code behind them would go
        // untested.
        f.cbSize = random() % 2 ? 88 : random();
        f.hWnd = random() % 2 ? hWnd : std::int32_t(random());
        // Few identifiers, 0 to 3, so that later rounds often meet icons added by earlier ones.
        f.uID = random() % 4;
        // Each combination of the four lowest flag bits can occur.
        f.uFlags = random() % 16;
        f.hIcon = random() % 2 ? window.form->Icon().Handle() : std::int32_t(random());
        const auto head = Record(f);
        // Only the six words are replaced; the tip keeps its random bytes, which may well lack a
        // NUL.
        std::copy(head.begin(), head.begin() + 24, bytes.begin());
        // 0 to 2 are add, modify and delete; 3 and 4 lie beyond them.
        const std::uint32_t message = random() % 5;
        const std::int32_t result = Shell_NotifyIconA(message, bytes.data());
        ASSERT_TRUE(result == 0 || result == 1) << "round " << round;
    }
    // Whatever icons the rounds left belong to this window and must go with it.
    window.form.reset();
    EXPECT_TRUE(shell_testing::Icons().empty());
}
