// A virtual X display of the test's own.
#pragma once

#include <memory>
#include <string>

#include "zt_test/process.h"
#include "zt_test/scratch.h"

namespace zt_test {

struct XvfbOptions {
    std::string screen = "1024x768x24";
    int dpi = 0;  // 0: Xvfb's default
};

// Xvfb on the first free display number (no /tmp/.X<N>-lock, no socket), up and answering
// xdpyinfo when the constructor returns. Listens on its local socket only.
class Xvfb {
public:
    explicit Xvfb(XvfbOptions options = {}, const Pump& pump = {});

    const std::string& display() const { return display_; }  // ":N", for DISPLAY
    int number() const { return number_; }
    pid_t pid() const { return process_->pid(); }
    Process& process() { return *process_; }

    // Writes a PNG of the whole screen (ImageMagick's import).
    void Screenshot(const std::string& pngPath, const Pump& pump = {}) const;

private:
    ScratchDir scratch_{"xvfb"};
    std::unique_ptr<Process> process_;
    int number_ = -1;
    std::string display_;
};

}  // namespace zt_test
