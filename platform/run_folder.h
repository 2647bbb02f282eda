// Private scratch folders that do not pile up: one folder per user, and in it
// one folder per run of a program, which the next run removes once the run
// that made it has ended, however it ended.
#pragma once

#include <string>

namespace platform {

// The user's own folder "<$TMPDIR, default /tmp>/<name>-<uid>", made with
// mode 0700. An existing one is used only when it is a folder (not a link)
// owned by this user; a wider mode is narrowed to 0700. 0 or an errno value
// (ENOTDIR for a link or a file, EPERM for another user's folder).
[[nodiscard]] int MakeUserTempFolder(const std::string& name, std::string& out);

// The folder "run-<pid>" of this run inside a parent folder. The lock file
// "run-<pid>.lock" beside it is held for as long as the object lives, which
// is what tells a live run from an ended one.
class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder();  // removes the folder and its lock
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // First removes every run folder (and lock) in parent whose run has
    // ended, then makes this run's one. 0 or an errno value.
    [[nodiscard]] int Create(const std::string& parent);
    void Remove();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string lock_;
    int lockFd_ = -1;
};

}  // namespace platform
