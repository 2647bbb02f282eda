// Child processes through posix_spawn (through fork and exec for a child that
// must die with its parent, which posix_spawn cannot ask for), waits through
// pidfd where the kernel offers one, the process list through /proc, and the
// command-line splitter.
#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The spawn calls pass this process's environment on unchanged.
extern char** environ;

namespace platform {

namespace {

// Returns -1 where pidfd_open is missing or fails. Wait then sleeps between polls, and Signal
// falls back to kill.
int OpenPidFd(int pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        // Kept away from later children.
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A relative program path must name the file seen from the caller's folder,
// not from the child's working folder that posix_spawn changes to first.
std::string AbsoluteProgram(const std::string& program, const ProcessStartOptions& options) {
    // Empty names, absolute paths and an unchanged working folder need no adjustment.
    if (options.workingDirectory.empty() || program.empty() || program[0] == '/')
        return program;
    // A bare name under searchPath is found through PATH, not the folder, so it stays as it is.
    if (options.searchPath && program.find('/') == std::string::npos)
        return program;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return program;
    // For example, "bin/tool" started from /home/u with workingDirectory /srv becomes
    // /home/u/bin/tool.
    return std::string(cwd) + "/" + program;
}

// Owns the file-action and attribute objects, and destroys only those whose init succeeded.
class SpawnSetup {
public:
    SpawnSetup() {
        actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
        attrOk_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (actionsOk_)
            posix_spawn_file_actions_destroy(&actions_);
        if (attrOk_)
            posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok() const { return actionsOk_ && attrOk_; }
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;

private:
    bool actionsOk_ = false;
    bool attrOk_ = false;
};

// The fork-and-exec form of the spawn below, for a child that is to receive
// SIGKILL when its parent thread ends. Between fork and exec the child makes
// only async-signal-safe calls. An exec failure's errno comes back through a
// close-on-exec pipe. Returns 0 and the pid, or an errno value.
int SpawnEndingWithParent(const std::string& program, char* const* argv,
                          const ProcessStartOptions& options, int outputFd, pid_t& pid) {
    int report[2];
    // Both ends close on exec. A successful exec therefore closes the child's write end, and the
    // parent reads end-of-file with nothing in it.
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // Taken before fork, so the child can tell whether it was reparented before its death signal
    // was armed.
    const pid_t parent = getpid();
    const char* folder =
        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return err;
    }
    if (pid == 0) {
        int err = 0;
        // A parent gone before the signal was armed would never send it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        // Captured output goes to both standard output and standard error.
        if (outputFd >= 0 &&
            (dup2(outputFd, STDOUT_FILENO) < 0 || dup2(outputFd, STDERR_FILENO) < 0))
            err = errno;
        // Descriptors opened without close-on-exec elsewhere must not leak.
        if (err == 0)
            (void)close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        if (err == 0 && folder && chdir(folder) != 0)
            err = errno;
        if (err == 0 && options.ownProcessGroup && setpgid(0, 0) != 0)
            err = errno;
        if (err == 0) {
            struct sigaction defaults = {};
            defaults.sa_handler = SIG_DFL;  // exec resets caught ones, not ignored ones
            // Every signal gets its default disposition and the mask is emptied, as the
            // posix_spawn path does with SETSIGDEF and SETSIGMASK.
            for (int number = 1; number < NSIG; ++number)
                (void)sigaction(number, &defaults, nullptr);
            sigset_t none;
            sigemptyset(&none);
            (void)sigprocmask(SIG_SETMASK, &none, nullptr);
            if (options.searchPath)
                execvp(program.c_str(), argv);
            else
                execv(program.c_str(), argv);
            // Reached only when exec failed. Its errno goes to the parent and the child exits with
            // 127.
            err = errno;
        }
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
    }
    // The parent's write end must be closed before reading, or the read would never see
    // end-of-file.
    close(report[1]);
    int err = 0;
    ssize_t got;
    // Blocks until the exec succeeds (0 bytes, end-of-file) or the child reports an errno.
    while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // The failed child is reaped here so it leaves no zombie, and its exec errno becomes the
    // spawn's error.
    if (got == static_cast<ssize_t>(sizeof err) && err != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return err;
    }
    return 0;
}

}  // namespace

Process::~Process() {
    CloseOutput();
    // A child that has already exited is reaped. A running one is left running; only its
    // descriptors are closed.
    if (pid_ > 0 && !ended_)
        Reap(false);
    CloseFd(pidFd_);
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      pidFd_(other.pidFd_),
      outputFd_(other.outputFd_),
      ended_(other.ended_.load()),
      status_(other.status_) {
    // The moved-from object gives up its pid and descriptors, so its destructor neither reaps nor
    // closes them.
    other.pid_ = -1;
    other.pidFd_ = -1;
    other.outputFd_ = -1;
    other.ended_ = false;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        CloseOutput();
        if (pid_ > 0 && !ended_)
            Reap(false);
        CloseFd(pidFd_);
        pid_ = std::exchange(other.pid_, -1);
        pidFd_ = std::exchange(other.pidFd_, -1);
        outputFd_ = std::exchange(other.outputFd_, -1);
        ended_ = other.ended_.exchange(false);
        status_ = other.status_;
    }
    return *this;
}

long Process::ReadOutput(char* buffer, std::size_t size) {
    if (outputFd_ < 0)
        return -1;
    for (;;) {
        ssize_t n = read(outputFd_, buffer, size);
        // 0 means end of data: every holder of the write end has closed it.
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -1;
    }
}

void Process::CloseOutput() { CloseFd(outputFd_); }

bool Process::Reap(bool block) {
    // ended_ and status_ cache the outcome and later calls answer from them, since waitpid reports
    // a child only once.
    if (ended_)
        return true;
    if (pid_ <= 0)
        return false;
    for (;;) {
        int raw = 0;
        // WNOHANG makes waitpid return 0 while the child still runs.
        pid_t r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
        if (r == pid_) {
            ProcessStatus s;
            if (WIFEXITED(raw)) {
                s.exited = true;
                s.code = WEXITSTATUS(raw);
            } else if (WIFSIGNALED(raw)) {
                s.signalled = true;
                s.signal = WTERMSIG(raw);
            }
            status_ = s;
            ended_ = true;
            return true;
        }
        if (r == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == ECHILD) {
            // Reaped elsewhere (or SIGCHLD ignored): ended, with no status to report.
            status_ = ProcessStatus{};
            ended_ = true;
            return true;
        }
        return false;
    }
}

// With a timeout, non-blocking reaps alternate with waits: on the pidfd, which becomes readable
// when the child ends, or in 5 ms sleeps without one. A timeout of 0 checks once.
bool Process::Wait(int timeoutMs, ProcessStatus* status) {
    bool done = false;
    if (timeoutMs < 0) {
        done = Reap(true);
    } else {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (Reap(false)) {
                done = true;
                break;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                break;
            if (pidFd_ >= 0) {
                pollfd p{pidFd_, POLLIN, 0};
                int r = poll(&p, 1, static_cast<int>(left));
                // EINTR and a poll timeout both loop back to reap and to check the deadline.
                if (r < 0 && errno != EINTR)
                    return false;
            } else {
                // With 120 ms left it sleeps 5 ms at a time; with 3 ms left it sleeps 3.
                std::this_thread::sleep_for(std::chrono::milliseconds(left < 5 ? left : 5));
            }
        }
    }
    if (done && status)
        *status = status_;
    return done;
}

bool Process::HasEnded() { return Reap(false); }

bool Process::Kill() { return Signal(SIGKILL); }

bool Process::KillGroup() {
    if (pid_ <= 0 || ended_)
        return false;
    // A negative pid signals the whole process group, which is the child's own only under
    // ownProcessGroup. ESRCH, meaning no member is left, counts as success.
    return kill(-pid_, SIGKILL) == 0 || errno == ESRCH;
}

bool Process::Signal(int signalNumber) {
    if (pid_ <= 0)
        return false;
    if (ended_)
        return true;
#ifdef SYS_pidfd_send_signal
    // The pidfd names exactly this child, even if its id is reused. ESRCH means it has already
    // gone, which counts as success.
    if (pidFd_ >= 0) {
        if (syscall(SYS_pidfd_send_signal, pidFd_, signalNumber, nullptr, 0) == 0)
            return true;
        return errno == ESRCH;
    }
#endif
    // Until it is reaped the id stays ours, so it cannot name another process.
    if (kill(pid_, signalNumber) == 0)
        return true;
    return errno == ESRCH;
}

// Forgets the child without reaping or signalling it, so the destructor leaves it alone.
void Process::Release() {
    CloseOutput();
    CloseFd(pidFd_);
    pid_ = -1;
    ended_ = false;
}

bool StartProcess(const std::vector<std::string>& arguments, const ProcessStartOptions& options,
                  Process& process, int* error) {
    auto fail = [&](int code) {
        if (error)
            *error = code;
        return false;
    };
    // The old Process is replaced first, so on any failure the caller holds an empty one.
    process = Process();
    if (arguments.empty() || arguments[0].empty())
        return fail(ENOENT);

    SpawnSetup setup;
    if (!setup.ok())
        return fail(ENOMEM);

    // They stay -1 without captureOutput, which SpawnEndingWithParent and CloseFd both treat as no
    // descriptor.
    int pipeFds[2] = {-1, -1};
    if (options.captureOutput) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return fail(errno);
        // dup2 clears close-on-exec on the copies, so the child keeps only 1 and 2.
        posix_spawn_file_actions_adddup2(&setup.actions_, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions_, pipeFds[1], STDERR_FILENO);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors opened without close-on-exec elsewhere in the process must not leak.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
#endif
    // The child changes folder before exec, which is why AbsoluteProgram rewrites relative program
    // paths.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions_, options.workingDirectory.c_str());

    // The child starts with no blocked signals and default dispositions,
    // whatever this process's threads have set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr_, &none);
    posix_spawnattr_setsigdefault(&setup.attr_, &all);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&setup.attr_, 0);
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attr_, spawnFlags);

    const std::string program = AbsoluteProgram(arguments[0], options);
    // argv points into arguments, which outlive the spawn. The child's argv[0] is therefore the
    // caller's text, not the rewritten path.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns an errno value rather than setting errno, just as SpawnEndingWithParent
    // does, so rc goes straight to fail.
    int rc = options.endWithParent
                 ? SpawnEndingWithParent(program, argv.data(), options, pipeFds[1], pid)
             : options.searchPath ? posix_spawnp(&pid, program.c_str(), &setup.actions_,
                                                 &setup.attr_, argv.data(), environ)
                                  : posix_spawn(&pid, program.c_str(), &setup.actions_,
                                                &setup.attr_, argv.data(), environ);
    // Our copy of the write end goes, so the read end sees the end of data
    // once the child and whatever inherited it have closed theirs.
    CloseFd(pipeFds[1]);
    if (rc != 0) {
        CloseFd(pipeFds[0]);
        return fail(rc);
    }
    process.pid_ = pid;
    // -1 when the kernel offers no pidfd; Wait and Signal then fall back.
    process.pidFd_ = OpenPidFd(pid);
    process.outputFd_ = pipeFds[0];
    return true;
}

// Spaces and tabs outside quotes separate arguments. A quote toggles quoting, and backslashes are
// literal except before a quote.
std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = text[i];
            // Before a quote, 2k or 2k+1 backslashes give k backslashes, and an odd count also
            // makes the quote literal. For example, three backslashes then a quote give \" ; a\\b
            // keeps both backslashes.
            if (c == '\\') {
                std::size_t k = 0;
                while (i < n && text[i] == '\\') {
                    ++k;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    arg.append(k / 2, '\\');
                    if (k % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(k, '\\');
                }
            } else if (c == '"') {
                // Inside quotes, a doubled quote gives one literal quote and quoting stays on, so
                // "a""b" becomes a"b.
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (blank(c) && !quoted) {
                break;
            } else {
                arg.push_back(c);
                ++i;
            }
        }
        // An argument made only of quotes, such as "", yields an empty string rather than being
        // dropped.
        out.push_back(std::move(arg));
    }
    return out;
}

namespace {

// Gives the executable's path from the exe link, or else argv[0] from cmdline. It is empty when
// both fail, as for kernel threads, whose cmdline is empty.
std::string ReadProgram(const std::string& dir) {
    char buf[4096];
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string path(buf, static_cast<std::size_t>(n));
        static const std::string deleted = " (deleted)";
        // A program file replaced while it runs still names the running program.
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return path;
    }
    int fd = open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // At most 4095 bytes are read. buf[got] terminates them, and the string stops at the first
    // zero, which ends argv[0].
    ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got <= 0)
        return {};
    buf[got] = '\0';
    return std::string(buf);  // argv[0], up to its terminating zero
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> out;
    DIR* d = opendir("/proc");
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        // Process folders are named by decimal pids, which never begin with 0.
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        long pid = std::strtol(name, &end, 10);
        // The upper bound keeps the value within an int.
        if (*end != '\0' || pid <= 0 || pid > 0x3fffffff)
            continue;
        std::string program = ReadProgram(std::string("/proc/") + name);
        if (program.empty())
            continue;  // kernel threads and processes that just ended
        out.push_back({static_cast<int>(pid), std::move(program)});
    }
    closedir(d);
    return out;
}

// Only the last path component is compared, exactly and case-sensitively; an argv[0] without a
// slash is compared whole.
std::vector<int> FindProcessesByName(std::string_view name) {
    std::vector<int> out;
    for (const ProcessEntry& p : ListProcesses()) {
        std::string_view prog = p.program;
        std::size_t slash = prog.rfind('/');
        if (slash != std::string_view::npos)
            prog.remove_prefix(slash + 1);
        if (prog == name)
            out.push_back(p.pid);
    }
    return out;
}

}  // namespace platform
