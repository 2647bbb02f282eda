// Child processes: start a program from an argument vector (never through a
// shell), optionally capture its standard output and error in one pipe, wait,
// kill; list running processes; split one command-line text into arguments.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessStartOptions {
    // Empty: the caller's current folder.
    std::string workingDirectory;
    // Standard output and standard error of the child both go to one pipe
    // whose read end stays with the caller (ProcessOutputRead).
    bool captureOutput = false;
    // A program name without "/" is looked up in PATH; otherwise it is a path.
    bool searchPath = false;
    // The child leads a process group of its own, which KillGroup ends with
    // everything the child started in it.
    bool ownProcessGroup = false;
    // The child is killed (SIGKILL) when the thread that started it ends,
    // and so when this process ends in any way, a SIGKILL included. A child
    // that must outlive the starting thread must not ask for this.
    bool endWithParent = false;
};

// How a child ended.
struct ProcessStatus {
    bool exited = false;     // ended through exit: code is its exit code (0..255)
    bool signalled = false;  // ended by a signal: signal is its number
    int code = 0;
    int signal = 0;
};

// One started child. Movable, not copyable. The destructor closes the pipe and
// reaps the child if it has already ended; a child still running runs on.
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool valid() const { return pid_ > 0; }
    int pid() const { return pid_; }
    bool hasOutput() const { return outputFd_ >= 0; }

    // Blocks until the child writes or every write end is closed.
    // Returns the number of bytes read (> 0), 0 at the end of the output,
    // -1 on an error or when no output pipe exists.
    long ReadOutput(char* buffer, std::size_t size);
    void CloseOutput();

    // Waits for the child to end: timeoutMs < 0 waits without limit.
    // True when it has ended (status filled); false on time-out or failure.
    // May be called again after it returned true.
    bool Wait(int timeoutMs, ProcessStatus* status = nullptr);
    // True once the child has been seen to end (does not block).
    bool HasEnded();
    // Sends SIGKILL; true when the signal was delivered or the child had already ended.
    bool Kill();
    // Sends SIGKILL to the group of a child started with ownProcessGroup, so
    // that its own children die with it. Call it before Wait reaps the child,
    // while the group's id is still certainly the child's.
    bool KillGroup();
    // Sends the signal (SIGINT, SIGTERM ...); true when delivered or the child had ended.
    bool Signal(int signalNumber);
    // Gives the child up without waiting: it runs on, and is no longer ours to reap.
    void Release();

private:
    friend bool StartProcess(const std::vector<std::string>&, const ProcessStartOptions&, Process&,
                             int*);
    bool Reap(bool block);

    int pid_ = -1;
    int pidFd_ = -1;  // pidfd of the child when the kernel offers it
    int outputFd_ = -1;
    std::atomic<bool> ended_{false};  // read by Kill on another thread
    ProcessStatus status_;
};

// Starts arguments[0] with the whole vector as its argument list, inheriting the
// caller's environment and standard input. On failure returns false and sets
// *error (an errno value) when given; a missing program is a failure here.
bool StartProcess(const std::vector<std::string>& arguments, const ProcessStartOptions& options,
                  Process& process, int* error = nullptr);

// Splits a command-line text into arguments as a Windows program's start-up
// code would: blanks and tabs separate arguments; double quotes group blanks
// into one argument and are removed; 2n backslashes before a quote give n
// backslashes, 2n+1 give n and a literal quote; "" inside quotes is a literal
// quote; other backslashes are kept. Nothing is expanded.
std::vector<std::string> SplitCommandLine(std::string_view text);

struct ProcessEntry {
    int pid = 0;
    std::string program;  // the executable's full path, or argv[0] when unreadable
};

// Every process that /proc shows (the caller's own included).
std::vector<ProcessEntry> ListProcesses();

// Process ids whose program file name (the last path component) equals name.
std::vector<int> FindProcessesByName(std::string_view name);

}  // namespace platform
