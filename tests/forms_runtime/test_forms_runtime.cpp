// The forms runtime against the window definition of both layouts: geometry, menus, pointer
// routing, popup menus, the window-message entry and unloading.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "forms/frmZephyrtune.h"
#include "platform/forms.h"
#include "platform/forms/qt_bridge.h"

using namespace platform;

namespace {

// Checks the forms runtime from both sides: a test drives a Form through its own methods and
// events, then reads the Qt widgets behind it, which Window and Client find through the window
// handle. The forms are built from the program's own two layouts, so the expected pixels, menu
// entries and pointer targets have to follow frmZephyrtune. Posted messages wait until events are
// processed, while PopupMenu and RunMessageLoop block, so the tests queue the input for those two
// before they call them.
struct Layout {
    const char* name;
    FormDef (*make)(const std::u16string&);
};
const Layout kLayouts[] = {{"banner", &frmZephyrtune::BannerLayout},
                           {"compact", &frmZephyrtune::CompactLayout}};

QWidget* Window(Form& form) { return qt::WindowFromHandle(form.hWnd()); }
QWidget* Client(Form& form) { return Window(form)->findChild<QWidget*>(QStringLiteral("client")); }

// 15 twips per pixel is 1440 twips per inch at 96 DPI; the variable gives the value for a run at
// another density, such as 12 at 120 DPI.
float ExpectedTwipsPerPixel() {
    const char* value = std::getenv("ZT_EXPECT_TWIPS_PER_PIXEL");
    return value ? std::strtof(value, nullptr) : 15.0f;
}

// Runs `act` once the popup menu is open, from inside its modal loop.
void WhenPopupOpens(std::function<void(QMenu*)> act) {
    // Call this before PopupMenu, which does not return while the menu is open. act is captured by
    // value because this function has returned by the time it runs.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // The timer is stopped before act runs, because act may process events while the popup
            // is still open, and another tick would run it again. deleteLater is used since this
            // is the timer's own handler.
            timer->stop();
            timer->deleteLater();
            act(popup);
        }
    });
    timer->start(5);
}

}  // namespace

TEST(WindowDefinition, BothLayoutsHaveTheirClientAreaControlsAndMenus) {
    struct Rect { const char16_t* name; int left, top, width, height; };
    struct Case {
        const Layout& layout;
        QSize client;
        std::vector<Rect> controls;  // pixels at 15 twips per pixel
    };
    // Controls may reach past the client area: Image1 of the banner is 360 pixels wide in a client
    // of 358, and the widget is expected to keep its full width.
    const Case cases[] = {
        {kLayouts[0], {358, 257},
         {{u"Image1", 0, 0, 360, 120}, {u"Label2", 0, 232, 361, 17}, {u"WebPlayer", 0, 120, 361, 113}}},
        {kLayouts[1], {298, 227},
         {{u"Label2", 0, 208, 297, 17}, {u"Image2", 0, 56, 297, 11}, {u"Label1", 56, 8, 225, 41},
          {u"Image1", 8, 0, 48, 48}, {u"Shape1", 0, 0, 297, 65}, {u"WebPlayer", 0, 64, 297, 145}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        Form form(c.layout.make(u""));
        EXPECT_EQ(form.Caption(), u"..:: Zephyrtune ::..");
        EXPECT_EQ(Client(form)->size(), c.client);
        for (const Rect& r : c.controls) {
            SCOPED_TRACE(QString::fromStdU16String(r.name).toStdString());
            auto* widget = Client(form)->findChild<QWidget*>(QString::fromStdU16String(r.name));
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->geometry(), QRect(r.left, r.top, r.width, r.height));
        }
        QWidget* window = Window(form);
        EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the user cannot resize it";

        auto* bar = window->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->actions().size(), 1);
        EXPECT_EQ(bar->actions()[0]->text(), QStringLiteral("Radio"));
        QStringList entries;
        for (QAction* a : bar->actions()[0]->menu()->actions()) entries << a->text();
        EXPECT_EQ(entries, (QStringList{"Channel", "Reloaded List Radio", "Show Main Windows",
                                        "Close Radio", "Exit"}));
        EXPECT_EQ(form.MenuArrays(u"mnuChannel").Count(), 1);
    }
}

TEST(WindowDefinition, LabelsShowTheirTextsInTheirFont) {
    Form banner(frmZephyrtune::BannerLayout(u""));
    EXPECT_EQ(banner.ControlAs<Label>(u"Label2").Caption(), u" Play: Radio Kelvo");
    EXPECT_EQ(banner.Controls(u"WebPlayer").ToolTipText(), u"Radio Kelvo");
    auto* status = Client(banner)->findChild<QLabel*>(QStringLiteral("Label2"));
    // pointSizeF is needed because pointSize returns an integer and would lose the .25.
    EXPECT_DOUBLE_EQ(status->font().pointSizeF(), 8.25);
    EXPECT_EQ(status->font().family(), QStringLiteral("Tahoma"));

    Form compact(frmZephyrtune::CompactLayout(u""));
    auto* description = Client(compact)->findChild<QLabel*>(QStringLiteral("Label1"));
    EXPECT_TRUE(description->wordWrap());
    EXPECT_FALSE(description->autoFillBackground()) << "the band shows around the letters";
    EXPECT_EQ(description->palette().color(QPalette::WindowText), QColor(255, 255, 255));
}

// Which points of the client area raise the window's MouseMove, per layout (pixels at 96 DPI).
TEST(PointerRouting, OnlyThePartsNoControlTakesRaiseMouseMove) {
    struct Point { int x, y; bool raises; const char* where; };
    struct Case { const Layout& layout; std::vector<Point> points; };
    // The expected results follow from the control rectangles. In the compact layout Label1 covers
    // y 8 to 48 and Image2 starts at 56, so y 52 meets only Shape1, which must let the pointer
    // through to the form. Label2 ends at y 224 in a client 227 high, which leaves 226 free, and
    // the widest controls end at x 296, which leaves 297.
    const Case cases[] = {
        {kLayouts[0],
         {{100, 252, true, "bottom strip"}, {357, 256, true, "bottom strip, right corner"},
          {100, 50, false, "banner picture"}, {100, 150, false, "player"},
          {100, 240, false, "status line"}}},
        {kLayouts[1],
         {{2, 30, true, "band left of the icon"}, {100, 52, true, "band under the description"},
          {290, 20, true, "band right of the description"}, {297, 100, true, "right-edge strip"},
          {150, 226, true, "bottom strip"}, {30, 20, false, "icon"}, {150, 20, false, "description"},
          {150, 60, false, "picture strip"}, {150, 100, false, "player"},
          {150, 215, false, "status line"}}},
    };
    for (const Case& c : cases) {
        Form form(c.layout.make(u""));
        std::optional<float> seenX;
        form.MouseMove = [&](std::int16_t, std::int16_t, float X, float) { seenX = X; };
        form.Show();
        QWindow* window = Window(form)->windowHandle();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The pointer events go to the top-level window, so client points are shifted by the
        // position of the client area in it.
        const QPoint origin = Client(form)->mapTo(Window(form), QPoint(0, 0));
        for (const Point& p : c.points) {
            SCOPED_TRACE(std::string(c.layout.name) + ": " + p.where);
            seenX.reset();
            // Move away first so that each point is a real movement.
            QTest::mouseMove(window, origin + QPoint(p.x, p.y == 0 ? 1 : p.y - 1));
            // The step one pixel away may raise MouseMove itself, so its X is thrown away before
            // the move that counts.
            seenX.reset();
            QTest::mouseMove(window, origin + QPoint(p.x, p.y));
            QApplication::processEvents();
            EXPECT_EQ(seenX.has_value(), p.raises);
            if (p.raises && seenX) {
                // The event reports twips, not pixels: x 357 arrives as 5355.
                EXPECT_FLOAT_EQ(*seenX, float(p.x * 15));
            }
        }
        Unload(form);
    }
}

TEST(WindowMessages, MouseMoveMessageArrivesInScaleUnits) {
    Form form(frmZephyrtune::BannerLayout(u""));
    std::vector<float> xs;
    form.MouseMove = [&](std::int16_t, std::int16_t, float X, float) { xs.push_back(X); };
    EXPECT_FLOAT_EQ(Screen::TwipsPerPixelX(), ExpectedTwipsPerPixel());

    // The last argument becomes the X coordinate in pixels, converted to the form's scale: 516 at
    // 15 twips per pixel gives 7740. Callback in shell.cpp passes its mouse message numbers in the
    // same argument.
    ASSERT_TRUE(PostMessageA(form.hWnd(), WM_MOUSEMOVE, 1, 516));
    EXPECT_TRUE(xs.empty()) << "a posted message waits for the running handler to return";
    QApplication::processEvents();
    ASSERT_EQ(xs.size(), 1u);
    EXPECT_FLOAT_EQ(xs[0], 516.0f * ExpectedTwipsPerPixel());

    form.SetScaleMode(vbPixels);
    ASSERT_TRUE(PostMessageA(form.hWnd(), WM_MOUSEMOVE, 1, 513));
    QApplication::processEvents();
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_FLOAT_EQ(xs[1], 513.0f);

    EXPECT_FALSE(PostMessageA(form.hWnd() + 1, WM_MOUSEMOVE, 1, 516));
    EXPECT_TRUE(IsWindow(form.hWnd()));
    const auto hWnd = form.hWnd();
    Unload(form);
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_FALSE(PostMessageA(hWnd, WM_MOUSEMOVE, 1, 516));
    // Processing events here shows that the refused posts left nothing queued: the count stays at
    // 2.
    QApplication::processEvents();
    EXPECT_EQ(xs.size(), 2u);
}

TEST(MenuArrays, CreatedElementsStandBelowTheirPredecessorAndPassTheirIndex) {
    Form form(frmZephyrtune::BannerLayout(u""));
    MenuArray& channels = form.MenuArrays(u"mnuChannel");
    std::vector<std::int16_t> clicked;
    channels.Click = [&](std::int16_t& Index) { clicked.push_back(Index); };
    channels.Load(1);
    channels.Load(2);
    channels[1].SetCaption(u"Rock & Roll");
    channels[2].SetCaption(u"Jazz");
    EXPECT_EQ(channels.UBound(), 2);
    EXPECT_THROW(channels.Load(2), std::exception) << "an element is loaded once";

    QMenu* radio = Window(form)->findChild<QMenuBar*>()->actions()[0]->menu();
    QStringList shown;
    for (QAction* a : radio->actions()) shown << a->text();
    EXPECT_EQ(shown, (QStringList{"Channel", "Rock && Roll", "Jazz", "Reloaded List Radio",
                                  "Show Main Windows", "Close Radio", "Exit"}))
        << "'&' is shown as written, not as an access key";
    EXPECT_EQ(channels[1].Caption(), u"Rock & Roll");

    // Positions in the menu equal array indices here because the array stands first: position 2 is
    // Jazz and passes 2, position 0 is Channel and passes 0.
    radio->actions()[2]->trigger();
    radio->actions()[0]->trigger();
    EXPECT_EQ(clicked, (std::vector<std::int16_t>{2, 0}));
}

TEST(PopupMenu, ChosenEntryRunsBeforeTheCallReturnsEvenWhenHidden) {
    Form form(frmZephyrtune::BannerLayout(u""));
    ASSERT_FALSE(form.Visible());
    Menu& radio = form.Menus(u"mnuRadio");
    std::vector<std::string> events;
    form.Menus(u"mnuShow").Click = [&] { events.push_back("show"); };
    form.MenuArrays(u"mnuChannel").Click = [&](std::int16_t&) { events.push_back("channel"); };

    WhenPopupOpens([&](QMenu* popup) {
        events.push_back("open");
        form.PopupMenu(radio);  // a second request while one is open is ignored
        // With nothing selected yet, three Downs pass "Channel" and "Reloaded List Radio" and stop
        // on "Show Main Windows". Landing on the first entry instead would record "channel" and
        // fail the comparison below.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    form.PopupMenu(radio);
    events.push_back("returned");
    EXPECT_EQ(events, (std::vector<std::string>{"open", "show", "returned"}));
    EXPECT_FALSE(form.Visible());

    events.clear();
    WhenPopupOpens([&](QMenu* popup) { QTest::keyClick(popup, Qt::Key_Escape); });
    form.PopupMenu(radio);
    EXPECT_TRUE(events.empty()) << "a dismissed popup runs nothing";
}

TEST(Unloading, CancelIsHonouredAndClosingTheWindowEndsTheMessageLoop) {
    auto& form = *new Form(frmZephyrtune::BannerLayout(u""));
    int unloads = 0;
    std::int16_t refuse = 1;
    form.Unload = [&](std::int16_t& Cancel) {
        ++unloads;
        Cancel = refuse;
    };
    form.Show();
    // The handler sets Cancel to 1 here, so the form stays loaded and its window can still be
    // closed below.
    Unload(form);
    EXPECT_TRUE(form.Loaded());
    EXPECT_EQ(unloads, 1);

    refuse = 0;
    // Queued because RunMessageLoop blocks: the close happens inside the loop and raises the same
    // Unload event as the call above, hence two unloads in the end.
    QTimer::singleShot(0, Window(form), [&] { Window(form)->close(); });
    // If closing the window does not end the loop, this does so after ten seconds with 7, and the
    // check for 0 fails instead of the test hanging.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(detail::RunMessageLoop(), 0) << "closing the last window ends the loop";
    EXPECT_EQ(unloads, 2);
    EXPECT_FALSE(form.Loaded());
    EXPECT_FALSE(IsWindow(form.hWnd()));
    delete &form;
}

TEST(App, PathIsTheExecutablesFolderNotTheWorkingFolder) {
    // The working folder is moved away from the executable's folder first; if the two were the
    // same, the check could not tell them apart. The change lasts for the rest of the process.
    ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
    EXPECT_EQ(App::Path(), QString::fromUtf8(ZT_TEST_BINARY_DIR).toStdU16String());
}
