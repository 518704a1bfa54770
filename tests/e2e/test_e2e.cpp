// The real program under Xvfb, in a tray, with a real radio station on loopback and a sound
// server that records what comes out: every step a user takes, from start to "Exit".
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zt_test/support.h"

using namespace zt_test;

namespace {

// Drives the built program from outside and judges it by what the servers around it report: which
// mount has a listener, which tone reaches the sound server, which windows are mapped and what the
// tray item's tooltip says. Desktop owns those servers and the program; a test builds one, calls
// Start once and then sends keys and clicks. Effects arrive asynchronously, so the tests poll with
// WaitUntil before they record sound or open the next menu.
constexpr Millis kDeadline = 20s;
const char* const kWindowName = "^\\.\\.:: Zephyrtune ::\\.\\.$";

// Each station's mount plays its own tone, so a recording tells which one is heard.
struct Station {
    const char* name;
    const char* mount;
    double hz;
};
const Station kDefault{"Default", "default.mp3", 330};
const Station kAlpha{"Alpha", "alpha.mp3", 440};
const Station kBeta{"Beta", "beta.mp3", 550};
const Station kGamma{"Gamma", "gamma.ogg", 660};

class Desktop {
public:
    // One of two trays is set up: a session bus with a StatusNotifier host, or an XEmbed tray.
    // host_ is built from bus_, so the bus comes first, and Start later reads bus_ to tell the two
    // cases apart.
    explicit Desktop(bool statusNotifier) {
        if (statusNotifier) {
            bus_.emplace();
            host_.emplace(*bus_);
        } else {
            trayer_.emplace(xvfb_);
        }
        for (const Station& s : {kDefault, kAlpha, kBeta})
            icecast_.AddSineSource(s.mount, s.hz, SourceFormat::Mp3, {.name = s.name});
        icecast_.AddSineSource(kGamma.mount, kGamma.hz, SourceFormat::OggVorbis, {.name = kGamma.name});
    }

    // Copies the program with a station file into a folder of its own and starts it there.
    Process& Start(const std::string& stations) {
        const std::string program = folder_ / "zephyrtune";
        // copy_file throws when the target exists, so one Desktop can start the program only once.
        std::filesystem::copy_file(ZT_E2E_PROGRAM, program);
        WriteStations(stations);
        ProcessOptions options = pulse_.ClientOptions();
        options.env.push_back({"DISPLAY", xvfb_.display()});
        options.env.push_back({"QT_QPA_PLATFORM", "xcb"});
        options.env.push_back({"XDG_RUNTIME_DIR", folder_.MakeDir("runtime")});
        options.env.push_back({"HOME", folder_.MakeDir("home")});
        // An inherited bus address would lead the program to the session of whoever runs the
        // tests, so without a bus of our own the variable is removed.
        if (bus_) options.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus_->address()});
        else options.unsetEnv.push_back("DBUS_SESSION_BUS_ADDRESS");
        // The working folder differs from the program's folder, so a station file looked up
        // relative to it would not be found.
        options.cwd = folder_.MakeDir("elsewhere");
        app_.emplace(std::vector<std::string>{program}, options);
        return *app_;
    }

    void WriteStations(const std::string& lines) {
        folder_.WriteFile("RadioChannels.ini", "[Channels]\r\n" + lines);
    }
    std::string Line(const Station& s) const { return std::string(s.name) + "=" + icecast_.url(s.mount) + "\r\n"; }

    // True once exactly `playing` has a listener and every other mount has none.
    bool OnlyListenerOn(const Station* playing) {
        for (const Station& s : {kDefault, kAlpha, kBeta, kGamma}) {
            // The mounts are compared as pointers, not as text. That works because copying a
            // Station keeps its pointer, so playing has to be one of the four constants above.
            // With &kBeta the wanted counts are 0, 0, 1, 0; with nullptr all are 0.
            const int want = (playing && playing->mount == s.mount) ? 1 : 0;
            if (icecast_.Listeners(s.mount) != want) return false;
        }
        return true;
    }

    // The popup menu is a window of the program's own, mapped while it is open.
    std::vector<WindowId> ProgramWindows() { return x11_.SearchClassName("^zephyrtune$", true); }
    // Compares counts because a tray icon embedded through XEmbed has the same class name as the
    // popup. The caller has to take windowsBefore before it opens the menu.
    bool WaitForPopup(std::size_t windowsBefore) {
        return WaitUntil([&] { return ProgramWindows().size() > windowsBefore; }, kDeadline);
    }

    // The order of these members matters: x11_ is built from xvfb_, and destruction runs upwards,
    // so app_ goes first while its display, bus, sound server and streams still exist.
    Xvfb xvfb_;
    X11 x11_{xvfb_};
    std::optional<DbusSession> bus_;
    std::optional<SniHost> host_;
    std::optional<Trayer> trayer_;
    PulseServer pulse_;
    // The default station is not in the file that Start writes, so that file cannot tell the
    // program its address; the port is fixed by the build.
    Icecast icecast_{{.port = ZT_E2E_ICECAST_PORT}};
    ScratchDir folder_{"e2e"};
    std::optional<Process> app_;
};

void ExpectTone(PulseServer& pulse, double hz) {
    const Recording r = pulse.Record(1.5);
    EXPECT_GT(r.rmsAmplitude, 0.01) << r.report;
    // Five percent keeps neighbouring stations apart: 550 Hz accepts 522.5 to 577.5 and 660 Hz
    // starts at 627. At ten percent those two ranges would overlap.
    EXPECT_NEAR(r.roughFrequency, hz, hz * 0.05) << r.report;
}

void ExpectSilence(PulseServer& pulse) {
    const Recording r = pulse.Record(1.0);
    EXPECT_LT(r.maximumAmplitude, 0.001) << r.report;
}

}  // namespace

TEST(EndToEnd, AUserListensThroughAStatusNotifierHost) {
    Desktop desk(true);
    Process& app = desk.Start(desk.Line(kAlpha) + desk.Line(kBeta));
    SniHost& host = *desk.host_;

    const std::string item = host.WaitForItem(kDeadline);
    EXPECT_TRUE(WaitUntil([&] { return host.Properties(item).toolTipTitle == "Zephyrtune"; }, kDeadline));
    EXPECT_FALSE(host.Properties(item).iconPixmap.empty());
    EXPECT_TRUE(desk.x11_.SearchName(kWindowName, true).empty()) << "the window starts hidden";
    ASSERT_TRUE(WaitUntil([&] { return desk.OnlyListenerOn(&kDefault); }, kDeadline))
        << "the default station plays by itself";
    ExpectTone(desk.pulse_, kDefault.hz);

    // The menu opens at the pointer; the keyboard walks it as a user would.
    auto choose = [&](std::vector<std::string> keys, std::optional<Point> at = std::nullopt) {
        const Point pointer = at.value_or(Point{400, 300});
        desk.x11_.MovePointer(pointer.x, pointer.y);
        const std::size_t before = desk.ProgramWindows().size();
        host.ContextMenu(item, pointer.x, pointer.y);
        ASSERT_TRUE(desk.WaitForPopup(before)) << app.describe();
        // A freshly opened menu has no entry selected: the first Down lands on the first entry and
        // the first Up on the last, so counting Up from "Exit" does not depend on how many
        // stations are listed.
        for (const std::string& key : keys) desk.x11_.Key(key);
    };
    auto tooltipBecomes = [&](const std::string& text) {
        return WaitUntil([&] { return host.Properties(item).toolTipTitle == text; }, kDeadline);
    };

    {
        desk.x11_.MovePointer(300, 200);
        const std::size_t before = desk.ProgramWindows().size();
        // The host passes 0, 0 while the pointer stands at 300, 200, so the checks below tell a
        // popup placed at the pointer from one placed at the host's coordinates.
        host.ContextMenu(item, 0, 0);
        ASSERT_TRUE(desk.WaitForPopup(before));
        const WindowId popup = desk.ProgramWindows().back();
        const WindowGeometry g = desk.x11_.Geometry(popup);
        EXPECT_NEAR(g.x, 300, 2) << "the popup's left edge is at the pointer";
        EXPECT_NEAR(g.y, 200, 2);
        for (const char* key : {"Down", "Down", "Return"}) desk.x11_.Key(key);  // the second station
    }
    EXPECT_TRUE(WaitUntil([&] { return desk.OnlyListenerOn(&kBeta); }, kDeadline));
    ExpectTone(desk.pulse_, kBeta.hz);
    EXPECT_TRUE(tooltipBecomes(" Play : Beta"));

    choose({"Up", "Up", "Return"});  // "Close Radio", second from the end
    EXPECT_TRUE(WaitUntil([&] { return desk.OnlyListenerOn(nullptr); }, kDeadline));
    ExpectSilence(desk.pulse_);
    EXPECT_TRUE(tooltipBecomes(".. Zephyrtune in Pause"));

    choose({"Down", "Return"});  // the first station plays again after "Close Radio"
    EXPECT_TRUE(WaitUntil([&] { return desk.OnlyListenerOn(&kAlpha); }, kDeadline));
    ExpectTone(desk.pulse_, kAlpha.hz);
    EXPECT_TRUE(tooltipBecomes(" Play : Alpha"));

    desk.WriteStations(desk.Line(kAlpha) + desk.Line(kBeta) + desk.Line(kGamma));
    choose({"Down", "Down", "Down", "Return"});  // "Reloaded List Radio", after the two stations
    // Without a reload the third entry would still be "Reloaded List Radio", and this choice would
    // never bring a listener to Gamma.
    choose({"Down", "Down", "Down", "Return"});  // the new third station
    EXPECT_TRUE(WaitUntil([&] { return desk.OnlyListenerOn(&kGamma); }, kDeadline));
    ExpectTone(desk.pulse_, kGamma.hz);
    EXPECT_TRUE(tooltipBecomes(" Play : Gamma"));

    choose({"Up", "Up", "Up", "Return"});  // "Show Main Windows"
    EXPECT_TRUE(WaitUntil([&] { return !desk.x11_.SearchName(kWindowName, true).empty(); }, kDeadline));
    desk.xvfb_.Screenshot(ZT_E2E_OUTPUT_DIR "/shown-window.png");

    choose({"Up", "Return"});  // "Exit"
    const auto status = app.wait(kDeadline);
    ASSERT_TRUE(status.has_value()) << app.describe();
    EXPECT_TRUE(status->success()) << status->describe();
    EXPECT_TRUE(WaitUntil([&] { return desk.OnlyListenerOn(nullptr); }, kDeadline));
    EXPECT_TRUE(WaitUntil([&] { return host.Items().empty(); }, kDeadline)) << "the item leaves the bus";
}

TEST(EndToEnd, ARightClickOnAnXEmbedTrayIconPlaysAStation) {
    Desktop desk(false);
    Process& app = desk.Start(desk.Line(kAlpha) + desk.Line(kBeta));

    const WindowId icon = desk.x11_.WaitForClassName("^zephyrtune$", true, kDeadline);
    ASSERT_TRUE(WaitUntil([&] { return desk.OnlyListenerOn(&kDefault); }, kDeadline));
    EXPECT_TRUE(desk.x11_.SearchName(kWindowName, true).empty());

    const WindowGeometry g = desk.x11_.Geometry(icon);
    const std::size_t before = desk.ProgramWindows().size();
    desk.x11_.Click(3, g.centerX(), g.centerY());
    ASSERT_TRUE(desk.WaitForPopup(before)) << app.describe();
    for (const char* key : {"Down", "Down", "Return"}) desk.x11_.Key(key);
    EXPECT_TRUE(WaitUntil([&] { return desk.OnlyListenerOn(&kBeta); }, kDeadline));
    ExpectTone(desk.pulse_, kBeta.hz);

    desk.x11_.Click(1, g.centerX(), g.centerY());  // the left button opens the same menu
    // The count from before the first click, which includes the tray icon, serves again because
    // choosing an entry closed that popup.
    ASSERT_TRUE(desk.WaitForPopup(before)) << app.describe();
    for (const char* key : {"Up", "Return"}) desk.x11_.Key(key);
    const auto status = app.wait(kDeadline);
    ASSERT_TRUE(status.has_value()) << app.describe();
    EXPECT_TRUE(status->success()) << status->describe();
}
