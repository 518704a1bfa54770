// Looking at and driving an X display from outside, as a user would: xdotool and xwininfo.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_test/process.h"
#include "zt_test/scratch.h"

namespace zt_test {

class Xvfb;

using WindowId = unsigned long;

struct WindowGeometry {
    int x = 0;  // of the top-left corner, on the screen
    int y = 0;
    int width = 0;
    int height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
};

struct Point {
    int x = 0;
    int y = 0;
};

// Every call runs a short xdotool or xwininfo on `display` and pumps while it runs.
class X11 {
public:
    explicit X11(std::string display);
    explicit X11(const Xvfb& xvfb);

    const std::string& display() const { return display_; }

    // xdotool search --classname / --class / --name (a regular expression); only mapped,
    // visible windows with `onlyVisible`.
    std::vector<WindowId> SearchClassName(const std::string& pattern, bool onlyVisible = false,
                                          const Pump& pump = {}) const;
    std::vector<WindowId> SearchClass(const std::string& pattern, bool onlyVisible = false,
                                      const Pump& pump = {}) const;
    std::vector<WindowId> SearchName(const std::string& pattern, bool onlyVisible = false,
                                     const Pump& pump = {}) const;
    // The first window SearchClassName finds, once there is one; Failure at the deadline.
    WindowId WaitForClassName(const std::string& pattern, bool onlyVisible, Millis timeout,
                              const Pump& pump = {}) const;

    WindowGeometry Geometry(WindowId window, const Pump& pump = {}) const;
    bool IsViewable(WindowId window, const Pump& pump = {}) const;  // mapped, and its parents too

    Point PointerPosition(const Pump& pump = {}) const;
    void MovePointer(int x, int y, const Pump& pump = {}) const;
    void Click(int button, int x, int y, const Pump& pump = {}) const;  // 1 left, 2 middle, 3 right
    void Key(const std::string& keysym, const Pump& pump = {}) const;   // "Escape", "Return", "ctrl+q"

private:
    std::vector<WindowId> Search(const char* how, const std::string& pattern, bool onlyVisible,
                                 const Pump& pump) const;
    std::string Tool(std::vector<std::string> argv, const Pump& pump) const;  // its stdout

    std::string display_;
};

// trayer, an XEmbed notification area, docked bottom right (120x32); its panel is visible when
// the constructor returns.
class Trayer {
public:
    explicit Trayer(const Xvfb& xvfb, const Pump& pump = {});

    pid_t pid() const { return process_->pid(); }
    WindowId panel() const { return panel_; }
    Process& process() { return *process_; }

private:
    ScratchDir scratch_{"trayer"};
    std::unique_ptr<Process> process_;
    WindowId panel_ = 0;
};

}  // namespace zt_test
