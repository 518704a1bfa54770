/*
 * Runs a private PulseAudio server with a null sink for tests and inspects what programs play into
 * it. The constructor starts the daemon on a socket in a scratch folder and returns only after
 * pactl gets an answer. Record and SinkInputs then start sox or pactl as clients with the
 * environment from ClientOptions, and turn their text or JSON output into values. Programs under
 * test need the same server address to show up in either result.
 */
#include "zt_test/pulse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <sstream>

namespace zt_test {

namespace {

// "RMS     amplitude:     0.353553" -> value for the key "RMS amplitude" (spaces collapsed).
bool StatValue(const std::string& report, const std::string& key, double& value) {
    // The words before the colon are joined again with single spaces and must equal the whole key.
    // A missing key leaves value untouched and gives false; a matching line without a number gives
    // 0.
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(0, colon));
        std::string word, name;
        while (words >> word) name += (name.empty() ? "" : " ") + word;
        if (name == key) {
            value = std::strtod(line.c_str() + colon + 1, nullptr);
            return true;
        }
    }
    return false;
}

}  // namespace

PulseServer::PulseServer(const Pump& pump) {
    // The same path is given to the daemon as its socket below, so the two must change together.
    address_ = "unix:" + (scratch_ / "native");
    process_ = std::make_unique<Process>(
        std::vector<std::string>{
            "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
            "-L", "module-native-protocol-unix socket=" + (scratch_ / "native") + " auth-anonymous=1",
            "-L", "module-null-sink sink_name=test_sink rate=44100 channels=2"},
        ProcessOptions()
            .WithEnv("HOME", scratch_.MakeDir("home"))
            .WithEnv("XDG_RUNTIME_DIR", scratch_.MakeDir("runtime"))
            // Its own world: no X11 or session bus of the test to attach to.
            .WithoutEnv("DISPLAY")
            .WithoutEnv("DBUS_SESSION_BUS_ADDRESS")
            .WithoutEnv("PULSE_SERVER")
            .WithLogDir(scratch_.path()));
    // Reports a missing pactl by name before the polling starts.
    FindProgram("pactl");
    const bool up = WaitUntil(
        [&] {
            // A daemon that has died also ends the wait, so a failed start is reported without
            // using up the timeout. That is why running() is checked again below.
            return !process_->running() ||
                   RunCommand({"pactl", "info"}, ClientOptions(), kStartTimeout, pump).status.success();
        },
        kStartTimeout, pump);
    if (!up || !process_->running())
        throw Failure("pulseaudio did not answer pactl info: " + process_->describe());
}

ProcessOptions PulseServer::ClientOptions() const {
    // HOME is the folder the daemon uses too, which keeps clients away from the user's own
    // PulseAudio settings.
    return ProcessOptions().WithEnv("PULSE_SERVER", address_).WithEnv("HOME", scratch_ / "home");
}

Recording PulseServer::Record(double seconds, const Pump& pump) {
    const std::string length = std::to_string(seconds);
    // Start-up time plus four times the recording length: 0.5 seconds adds 2000 ms.
    const auto budget = kStartTimeout + Millis(static_cast<long>(seconds * 4000));
    // Records the monitor of the null sink, that is, what is being played into it. The samples go
    // to no file (-n); trim limits the length, remix 1 keeps the first channel, and stat prints
    // the figures.
    const RunResult r = RunCommand({"sox", "-q", "-t", "pulseaudio", "test_sink.monitor", "-n", "trim", "0",
                             length, "remix", "1", "stat"},
                            ClientOptions(), budget, pump);
    Recording recording;
    // The stat effect writes its report to stderr, not stdout.
    recording.report = r.err;
    if (!r.status.success() || !StatValue(r.err, "RMS amplitude", recording.rmsAmplitude) ||
        !StatValue(r.err, "Maximum amplitude", recording.maximumAmplitude) ||
        !StatValue(r.err, "Rough frequency", recording.roughFrequency))
        throw Failure("sox could not record test_sink.monitor (" + r.status.describe() + "): " + r.err);
    return recording;
}

std::vector<SinkInput> PulseServer::SinkInputs(const Pump& pump) {
    const RunResult r = RunCommand({"pactl", "--format=json", "list", "sink-inputs"}, ClientOptions(),
                            kStartTimeout, pump);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    // The exit status is checked along with the JSON, since a failing pactl may print nothing that
    // parses.
    if (!r.status.success() || error.error != QJsonParseError::NoError)
        throw Failure("pactl list sink-inputs failed (" + r.status.describe() + "): " + r.err + r.out);
    std::vector<SinkInput> inputs;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject o = value.toObject();
        const QJsonObject properties = o.value("properties").toObject();
        SinkInput input;
        // Fields that are absent fall back to plain values instead of failing: -1 here, empty
        // strings, 0 or false below.
        input.index = o.value("index").toInt(-1);
        input.applicationName = properties.value("application.name").toString().toStdString();
        input.processBinary = properties.value("application.process.binary").toString().toStdString();
        // The property list carries the pid as a string, so it is read as text first; toInt on the
        // JSON value itself would give 0.
        input.processId = properties.value("application.process.id").toString().toInt();
        input.muted = o.value("mute").toBool();
        input.corked = o.value("corked").toBool();
        const QJsonObject volume = o.value("volume").toObject();
        // Reads one channel only, so a sink input with unequal channels shows just that one.
        // "100%" loses its last character and becomes 100.
        if (!volume.isEmpty())  // {"front-left": {"value_percent": "100%", ...}, ...}
            input.volumePercent = volume.begin()->toObject().value("value_percent").toString().chopped(1).toInt();
        inputs.push_back(input);
    }
    return inputs;
}

}  // namespace zt_test
