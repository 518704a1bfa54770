// Reading and loading the station list for sections of 1, 100 and some 500 stations (the most
// the reader's buffer takes). The work must grow with the section: the ratio of the times
// between the largest and 100 stations should stay near the ratio of their sizes.
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forms/frmZephyrtune.h"
#include "platform/codepage.h"
#include "platform/forms.h"

// Declared a friend by frmZephyrtune, so that the bench can reach its private LoadChannelList and
// ChannelTable.
struct frmZephyrtuneTestAccess {
    static void LoadChannelList(frmZephyrtune& form) { form.LoadChannelList(); }
    static std::size_t Stations(const frmZephyrtune& form) { return form.ChannelTable.size(); }
};

namespace {

using Clock = std::chrono::steady_clock;

// Times each call by itself and returns the middle one, so a few slow outliers do not move the
// figure. With 51 runs that is index 25; runs must be at least 1.
template <class F>
double MedianMicros(int runs, F&& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Figures {
    std::size_t stations = 0;
    // Length of the text that came back from the reader, so after any cut by its buffer.
    std::size_t characters = 0;
    double readMicros = 0;
    // LoadChannelList reads the file itself, so this time includes a read.
    double loadMicros = 0;
};

Figures Measure(int stations, int runs, const std::string& path) {
    std::string file = "[Channels]\r\n";
    char line[64];
    for (int i = 0; i < stations; ++i) {
        // Three digits throughout make all lines equally long. In the section text a line takes 16
        // characters and a NUL, so 100 stations give 1699 characters, the last NUL being dropped,
        // and 1000 would need about 17000, more than the 8192 bytes of the buffer.
        std::snprintf(line, sizeof line, "%03d=http://h/%03d\r\n", i % 1000, i % 1000);
        file += line;
    }
    std::ofstream(path, std::ios::binary) << file;

    frmZephyrtune form(frmZephyrtune::BannerLayout(u""));
    const std::u16string filename = platform::AnsiToWide(path, platform::CP_UTF8);
    Figures f;
    f.characters = form.ReadIniSection(filename, u"Channels").size();
    frmZephyrtuneTestAccess::LoadChannelList(form);  // creates the elements; the reloads below reuse them
    f.stations = frmZephyrtuneTestAccess::Stations(form);
    f.readMicros = MedianMicros(runs, [&] { (void)form.ReadIniSection(filename, u"Channels"); });
    f.loadMicros = MedianMicros(runs, [&] { frmZephyrtuneTestAccess::LoadChannelList(form); });
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform variable must be set before this object is made; the 0 in setenv keeps a value
    // the caller has already set.
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
    // Must be the very path that LoadChannelList puts together. Measure overwrites the file there,
    // and it is removed after the last measurement.
    const std::string path = platform::WideToAnsi(platform::App::Path(), platform::CP_UTF8) + "/RadioChannels.ini";

    const Figures one = Measure(1, runs, path);
    const Figures hundred = Measure(100, runs, path);
    const Figures largest = Measure(1000, runs, path);  // cut by the reader's buffer
    std::filesystem::remove(path);

    std::printf("median of %d runs\n", runs);
    std::printf("%9s %11s %12s %12s\n", "stations", "characters", "read", "read+load");
    for (const Figures* f : {&one, &hundred, &largest})
        std::printf("%9zu %11zu %10.1fus %10.1fus\n", f->stations, f->characters, f->readMicros, f->loadMicros);
    std::printf("largest / 100: size %.2f, read %.2f, read+load %.2f\n",
                double(largest.characters) / double(hundred.characters), largest.readMicros / hundred.readMicros,
                largest.loadMicros / hundred.loadMicros);
    return 0;
}
