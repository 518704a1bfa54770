// The media-player control against the mpv command-line player on the same loopback station,
// in one run: time to the first audio out (icecast's burst on and off), resident memory and CPU
// while playing, CPU and wake-ups once closed. Prints figures and ratios; asserts nothing.
//
//   bench_player [--runs N] [--play-seconds S] [--closed-seconds S]
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/forms/qt_bridge.h"
#include "platform/player_testing.h"
#include "zt_test/support.h"

using namespace zt_test;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int runs = 5;
    double playSeconds = 30;
    double closedSeconds = 5;
};

// Reads flags and values in pairs, so a last flag without its value is left out by the loop
// condition, and an unknown flag is reported and skipped together with its value. Each number is
// raised to at least 1: Median then has something to index, and the playing period can be a
// divisor.
Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs")
            o.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--play-seconds")
            o.playSeconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (flag == "--closed-seconds")
            o.closedSeconds = std::max(1.0, std::atof(argv[i + 1]));
        else
            std::fprintf(stderr, "bench_player: unknown flag %s\n", argv[i]);
    }
    return o;
}

// The vector comes by value, so sorting leaves the caller's order alone. It must not be empty. An
// even count gives the upper of the two middle values, not their mean: for 4 values, index 2.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MillisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// utime + stime of every thread of the process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a ')', so the split
    // starts from the last ')'. The + 2 steps over it and the blank behind it, to the state field.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The name has to stand at the start of the line with its colon, so "voluntary_ctxt_switches" does
// not match the "nonvoluntary" line. atol skips the blanks before the number and stops at a unit
// such as kB. A file that cannot be opened or a field that is not there gives 0.
long StatusField(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

double RssMegabytes(pid_t pid) {
    // VmRSS is given in kB, hence the division by 1024.
    return double(StatusField("/proc/" + std::to_string(pid) + "/status", "VmRSS")) / 1024.0;
}

// Context switches of every thread: each one is a wake-up.
long Switches(pid_t pid) {
    // The status file of a process counts the switches of its main thread alone, so the total is
    // added up from the entries under task.
    long total = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string status = task.path().string() + "/status";
        total += StatusField(status, "voluntary_ctxt_switches") +
                 StatusField(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

// Lets the event loop run for a while without polling: one timer, one wake-up.
void RunFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Given to WaitUntil so that Qt's events are still handled during a wait; the control lives in
// this process and needs them.
const Pump kPump = [] { QCoreApplication::processEvents(); };

struct Playing {
    double cpuPercent = 0;
    double rssMb = 0;
};

// Prints 0.00 as the ratio when the base is not positive, instead of dividing by it. The goal is
// printed as text and compared with nothing.
void Row(const char* what, double ours, double base, const char* unit, const char* goal) {
    std::printf("%-34s %10.1f %10.1f %s   ratio %.2f  (goal %s)\n", what, ours, base, unit,
                base > 0 ? ours / base : 0.0, goal);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    ScratchDir scratch{"bench-player"};
    ScopedEnv home("HOME", scratch.MakeDir("home"));
    ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.MakeDir("runtime"));
    // Has to be set before the QApplication below is made, since that is when Qt chooses its
    // platform plugin.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    PulseServer pulse;
    ScopedEnv pulseServer("PULSE_SERVER", pulse.serverAddress());
    Icecast burst;
    IcecastOptions noBurstOptions;
    // Without a burst the station sends a new listener no stored audio, so the first sound has to
    // wait for data arriving at the stream's own pace.
    noBurstOptions.burstSize = 0;
    Icecast noBurst(noBurstOptions);
    burst.AddSineSource("bench.mp3", 440, SourceFormat::Mp3);
    noBurst.AddSineSource("bench.mp3", 440, SourceFormat::Mp3);
    // Taken before the application object exists, so that the closing lines can show what Qt and
    // the control add.
    const double rssBeforeQt = RssMegabytes(getpid());
    QApplication app(argc, argv);

    platform::PlayerSettings settings;
    settings.URL.clear();
    std::unique_ptr<platform::qt::PlayerWidget> player(
        platform::qt::CreatePlayerWidget(settings, nullptr));
    player->resize(361, 113);
    player->show();
    const double rssIdle = RssMegabytes(getpid());
    RunFor(1);
    const double rssShown = RssMegabytes(getpid());
    // Time of the first "playback-restart" since the last reset. Later events leave it alone, and
    // whoever starts a new measurement must reset it first.
    std::optional<Clock::time_point> restarted;
    platform::qt::testing::OnEngineEvent(*player, [&](const char* event) {
        if (std::strcmp(event, "playback-restart") == 0 && !restarted) restarted = Clock::now();
    });

    // Waits until the station has no listener left, so that a run does not begin while the
    // connection of the previous one is still open.
    auto leave = [](Icecast& station) {
        WaitUntil([&] { return station.Listeners("bench.mp3") == 0; }, 10s, kPump);
    };
    auto oursToAudio = [&](Icecast& station) {
        std::vector<double> ms;
        for (int i = 0; i < options.runs; ++i) {
            // Must come before setUrl: a time left from the previous run would end the wait below
            // at once.
            restarted.reset();
            const auto start = Clock::now();
            player->setUrl(QString::fromStdString(station.url("bench.mp3")));
            if (!WaitUntil([&] { return restarted.has_value(); }, 20s, kPump))
                throw Failure("the control never started playing");
            // Uses the time noted inside the event callback, not the time at which WaitUntil
            // noticed it.
            ms.push_back(std::chrono::duration<double, std::milli>(*restarted - start).count());
            player->close();
            leave(station);
        }
        return Median(ms);
    };
    // Starts mpv on the bench's own sound server and without the user's configuration. The verbose
    // cplayer level is what makes it print the line that cliStarted searches for.
    auto cli = [&](Icecast& station) {
        return std::make_unique<Process>(
            std::vector<std::string>{"mpv", "--no-video", "--no-config", "--ao=pulse",
                                     "--msg-level=all=status,cplayer=v", station.url("bench.mp3")},
            pulse.ClientOptions().WithName("mpv"));
    };
    auto cliStarted = [](Process& mpv) {
        return WaitUntil(
            [&] { return mpv.stdoutText().find("playback restart complete") != std::string::npos; },
            20s, kPump);
    };
    auto cliToAudio = [&](Icecast& station) {
        std::vector<double> ms;
        // The clock starts before the process is made, so loading mpv is part of its figure; stop
        // and leave come after the time is taken and are not.
        for (int i = 0; i < options.runs; ++i) {
            const auto start = Clock::now();
            auto mpv = cli(station);
            if (!cliStarted(*mpv)) throw Failure(mpv->describe() + " never started playing");
            ms.push_back(MillisSince(start));
            mpv->stop();
            leave(station);
        }
        return Median(ms);
    };

    // The initialisers run from left to right, so on each station the control finishes its runs
    // before mpv begins, and the two never play at the same time.
    const double oursBurst = oursToAudio(burst), baseBurst = cliToAudio(burst);
    const double oursNoBurst = oursToAudio(noBurst), baseNoBurst = cliToAudio(noBurst);

    // While playing: a short settling time first, then the measured period.
    Playing ours, base;
    {
        restarted.reset();
        player->setUrl(QString::fromStdString(burst.url("bench.mp3")));
        WaitUntil([&] { return restarted.has_value(); }, 20s, kPump);
        RunFor(2);
        const double cpu = CpuSeconds(getpid());
        RunFor(options.playSeconds);
        // Share of one core: 3 s of CPU in a 30 s period gives 10 %. It covers the whole bench
        // process, not the control alone.
        ours.cpuPercent = 100 * (CpuSeconds(getpid()) - cpu) / options.playSeconds;
        ours.rssMb = RssMegabytes(getpid());
    }
    player->close();
    leave(burst);
    // Gives the work of closing a second to finish, so that it stays out of the closed period.
    RunFor(1);
    const double closedCpu0 = CpuSeconds(getpid());
    const long closedSwitches0 = Switches(getpid());
    RunFor(options.closedSeconds);
    const double closedCpu = CpuSeconds(getpid()) - closedCpu0;
    const long closedSwitches = Switches(getpid()) - closedSwitches0;
    {
        // mpv starts only now, after the closed period, with the same settling time and the same
        // playing period as the control had.
        auto mpv = cli(burst);
        cliStarted(*mpv);
        RunFor(2);
        const double cpu = CpuSeconds(mpv->pid());
        RunFor(options.playSeconds);
        base.cpuPercent = 100 * (CpuSeconds(mpv->pid()) - cpu) / options.playSeconds;
        base.rssMb = RssMegabytes(mpv->pid());
        mpv->stop();
    }

    std::printf("bench_player: median of %d runs; playing period %.0f s; closed period %.0f s\n",
                options.runs, options.playSeconds, options.closedSeconds);
    std::printf("%-34s %10s %10s\n", "", "control", "mpv CLI");
    Row("first audio out, burst on", oursBurst, baseBurst, "ms", "<= 1.10");
    Row("first audio out, burst off", oursNoBurst, baseNoBurst, "ms", "<= 1.10");
    Row("CPU while playing", ours.cpuPercent, base.cpuPercent, "%", "<= 1.10");
    std::printf("%-34s %10.1f %10.1f MB   difference %+.1f MB  (goal <= +30)\n",
                "resident memory while playing", ours.rssMb, base.rssMb, ours.rssMb - base.rssMb);
    std::printf(
        "%-34s %10.2f s of CPU, %ld wake-ups over %.0f s (the bench's own timer: 1)  "
        "(goal: none)\n",
        "closed", closedCpu, closedSwitches, options.closedSeconds);
    std::printf(
        "resident memory of this process: %.1f MB before the application, %.1f MB with "
        "the control made, %.1f MB once shown\n",
        rssBeforeQt, rssIdle, rssShown);
    std::printf("the control is timed from setting the address; the CLI from its process start\n");
    return 0;
}
