// Start-up and station choice of the real program against baselines measured in the same run:
// a Qt program that only shows a tray icon, and the mpv command-line player on the same mount.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zt_test/support.h"

using namespace zt_test;
using Clock = std::chrono::steady_clock;

namespace {

// Needs at least one value. With an even count it takes the upper of the two middle ones.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MillisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The surroundings shared by every run. The order of the members matters: x11 is built from xvfb
// and host from bus, so each must follow the one it uses, and destruction goes the other way
// round.
struct Bench {
    Xvfb xvfb;
    X11 x11{xvfb};
    DbusSession bus;
    SniHost host{bus};
    PulseServer pulse;
    Icecast icecast;
    ScratchDir folder{"bench"};

    // Points a child at the private display, bus, sound server and folders, so that its tray item
    // and its sound turn up where this bench looks for them.
    ProcessOptions Options() {
        return pulse.ClientOptions()
            .WithEnv("DISPLAY", xvfb.display())
            .WithEnv("QT_QPA_PLATFORM", "xcb")
            .WithEnv("DBUS_SESSION_BUS_ADDRESS", bus.address())
            .WithEnv("XDG_RUNTIME_DIR", folder.MakeDir("runtime"))
            .WithEnv("HOME", folder.MakeDir("home"));
    }

    // A corked stream is a paused one and does not count as sound. The process id tells the
    // program's stream from mpv's.
    bool SinkInputFrom(pid_t pid) {
        for (const SinkInput& input : pulse.SinkInputs())
            if (input.processId == pid && !input.corked) return true;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Bench b;
    b.icecast.AddSineSource("bench.mp3", 440, SourceFormat::Mp3);
    // The program runs from a copy in the scratch folder because it reads RadioChannels.ini from
    // its own folder; the file written below gives it a single station.
    const std::string program = b.folder / "zephyrtune";
    std::filesystem::copy_file(ZT_BENCH_PROGRAM, program);
    b.folder.WriteFile("RadioChannels.ini", "[Channels]\r\nBench=" + b.icecast.url("bench.mp3") + "\r\n");

    // Process start to the tray item on the bus.
    auto registered = [&](const std::string& path) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            Process p({path}, b.Options());
            b.host.WaitForItem(kStartTimeout);
            times.push_back(MillisSince(start));
            p.stop();
            // The old item has to be gone first, or the next WaitForItem could return at once with
            // it and the time would be far too short.
            WaitUntil([&] { return b.host.Items().empty(); }, kStartTimeout);
        }
        return Median(times);
    };
    const double trayProgram = registered(program);
    const double trayBaseline = registered(ZT_BENCH_MINIMAL_TRAY);

    // Choosing the station to its first sound at the server, against mpv opening the same mount.
    std::vector<double> choice, cli;
    // The program and mpv take turns within each run, so a slow change in the machine's load falls
    // on both.
    for (int i = 0; i < runs; ++i) {
        Process p({program}, b.Options());
        const std::string item = b.host.WaitForItem(kStartTimeout);
        b.x11.MovePointer(200, 200);
        // The program may already own windows of this class, so the menu is recognised by the
        // count rising above this number.
        const auto windows = b.x11.SearchClassName("^zephyrtune$", true).size();
        b.host.ContextMenu(item, 200, 200);
        WaitUntil([&] { return b.x11.SearchClassName("^zephyrtune$", true).size() > windows; }, kStartTimeout);
        // Moves to the first entry, which is the only station. This happens before the clock
        // starts, so opening the menu and moving in it are not timed.
        b.x11.Key("Down");
        const auto start = Clock::now();
        b.x11.Key("Return");
        WaitUntil([&] { return b.SinkInputFrom(p.pid()); }, kStartTimeout);
        choice.push_back(MillisSince(start));
        p.stop();
        WaitUntil([&] { return b.host.Items().empty(); }, kStartTimeout);

        // For mpv the start of the process is included, while the program above was already
        // running when its clock started.
        const auto cliStart = Clock::now();
        Process mpv({"mpv", "--no-video", "--no-config", "--ao=pulse", b.icecast.url("bench.mp3")}, b.pulse.ClientOptions());
        WaitUntil([&] { return b.SinkInputFrom(mpv.pid()); }, kStartTimeout);
        cli.push_back(MillisSince(cliStart));
        mpv.stop();
    }
    const double choiceMs = Median(choice), cliMs = Median(cli);

    std::printf("median of %d runs\n", runs);
    std::printf("%-44s %9s %9s %7s\n", "", "program", "baseline", "ratio");
    std::printf("%-44s %7.0fms %7.0fms %7.2f\n", "start to tray item (baseline: Qt tray icon)",
                trayProgram, trayBaseline, trayProgram / trayBaseline);
    std::printf("%-44s %7.0fms %7.0fms %7.2f\n", "station choice to sound (baseline: mpv CLI)",
                choiceMs, cliMs, choiceMs / cliMs);
    return 0;
}
