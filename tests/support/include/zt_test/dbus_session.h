// A private D-Bus session bus.
#pragma once

#include <memory>
#include <string>

#include "zt_test/process.h"
#include "zt_test/scratch.h"

namespace zt_test {

// dbus-daemon with a session configuration of its own: one socket in a scratch folder, no
// service activation (nothing of the machine's gets started on it). Listening when the
// constructor returns.
class DbusSession {
public:
    explicit DbusSession(const Pump& pump = {});

    const std::string& address() const { return address_; }  // for DBUS_SESSION_BUS_ADDRESS
    pid_t pid() const { return process_->pid(); }
    Process& process() { return *process_; }

private:
    ScratchDir scratch_{"dbus"};
    std::unique_ptr<Process> process_;
    std::string address_;
};

}  // namespace zt_test
