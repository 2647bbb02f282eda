// The child-output FIFO and raw descriptor writes.
#include "platform/named_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::string ChildOutputPipePath(int pid) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir + "velmar-pipe-" + std::to_string(pid) + "-cout";
}

int OpenOwnOutputPipe() {
    std::string path = ChildOutputPipePath(static_cast<int>(::getpid()));
    // Non-blocking so that a FIFO without a reader fails (ENXIO) instead of
    // waiting; no symlinks, and only a FIFO that this user made.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int StandardOutputHandle() { return STDOUT_FILENO; }

bool WriteHandle(int handle, const void* bytes, size_t count) {
    if (handle < 0)
        return false;
    // Hold SIGPIPE back for this thread and swallow one raised by this write.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    bool alreadyPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);

    const char* p = static_cast<const char*>(bytes);
    bool ok = true;
    while (count > 0) {
        ssize_t n = ::write(handle, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    if (!ok && errno == EPIPE && !alreadyPending) {
        struct timespec zero = {0, 0};
        while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void CloseHandle(int handle) {
    if (handle >= 0)
        ::close(handle);
}

}  // namespace platform
