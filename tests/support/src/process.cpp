/*
 * Runs child programs for tests and makes sure they end with the object that started them. A
 * Process resolves its program, prepares log files or a socket channel, forks, and learns through
 * a pipe whether exec worked. Each child leads its own process group, so signals reach its
 * descendants in that group too. Asking whether it runs, waiting and stopping all go through reap,
 * which collects the exit status once and stores it in status_. RunCommand wraps the whole cycle
 * for short commands, and ScopedEnv changes the environment that later children inherit.
 */
#include "zt_test/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zt_test/scratch.h"

extern char** environ;

namespace zt_test {

namespace {

// Keeps log names apart when several processes of the same name share one log folder; atomic, so
// that threads can start processes at the same time.
std::atomic<int> logCounter{0};

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Tail(const std::string& text, std::size_t chars) {
    return text.size() <= chars ? text : "..." + text.substr(text.size() - chars);
}

// Copies the inherited environment without the names that options unset or set, then appends the
// set ones. Dropping the old entry first avoids two entries for one name. A name that is both
// unset and set ends up set.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
    auto replaced = [&](std::string_view entry) {
        const std::string_view key = entry.substr(0, entry.find('='));
        for (const auto& name : options.unsetEnv)
            if (key == name) return true;
        for (const auto& [name, value] : options.env)
            if (key == name) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        if (!replaced(*entry)) env.emplace_back(*entry);
    for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
    return env;
}

// The result points into the given strings, so they must outlive it and stay unchanged until exec.
// The null pointer at the end is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// dup2, which also clears close-on-exec; dup2 onto itself would leave it set.
bool Redirect(int from, int to) {
    if (from == to) return fcntl(to, F_SETFD, 0) == 0;
    return dup2(from, to) == to;
}

ExitStatus FromWaitStatus(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

std::string ExitStatus::describe() const {
    if (exited) return "exit code " + std::to_string(code);
    if (signal) return "killed by signal " + std::to_string(signal);
    return "ended, status unknown";
}

ProcessOptions& ProcessOptions::WithEnv(std::string variable, std::string value) {
    env.emplace_back(std::move(variable), std::move(value));
    return *this;
}

ProcessOptions& ProcessOptions::WithoutEnv(std::string variable) {
    unsetEnv.push_back(std::move(variable));
    return *this;
}

ProcessOptions& ProcessOptions::WithCwd(std::string dir) {
    cwd = std::move(dir);
    return *this;
}

ProcessOptions& ProcessOptions::WithLogDir(std::string dir) {
    logDir = std::move(dir);
    return *this;
}

ProcessOptions& ProcessOptions::WithName(std::string processName) {
    name = std::move(processName);
    return *this;
}

ProcessOptions& ProcessOptions::WithChannel() {
    channel = true;
    return *this;
}

// A name with a slash is checked as it stands; others are tried in each PATH folder in order, and
// the first executable hit wins. The search happens here because execve does none itself.
std::string FindProgram(std::string_view program) {
    const std::string name(program);
    if (name.find('/') != std::string::npos) {
        if (access(name.c_str(), X_OK) == 0) return name;
    } else if (const char* path = std::getenv("PATH")) {
        std::string_view dirs(path);
        while (true) {
            const auto colon = dirs.find(':');
            const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
    }
    throw Failure("required program `" + name +
                  "` is not installed (not found on PATH); scripts/bootstrap.sh installs the "
                  "test components");
}

Process::Process(std::vector<std::string> argv, ProcessOptions options) {
    if (argv.empty()) throw Failure("Process: no program given");
    argv[0] = FindProgram(argv[0]);
    name_ = options.name.empty() ? BaseName(argv[0]) : options.name;

    std::string logDir = options.logDir;
    if (logDir.empty()) {
        // The folder belongs to this Process, so logs that nobody asked to place elsewhere go away
        // with it.
        ownLogs_ = std::make_unique<ScratchDir>("log");
        logDir = ownLogs_->path();
    }
    const std::string stem = logDir + "/" + name_ + "." + std::to_string(++logCounter);
    stdoutPath_ = stem + ".out";
    stderrPath_ = stem + ".err";

    // Everything the child needs is made before fork(): between fork and exec a process with
    // other threads (Qt's, the HttpServer's) may only make async-signal-safe calls.
    int pair[2] = {-1, -1};
    if (options.channel && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw Failure("socketpair for " + name_ + ": " + std::strerror(errno));
    // With a channel, one end of the socket pair serves as both stdin and stdout of the child. No
    // .out file is made then, and stdoutText() finds nothing to read.
    const int in = options.channel ? pair[1] : open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = options.channel ? pair[1]
                                    : open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int report[2] = {-1, -1};  // carries exec's errno back; closed by a successful exec
    const bool ready = in >= 0 && out >= 0 && err >= 0 && pipe2(report, O_CLOEXEC) == 0;
    // Saved at once, since the allocations below may change errno.
    const std::string why = ready ? "" : std::strerror(errno);
    std::vector<std::string> env = ChildEnvironment(options);
    auto argvPointers = Pointers(argv);
    auto envPointers = Pointers(env);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const pid_t parent = getpid();

    pid_ = ready ? fork() : -1;
    if (pid_ == 0) {
        // The child leads a new group whose id is its pid, which is what kill(-pid_) relies on.
        setpgid(0, 0);
        // Killed with the test process, should it crash or be killed by the CTest timeout.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come any more, so the
        // child checks for a changed parent and leaves.
        if (getppid() != parent) _exit(127);
        // Signals as a fresh program expects them: the test may have blocked or ignored some.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        // Handlers are reset before the mask is cleared, so a signal that was blocked until now
        // cannot run one of the test's handlers. The calls for SIGKILL and SIGSTOP fail, which
        // does no harm.
        for (int s = 1; s < NSIG; ++s) sigaction(s, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int e = 0;
        if (!Redirect(in, 0) || !Redirect(out, 1) || !Redirect(err, 2) || (cwd && chdir(cwd) != 0))
            e = errno;
        else
            execve(argvPointers[0], argvPointers.data(), envPointers.data());
        // execve returns only on failure, so reaching this point means that a redirect, chdir or
        // exec failed and e holds the reason.
        e = e ? e : errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    const int forkErrno = errno;
    // With a channel, in and out are the same descriptor and must be closed once only. The
    // parent's copy of report[1] has to go before the read below, which would otherwise never see
    // the end of the pipe.
    for (int fd : {in, out == in ? -1 : out, err, report[1]})
        if (fd >= 0) close(fd);
    if (pid_ > 0) {
        setpgid(pid_, pid_);  // also here, so that a kill of the group right away finds it
        int e = 0;
        ssize_t n;
        // Blocks until exec closes the child's end of the pipe, giving 0 bytes, or until the child
        // writes its errno.
        while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
        }
        if (n > 0) {
            // The child is about to exit with 127; it is collected here because the destructor
            // does not run when a constructor throws. The same holds for closing the descriptors
            // by hand.
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            close(report[0]);
            if (pair[0] >= 0) close(pair[0]);
            throw Failure("cannot start " + argv[0] + ": " + std::strerror(e));
        }
    }
    if (report[0] >= 0) close(report[0]);
    if (pid_ < 0) {
        if (pair[0] >= 0) close(pair[0]);
        throw Failure("cannot start " + argv[0] + ": " + (ready ? std::strerror(forkErrno) : why));
    }
    if (options.channel) {
        channel_ = pair[0];
        // Non-blocking, so that Send can run the pump while the child's side is full.
        fcntl(channel_, F_SETFL, fcntl(channel_, F_GETFL) | O_NONBLOCK);
    }
}

Process::~Process() {
    // stop() may throw, for example out of a pump, and an exception leaving a destructor would end
    // the test program.
    try {
        stop();
    } catch (...) {
    }
    if (channel_ >= 0) close(channel_);
}

// Returns true once the process has ended, and status_ is then set; later calls return the stored
// result. With block false it only looks.
bool Process::reap(bool block) {
    if (status_) return true;
    // Must come before the kill below: a negated pid of 0 or -1 would address something other than
    // the child's group.
    if (pid_ <= 0) {
        status_ = ExitStatus{};
        return true;
    }
    siginfo_t info{};
    // WNOWAIT keeps the ended leader a zombie, so its pid (the group's id) cannot be reused
    // while the rest of its group is killed.
    int r;
    do {
        r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {  // reaped elsewhere (ECHILD): it has ended, how is unknown
        status_ = ExitStatus{};
        return true;
    }
    // With WNOHANG, waitid succeeds even if nothing has ended; si_pid then keeps the 0 it started
    // with.
    if (info.si_pid == 0) return false;
    // Takes down what the leader left behind in its group, before waitpid gives the pid free.
    kill(-pid_, SIGKILL);
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = FromWaitStatus(raw);
    return true;
}

bool Process::running() { return !reap(false); }

std::optional<ExitStatus> Process::wait(Millis timeout, const Pump& pump) {
    // An empty result means the time ran out; the process is left running.
    if (WaitUntil([this] { return reap(false); }, timeout, pump)) return status_;
    return std::nullopt;
}

// Asks with SIGTERM, and after the grace time forces the end with SIGKILL. Every path passes
// through a successful reap, so status_ is set on return, and a second call just returns it.
ExitStatus Process::stop(Millis grace, const Pump& pump) {
    if (!reap(false)) {
        kill(-pid_, SIGTERM);
        if (!wait(grace, pump)) {
            kill(-pid_, SIGKILL);
            reap(true);
        }
    }
    return *status_;
}

std::string Process::stdoutText() const { return ReadFile(stdoutPath_); }
std::string Process::stderrText() const { return ReadFile(stderrPath_); }

std::string Process::describe() const {
    std::string text = name_ + " (pid " + std::to_string(pid_) + ", " +
                       (status_ ? status_->describe() : std::string("still running")) + ")";
    const std::string errors = stderrText();
    if (!errors.empty()) text += "; its stderr ends:\n" + Tail(errors, 2000);
    return text;
}

// Sends everything, however many partial writes that takes. False means the connection failed;
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. There is no deadline here.
bool Process::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(channel_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {  // the child is slow to read: wait for room
                PumpOnce({});
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

RunResult RunCommand(std::vector<std::string> argv, const ProcessOptions& options, Millis timeout,
              const Pump& pump) {
    Process process(std::move(argv), options);
    const auto status = process.wait(timeout, pump);
    if (!status) {
        // Stopped before the message is built, so that describe() reports the final status and the
        // last of stderr.
        process.stop();
        throw Failure(process.describe() + " did not finish in time");
    }
    return {*status, process.stdoutText(), process.stderrText()};
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Copied, because the pointer from getenv may not survive the setenv or unsetenv that follows.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// Puts back the earlier value, or removes the variable if there was none. Nested scopes for one
// name must therefore end in reverse order.
ScopedEnv::~ScopedEnv() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace zt_test
