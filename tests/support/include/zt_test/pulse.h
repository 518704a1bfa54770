// A private PulseAudio server with one null sink, and what can be heard on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zt_test/process.h"
#include "zt_test/scratch.h"

namespace zt_test {

// sox's "stat" of one channel of a recording of test_sink's monitor.
struct Recording {
    double rmsAmplitude = 0;      // 0..1
    double maximumAmplitude = 0;  // 0..1
    double roughFrequency = 0;    // Hz; meaningful for a steady tone only
    std::string report;           // sox's whole report, for failure messages
};

struct SinkInput {
    int index = -1;
    std::string applicationName;  // application.name, e.g. "mpv Media Player"
    std::string processBinary;    // application.process.binary
    int processId = 0;            // application.process.id; 0 when not given
    int volumePercent = -1;       // of the first channel
    bool muted = false;
    bool corked = false;
};

// pulseaudio --daemonize=no with a private socket (anonymous auth) and only the null sink
// `test_sink`; answering `pactl info` when the constructor returns. Give clients
// PULSE_SERVER=serverAddress().
class PulseServer {
public:
    explicit PulseServer(const Pump& pump = {});

    const std::string& serverAddress() const { return address_; }  // "unix:/tmp/.../native"
    pid_t pid() const { return process_->pid(); }
    Process& process() { return *process_; }

    // Records `seconds` of test_sink's monitor (left channel). The null sink stretches
    // recordings, so the call may take longer than `seconds`: take no timing from it.
    Recording Record(double seconds, const Pump& pump = {});
    // The streams now playing into the server (pactl list sink-inputs).
    std::vector<SinkInput> SinkInputs(const Pump& pump = {});

    // Environment for a client of this server (PULSE_SERVER, and a HOME of its own so that it
    // writes no cookie into the real one).
    ProcessOptions ClientOptions() const;

private:
    ScratchDir scratch_{"pulse"};
    std::string address_;
    std::unique_ptr<Process> process_;
};

}  // namespace zt_test
