/*
 * Starts a dbus-daemon for a test on a socket inside the scratch folder. The constructor writes
 * the bus config, launches the daemon with its address printed to stdout, then polls the captured
 * output until that address appears, and throws Failure if it doesn't.
 */
#include "zt_test/dbus_session.h"

namespace zt_test {

DbusSession::DbusSession(const Pump& pump) {
    const std::string config = scratch_.WriteFile("session.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" + (scratch_ / "bus") + "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");
    // The address is printed once the socket listens: that line is the readiness signal.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork",
                                 "--nopidfile", "--print-address=1"},
        ProcessOptions().WithoutEnv("DBUS_SESSION_BUS_ADDRESS").WithLogDir(scratch_.path()));
    // The wait also ends when the daemon dies, so a bad start fails at once instead of after
    // kStartTimeout; an empty address_ then marks the failure. Requiring the newline keeps a
    // half-written address from being taken.
    const bool up = WaitUntil(
        [&] {
            const std::string out = process_->stdoutText();
            const auto newline = out.find('\n');
            if (newline != std::string::npos) address_ = out.substr(0, newline);
            return !address_.empty() || !process_->running();
        },
        kStartTimeout, pump);
    if (!up || address_.empty())
        throw Failure("dbus-daemon did not print its address: " + process_->describe());
}

}  // namespace zt_test
