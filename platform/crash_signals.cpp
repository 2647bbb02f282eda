// Fault signals through sigaction on a sigaltstack, frame walks, and symbol
// lookup through libbacktrace (DWARF lines) and dladdr (modules, symbols);
// in a fault handler the lookup runs in a forked child.
#include "platform/crash_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace platform {

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr std::size_t kAltStackSize = 256 * 1024;

std::atomic<CrashCallback> g_callback{nullptr};
// Set once the unwinder has found its tables outside any handler.
std::atomic<bool> g_unwinderReady{false};
std::atomic<bool> g_inHandler{false};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
bool g_installed = false;

void DefaultAndRaise(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

std::atomic<pthread_t> g_handlerThread{};

void OnSignal(int sig, siginfo_t* info, void* uc) {
    if (g_inHandler.exchange(true)) {
        // A fault inside the callback ends the process at once; another
        // thread's fault waits for the first report to be finished.
        if (pthread_equal(g_handlerThread.load(), pthread_self())) {
            DefaultAndRaise(sig);
            _exit(128 + sig);
        }
        for (;;)
            pause();
    }
    g_handlerThread.store(pthread_self());
    // Should the report stall all the same (a file system that hangs), the
    // alarm's default action ends the process.
    alarm(20);
    CrashContext ctx;
    ctx.signal = sig;
    ctx.code = info ? info->si_code : 0;
    ctx.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
#if defined(__x86_64__)
    if (uc)
        ctx.pc =
            static_cast<std::uintptr_t>(static_cast<ucontext_t*>(uc)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)uc;
#endif
    if (CrashCallback cb = g_callback.load())
        cb(ctx);
    DefaultAndRaise(sig);
    _exit(128 + sig);
}

struct StackBounds {
    std::uintptr_t low = 0, high = 0;
};

StackBounds ThreadStack() {
    thread_local StackBounds bounds;
    if (bounds.high == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* base = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &base, &size) == 0) {
                bounds.low = reinterpret_cast<std::uintptr_t>(base);
                bounds.high = bounds.low + size;
            }
            pthread_attr_destroy(&attr);
        }
        if (bounds.high == 0)
            bounds.high = 1;  // unknown: walk nothing beyond the first frame
    }
    return bounds;
}

struct UnwindState {
    std::uint64_t* out;
    int most;
    int count;
    int skip;
};

_Unwind_Reason_Code UnwindStep(_Unwind_Context* ctx, void* arg) {
    auto* st = static_cast<UnwindState*>(arg);
    std::uintptr_t ip = _Unwind_GetIP(ctx);
    if (ip == 0)
        return _URC_END_OF_STACK;
    if (st->skip > 0) {
        --st->skip;
        return _URC_NO_REASON;
    }
    if (st->count >= st->most)
        return _URC_END_OF_STACK;
    st->out[st->count++] = ip;
    return _URC_NO_REASON;
}

// The process's symbol tables, read on first use outside fault handlers.
// A child that resolves frames for a handler starts from them when they
// have been read, and reads its own otherwise.
std::atomic<backtrace_state*> g_symbols{nullptr};

backtrace_state* Symbols() {
    static backtrace_state* state = [] {
        backtrace_state* made = backtrace_create_state(nullptr, 1, nullptr, nullptr);
        g_symbols = made;
        return made;
    }();
    return state;
}

struct LineResult {
    ResolvedFrame* frame;
    bool found;
};

int OnLine(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto* r = static_cast<LineResult*>(data);
    if (file) {
        r->frame->file = file;
        r->frame->line = line;
    }
    if (function && r->frame->function.empty())
        r->frame->function = function;
    r->found = r->found || file || function;
    return 1;  // the innermost (possibly inlined) location is enough
}

void OnError(void*, const char*, int) {}

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

namespace {

// The thread's alternate stack, given back when the thread ends.
struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (!memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

}  // namespace

void EnsureAlternateSignalStack() {
    thread_local AltStack alt;
    if (alt.memory)
        return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;  // the thread has one already
    void* mem = std::malloc(kAltStackSize);
    if (!mem)
        return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) == 0)
        alt.memory = mem;
    else
        std::free(mem);
}

namespace {

std::atomic<ConsoleCallback> g_console{nullptr};
int g_consolePipe[2] = {-1, -1};

void OnConsoleSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(g_consolePipe[1], &b, 1);
    errno = saved;
}

// Runs the callback outside signal context, where it may log, sleep and wait.
void* ConsoleDispatcher(void*) {
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = read(g_consolePipe[0], &b, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        const int sig = b;
        const unsigned type = sig == SIGINT ? 0u : sig == SIGHUP ? 2u : 6u;
        ConsoleCallback cb = g_console.load();
        if (!cb || !cb(type)) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(sig, &dfl, nullptr);
            kill(getpid(), sig);
        }
    }
}

}  // namespace

bool InstallConsoleSignals(ConsoleCallback callback) {
    g_console = callback;
    if (g_consolePipe[0] >= 0)
        return true;
    if (pipe2(g_consolePipe, O_CLOEXEC) != 0)
        return false;
    // A raw thread: it lives for the rest of the process and allocates nothing.
    pthread_t t;
    if (pthread_create(&t, nullptr, ConsoleDispatcher, nullptr) != 0)
        return false;
    pthread_detach(t);
    struct sigaction sa {};
    sa.sa_handler = OnConsoleSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    bool ok = true;
    for (int sig : {SIGINT, SIGHUP, SIGTERM})
        ok = sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}

bool InstallCrashSignals(CrashCallback callback) {
    g_callback = callback;
    EnsureAlternateSignalStack();
    // The unwinder finds its tables now, not in the handler. The symbol
    // tables are left unread: reading them costs a short command most of its
    // time, and a report has them read in a child (ResolveFrames).
    if (!g_unwinderReady.exchange(true)) {
        std::uint64_t frames[4];
        (void)UnwindFrames(frames, 4);
    }
    struct sigaction sa {};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    bool ok = true;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        ok = sigaction(kSignals[i], &sa, g_installed ? nullptr : &g_previous[i]) == 0 && ok;
    g_installed = true;
    return ok;
}

CrashCallback CurrentCrashCallback() { return g_installed ? g_callback.load() : nullptr; }

void RestoreCrashSignals() {
    if (!g_installed)
        return;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
    g_callback = nullptr;
}

__attribute__((noinline)) int CaptureFrames(std::uint64_t* out, int most) {
    if (most <= 0)
        return 0;
    int n = 0;
    out[n++] = reinterpret_cast<std::uint64_t>(&CaptureFrames);
    const StackBounds b = ThreadStack();
    auto fp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    while (n < most) {
        if (fp < b.low || fp + 2 * sizeof(void*) > b.high || (fp & (sizeof(void*) - 1)))
            break;
        const auto* frame = reinterpret_cast<const std::uintptr_t*>(fp);
        const std::uintptr_t next = frame[0];
        const std::uintptr_t ret = frame[1];
        if (ret == 0)
            break;
        out[n++] = ret;
        if (next <= fp)
            break;
        fp = next;
    }
    return n;
}

__attribute__((noinline)) int UnwindFrames(std::uint64_t* out, int most) {
    UnwindState st{out, most, 0, 1};
    _Unwind_Backtrace(UnwindStep, &st);
    return st.count;
}

bool ResolveFrame(std::uint64_t address, ResolvedFrame& frame) {
    frame = ResolvedFrame();
    if (address == 0)
        return false;
    const std::uintptr_t pc = static_cast<std::uintptr_t>(address) - 1;
    bool found = false;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info)) {
        if (info.dli_fname)
            frame.module = info.dli_fname;
        if (info.dli_sname) {
            frame.function = Demangle(info.dli_sname);
            found = true;
        }
    }
    if (backtrace_state* st = Symbols()) {
        ResolvedFrame lines;
        LineResult r{&lines, false};
        backtrace_pcinfo(st, pc, OnLine, OnError, &r);
        if (lines.line >= 0) {
            frame.file = lines.file;
            frame.line = lines.line;
        }
        if (frame.function.empty() && !lines.function.empty())
            frame.function = Demangle(lines.function.c_str());
        found = found || r.found;
    }
    return found;
}

namespace crash {

int CreateFile(const char* path, bool replace, int* err) {
    int fd;
    do {
        fd = ::open(
            path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (replace ? O_TRUNC : O_EXCL), 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && err)
        *err = errno;
    return fd;
}

int OpenForAppend(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool Write(int fd, const void* bytes, std::size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void Close(int fd) {
    if (fd >= 0)
        ::close(fd);
}

void MakeFolders(const char* folder) {
    char path[4096];
    std::size_t i = 0;
    for (; folder[i] && i + 1 < sizeof path; ++i) {
        path[i] = folder[i];
        if (folder[i] == '/' && i > 0) {
            path[i] = '\0';
            ::mkdir(path, 0755);  // an existing folder fails harmlessly
            path[i] = '/';
        }
    }
    path[i] = '\0';
    if (i > 0)
        ::mkdir(path, 0755);
}

bool CopySelfMaps(int fd) {
    int in;
    do {
        in = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    if (in < 0)
        return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!Write(fd, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok;
}

namespace {

constexpr int kResolvedMost = 256;
constexpr std::size_t kNameBytes = 512;
constexpr int kChildMs = 10000;

enum : std::uint8_t { kAsked = 1, kFound = 2 };

// One looked-up address, written by the child into memory it shares with
// the process; an entry still kAsked when the child has ended found nothing.
struct ResolvedEntry {
    std::uint64_t address;
    std::int32_t line;
    std::uint8_t state;
    char function[kNameBytes];
    char file[kNameBytes];
};

std::atomic<ResolvedEntry*> g_resolved{nullptr};
std::atomic<int> g_resolvedCount{0};
std::atomic<bool> g_resolving{false};

const ResolvedEntry* FindResolved(std::uint64_t address) {
    const ResolvedEntry* table = g_resolved.load();
    const int n = g_resolvedCount.load();
    for (int i = 0; table && i < n; ++i)
        if (table[i].address == address)
            return &table[i];
    return nullptr;
}

void CopyText(char* out, const char* text) {
    std::size_t i = 0;
    for (; text && text[i] && i + 1 < kNameBytes; ++i)
        out[i] = text[i];
    out[i] = '\0';
}

int OnChildLine(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto* entry = static_cast<ResolvedEntry*>(data);
    if (file || function) {
        CopyText(entry->function, function);
        CopyText(entry->file, file);
        entry->line = file ? line : 0;
        entry->state = kFound;
    }
    return 1;  // the innermost (possibly inlined) location is enough
}

void OnChildError(void*, const char*, int) {}

// The child: a copy of the faulting process with this thread only. It reads
// the symbol tables with libbacktrace, which takes its memory from mmap, and
// never touches the heap, whose lock another thread of the parent may hold.
// Not [[noreturn]], nor ending through _exit: the address sanitizer prepares
// a call that does not return with work that takes its allocator's lock.
void ResolveInChild(ResolvedEntry* table, int from, int to, int readEnd) {
    ::close(readEnd);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A fault here ends the child alone, under the default action.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &dfl, nullptr);
    backtrace_state* st = g_symbols.load();
    if (!st)
        st = backtrace_create_state(nullptr, 0, OnChildError, nullptr);
    for (int i = from; st && i < to; ++i)
        backtrace_pcinfo(st, static_cast<std::uintptr_t>(table[i].address) - 1, OnChildLine,
                         OnChildError, &table[i]);
}

long long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the child has closed its end of the pipe (it has ended) or
// the time is up; then it is ended and reaped.
void AwaitChild(pid_t child, int readEnd) {
    const long long deadline = NowMs() + kChildMs;
    for (;;) {
        const long long left = deadline - NowMs();
        if (left <= 0)
            break;
        pollfd p{readEnd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 0)
            break;  // hung up: the child has ended (or poll failed)
    }
    ::kill(child, SIGKILL);  // nothing when it has ended already
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void ResolveFrames(const std::uint64_t* addresses, int count) {
    // One lookup at a time; a second caller meanwhile gets no names.
    if (g_resolving.exchange(true))
        return;
    ResolvedEntry* table = g_resolved.load();
    if (!table) {
        void* memory = ::mmap(nullptr, sizeof(ResolvedEntry) * kResolvedMost,
                              PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        table = memory == MAP_FAILED ? nullptr : static_cast<ResolvedEntry*>(memory);
        g_resolved = table;
    }
    const int from = g_resolvedCount.load();
    int to = from;
    for (int i = 0; table && i < count && to < kResolvedMost; ++i) {
        const std::uint64_t address = addresses[i];
        if (address == 0 || FindResolved(address))
            continue;
        bool twice = false;
        for (int j = from; j < to && !twice; ++j)
            twice = table[j].address == address;
        if (twice)
            continue;
        table[to] = ResolvedEntry{};
        table[to].address = address;
        table[to].state = kAsked;
        ++to;
    }
    int fds[2];
    if (to > from && ::pipe2(fds, O_CLOEXEC) == 0) {
        // The raw system call: the C library's fork would run fork handlers
        // and take locks that the faulting thread may hold.
        const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (child == 0) {
            ResolveInChild(table, from, to, fds[0]);
            for (;;)
                ::syscall(SYS_exit_group, 0);
        }
        ::close(fds[1]);
        if (child > 0)
            AwaitChild(static_cast<pid_t>(child), fds[0]);
        ::close(fds[0]);
    }
    g_resolvedCount = to;
    g_resolving = false;
}

void DescribeFrame(std::uint64_t address, FrameSink sink, void* context) {
    const ResolvedEntry* entry = nullptr;
    if (address != 0) {
        entry = FindResolved(address);
        if (!entry) {
            ResolveFrames(&address, 1);
            entry = FindResolved(address);
        }
    }
    if (entry && entry->state == kFound)
        sink(context, entry->function[0] ? entry->function : nullptr,
             entry->file[0] ? entry->file : nullptr, entry->line);
    else
        sink(context, nullptr, nullptr, 0);
}

}  // namespace crash

}  // namespace platform
