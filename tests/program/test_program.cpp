// The whole program in one process: start-up, the tray callback, the playback commands, show
// and exit, with the real shell and player underneath (the player idle or on a stalled server).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "forms/frmZephyrtune.h"
#include "platform/codepage.h"
#include "platform/forms.h"
#include "platform/forms/qt_bridge.h"
#include "platform/player_testing.h"
#include "platform/shell.h"
#include "platform/shell_testing.h"
#include "zt_test/support.h"

using namespace platform;
using platform::shell_testing::NotifyCall;

namespace {

const zt_test::Pump kPump = [] { QCoreApplication::processEvents(); };

std::string StationFile() { return qt::ToQString(App::Path()).toStdString() + "/RadioChannels.ini"; }

// What the shell was told in the tooltip field of a record: up to its NUL.
std::u16string Tip(const NotifyCall& call) {
    // The tooltip field is the 64 bytes from offset 24 of the ANSI record. Without a NUL in it,
    // find gives npos and substr keeps the whole field.
    std::string bytes(call.record.begin() + 24, call.record.begin() + 88);
    return AnsiToWide(bytes.substr(0, bytes.find('\0')));
}

// Opens and at once dismisses any popup menu while `act` runs; says whether one opened.
bool OpensPopup(const std::function<void()>& act) {
    int opened = 0;
    QTimer watch;
    // The popup is dismissed from a timer because act may be held in the menu's own event loop
    // until the menu closes; Escape closes it without choosing an entry, and act can return.
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            ++opened;
            QTest::keyClick(popup, Qt::Key_Escape);
        }
    });
    watch.start(1);
    act();
    // Delivers messages that act merely posted, such as those from PostMessageA; the menu may open
    // here and not in act, so the timer must still be running.
    QApplication::processEvents();
    return opened > 0;
}

// Fixture that starts the real form on a station file of the test's choosing and looks at it
// through its menu, its tooltips and the recorded shell calls. Start must come first: the helpers
// that reach the form use form_ without a null check.
class Program : public ::testing::Test {
protected:
    void TearDown() override {
        if (form_ && form_->Loaded()) Unload(*form_);
        // Qt keeps objects given to deleteLater until an event loop gets to them; sending the
        // events here clears them out before the next test opens its window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::filesystem::remove(StationFile());
    }

    // Starts the program as the runtime does, with this station file (none when empty).
    frmZephyrtune& Start(const std::string& stations) {
        // The stream is a temporary, flushed and closed at the end of the statement, so the file
        // is complete before the form is fetched and its menu filled. Binary mode keeps the CR LF
        // pairs as written.
        if (stations.empty()) std::filesystem::remove(StationFile());
        else std::ofstream(StationFile(), std::ios::binary) << "[Channels]\r\n" << stations;
        form_ = &DefaultInstance<frmZephyrtune>();
        return *form_;
    }

    QMenu* Radio() { return qt::WindowFromHandle(form_->hWnd())->findChild<QMenu*>(QStringLiteral("mnuRadio")); }
    // Chooses the entry as the user does, from the menu "Radio".
    void Choose(const QString& caption) {
        // Takes the first visible entry with this exact text and returns as soon as it has been
        // triggered, without touching the menu again, so an entry such as Exit may take the window
        // down.
        for (QAction* action : Radio()->actions())
            if (action->text() == caption && action->isVisible()) return action->trigger();
        ADD_FAILURE() << "no entry " << caption.toStdString();
    }
    // Index among the entries of the whole menu; it equals the station's number because the
    // stations come first. It is not checked, so the caller must stay in range.
    void ChooseStation(int index) { Radio()->actions()[index]->trigger(); }

    qt::PlayerWidget& Player() {
        return *qt::WindowFromHandle(form_->hWnd())->findChild<qt::PlayerWidget*>(QStringLiteral("WebPlayer"));
    }
    std::u16string Status() { return form_->Label2.Caption(); }
    std::u16string PlayerTip() { return form_->WebPlayer.ToolTipText(); }
    std::u16string TrayTip() { return shell_testing::FindIcon(form_->hWnd(), 1)->toolTip; }
    std::vector<NotifyCall> Calls(std::uint32_t message) {
        std::vector<NotifyCall> calls;
        for (const NotifyCall& call : recorder_.Calls())
            if (call.message == message) calls.push_back(call);
        return calls;
    }

    // Member of the fixture, so it exists before Start and catches the NIM_ADD sent during
    // start-up; GoogleTest builds a new fixture for each test, which gives each its own recorder.
    shell_testing::Recorder recorder_;
    frmZephyrtune* form_ = nullptr;
};

}  // namespace

TEST_F(Program, StartUpFillsTheMenuAddsTheIconAndHidesTheWindow) {
    frmZephyrtune& form = Start("Alpha=http://127.0.0.1:9/a\r\nBeta=http://127.0.0.1:9/b\r\n");
    EXPECT_TRUE(detail::HiddenDuringLoad(form));
    EXPECT_FALSE(form.Visible());
    ASSERT_EQ(recorder_.Calls().size(), 1u);
    EXPECT_EQ(recorder_.Calls()[0].message, NIM_ADD);
    EXPECT_EQ(recorder_.Calls()[0].result, 1);
    EXPECT_EQ(Tip(recorder_.Calls()[0]), u"Zephyrtune");
    EXPECT_EQ(shell_testing::Icons().size(), 1u);
    EXPECT_EQ(TrayTip(), u"Zephyrtune");
    ASSERT_EQ(form.mnuChannel.Count(), 2);
    EXPECT_EQ(form.mnuChannel[0].Caption(), u"Alpha");
    EXPECT_EQ(form.mnuChannel[1].Caption(), u"Beta");
    EXPECT_EQ(Status(), u" Play: Radio Kelvo");
    EXPECT_EQ(PlayerTip(), u"Radio Kelvo");
    EXPECT_EQ(form.WebPlayer.URL(), u"" ZT_TEST_DEFAULT_STREAM) << "the default stream is opened by itself";
}

TEST_F(Program, StartUpWithoutAStationFileStillAddsTheIconAndHides) {
    frmZephyrtune& form = Start("");
    EXPECT_TRUE(detail::HiddenDuringLoad(form));
    ASSERT_EQ(Calls(NIM_ADD).size(), 1u);
    EXPECT_EQ(TrayTip(), u"Zephyrtune");
    ASSERT_EQ(form.mnuChannel.Count(), 1);
    EXPECT_EQ(form.mnuChannel[0].Caption(), u"Channel");
}

// The shell's callbacks as they reach the window: only a left or right press opens the menu.
TEST_F(Program, OnlyLeftAndRightButtonPressesOpenTheMenu) {
    frmZephyrtune& form = Start("Alpha=http://127.0.0.1:9/a\r\n");
    const float tpp = Screen::TwipsPerPixelX();
    for (std::int32_t message = 512; message <= 521; ++message) {
        SCOPED_TRACE(message);
        // ASSERT_TRUE returns from the lambda alone, so a failed post is reported and the loop
        // goes on. The mouse message travels in lParam, as the shell sends it for an event on the
        // icon.
        const bool opened = OpensPopup([&] { ASSERT_TRUE(PostMessageA(form.hWnd(), WM_MOUSEMOVE, 1, message)); });
        EXPECT_EQ(opened, message == 513 || message == 516);
    }
    // X divided by the twips per pixel, with the outcome expected when halves round to the even
    // number: 512.5 gives 512 and 513.5 gives 514, so no menu, while 515.5 and 516.5 both give
    // 516. 513.4 and 512.6 round to 513 in the usual way.
    struct Quotient { double q; bool opens; };
    for (const Quotient& c : {Quotient{512.5, false}, Quotient{513.5, false}, Quotient{515.5, true},
                              Quotient{516.5, true}, Quotient{513.4, true}, Quotient{512.6, true}}) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(OpensPopup([&] { form.MouseMove(0, 0, float(c.q * tpp), 0); }), c.opens);
    }
    EXPECT_TRUE(OpensPopup([&] { form.MouseMove(1, 7, 516 * tpp, 12345); })) << "buttons, keys and Y are not read";

    // In pixel mode X is already the message number: 513 opens the menu as it is, and 513 * tpp,
    // 7695 at 15 twips per pixel, no longer matches.
    form.SetScaleMode(vbPixels);
    EXPECT_TRUE(OpensPopup([&] { form.MouseMove(0, 0, 513, 0); }));
    EXPECT_TRUE(OpensPopup([&] { form.MouseMove(0, 0, 516, 0); }));
    EXPECT_FALSE(OpensPopup([&] { form.MouseMove(0, 0, 513 * tpp, 0); }));

    EXPECT_FALSE(form.Visible()) << "the menu opened for the hidden window";
    EXPECT_EQ(recorder_.Calls().size(), 1u) << "a dismissed menu changes nothing";
    EXPECT_EQ(Status(), u" Play: Radio Kelvo");
}

TEST_F(Program, ChoosingAStationNamesItInTheStatusLineAndBothTooltips) {
    const std::u16string longName(60, u'x');
    struct Case { const char* why; std::string line; std::u16string name; std::u16string url; };
    const Case cases[] = {
        {"ordinary", "Alpha=http://127.0.0.1:9/alpha.mp3", u"Alpha", u"http://127.0.0.1:9/alpha.mp3"},
        {"empty name", "=http://127.0.0.1:9/nameless.mp3", u"", u"http://127.0.0.1:9/nameless.mp3"},
        {"empty address", "Silent=", u"Silent", u""},
        {"more than 55 characters", std::string(60, 'x') + "=http://127.0.0.1:9/long.mp3", longName,
         u"http://127.0.0.1:9/long.mp3"},
    };
    std::string file;
    for (const Case& c : cases) file += c.line + "\r\n";
    Start(file);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        ChooseStation(i);
        EXPECT_EQ(form_->WebPlayer.URL(), c.url);
        EXPECT_EQ(PlayerTip(), c.name);
        EXPECT_EQ(Status(), u" Play : " + c.name) << "the status line shows the whole name";
        // " Play : " takes 8 of the 63 characters that fit the 64-byte field beside its NUL,
        // leaving 55 for the name: of the 60 x's the tray shows 55, while the status line shows
        // them all.
        const std::u16string tray = (u" Play : " + c.name).substr(0, 63);
        EXPECT_EQ(Tip(recorder_.Calls().back()), tray);
        EXPECT_EQ(recorder_.Calls().back().message, NIM_MODIFY);
        EXPECT_EQ(TrayTip(), tray);
    }
}

TEST_F(Program, TheEmptyListsOnlyEntryPlaysNothingAndNamesNothing) {
    Start("");
    ChooseStation(0);  // "Channel"
    EXPECT_EQ(form_->WebPlayer.URL(), u"");
    EXPECT_EQ(PlayerTip(), u"");
    EXPECT_EQ(Status(), u" Play : ");
    EXPECT_EQ(TrayTip(), u" Play : ");
}

TEST_F(Program, CloseRadioPausesTheTooltipAndClosesTheStream) {
    Start("Alpha=http://127.0.0.1:9/alpha.mp3\r\nBeta=http://127.0.0.1:9/beta.mp3\r\n");
    auto idle = [&] { return qt::testing::EngineProperty(Player(), "idle-active") == QStringLiteral("yes"); };

    Choose(QStringLiteral("Close Radio"));  // before any choice: the default stream closes
    EXPECT_EQ(TrayTip(), u".. Zephyrtune in Pause");
    EXPECT_EQ(Status(), u" Play: Radio Kelvo");
    EXPECT_EQ(PlayerTip(), u"Radio Kelvo");
    // Closing may take effect in the engine after a delay, so idleness is polled and not checked
    // at once; kPump keeps Qt events running meanwhile.
    EXPECT_TRUE(zt_test::WaitUntil(idle, zt_test::kStartTimeout, kPump));

    ChooseStation(1);
    ChooseStation(1);  // the same station twice: sent twice, compared with nothing
    auto modify = Calls(NIM_MODIFY);
    // At least the pause and the two Beta choices. The indexes below count from the end of the
    // vector, so this also keeps them within it.
    ASSERT_GE(modify.size(), 3u);
    EXPECT_EQ(modify[modify.size() - 1].record, modify[modify.size() - 2].record);
    EXPECT_EQ(Tip(modify.back()), u" Play : Beta");

    Choose(QStringLiteral("Close Radio"));
    Choose(QStringLiteral("Close Radio"));  // twice: both steps run again, the second close is harmless
    modify = Calls(NIM_MODIFY);
    EXPECT_EQ(Tip(modify[modify.size() - 1]), u".. Zephyrtune in Pause");
    EXPECT_EQ(Tip(modify[modify.size() - 2]), u".. Zephyrtune in Pause");
    EXPECT_EQ(Status(), u" Play : Beta") << "the status line keeps the last station";
    EXPECT_EQ(PlayerTip(), u"Beta");
    EXPECT_TRUE(zt_test::WaitUntil(idle, zt_test::kStartTimeout, kPump));

    ChooseStation(0);  // plays again after "Close Radio"
    EXPECT_EQ(form_->WebPlayer.URL(), u"http://127.0.0.1:9/alpha.mp3");
    EXPECT_EQ(TrayTip(), u" Play : Alpha");
    EXPECT_TRUE(Calls(NIM_DELETE).empty());
}

TEST_F(Program, AnIndexOutsideTheTableChangesNothing) {
    frmZephyrtune& form = Start("Alpha=http://127.0.0.1:9/a\r\n");
    const auto before = recorder_.Calls().size();
    // With one station, index 0 is the only valid one; 1 is the first past the end, and -1 and
    // 32767 probe a negative value and the 16-bit maximum.
    for (std::int16_t index : {std::int16_t(-1), std::int16_t(1), std::int16_t(32767)}) form.mnuChannel.Click(index);
    EXPECT_EQ(recorder_.Calls().size(), before);
    EXPECT_EQ(Status(), u" Play: Radio Kelvo");
    EXPECT_EQ(form.WebPlayer.URL(), u"" ZT_TEST_DEFAULT_STREAM);
}

TEST_F(Program, ShowingTwiceKeepsOneWindowOneIconAndOneLoad) {
    frmZephyrtune& form = Start("Alpha=http://127.0.0.1:9/a\r\n");
    Choose(QStringLiteral("Show Main Windows"));
    EXPECT_TRUE(form.Visible());
    Choose(QStringLiteral("Show Main Windows"));
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(&DefaultInstance<frmZephyrtune>(), &form);
    EXPECT_EQ(Calls(NIM_ADD).size(), 1u) << "Load ran once";
    EXPECT_EQ(shell_testing::Icons().size(), 1u);
    EXPECT_EQ(form.mnuChannel[0].Caption(), u"Alpha");
}

// Exit while hidden and while shown, and closing the shown window: the message loop ends.
TEST_F(Program, ExitAndClosingTheWindowEndTheProgram) {
    struct Case { const char* why; bool show; bool closeWindow; };
    for (const Case& c : {Case{"exit while hidden", false, false}, Case{"exit while shown", true, false},
                          Case{"closing the shown window", true, true}}) {
        SCOPED_TRACE(c.why);
        frmZephyrtune& form = Start("Alpha=http://127.0.0.1:9/a\r\n");
        if (c.show) Choose(QStringLiteral("Show Main Windows"));
        const auto hWnd = form.hWnd();
        // With a delay of 0 this runs once events are processed, thus inside RunMessageLoop, as a
        // user's choice would.
        QTimer::singleShot(0, [&] {
            if (c.closeWindow) qt::WindowFromHandle(hWnd)->close();
            else Choose(QStringLiteral("Exit"));
        });
        // Keeps a loop that does not end from hanging the test: after 20 seconds it is told to
        // leave with 99, not the expected 0.
        QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(detail::RunMessageLoop(), 0);
        EXPECT_FALSE(form.Loaded());
        EXPECT_FALSE(IsWindow(hWnd));
        EXPECT_TRUE(Calls(NIM_DELETE).empty()) << "the program never removes its icon itself";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A storm of clicks, a press while the menu is open, and choices while a stream is still
// connecting to a server that never answers: the program keeps answering.
TEST_F(Program, StaysResponsiveUnderClickStormsAndStalledStreams) {
    zt_test::HttpServer server;
    server.Stall("/never.mp3");
    frmZephyrtune& form = Start("Never=" + server.url("/never.mp3") + "\r\nAlpha=http://127.0.0.1:9/a\r\n");

    int popups = 0;
    QTimer watch;
    // Works like the timer in OpensPopup, but before dismissing the menu it sends one more press;
    // comparing the active popup's address afterwards shows that no other menu took its place.
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            ++popups;
            // A press while the menu is open is no second menu.
            PostMessageA(form.hWnd(), WM_MOUSEMOVE, 1, 516);
            QApplication::processEvents();
            EXPECT_EQ(QApplication::activePopupWidget(), popup);
            QTest::keyClick(popup, Qt::Key_Escape);
        }
    });
    watch.start(1);
    // Ten rounds of 512 to 521, that is 20 presses among 100 messages. How many menus they open
    // depends on timing, so the wait asks for one or more.
    for (int i = 0; i < 100; ++i) PostMessageA(form.hWnd(), WM_MOUSEMOVE, 1, 512 + i % 10);
    // The presses that arrive while a menu is open go to that menu: one menu at a time.
    EXPECT_TRUE(zt_test::WaitUntil([&] { return popups >= 1; }, zt_test::kStartTimeout, kPump));
    QApplication::processEvents();
    // Must stop here: OpensPopup below runs its own timer, and this one would go on posting
    // presses and closing menus.
    watch.stop();

    ChooseStation(0);  // never answers
    EXPECT_EQ(Status(), u" Play : Never");
    ChooseStation(1);
    ChooseStation(0);
    Choose(QStringLiteral("Close Radio"));
    EXPECT_EQ(TrayTip(), u".. Zephyrtune in Pause");
    ChooseStation(0);
    EXPECT_EQ(TrayTip(), u" Play : Never");
    EXPECT_TRUE(OpensPopup([&] { PostMessageA(form.hWnd(), WM_MOUSEMOVE, 1, 513); })) << "the menu still opens";
    EXPECT_TRUE(form.Loaded());
}

// Real pointer movement over the shown window's bottom strip raises the same MouseMove: only a
// pixel column of 513 or 516 reads as a button press, and only a wide enough window has one.
TEST_F(Program, PointerMovementOverTheShownWindowTakesTheSameRoad) {
    Start("Alpha=http://127.0.0.1:9/a\r\n");
    Choose(QStringLiteral("Show Main Windows"));
    QWidget* window = qt::WindowFromHandle(form_->hWnd());
    QWidget* client = window->findChild<QWidget*>(QStringLiteral("client"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->windowHandle()));
    const int y = client->height() - 2;  // inside the strip below the status line
    std::vector<int> opening;
    // Tries each pixel column at one fixed height, since X decides: the column reaches the handler
    // in twips and is divided back to the column number.
    for (int x = 0; x < client->width(); ++x) {
        if (OpensPopup([&] { QTest::mouseMove(window->windowHandle(), client->mapTo(window, QPoint(x, y))); }))
            opening.push_back(x);
    }
    // At 15 twips per pixel the client is 358 pixels wide, so columns 513 and 516 do not exist.
    // The other branch expects one and a half times that, 358 * 1.5 = 537, wide enough for both.
    if (Screen::TwipsPerPixelX() == 15.0f) {
        EXPECT_EQ(client->width(), 358);
        EXPECT_TRUE(opening.empty());
    } else {
        EXPECT_EQ(client->width(), 537);
        EXPECT_EQ(opening, (std::vector<int>{513, 516}));
    }
}
