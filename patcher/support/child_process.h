// Child processes whose standard output and error arrive in one pipe, and
// RunProcessCaptureOutput, which runs one to its end and returns what it printed.
#pragma once

#include "platform/process.h"

#include <cstdint>
#include <memory>
#include <string>

class ChildProcess {
public:
    static constexpr std::size_t kReadSize = 8192;

    // Starts program with the argument text split into arguments (quotes group,
    // nothing is expanded, no shell); none when it cannot be started. The
    // child is killed when the starting thread ends (the process with it).
    static ChildProcess* Start(const std::u16string& program, const std::string& arguments);

    // Appends what the next read brings (up to its first zero byte); true while
    // the pipe is open, false at its end or on an error.
    bool ReadOutput(std::string& text);
    // Standard error shares the output pipe: always false, text unchanged.
    bool ReadErrorOutput(std::string& text);
    // True when the child has ended within the time; 0xFFFFFFFF waits without limit.
    bool Wait(std::uint32_t milliseconds);
    // The exit code; 259 while the child runs, -1 when it cannot be told.
    std::int32_t GetExitCode();
    // Ends the child at once; its exit code then reads as exitCode.
    bool Terminate(std::uint32_t exitCode);
    // Gives up the pipe and the process; a running child runs on.
    void Close();

    std::uint32_t ProcessId() const { return processId_; }

private:
    explicit ChildProcess(platform::Process process);

    platform::Process process_;
    std::uint32_t processId_ = 0;
    std::unique_ptr<char[]> buffer_;
    bool terminated_ = false;
    std::uint32_t terminateCode_ = 0;
};

std::string RunProcessCaptureOutput(const std::u16string& program, const std::string& arguments);
