// ChildProcess over the platform's argument-vector spawn with one output pipe.
#include "patcher/support/child_process.h"

#include "patcher/support/os_handle.h"
#include "patcher/support/printf_format.h"
#include "patcher/support/text_encoding.h"

#include <cstring>
#include <utility>

ChildProcess::ChildProcess(platform::Process process)
    : process_(std::move(process)), processId_(static_cast<std::uint32_t>(process_.pid())) {}

ChildProcess* ChildProcess::Start(const std::u16string& program, const std::string& arguments) {
    // The argument vector carries any length: a long argument text is passed whole.
    std::vector<std::string> argv = platform::SplitCommandLine(arguments);
    // The program goes first, as argument 0, in Windows-1252.
    argv.insert(argv.begin(), ToCp1252(program));
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    // A tool left running after the installer was killed could still write
    // into the install while the next start recovers it.
    options.endWithParent = true;
    platform::Process process;
    if (!platform::StartProcess(argv, options, process))
        return nullptr;
    return new ChildProcess(std::move(process));
}

bool ChildProcess::ReadOutput(std::string& text) {
    if (!process_.hasOutput())
        return false;
    // The buffer is made on the first read, one byte longer than a read so the terminator always
    // fits.
    if (!buffer_)
        buffer_ = std::make_unique<char[]>(kReadSize + 1);
    long n = process_.ReadOutput(buffer_.get(), kReadSize);
    if (n <= 0)
        return false;
    buffer_[static_cast<std::size_t>(n)] = '\0';
    // strlen stops at the first zero byte, so bytes after one in the same read are not appended.
    text.append(buffer_.get(), std::strlen(buffer_.get()));
    return true;
}

bool ChildProcess::ReadErrorOutput(std::string&) { return false; }

bool ChildProcess::Wait(std::uint32_t milliseconds) {
    // Maps the unsigned wait onto the platform's int timeout. kInfinite becomes -1 (no limit),
    // 0x80000000 is capped at 0x7FFFFFFF, and 5000 stays 5000.
    const int timeout = milliseconds == OS::kInfinite ? -1
                        : milliseconds > 0x7FFFFFFFu  ? 0x7FFFFFFF
                                                      : static_cast<int>(milliseconds);
    return process_.Wait(timeout);
}

std::int32_t ChildProcess::GetExitCode() {
    if (!process_.valid())
        return -1;
    if (!process_.HasEnded())
        return static_cast<std::int32_t>(OS::kStillActive);
    platform::ProcessStatus status;
    // The zero-time wait only collects the status of a child already seen to have ended.
    process_.Wait(0, &status);
    // A child this object killed reports the code given to Terminate instead of its signal.
    if (terminated_ && status.signalled)
        return static_cast<std::int32_t>(terminateCode_);
    // A normal exit returns its own code. A kill by signal 9 not asked for here gives 128 + 9 =
    // 137.
    if (status.exited)
        return status.code;
    // Ended by a signal: reported the way a shell does.
    return status.signalled ? 128 + status.signal : -1;
}

bool ChildProcess::Terminate(std::uint32_t exitCode) {
    // The code is stored before the kill so GetExitCode can report it once the child is seen as
    // signalled.
    terminateCode_ = exitCode;
    terminated_ = true;
    return process_.Kill();
}

void ChildProcess::Close() {
    process_.CloseOutput();
    buffer_.reset();
    process_.HasEnded();  // reaps a child that has ended
    // Release lets go of the process without waiting, so a running child is left to run.
    process_.Release();
}

std::string RunProcessCaptureOutput(const std::u16string& program, const std::string& arguments) {
    ChildProcess* child = ChildProcess::Start(program, arguments);
    if (!child)
        return "ERROR create-process\n";
    std::string text;
    bool outputDone = false, errorDone = false;
    // Reads until the pipe ends. ReadErrorOutput always returns false, so errorDone is set on the
    // first pass and only the output read keeps the loop going.
    while (!outputDone || !errorDone) {
        if (!outputDone && !child->ReadOutput(text))
            outputDone = true;
        if (!errorDone && !child->ReadErrorOutput(text))
            errorDone = true;
    }
    child->Wait(OS::kInfinite);
    const std::int32_t code = child->GetExitCode();
    // A failing run gets a first line "ERROR <code>" ahead of what the child printed, for example
    // "ERROR 137\n" after a kill by signal 9.
    if (code != 0)
        text = FormatNarrow("ERROR %d\n", code) + text;
    child->Close();
    // Start made the child with new, so it is deleted here after Close.
    delete child;
    return text;
}
