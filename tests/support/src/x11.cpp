/*
 * Inspects and drives an X display by running xdotool and xwininfo as child processes, with
 * DISPLAY set for the child alone, so several displays can be used side by side. Most queries go
 * through Tool(), which throws on failure, and their text output is then parsed; window searches
 * run separately because finding nothing is a normal answer there. Trayer starts a tray panel on
 * such a display and uses the same searches to learn its window id.
 */
#include "zt_test/x11.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "zt_test/xvfb.h"

namespace zt_test {

namespace {

// Finds the line that starts with the key and "=", so WIDTH=120 gives 120 for WIDTH. A missing key
// throws, while a value that is not a number reads as 0.
int ShellValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with(key + "=")) return std::atoi(line.c_str() + key.size() + 1);
    throw Failure("no " + key + " in xdotool's answer: " + text);
}

}  // namespace

X11::X11(std::string display) : display_(std::move(display)) {}
X11::X11(const Xvfb& xvfb) : display_(xvfb.display()) {}

std::string X11::Tool(std::vector<std::string> argv, const Pump& pump) const {
    // Built before argv is moved away; the first two words, such as "xdotool key", are enough to
    // name the failed call.
    const std::string command = argv[0] + (argv.size() > 1 ? " " + argv[1] : "");
    const RunResult r = RunCommand(std::move(argv), ProcessOptions().WithEnv("DISPLAY", display_), kStartTimeout, pump);
    if (!r.status.success()) throw Failure(command + " on " + display_ + " failed (" + r.status.describe() + "): " + r.err);
    return r.out;
}

std::vector<WindowId> X11::Search(const char* how, const std::string& pattern, bool onlyVisible,
                                  const Pump& pump) const {
    std::vector<std::string> argv{"xdotool", "search"};
    if (onlyVisible) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {how, pattern});
    // Exit code 1 is "nothing found", not a failure.
    const RunResult r = RunCommand(argv, ProcessOptions().WithEnv("DISPLAY", display_), kStartTimeout, pump);
    // A process ended by a signal has no exit code to judge, so exited is tested first.
    if (!r.status.exited || r.status.code > 1)
        throw Failure("xdotool search on " + display_ + " failed (" + r.status.describe() + "): " + r.err);
    std::vector<WindowId> windows;
    std::istringstream ids(r.out);
    // Stops at the first text that is not a number; empty output gives an empty list.
    for (WindowId id; ids >> id;) windows.push_back(id);
    return windows;
}

// The pattern is a regular expression and may match part of a name; anchor it, as in ^panel$, for
// an exact match.
std::vector<WindowId> X11::SearchClassName(const std::string& pattern, bool onlyVisible, const Pump& pump) const {
    return Search("--classname", pattern, onlyVisible, pump);
}

std::vector<WindowId> X11::SearchClass(const std::string& pattern, bool onlyVisible, const Pump& pump) const {
    return Search("--class", pattern, onlyVisible, pump);
}

std::vector<WindowId> X11::SearchName(const std::string& pattern, bool onlyVisible, const Pump& pump) const {
    return Search("--name", pattern, onlyVisible, pump);
}

// Repeats the search until something matches. With several matches the first one xdotool printed
// is returned, so the pattern should be narrow enough to tell windows apart.
WindowId X11::WaitForClassName(const std::string& pattern, bool onlyVisible, Millis timeout, const Pump& pump) const {
    std::vector<WindowId> found;
    WaitUntil(
        [&] {
            found = SearchClassName(pattern, onlyVisible, pump);
            return !found.empty();
        },
        timeout, pump);
    if (found.empty()) throw Failure("no window of class name " + pattern + " on " + display_);
    return found.front();
}

// With --shell xdotool prints KEY=value lines, which ShellValue() picks apart.
WindowGeometry X11::Geometry(WindowId window, const Pump& pump) const {
    const std::string out = Tool({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}, pump);
    return {ShellValue(out, "X"), ShellValue(out, "Y"), ShellValue(out, "WIDTH"), ShellValue(out, "HEIGHT")};
}

// Stricter than being mapped: a mapped window with an unmapped ancestor is reported as
// IsUnViewable, which this text does not match.
bool X11::IsViewable(WindowId window, const Pump& pump) const {
    return Tool({"xwininfo", "-id", std::to_string(window)}, pump).find("Map State: IsViewable") != std::string::npos;
}

Point X11::PointerPosition(const Pump& pump) const {
    const std::string out = Tool({"xdotool", "getmouselocation", "--shell"}, pump);
    return {ShellValue(out, "X"), ShellValue(out, "Y")};
}

void X11::MovePointer(int x, int y, const Pump& pump) const {
    // With --sync xdotool returns only after the pointer has moved, so a position query that
    // follows sees the new place.
    Tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}, pump);
}

void X11::Click(int button, int x, int y, const Pump& pump) const {
    // Move and click are chained in one xdotool run, so the click comes after the completed move.
    Tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", std::to_string(button)},
         pump);
}

void X11::Key(const std::string& keysym, const Pump& pump) const { Tool({"xdotool", "key", keysym}, pump); }

// Returns only once the panel window is visible, so panel() is usable right after construction.
// The fixed width of 120 and height of 32 pixels are what callers may expect of its geometry.
Trayer::Trayer(const Xvfb& xvfb, const Pump& pump) {
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                 "--width", "120", "--heighttype", "pixel", "--height", "32",
                                 "--SetDockType", "true", "--transparent", "false"},
        ProcessOptions()
            .WithEnv("DISPLAY", xvfb.display())
            .WithEnv("HOME", scratch_.MakeDir("home"))
            .WithEnv("XDG_RUNTIME_DIR", scratch_.MakeDir("runtime"))
            .WithLogDir(scratch_.path()));
    // The panel window has class name "panel", class "trayer".
    const X11 x11(xvfb);
    const bool up = WaitUntil(
        [&] {
            // Ends the wait early when trayer has exited; the check after the wait tells this from
            // success.
            if (!process_->running()) return true;
            const auto ofTrayer = x11.SearchClass("^trayer$", true, pump);
            // Neither name is proof alone, as another program may call its window "panel"; only a
            // window found by both searches is taken.
            for (WindowId w : x11.SearchClassName("^panel$", true, pump))
                if (std::find(ofTrayer.begin(), ofTrayer.end(), w) != ofTrayer.end()) panel_ = w;
            return panel_ != 0;
        },
        kStartTimeout, pump);
    // Both parts are needed: up is also true when the process ended.
    if (!up || !process_->running()) throw Failure("trayer did not show its panel: " + process_->describe());
}

}  // namespace zt_test
