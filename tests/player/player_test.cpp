// The control against a real station: icecast2 fed by ffmpeg, heard at a PulseAudio null sink.
#include <QApplication>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>

#include "platform/forms/qt_bridge.h"
#include "platform/player_testing.h"
#include "zt_test/support.h"

namespace {

using namespace std::chrono_literals;
using platform::qt::PlayerWidget;
using platform::qt::testing::EngineProperty;
using platform::qt::testing::View;
using zt_test::SourceFormat;

// Drives a real PlayerWidget against local servers and judges it from three sides: the status and
// title it shows, the listeners Icecast counts, and the tone recorded at the PulseAudio sink. One
// shared Stage supplies the stations and playlists, and the Player fixture holds the waiting and
// listening helpers that the tests combine. Waits and recordings are given this pump, because the
// widget's state moves on only while Qt's events are processed.
const zt_test::Pump kPump = [] { QCoreApplication::processEvents(); };

// lavfi's tone is at 1/8 of full scale; at volume 51 (0.51 cubed) its RMS is about 0.012.
bool Audible(const zt_test::Recording& r) {
    // At volume 51 the peak is 0.125 * 0.1327 = 0.0166, and a sine's RMS is that divided by the
    // root of 2, about 0.0117. The limit is roughly a quarter of this, which leaves room for a
    // quieter recording yet stays above silence.
    return r.rmsAmplitude > 0.003;
}
bool Near(const zt_test::Recording& r, double hz) {
    // Five percent either way keeps the tones in use apart: 440 accepts 418 to 462, 550 accepts
    // 522.5 to 577.5, and 660 starts at 627. A new tone must keep its band clear of the others.
    return Audible(r) && r.roughFrequency > hz * 0.95 && r.roughFrequency < hz * 1.05;
}

zt_test::SourceOptions Named(const char* name, const char* title = "") {
    zt_test::SourceOptions options;
    options.name = name;
    options.title = title;
    return options;
}

// One station, one sink and one web server for the whole binary: starting them is the slow part.
struct Stage {
    // The order of these members matters. The sound server must exist before its address can go
    // into PULSE_SERVER, and that variable must be set before a player opens its audio.
    // Destruction runs backwards, so the variable is restored before the server goes.
    zt_test::PulseServer pulse{kPump};
    zt_test::ScopedEnv pulseServer{"PULSE_SERVER", pulse.serverAddress()};
    zt_test::Icecast icecast{{}, kPump};
    zt_test::HttpServer web;
    zt_test::ScratchDir scratch{"player-stage"};

    Stage() {
        // Each source has its own tone, so a recording tells which mount is being played.
        icecast.AddSineSource("/a440.mp3", 440, SourceFormat::Mp3, Named("Loopback FM"), kPump);
        icecast.AddSineSource("/b660.mp3", 660, SourceFormat::Mp3, Named("Loopback Two"), kPump);
        icecast.AddSineSource("/c550.ogg", 550, SourceFormat::OggVorbis,
                              Named("Loopback Ogg", "Tone 550"), kPump);
        icecast.AddSineSource("/d880.opus", 880, SourceFormat::OggOpus, Named("Loopback Opus"),
                              kPump);
        const std::string a = icecast.url("/a440.mp3"), b = icecast.url("/b660.mp3"),
                          c = icecast.url("/c550.ogg");
        // A free port has no listener, so a connection to it is refused at once instead of timing
        // out.
        const std::string refused = "http://127.0.0.1:" + std::to_string(zt_test::FreeTcpPort());
        web.Serve(
            "/list.pls", "audio/x-scpls",
            "[playlist]\nNumberOfEntries=1\nFile1=" + b + "\nTitle1=Two\nLength1=-1\nVersion=2\n");
        web.Serve("/list.m3u", "audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,One\n" + a + "\n");
        // The first entry refuses the connection, the second is not there: the third plays.
        web.Serve("/list.asx", "video/x-ms-asf",
                  "<ASX version=\"3.0\"><Title>Loopback &amp; friends</Title>\n"
                  "<Entry><Ref href=\"" + refused + "/dead.mp3\"/></Entry>\n"
                  "<Entry><REF HREF=\"" + web.url("/gone.mp3") + "\"/></Entry>\n"
                  "<Entry><ref href=\"" + c + "\"/></Entry></ASX>\n");
        // ASX behind a name and a type that say nothing about it.
        web.Serve("/tune-in.php", "text/plain",
                  "<asx version=\"3.0\"><entry><ref href=\"" + b + "\"/></entry></asx>\n");
        web.Serve("/page.html", "text/html", "<html><body><h1>Welcome</h1></body></html>\n");
        web.Stall("/stalled.mp3");
        // The fixed seed gives the same 65536 bytes on each run, so a failure on this file can be
        // repeated.
        std::mt19937 noise(7);
        std::string garbage(64 * 1024, '\0');
        for (char& byte : garbage) byte = char(noise());
        web.Serve("/garbage.mp3", "audio/mpeg", garbage);
        // 770 Hz belongs to no Icecast source, so hearing it proves that the HLS segments play.
        ServeHls(770);
    }

    // An HLS playlist of AAC segments, as ffmpeg cuts them, served as static files.
    void ServeHls(int hz) {
        const std::string dir = scratch.MakeDir("hls");
        const std::string tone = "sine=frequency=" + std::to_string(hz) + ":duration=30";
        // Thirty seconds of tone in segments of about two seconds give some fifteen files. List
        // size 0 keeps them all in the playlist rather than just the latest few, and "vod" marks
        // it as complete.
        const auto made = zt_test::RunCommand(
            {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", tone, "-ac", "2",
             "-c:a", "aac", "-b:a", "96k", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
             "-hls_playlist_type", "vod", dir + "/tone.m3u8"},
            {}, 60s, kPump);
        // Throwing here leaves Stage's constructor, so the global pointer stays null, which SetUp
        // checks.
        if (!made.status.success()) throw zt_test::Failure("ffmpeg made no HLS: " + made.err);
        // The playlist names its segments by bare file name, so both must be served from the same
        // /hls/ directory.
        for (const auto& file : std::filesystem::directory_iterator(dir)) {
            const std::string name = file.path().filename().string();
            web.Serve("/hls/" + name,
                      name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t",
                      zt_test::ReadFile(file.path().string()));
        }
    }
};

// Built by the first Player test and released by the environment below. Left to static
// destruction, the servers would outlive the QApplication in main.
std::unique_ptr<Stage> stage;

class StageEnvironment : public ::testing::Environment {
public:
    void TearDown() override { stage.reset(); }
};
// The variable exists so that the call runs during static initialisation, before main reaches
// RUN_ALL_TESTS. Googletest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StageEnvironment);

class Player : public ::testing::Test {
protected:
    // Runs only when a Player test is selected, so a filter that picks other tests starts no
    // servers.
    static void SetUpTestSuite() {
        if (!stage) stage = std::make_unique<Stage>();
    }
    // A fatal failure in SetUp keeps the test body from running, and the bodies use stage without
    // checking it.
    void SetUp() override { ASSERT_TRUE(stage) << "the station did not come up"; }

    // Only the address and autoStart are set; everything else keeps the defaults of
    // PlayerSettings, which the tests on volume and engine options rely on. The widget has no
    // parent, so the returned pointer is its sole owner and the player ends with the test.
    std::unique_ptr<PlayerWidget> Make(const std::string& url, bool autoStart = true) {
        platform::PlayerSettings settings;
        settings.URL = QString::fromStdString(url).toStdU16String();
        settings.autoStart = autoStart;
        std::unique_ptr<PlayerWidget> player(platform::qt::CreatePlayerWidget(settings, nullptr));
        player->resize(361, 113);
        player->show();
        return player;
    }

    // Takes a fresh View on each check. It returns true as soon as the status matches, so a status
    // left over from an earlier step satisfies it too.
    static bool WaitForStatus(PlayerWidget& player, const QString& status,
                              zt_test::Millis timeout = 20s) {
        return zt_test::WaitUntil([&] { return View(player).status == status; }, timeout, kPump);
    }
    // Compares just the beginning, because the text after "Error" depends on the cause.
    static bool WaitForError(PlayerWidget& player, zt_test::Millis timeout = 30s) {
        return zt_test::WaitUntil([&] { return View(player).status.startsWith(u"Error"); }, timeout,
                                  kPump);
    }
    // Plays and is heard: the tone at the sink and, for a mount, its one listener.
    static void ExpectHeard(PlayerWidget& player, const char* mount, double hz) {
        // A fatal failure leaves only this helper, not the test that called it; the caller goes on
        // with its next statement.
        ASSERT_TRUE(WaitForStatus(player, QStringLiteral("Playing")))
            << View(player).status.toStdString();
        // HLS comes from the plain web server, where there is no mount whose listeners could be
        // counted.
        if (mount != nullptr) {
            EXPECT_TRUE(WaitForListeners(stage->icecast, mount, 1)) << mount;
        }
        ExpectTone(hz);
    }
    static void ExpectTone(double hz) {
        const auto sound = stage->pulse.Record(1.0, kPump);
        EXPECT_TRUE(Near(sound, hz)) << sound.report;
    }
    static void ExpectSilence() {
        const auto sound = stage->pulse.Record(1.0, kPump);
        EXPECT_FALSE(Audible(sound)) << sound.report;
    }
    // Takes the server as a parameter because one test runs an Icecast of its own. The count is
    // polled, since Icecast may notice a closed connection only after a while.
    static bool WaitForListeners(zt_test::Icecast& icecast, const std::string& mount, int count) {
        return zt_test::WaitUntil([&] { return icecast.Listeners(mount, kPump) == count; }, 10s,
                                  kPump);
    }
};

TEST_F(Player, PlaysTheDefaultStreamByItselfAndShowsWhatItSays) {
    auto player = Make(stage->icecast.url("/a440.mp3"));
    ExpectHeard(*player, "/a440.mp3", 440);

    auto view = View(*player);
    EXPECT_EQ(view.station, QStringLiteral("Loopback FM"));
    // Make sets no volume, so this is the default of the settings.
    EXPECT_EQ(view.volume, 51);
    EXPECT_FALSE(view.seekEnabled) << "a live stream cannot seek";
    EXPECT_FALSE(view.previousEnabled);
    EXPECT_FALSE(view.nextEnabled);
    EXPECT_EQ(
        platform::qt::testing::ContextMenuEntries(*player),
        (QStringList{QStringLiteral("Pause"), QStringLiteral("Stop"), QStringLiteral("Mute")}));

    // The song title travels inside the stream, behind audio that is already buffered, so it
    // reaches the display late and has to be waited for.
    const std::string song = "Tuning fork A4";
    stage->icecast.SetSongTitle("/a440.mp3", song, kPump);
    EXPECT_TRUE(zt_test::WaitUntil(
        [&] { return View(*player).title == QString::fromStdString(song); }, 20s, kPump))
        << View(*player).title.toStdString();

    // A title as long as the stream's metadata block allows is cut for the display.
    const std::string huge(3000, 'x');
    stage->icecast.SetSongTitle("/a440.mp3", huge, kPump);
    // Waits for the first letters only, since the full 3000 characters must never appear.
    EXPECT_TRUE(
        zt_test::WaitUntil([&] { return View(*player).title.startsWith(u"xxxx"); }, 20s, kPump));
    EXPECT_LE(View(*player).title.size(), 512);
    EXPECT_EQ(View(*player).status, QStringLiteral("Playing"));
}

TEST_F(Player, ANewAddressMovesTheListenerAndTheTone) {
    auto player = Make(stage->icecast.url("/a440.mp3"));
    ASSERT_TRUE(WaitForStatus(*player, QStringLiteral("Playing")));
    player->setUrl(QString::fromStdString(stage->icecast.url("/b660.mp3")));
    ExpectHeard(*player, "/b660.mp3", 660);
    // The old mount must lose its listener; a player that merely silenced the first stream would
    // still be counted there.
    EXPECT_TRUE(WaitForListeners(stage->icecast, "/a440.mp3", 0));
}

TEST_F(Player, CloseReleasesTheStreamOnceAndANewAddressPlaysAgain) {
    auto player = Make(stage->icecast.url("/a440.mp3"));
    ASSERT_TRUE(WaitForStatus(*player, QStringLiteral("Playing")));
    ASSERT_TRUE(WaitForListeners(stage->icecast, "/a440.mp3", 1));

    // The widget is closed but not destroyed, as the test still owns it. The listener count shows
    // that closing drops the connection and does not just hide the window.
    player->close();
    EXPECT_TRUE(WaitForListeners(stage->icecast, "/a440.mp3", 0));
    ExpectSilence();
    EXPECT_EQ(View(*player).status, QStringLiteral("Stopped"));

    // A second close finds nothing left to release and must leave the status as it is.
    player->close();
    EXPECT_EQ(View(*player).status, QStringLiteral("Stopped"));

    // A new address alone starts playback again, without a click on the play button.
    player->setUrl(QString::fromStdString(stage->icecast.url("/a440.mp3")));
    ExpectHeard(*player, "/a440.mp3", 440);
}

TEST_F(Player, StoredSettingsReachTheEngine) {
    auto player = Make(stage->icecast.url("/a440.mp3"), /*autoStart=*/false);
    // Values are compared as mpv prints them, so numbers carry six decimals and flags read "yes"
    // or "no". Names under "options/" read the option the engine was set up with.
    const std::pair<const char*, const char*> expected[] = {
        {"volume", "51.000000"},
        {"mute", "no"},
        {"speed", "1.000000"},
        {"loop-file", "no"},
        {"af", ""},
        // An embedded engine, and a remote playlist may not open local files.
        {"options/config", "no"},
        {"options/load-scripts", "no"},
        {"options/ytdl", "no"},
        {"options/input-default-bindings", "no"},
        {"options/terminal", "no"},
        {"options/load-unsafe-playlists", "no"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(EngineProperty(*player, name).toStdString(), value) << name;

    // Without autoStart nothing plays until the play button asks for it.
    EXPECT_EQ(View(*player).status, QStringLiteral("Ready"));
    // The second spent recording also gives a stray connection time to show up before the
    // listeners are counted.
    ExpectSilence();
    EXPECT_EQ(stage->icecast.Listeners("/a440.mp3", kPump), 0);
    // The buttons are found by object name, so renaming one in the widget makes findChild return
    // null here.
    player->findChild<QToolButton*>(QStringLiteral("playPause"))->click();
    ExpectHeard(*player, "/a440.mp3", 440);
}

TEST_F(Player, ItsOwnControlsPauseMuteAndStop) {
    auto player = Make(stage->icecast.url("/a440.mp3"));
    ASSERT_TRUE(WaitForStatus(*player, QStringLiteral("Playing")));
    auto click = [&](const char* button) {
        player->findChild<QToolButton*>(QString::fromLatin1(button))->click();
    };
    // Asks mpv itself, so a button that changes only its own look does not pass. It polls because
    // the property may follow the click with a delay.
    auto engine = [&](const char* property, const char* value) {
        return zt_test::WaitUntil(
            [&] { return EngineProperty(*player, property) == QLatin1String(value); }, 10s, kPump);
    };

    click("playPause");
    EXPECT_TRUE(engine("pause", "yes"));
    EXPECT_TRUE(WaitForStatus(*player, QStringLiteral("Paused")));
    click("playPause");
    EXPECT_TRUE(engine("pause", "no"));
    EXPECT_TRUE(WaitForStatus(*player, QStringLiteral("Playing")));

    click("mute");
    EXPECT_TRUE(engine("mute", "yes"));
    EXPECT_TRUE(zt_test::WaitUntil([&] { return View(*player).muted; }, 10s, kPump));
    ExpectSilence();
    click("mute");
    EXPECT_TRUE(engine("mute", "no"));

    click("stop");
    // Read without waiting, unlike the pause above: a click on stop must have set the status by
    // the time it returns.
    EXPECT_EQ(View(*player).status, QStringLiteral("Stopped"));
    EXPECT_TRUE(WaitForListeners(stage->icecast, "/a440.mp3", 0));
    // With no listener left, this click has to open a new connection, whereas the click after a
    // pause only resumed the old one.
    click("playPause");
    ExpectHeard(*player, "/a440.mp3", 440);
}

TEST_F(Player, PlaysEachFormatAndPlaylistAStationMayName) {
    struct Row {
        const char* what;
        std::string url;
        // nullptr when no Icecast mount is behind the address; ExpectHeard then skips the listener
        // count.
        const char* mount;
        double hz;
        const char* title = nullptr;  // as the stream's metadata gives it
    };
    // Neighbouring rows differ in tone, so each recording proves that its own row plays.
    const Row rows[] = {
        {"an Ogg Vorbis mount", stage->icecast.url("/c550.ogg"), "/c550.ogg", 550, "Tone 550"},
        {"an Ogg Opus mount", stage->icecast.url("/d880.opus"), "/d880.opus", 880},
        {"a .pls playlist", stage->web.url("/list.pls"), "/b660.mp3", 660},
        {"an .m3u playlist", stage->web.url("/list.m3u"), "/a440.mp3", 440},
        {"an .asx whose first two entries fail", stage->web.url("/list.asx"), "/c550.ogg", 550},
        {"ASX under another name and type", stage->web.url("/tune-in.php"), "/b660.mp3", 660},
        {"HLS of AAC segments", stage->web.url("/hls/tone.m3u8"), nullptr, 770},
    };
    auto player = Make("");
    // One player goes through all rows, so each row also tests the change from the previous format
    // or playlist to this one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        player->setUrl(QString::fromStdString(row.url));
        ExpectHeard(*player, row.mount, row.hz);
        // Only rows that give a title have it checked.
        if (row.title != nullptr) {
            EXPECT_EQ(View(*player).title.toStdString(), row.title);
        }
    }
}

TEST_F(Player, ABadAddressShowsAnErrorAndTheNextGoodOnePlays) {
    struct Row {
        const char* what;
        std::string url;
        const char* shows;          // nullptr: an error text
        const char* mentions = "";  // what the error text names
    };
    const Row rows[] = {
        {"connection refused",
         "http://127.0.0.1:" + std::to_string(zt_test::FreeTcpPort()) + "/x.mp3", nullptr,
         "refused"},
        {"HTTP 404", stage->web.url("/missing.mp3"), nullptr, "404"},
        {"a web page, not audio", stage->web.url("/page.html"), nullptr},
        {"noise served as MP3", stage->web.url("/garbage.mp3"), nullptr},
        {"an unknown scheme", "zzz://127.0.0.1/radio", nullptr},
        {"an mms address nobody answers",
         "mms://127.0.0.1:" + std::to_string(zt_test::FreeTcpPort()) + "/live", nullptr},
        {"a malformed address", "http://[127.0.0.1/radio", nullptr},
        {"an empty address", "", "Ready"},
        // The engine waits on the server; the user interface does not.
        {"a server that never answers", stage->web.url("/stalled.mp3"), "Connecting..."},
    };
    const std::string good = stage->icecast.url("/a440.mp3");
    auto player = Make(good);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every round begins with the good station playing. From the second round on this also
        // proves recovery from the row before, and if it fails the remaining rows are not tried.
        ASSERT_TRUE(WaitForStatus(*player, QStringLiteral("Playing")));
        player->setUrl(QString::fromStdString(row.url));
        // A given text must match exactly. Otherwise the status must start with "Error", and the
        // words in mentions are looked for once, right after the wait, so they must be there as
        // soon as the error shows.
        if (row.shows != nullptr)
            EXPECT_TRUE(WaitForStatus(*player, QString::fromLatin1(row.shows)));
        else
            EXPECT_TRUE(WaitForError(*player) &&
                        View(*player).status.contains(QLatin1String(row.mentions)))
                << View(*player).status.toStdString();
        // An address that fails must still end the stream that was playing before it.
        EXPECT_TRUE(WaitForListeners(stage->icecast, "/a440.mp3", 0));
        // Catches message boxes and other Qt windows: the player must be the only visible
        // top-level widget.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_TRUE(w == player.get() || !w->isVisible())
                << "a window opened: " << w->metaObject()->className();
        player->setUrl(QString::fromStdString(good));
    }
    // The last row leaves the engine waiting on a silent server, so this also shows that a pending
    // connection can be given up for a new address.
    ExpectHeard(*player, "/a440.mp3", 440);
}

TEST_F(Player, ASourceThatStopsIsRetriedAndThenShowsItsError) {
    // Uses a mount of its own, because the shared sources must keep running for the other tests.
    stage->icecast.AddSineSource("/gone-soon.mp3", 440, SourceFormat::Mp3, Named("Loopback FM"),
                                 kPump);
    auto player = Make(stage->icecast.url("/gone-soon.mp3"));
    ASSERT_TRUE(WaitForStatus(*player, QStringLiteral("Playing")));

    std::set<QString> shown;
    // Notes the status each time events are processed. "Reconnecting..." is only a passing state
    // on the way to the error, and a wait for the end result alone would not prove that it was
    // shown.
    const zt_test::Pump watch = [&] {
        kPump();
        shown.insert(View(*player).status);
    };
    // Watching begins here already, as the player may start its retries before StopSource returns.
    stage->icecast.StopSource("/gone-soon.mp3", watch);
    // WaitForError pumps with kPump and would record nothing, so its condition is repeated with
    // watch. The longer limit leaves time for the retries to run out.
    EXPECT_TRUE(
        zt_test::WaitUntil([&] { return View(*player).status.startsWith(u"Error"); }, 40s, watch))
        << View(*player).status.toStdString();
    EXPECT_TRUE(shown.count(QStringLiteral("Reconnecting..."))) << "retries were not shown";

    player->setUrl(QString::fromStdString(stage->icecast.url("/b660.mp3")));
    ExpectHeard(*player, "/b660.mp3", 660);
}

TEST_F(Player, AServerThatComesBackWithinTheRetriesIsHeardAgain) {
    // A separate server, because stopping the shared one would cut off all the stage's mounts.
    // Sound still goes to the stage's sink.
    zt_test::Icecast own({}, kPump);
    own.AddSineSource("/back.mp3", 660, SourceFormat::Mp3, Named("Loopback Back"), kPump);
    auto player = Make(own.url("/back.mp3"));
    ASSERT_TRUE(WaitForStatus(*player, QStringLiteral("Playing")));

    own.Stop(kPump);
    // Without this wait the later one for "Playing" could be met by the status from before the
    // outage.
    ASSERT_TRUE(WaitForStatus(*player, QStringLiteral("Reconnecting...")));
    // The player keeps retrying the address it was given, so the server and its mount must return
    // under that address before the retries run out.
    own.Start(kPump);
    own.AddSineSource("/back.mp3", 660, SourceFormat::Mp3, Named("Loopback Back"), kPump);

    ASSERT_TRUE(WaitForStatus(*player, QStringLiteral("Playing"), 30s))
        << View(*player).status.toStdString();
    EXPECT_TRUE(WaitForListeners(own, "/back.mp3", 1));
    // ExpectHeard would count listeners on the stage's Icecast, so the count on this server and
    // the tone are checked separately.
    ExpectTone(660);
}

}  // namespace
