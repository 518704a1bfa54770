// Child processes that a test starts and always stops again, by their process id.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "zt_test/wait.h"

namespace zt_test {

class ScratchDir;

struct ExitStatus {
    bool exited = false;  // true: ended by itself with `code`; false: killed by `signal`
    int code = -1;
    int signal = 0;

    bool success() const { return exited && code == 0; }
    std::string describe() const;  // "exit code 3", "killed by signal 9"
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> env;  // set in the child over the test's own
    std::vector<std::string> unsetEnv;                     // removed from the child's environment
    std::string cwd;                                       // the test's own when empty
    std::string logDir;  // stdout and stderr go to <logDir>/<name>.<n>.out/.err; own scratch if empty
    std::string name;    // for log files and messages; the program's base name when empty
    // The child's stdin and stdout become one end of a socket pair, the other end is channel().
    // (A socket rather than pipes: writing to a child that died must not raise SIGPIPE here.)
    bool channel = false;

    // For building options in one expression; GCC 12 warns (-Wmissing-field-initializers) on
    // designated initializers that leave fields out.
    ProcessOptions& WithEnv(std::string variable, std::string value);
    ProcessOptions& WithoutEnv(std::string variable);
    ProcessOptions& WithCwd(std::string dir);
    ProcessOptions& WithLogDir(std::string dir);
    ProcessOptions& WithName(std::string processName);
    ProcessOptions& WithChannel();
};

// The full path of `program` on PATH (or `program` itself if it holds a '/'), or a Failure
// naming the program that is missing.
std::string FindProgram(std::string_view program);

// One child in a process group of its own (so that stop() reaches whatever it starts), with its
// stdin on /dev/null unless `channel` is set. A program that is not installed throws Failure.
class Process {
public:
    explicit Process(std::vector<std::string> argv, ProcessOptions options = {});
    ~Process();  // stop()
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }
    bool running();  // false once it has ended (it is then reaped)
    // Its status once ended, or nullopt when it still runs at the deadline.
    std::optional<ExitStatus> wait(Millis timeout, const Pump& pump = {});
    // SIGTERM to its group, up to `grace` for it to end, then SIGKILL. Any member of the group
    // still left when the leader ends gets SIGKILL. Returns how it ended; harmless when done.
    ExitStatus stop(Millis grace = kStopTimeout, const Pump& pump = {});
    // How it ended, if it has.
    const std::optional<ExitStatus>& status() const { return status_; }

    const std::string& stdoutPath() const { return stdoutPath_; }
    const std::string& stderrPath() const { return stderrPath_; }
    std::string stdoutText() const;
    std::string stderrText() const;
    // "<name> (pid N, still running | exit code 1); stderr ends: ..." for failure messages.
    std::string describe() const;

    // With ProcessOptions::channel: the test's end, non-blocking.
    int channel() const { return channel_; }
    // Writes all of `bytes` to the channel; false when the child has closed its end.
    bool Send(std::string_view bytes);

private:
    bool reap(bool block);

    std::unique_ptr<ScratchDir> ownLogs_;
    std::string name_;
    std::string stdoutPath_;
    std::string stderrPath_;
    pid_t pid_ = -1;
    int channel_ = -1;
    std::optional<ExitStatus> status_;
};

struct RunResult {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a short command to its end and returns what it wrote. One still running at the deadline
// is stopped and reported as a Failure.
RunResult RunCommand(std::vector<std::string> argv, const ProcessOptions& options = {},
              Millis timeout = kStartTimeout, const Pump& pump = {});

// Sets (or with nullopt removes) an environment variable of the test process for one scope,
// e.g. DISPLAY and DBUS_SESSION_BUS_ADDRESS before the test creates its QApplication.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace zt_test
