#include "zt_test/xvfb.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace zt_test {

namespace {

bool DisplayTaken(int n) {
    const std::string number = std::to_string(n);
    std::error_code e;
    return std::filesystem::exists("/tmp/.X" + number + "-lock", e) ||
           std::filesystem::exists("/tmp/.X11-unix/X" + number, e);
}

// The lock file holds the server's pid: proof that the display answering is ours and not one
// that another test started on the same number a moment earlier.
bool LockIsOurs(int n, pid_t pid) {
    const std::string text = ReadFile("/tmp/.X" + std::to_string(n) + "-lock");
    return !text.empty() && std::atoi(text.c_str()) == pid;
}

}  // namespace

Xvfb::Xvfb(XvfbOptions options, const Pump& pump) {
    FindProgram("xdpyinfo");
    // Tests run side by side: starting from a number derived from our pid makes two of them
    // rarely race for the same display, and a lost race only costs a retry.
    const int first = 100 + static_cast<int>(getpid() % 800);
    std::string tried;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int n = first + attempt;
        if (DisplayTaken(n)) continue;
        std::vector<std::string> argv{"Xvfb", ":" + std::to_string(n), "-screen", "0",
                                      options.screen, "-nolisten", "tcp", "-noreset"};
        if (options.dpi > 0) {
            argv.push_back("-dpi");
            argv.push_back(std::to_string(options.dpi));
        }
        auto process = std::make_unique<Process>(argv, ProcessOptions().WithLogDir(scratch_.path()));
        const std::string display = ":" + std::to_string(n);
        const bool up = WaitUntil(
            [&] {
                if (!process->running()) return true;
                return LockIsOurs(n, process->pid()) &&
                       RunCommand({"xdpyinfo", "-display", display}, {}, kStartTimeout, pump)
                           .status.success();
            },
            kStartTimeout, pump);
        if (up && process->running()) {
            process_ = std::move(process);
            number_ = n;
            display_ = display;
            return;
        }
        process->stop();
        tried += "\n" + process->describe();
        if (up) continue;  // it ended: most likely another server took the number first
        throw Failure("Xvfb on " + display + " did not answer xdpyinfo in time:" + tried);
    }
    throw Failure("no free X display number for Xvfb:" + tried);
}

void Xvfb::Screenshot(const std::string& pngPath, const Pump& pump) const {
    const RunResult r = RunCommand({"import", "-display", display_, "-window", "root", pngPath}, {},
                            kStartTimeout, pump);
    if (!r.status.success())
        throw Failure("screenshot of " + display_ + " failed (" + r.status.describe() + "): " + r.err);
}

}  // namespace zt_test
