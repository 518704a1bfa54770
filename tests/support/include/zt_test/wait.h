// Waiting on conditions with a deadline, and how the support library reports a broken set-up.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace zt_test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Called over and over while the library waits, e.g. [] { QCoreApplication::processEvents(); },
// so that a program under test living in the test's own process keeps answering D-Bus and mpv.
using Pump = std::function<void()>;

// How long a component may take to come up (or go away) before the test fails. Generous: these
// are deadlines on a busy CI machine, never measurements.
constexpr Millis kStartTimeout = 20s;
constexpr Millis kStopTimeout = 5s;

// A component that is missing, cannot start or does not answer. GoogleTest reports the message
// as a failure of the test that set it up: nothing is ever skipped.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Polls `done` every few milliseconds, running `pump` between polls, until it returns true
// (true) or `timeout` has passed (false; `done` is asked once more at the deadline).
bool WaitUntil(const std::function<bool()>& done, Millis timeout, const Pump& pump = {});

// Runs `pump` for one poll interval: the waiting step of every loop in this library.
void PumpOnce(const Pump& pump);

}  // namespace zt_test
