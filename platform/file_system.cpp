// File-system services over POSIX and Linux calls.
#include "platform/file_system.h"
#include "platform/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform::fs {
namespace {

void set_err(int* err, int value) {
    if (err)
        *err = value;
}

// Repeats step(done), which moves bytes from offset done on, until count
// bytes have moved, the file ends or an error other than an interruption.
template <typename Step>
int64_t transfer_all(size_t count, int* err, Step step) {
    // There are three endings. EINTR retries at the same offset. A 0 stops early with a short
    // count. Any other failure returns -1, even after bytes moved. Reading 100 bytes of a 60-byte
    // file: the first step gives 60 and the next gives 0, so the result is 60 with *err set to 0.
    size_t done = 0;
    while (done < count) {
        ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            set_err(err, errno);
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    set_err(err, 0);
    return static_cast<int64_t>(done);
}

// Separators only end a component, so empty components vanish and a leading slash is lost:
// "/a//b/" gives {"a", "b"}. "." and ".." stay as ordinary parts for callers to handle.
std::vector<std::string> split_components(const std::string& path, bool back_slash_too) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || (back_slash_too && c == '\\')) {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

void fill_stat(const struct stat& st, Stat& out) {
    out.is_directory = S_ISDIR(st.st_mode);
    out.is_file = S_ISREG(st.st_mode);
    out.is_symlink = S_ISLNK(st.st_mode);
    out.size = static_cast<uint64_t>(st.st_size);
    out.modified = static_cast<int64_t>(st.st_mtime);
    // 07777 keeps the permission bits along with setuid, setgid and sticky, and drops the file
    // type.
    out.mode = st.st_mode & 07777;
}

// Deep trees are walked with one descriptor per level; beyond this depth the
// removal fails rather than exhausting descriptors or the stack.
constexpr int kMaxTreeDepth = 256;

// Returns 0 or the first errno value met. Links, even links to folders, are unlinked as entries.
// Only real folders are entered, and the depth is checked before a descriptor is opened.
int remove_tree_at(int parent_fd, const char* name, int depth) {
    struct stat st;
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent_fd, name, 0) == 0 ? 0 : errno;
    if (depth >= kMaxTreeDepth)
        return ELOOP;
    // O_NOFOLLOW makes the open fail if the entry was swapped for a link after the fstatat.
    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int e = errno;
        ::close(fd);
        return e;
    }
    int result = 0;
    // Names are gathered before any removal, so the listing is not read while entries vanish from
    // it.
    std::vector<std::string> names;
    while (struct dirent* ent = readdir(dir)) {
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0)
            continue;
        names.emplace_back(ent->d_name);
    }
    // A failing child does not stop its siblings. The first error is kept, and the folder itself
    // is then left in place.
    for (const std::string& child : names) {
        int r = remove_tree_at(fd, child.c_str(), depth + 1);
        if (r != 0 && result == 0)
            result = r;
    }
    // closedir also closes fd, the descriptor the children used as their parent.
    closedir(dir);
    if (result != 0)
        return result;
    return unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

// kAppend implies writing. Read-write needs kRead together with kWrite or kAppend, and no flags at
// all open read-only.
int open(const std::string& path, unsigned flags, int* err) {
    int oflags = O_CLOEXEC;
    if ((flags & kRead) && (flags & (kWrite | kAppend)))
        oflags |= O_RDWR;
    else if (flags & (kWrite | kAppend))
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & kCreate)
        oflags |= O_CREAT;
    if (flags & kTruncate)
        oflags |= O_TRUNC;
    if (flags & kExclusive)
        oflags |= O_EXCL;
    if (flags & kAppend)
        oflags |= O_APPEND;
    // The mode is used only when the file is created, and the process umask narrows it further.
    mode_t mode = (flags & kPrivate) ? 0600 : 0644;
    int fd;
    do {
        fd = ::open(path.c_str(), oflags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_err(err, errno);
        return -1;
    }
    // A folder opens read-only on Linux; callers expect a file. Opening one
    // for writing fails by itself.
    struct stat st;
    // Only a read-only open can reach a folder. When fstat fails, the descriptor is returned
    // without the check.
    if ((oflags & O_ACCMODE) == O_RDONLY && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        set_err(err, EISDIR);
        return -1;
    }
    set_err(err, 0);
    return fd;
}

int64_t read(int fd, void* dst, size_t count, int* err) {
    auto* p = static_cast<char*>(dst);
    return transfer_all(count, err,
                        [&](size_t done) { return ::read(fd, p + done, count - done); });
}

int64_t read_at(int fd, void* dst, size_t count, uint64_t offset, int* err) {
    auto* p = static_cast<char*>(dst);
    return transfer_all(count, err, [&](size_t done) {
        // Adding done to offset keeps a retry after a short read at the right place. pread leaves
        // the descriptor's position unchanged.
        return ::pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
    });
}

int64_t write(int fd, const void* data, size_t count, int* err) {
    const auto* p = static_cast<const char*>(data);
    return transfer_all(count, err,
                        [&](size_t done) { return ::write(fd, p + done, count - done); });
}

int64_t seek(int fd, int64_t offset, Whence whence, int* err) {
    int w = whence == Whence::kSet ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
    if (r < 0) {
        set_err(err, errno);
        return -1;
    }
    set_err(err, 0);
    return static_cast<int64_t>(r);
}

int64_t size(int fd, int* err) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        set_err(err, errno);
        return -1;
    }
    set_err(err, 0);
    return static_cast<int64_t>(st.st_size);
}

int truncate(int fd, uint64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

int sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int close(int fd) {
    // Linux releases the descriptor even when close reports EINTR: no retry.
    return ::close(fd) == 0 ? 0 : errno;
}

int stat(const std::string& path, Stat& out, bool follow_links) {
    struct stat st;
    // Only the lstat branch can report a link, so is_symlink is false whenever links are followed.
    int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0)
        return errno;
    fill_stat(st, out);
    return 0;
}

// This and the next two tests follow links: a dangling link counts as missing, and a link to a
// folder counts as a folder.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int access_error(const std::string& path) { return ::access(path.c_str(), F_OK) == 0 ? 0 : errno; }

// The whole path is tried first. Ancestors are walked only after ENOENT with parents set. An
// existing entry counts as success only when it resolves to a folder.
int make_directory(const std::string& path, bool parents, unsigned mode) {
    if (path.empty())
        return ENOENT;
    if (::mkdir(path.c_str(), mode) == 0)
        return 0;
    int e = errno;
    if (e == EEXIST)
        return is_directory(path) ? 0 : EEXIST;
    if (e != ENOENT || !parents)
        return e;
    // Create each missing ancestor in turn, from the top down.
    std::string prefix = path[0] == '/' ? "/" : "";
    // For "/x/y/z" with "/x" present: mkdir "/x" fails with EEXIST but it is a folder, then "/x/y"
    // and "/x/y/z" are made. A file in the way gives ENOTDIR.
    for (const std::string& part : split_components(path, false)) {
        prefix += part;
        if (::mkdir(prefix.c_str(), mode) != 0) {
            int e2 = errno;
            if (e2 != EEXIST)
                return e2;
            if (!is_directory(prefix))
                return ENOTDIR;
        }
        prefix += '/';
    }
    return 0;
}

int remove_directory(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

int remove_tree(const std::string& path) {
    if (path.empty())
        return ENOENT;
    // AT_FDCWD resolves a relative path against the current folder.
    return remove_tree_at(AT_FDCWD, path.c_str(), 0);
}

int link(const std::string& from, const std::string& to) {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int unlink(const std::string& path) {
    struct stat st;
    // lstat makes a link to a folder get unlinked as a link, while a real folder gets EISDIR
    // without an unlink attempt.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int rename(const std::string& from, const std::string& to, bool no_replace) {
    if (!no_replace)
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  1u /* RENAME_NOREPLACE */) == 0)
        return 0;
    // EINVAL or ENOSYS mean the flag or the call is unsupported, and control falls through. Any
    // other failure, EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A file system without the no-replace flag: a hard link fails on an
    // existing target; folders cannot be linked, so they fall back to a check.
    if (::link(from.c_str(), to.c_str()) == 0)
        return ::unlink(from.c_str()) == 0 ? 0 : errno;
    // EEXIST from link is the answer for a file. Other link failures, such as a folder or a move
    // across file systems, go on to an existence check and a plain rename.
    if (errno == EEXIST)
        return EEXIST;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int set_permissions(const std::string& path, unsigned mode) {
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

int sync_directory(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = ::fsync(fd) == 0 ? 0 : errno;
    // The first failure wins: a close error is reported only when fsync succeeded.
    if (::close(fd) != 0 && result == 0)
        result = errno;
    return result;
}

int sync_file_system(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // syncfs needs only some descriptor on the file system, so path may name a file or a folder.
    int result = ::syncfs(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && result == 0)
        result = errno;
    return result;
}

int set_permissions(int fd, unsigned mode) { return ::fchmod(fd, mode) == 0 ? 0 : errno; }

int create_fresh(const std::string& path, unsigned flags, int* err) {
    // Exclusive creation never follows a link, stale or appearing in between.
    const unsigned fresh = flags | kWrite | kCreate | kExclusive;
    int code = 0;
    // The first attempt succeeds on a free name. Any failure other than EEXIST is final.
    int fd = open(path, fresh, &code);
    if (fd >= 0 || code != EEXIST) {
        set_err(err, code);
        return fd;
    }
    // This unlink refuses a folder with EISDIR, which is returned. ENOENT means the entry went
    // away meanwhile. The second attempt's result, even another EEXIST, is final.
    int gone = unlink(path);
    if (gone != 0 && gone != ENOENT) {
        set_err(err, gone);
        return -1;
    }
    return open(path, fresh, err);
}

DirReader::~DirReader() { close(); }

int DirReader::open(const std::string& path) {
    // Any earlier stream is closed first, so a failed open leaves the reader closed.
    close();
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return errno;
    dir_ = d;
    path_ = path;
    return 0;
}

bool DirReader::next(DirEntry& out) {
    if (!dir_)
        return false;
    DIR* d = static_cast<DIR*>(dir_);
    while (struct dirent* ent = ::readdir(d)) {
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0)
            continue;
        out = DirEntry{};
        out.name = ent->d_name;
        struct stat st;
        // The lookup is relative to the stream's own descriptor. If it fails, the entry still
        // comes back with only its name set.
        if (fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            out.is_symlink = S_ISLNK(st.st_mode);
            // A link reports what it points at, as a folder listing shows it.
            if (out.is_symlink) {
                struct stat target;
                // A dangling link keeps its own stat: not a folder, size 0, and its own time.
                if (fstatat(dirfd(d), ent->d_name, &target, 0) == 0)
                    st = target;
            }
            out.is_directory = S_ISDIR(st.st_mode);
            // Size counts only for regular files; folders and other kinds report 0.
            out.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
            out.modified = static_cast<int64_t>(st.st_mtime);
        }
        return true;
    }
    // readdir returns null both at the end and on an error, so the two look the same to the
    // caller.
    return false;
}

void DirReader::close() {
    if (dir_)
        ::closedir(static_cast<DIR*>(dir_));
    // Cleared so that a second close, such as the destructor's, does nothing.
    dir_ = nullptr;
}

int list_directory(const std::string& path, std::vector<DirEntry>& out) {
    DirReader reader;
    if (int r = reader.open(path))
        return r;
    DirEntry e;
    // Entries are appended to out, which is not cleared, in the order readdir gives them.
    while (reader.next(e))
        out.push_back(std::move(e));
    return 0;
}

std::optional<std::string> canonical(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    // With a null buffer, realpath allocates with malloc; the copy lets it be freed here.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return std::nullopt;
    std::string s(r);
    ::free(r);
    return s;
}

std::optional<std::string> weakly_canonical(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    std::string abs = path[0] == '/' ? path : current_directory() + "/" + path;
    std::vector<std::string> parts = split_components(abs, false);
    // Find the longest existing prefix; the missing rest must not hold a
    // dangling link, which a later create would follow.
    size_t existing = parts.size();
    std::string head;
    for (;;) {
        head.assign(1, '/');
        for (size_t i = 0; i < existing; ++i) {
            if (i)
                head += '/';
            head += parts[i];
        }
        if (auto c = canonical(head)) {
            head = *c;
            break;
        }
        // Present but unresolvable: a dangling link, or no search permission.
        struct stat st;
        // A successful lstat means the path is there yet will not resolve, so the whole result
        // fails instead of trimming further.
        if (::lstat(head.c_str(), &st) == 0)
            return std::nullopt;
        if (existing == 0)
            return std::nullopt;
        --existing;
    }
    std::vector<std::string> out = split_components(head, false);
    for (size_t i = existing; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p == ".")
            continue;
        // ".." in the missing part drops the last component, which may belong to the resolved
        // prefix: "/tmp/none/../x" gives "/tmp/x". At the root it drops nothing.
        if (p == "..") {
            if (!out.empty())
                out.pop_back();
            continue;
        }
        out.push_back(p);
    }
    std::string result;
    for (const std::string& p : out)
        result += "/" + p;
    return result.empty() ? std::string("/") : result;
}

bool is_inside(const std::string& root, const std::string& path) {
    auto r = weakly_canonical(root);
    auto p = weakly_canonical(path);
    if (!r || !p)
        return false;
    if (*p == *r)
        return true;
    // The added slash keeps "/game2" from counting as inside "/game". A root of "/" contains every
    // resolved path.
    std::string prefix = *r == "/" ? "/" : *r + "/";
    return p->compare(0, prefix.size(), prefix) == 0;
}

std::string current_directory() {
    std::vector<char> buf(PATH_MAX);
    // The buffer doubles on ERANGE, for up to eight tries, the last of PATH_MAX times 128 bytes.
    // Any other failure, such as a removed current folder, gives an empty string.
    for (int i = 0; i < 8; ++i) {
        if (::getcwd(buf.data(), buf.size()))
            return std::string(buf.data());
        if (errno != ERANGE)
            return std::string();
        buf.resize(buf.size() * 2);
    }
    return std::string();
}

int change_directory(const std::string& path) { return ::chdir(path.c_str()) == 0 ? 0 : errno; }

int free_space(const std::string& path, uint64_t& bytes) {
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0)
        return errno;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4,096,000 bytes.
    bytes = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
    return 0;
}

int make_temp_directory(const std::string& prefix, std::string& out) {
    const char* tmp = ::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    // A slash would place the folder outside base.
    if (prefix.find('/') != std::string::npos)
        return EINVAL;
    std::string templ = base + "/" + (prefix.empty() ? "velmar" : prefix) + "-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        return errno;
    out.assign(buf.data());
    // mkdtemp already uses 0700; state it so a umask cannot widen it.
    ::chmod(out.c_str(), 0700);
    return 0;
}

int create_unique_file(const std::string& prefix, const std::string& suffix, std::string& out,
                       unsigned flags, int* err) {
    // There are 36 characters, and each of the eight bytes picks one by c % 36: byte 200 gives
    // index 20, which is 'u'.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kAttempts = 64;
    int last = EEXIST;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        unsigned char noise[8];
        // A failed or short getrandom switches to the fallback for this attempt only.
        if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
            // Without the kernel's source a clock-and-counter mix still gives
            // distinct names; O_EXCL keeps it safe either way.
            static std::atomic<uint64_t> counter{0};
            // The counter, shifted into the high half, makes successive fallback names in this
            // process differ even with the same pid and clock.
            uint64_t v = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                         static_cast<uint64_t>(::clock()) ^ (counter++ << 32);
            std::memcpy(noise, &v, sizeof noise);
        }
        std::string name = prefix;
        for (unsigned char c : noise)
            name += kLetters[c % (sizeof kLetters - 1)];
        name += suffix;
        int e = 0;
        // Only kRead and kPrivate pass through. With kExclusive, any existing name, a link
        // included, fails with EEXIST and a new name is drawn. Any other error stops at once.
        // After 64 collisions, EEXIST is returned.
        int fd = open(name, kWrite | kCreate | kExclusive | (flags & (kRead | kPrivate)), &e);
        if (fd >= 0) {
            out = name;
            return fd;
        }
        last = e;
        if (e != EEXIST)
            break;
    }
    set_err(err, last);
    return -1;
}

std::optional<std::string> resolve_case_insensitive(const std::string& root,
                                                    const std::string& relative) {
    std::vector<std::string> parts = split_components(relative, true);
    // A slash is added only when root is non-empty and does not already end in one: root "/g" and
    // "Data\Maps" give "/g/Data/Maps".
    std::string exact = root;
    for (const std::string& p : parts)
        exact += (exact.empty() || exact.back() == '/' ? "" : "/") + p;
    if (exists(exact))
        return exact;
    std::string cur = root;
    for (const std::string& p : parts) {
        std::string candidate = cur + (cur.empty() || cur.back() == '/' ? "" : "/") + p;
        // "." and ".." are taken without a listing, and a component that exists as spelled is kept
        // unchanged.
        if (p == "." || p == ".." || exists(candidate)) {
            cur = candidate;
            continue;
        }
        std::vector<DirEntry> entries;
        // An empty cur, which comes from an empty root, lists the current folder.
        if (list_directory(cur.empty() ? "." : cur, entries) != 0)
            return std::nullopt;
        const std::string* best = nullptr;
        // Among case-insensitive matches, the smallest by byte order wins, so "DATA" is chosen
        // before "Data".
        for (const DirEntry& e : entries)
            if (EqualsIgnoreCaseASCII(e.name, p) && (!best || e.name < *best))
                best = &e.name;
        if (!best)
            return std::nullopt;
        cur += (cur.empty() || cur.back() == '/' ? "" : "/") + *best;
    }
    // The final check covers the "." and ".." steps, which were taken unchecked.
    return exists(cur) ? std::optional<std::string>(cur) : std::nullopt;
}

}  // namespace platform::fs
