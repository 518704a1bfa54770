// The support library against the real components: if these fail, no other test can be trusted.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#include "zt_test/support.h"

using namespace zt_test;

namespace {

// Gone, or a zombie waiting for init: either way no longer running.
bool ProcessEnded(pid_t pid) {
    // ReadFile() gives an empty text when the process has no entry left, which counts as ended
    // below.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain one, so the last is searched
    // for. In "42 (a) b) Z 1" the state letter is two places after it.
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

}  // namespace

TEST(Process, MissingProgramFailsNamingIt) {
    try {
        // A program that cannot be found is reported by the constructor, so a caller need not
        // check for it later.
        Process p({"zt-no-such-program"});
        FAIL() << "started a program that does not exist";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("zt-no-such-program"), std::string::npos);
    }
}

TEST(Process, ReportsExitCodeAndStopEndsTheWholeGroup) {
    EXPECT_EQ(RunCommand({"sh", "-c", "exit 3"}).status.code, 3);

    // The grandchild ignores SIGTERM; only the group kill after its parent ends reaches it.
    Process shell({"sh", "-c", "(trap '' TERM; exec sleep 300) & echo $!; wait"});
    // Waits for the newline, not just for output, so that a half-written pid is not taken for the
    // whole number.
    ASSERT_TRUE(WaitUntil([&] { return shell.stdoutText().find('\n') != std::string::npos; }, kStartTimeout));
    const pid_t grandchild = std::stoi(shell.stdoutText());
    // Without this check a grandchild that had died by itself would let the test pass.
    EXPECT_FALSE(ProcessEnded(grandchild));
    shell.stop();
    // Polled, because a killed process does not vanish at the moment stop() returns.
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(grandchild); }, kStopTimeout));
}

TEST(Xvfb, AnswersMovesThePointerAndTakesScreenshots) {
    Xvfb xvfb;
    const RunResult info = RunCommand({"xdpyinfo", "-display", xvfb.display()});
    ASSERT_TRUE(info.status.success()) << info.err;
    // The default screen size, which the panel test below counts on for its corner.
    EXPECT_NE(info.out.find("1024x768 pixels"), std::string::npos);

    const X11 x11(xvfb);
    // The two coordinates differ, so swapped axes would show.
    x11.MovePointer(100, 200);
    const Point p = x11.PointerPosition();
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 200);

    ScratchDir dir;
    xvfb.Screenshot(dir / "shot.png");
    // The eight bytes each PNG file starts with; an empty file or another format fails here.
    EXPECT_EQ(ReadFile(dir / "shot.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(Xvfb, TrayerDocksItsPanelBottomRight) {
    Xvfb xvfb;
    Trayer trayer(xvfb);
    const X11 x11(xvfb);
    EXPECT_TRUE(x11.IsViewable(trayer.panel()));
    const WindowGeometry g = x11.Geometry(trayer.panel());
    // The right and bottom edges must touch those of the 1024x768 screen: a panel 120 wide and 32
    // high has its corner at x 904, y 736.
    EXPECT_EQ(g.x + g.width, 1024);
    EXPECT_EQ(g.y + g.height, 768);
    EXPECT_EQ(g.width, 120);
    EXPECT_EQ(g.height, 32);
}

TEST(SniHost, DropsAnItemWhoseBusNameGoesAway) {
    DbusSession bus;
    SniHost host(bus);
    // dbus-send owns its bus name only while it runs.
    const RunResult r = RunCommand({"dbus-send", "--bus=" + bus.address(), "--print-reply",
                             "--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                             "org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem", "string:/Item"});
    // The watcher's reply shows that the registration was accepted; otherwise the empty list below
    // could mean that the item was never there.
    ASSERT_TRUE(r.status.success()) << r.err;
    // Polled, since the watcher hears of the lost bus name some time after dbus-send has exited.
    EXPECT_TRUE(WaitUntil([&] { return host.Items().empty(); }, kStartTimeout));
}

// The tray tests' arrangement: Qt's own tray icon in the test process, the host outside, every
// wait pumping Qt's events.
TEST(SniHost, ReadsAndDrivesQtTrayIconInTheSameProcess) {
    Xvfb xvfb;
    DbusSession bus;
    SniHost host(bus);
    ScratchDir scratch;
    // The variables must be in place before the QApplication is built, because Qt reads the
    // platform, display and bus as it starts. Declared earlier, they are also restored only after
    // the application is gone.
    ScopedEnv display("DISPLAY", xvfb.display());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    ScopedEnv home("HOME", scratch.MakeDir("home"));
    ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.MakeDir("runtime"));
    // QApplication keeps references to argc and argv, so they must outlive it.
    int argc = 1;
    char name[] = "test_support";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // The icon answers D-Bus calls from this thread's event loop. Without the pump a property
    // request would wait for an answer that the waiting thread itself has to give.
    const Pump pump = [] { QCoreApplication::processEvents(); };

    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    QSystemTrayIcon icon{QIcon(pixmap)};
    std::vector<QSystemTrayIcon::ActivationReason> reasons;
    // Records the reasons in order of arrival, for the comparison at the end.
    QObject::connect(&icon, &QSystemTrayIcon::activated, [&](auto reason) { reasons.push_back(reason); });
    icon.setToolTip("Before");
    icon.show();

    const std::string item = host.WaitForItem(kStartTimeout, pump);
    // An item is named by the owner's unique bus name followed by its object path, as in
    // :1.5/StatusNotifierItem.
    EXPECT_TRUE(item.starts_with(":") && item.ends_with("/StatusNotifierItem")) << item;
    SniItemProperties props = host.Properties(item, pump);
    EXPECT_EQ(props.toolTipTitle, "Before");
    // The path Qt gives for an icon without a context menu; none was set here.
    EXPECT_EQ(props.menu, "/NO_DBUSMENU");
    ASSERT_FALSE(props.iconPixmap.empty());
    // Four bytes per pixel, so a 16x16 entry must hold 1024.
    EXPECT_EQ(props.iconPixmap[0].bytes, props.iconPixmap[0].width * props.iconPixmap[0].height * 4);

    // Counted before the change, so a signal that arrives early is not missed.
    const int before = host.SignalCount(item, "NewToolTip");
    icon.setToolTip("After");
    ASSERT_TRUE(host.WaitForSignal(item, "NewToolTip", before, kStartTimeout, pump));
    EXPECT_EQ(host.Properties(item, pump).toolTipTitle, "After");

    host.Activate(item, 1, 1, pump);
    host.SecondaryActivate(item, 1, 1, pump);
    host.ContextMenu(item, 1, 1, pump);
    // At least three, not exactly three: a surplus activation then fails the comparison below, not
    // the wait.
    ASSERT_TRUE(WaitUntil([&] { return reasons.size() >= 3; }, kStartTimeout, pump));
    EXPECT_EQ(reasons, (std::vector{QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick,
                                    QSystemTrayIcon::Context}));
}

TEST(Station, SineToneIsHeardAndItsListenerCounted) {
    PulseServer pulse;
    Icecast icecast;
    icecast.AddSineSource("tone.mp3", 440, SourceFormat::Mp3);
    // Zero means that the mount exists and nobody listens; a mount that is gone gives -1, as the
    // end of this test shows.
    EXPECT_EQ(icecast.Listeners("tone.mp3"), 0);
    {
        // The player lives in its own block and is stopped there, so that the listener count can
        // be seen falling again.
        Process player({"mpv", "--no-config", "--no-video", "--ao=pulse", "--really-quiet",
                        icecast.url("tone.mp3")},
                       pulse.ClientOptions());
        ASSERT_TRUE(WaitUntil([&] { return icecast.Listeners("tone.mp3") == 1; }, kStartTimeout))
            << player.describe();
        std::vector<SinkInput> inputs;
        ASSERT_TRUE(WaitUntil(
            [&] {
                inputs = pulse.SinkInputs();
                // A corked stream is paused; recording before it runs would catch silence.
                return inputs.size() == 1 && !inputs[0].corked;
            },
            kStartTimeout))
            << player.describe();
        // Ties the sound to this player and not to some other client of the server.
        EXPECT_EQ(inputs[0].processId, player.pid());
        const Recording heard = pulse.Record(1.5);
        // Accepts 420 to 460 Hz, since the frequency is only a rough estimate. The amplitude check
        // rules out silence.
        EXPECT_NEAR(heard.roughFrequency, 440, 20) << heard.report;
        EXPECT_GT(heard.rmsAmplitude, 0.05) << heard.report;
        player.stop();
    }
    // Polled, as the server may notice the closed connection only a little later.
    EXPECT_TRUE(WaitUntil([&] { return icecast.Listeners("tone.mp3") == 0; }, kStartTimeout));

    // The umlauts and the ampersand show that the title survives escaping on the way in and
    // decoding on the way out.
    icecast.SetSongTitle("tone.mp3", "Ünïcode & Söng");
    EXPECT_EQ(icecast.SongTitle("tone.mp3"), "Ünïcode & Söng");
    icecast.StopSource("tone.mp3");
    EXPECT_EQ(icecast.Listeners("tone.mp3"), -1);
}

TEST(Station, ServerComesBackOnTheSamePort) {
    Icecast icecast(IcecastOptions{.burstSize = 0});
    SourceOptions titled;
    titled.title = "Vorbis";
    // Added with a leading slash and asked for without one below: both spellings name the same
    // mount.
    icecast.AddSineSource("/tone.ogg", 440, SourceFormat::OggVorbis, titled);
    const auto port = icecast.port();
    icecast.Stop();
    // Status 0 stands for no HTTP answer at all, as opposed to an error code from a running
    // server.
    EXPECT_EQ(icecast.Status().status, 0);
    EXPECT_EQ(icecast.Listeners("tone.ogg"), -1);

    icecast.Start();
    // Addresses handed out before the stop stay valid after the restart.
    EXPECT_EQ(icecast.port(), port);
    EXPECT_TRUE(icecast.Status().ok());
    // Two mounts: the status page lists them as an array instead of one object.
    icecast.AddSineSource("tone.ogg", 440, SourceFormat::OggVorbis);
    icecast.AddSineSource("tone.opus", 440, SourceFormat::OggOpus);
    EXPECT_EQ(icecast.Listeners("tone.ogg"), 0);
    EXPECT_EQ(icecast.Listeners("tone.opus"), 0);
}

TEST(HttpServer, ServesKnownPathsAnswers404AndCanStall) {
    HttpServer http;
    http.Serve("/radio.pls", "audio/x-scpls", "[playlist]\nFile1=http://127.0.0.1/a\n");
    http.Stall("/stalled");

    // The query does not take part in finding the path, but the recorded target below keeps it.
    const HttpResponse pls = HttpGet(http.port(), "/radio.pls?session=1");
    EXPECT_EQ(pls.status, 200);
    EXPECT_EQ(pls.header("content-type"), "audio/x-scpls");
    EXPECT_EQ(pls.body, "[playlist]\nFile1=http://127.0.0.1/a\n");
    EXPECT_EQ(HttpGet(http.port(), "/other.pls").status, 404);
    // The stalled path sends no answer, so the client's own 300 ms limit ends the request, with
    // status 0 and an error text.
    const HttpResponse stalled = HttpGet(http.port(), "/stalled", 300ms);
    EXPECT_EQ(stalled.status, 0);
    EXPECT_FALSE(stalled.error.empty());

    const auto requests = http.Requests();
    // The unknown path and the stalled request are recorded too, in the order they were made.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/radio.pls?session=1");
    EXPECT_EQ(requests[2].target, "/stalled");
}
