// Per-user and per-run scratch folders; a run's liveness is a flock on its
// lock file, which the kernel drops when the run ends.
#include "platform/run_folder.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"

namespace platform {

namespace {

constexpr char kRunPrefix[] = "run-";
constexpr char kLockSuffix[] = ".lock";

// "run-<digits>" of a run folder or its lock's name; empty for anything else.
std::string RunName(const std::string& entry) {
    std::string name = entry;
    if (name.size() > sizeof kLockSuffix - 1 &&
        name.compare(name.size() - (sizeof kLockSuffix - 1), std::string::npos, kLockSuffix) == 0)
        name.resize(name.size() - (sizeof kLockSuffix - 1));
    if (name.rfind(kRunPrefix, 0) != 0 || name.size() == sizeof kRunPrefix - 1)
        return {};
    for (size_t i = sizeof kRunPrefix - 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return {};
    return name;
}

// Removes the run's folder and lock when no live run holds the lock. The
// folder goes before the lock, so a folder without a lock belongs to no run.
void RemoveIfEnded(const std::string& parent, const std::string& run) {
    const std::string folder = parent + "/" + run;
    const std::string lock = folder + kLockSuffix;
    const int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            (void)fs::remove_tree(folder);  // nothing to report: the next start tries again
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        (void)fs::remove_tree(folder);  // as above
        (void)::unlink(lock.c_str());
    }
    ::close(fd);
}

}  // namespace

int MakeUserTempFolder(const std::string& name, std::string& out) {
    if (name.empty() || name.find('/') != std::string::npos)
        return EINVAL;
    const char* tmp = ::getenv("TMPDIR");
    const std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-" + std::to_string(::geteuid());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? ENOTDIR : errno;
    struct stat info;
    int result = 0;
    if (::fstat(fd, &info) != 0)
        result = errno;
    else if (info.st_uid != ::geteuid())
        result = EPERM;
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        result = errno;
    ::close(fd);
    if (result == 0)
        out = path;
    return result;
}

RunFolder::~RunFolder() { Remove(); }

int RunFolder::Create(const std::string& parent) {
    Remove();
    std::vector<fs::DirEntry> entries;
    if (int err = fs::list_directory(parent, entries); err != 0)
        return err;
    std::set<std::string> runs;
    for (const fs::DirEntry& entry : entries)
        if (std::string run = RunName(entry.name); !run.empty())
            runs.insert(run);
    for (const std::string& run : runs)
        RemoveIfEnded(parent, run);

    const std::string folder = parent + "/" + kRunPrefix + std::to_string(::getpid());
    const std::string lock = folder + kLockSuffix;
    int fd = -1;
    for (;;) {
        fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        // Only a clean-up of an ended run of the same pid can hold it, briefly.
        if (::flock(fd, LOCK_EX) != 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        // That clean-up may have unlinked the file we waited on: lock the
        // file that bears the name.
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            break;
        ::close(fd);
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int err = errno;
        (void)::unlink(lock.c_str());
        ::close(fd);
        return err;
    }
    path_ = folder;
    lock_ = lock;
    lockFd_ = fd;
    return 0;
}

void RunFolder::Remove() {
    if (lockFd_ < 0)
        return;
    (void)fs::remove_tree(path_);  // what cannot go now, the next run removes
    (void)::unlink(lock_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
    path_.clear();
    lock_.clear();
}

}  // namespace platform
