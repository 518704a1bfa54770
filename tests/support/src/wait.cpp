/*
 * Polls a condition until it holds or time runs out, pumping the caller's events between checks.
 */
#include "zt_test/wait.h"

#include <thread>

namespace zt_test {

namespace {
constexpr Millis kPollInterval = 5ms;
}

void PumpOnce(const Pump& pump) {
    if (pump) pump();
    std::this_thread::sleep_for(kPollInterval);
}

bool WaitUntil(const std::function<bool()>& done, Millis timeout, const Pump& pump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        PumpOnce(pump);
    }
    // A last pump and check, so what finished during the final sleep still counts.
    if (pump) pump();
    return done();
}

}  // namespace zt_test
