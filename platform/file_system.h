// File-system services: descriptors with 64-bit offsets, metadata, folders,
// renames, listings, canonical paths and containment tests, disk space,
// private temporary folders and case-insensitive name resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::fs {

// Results are 0 on success or an errno value; functions that move bytes
// return a count or -1 and leave the errno value in *err when given.

enum OpenFlags : unsigned {
    kRead = 1u << 0,
    kWrite = 1u << 1,
    kCreate = 1u << 2,     // create when missing
    kTruncate = 1u << 3,   // empty an existing file
    kExclusive = 1u << 4,  // fail when the file exists (with kCreate)
    kAppend = 1u << 5,
    kPrivate = 1u << 6,  // created with mode 0600 instead of 0644
};

// Returns a descriptor or -1. Descriptors are close-on-exec.
[[nodiscard]] int open(const std::string& path, unsigned flags, int* err = nullptr);
// A new file at path for writing, created exclusively, so no write lands
// anywhere else: whatever is already there (a stale file or a symbolic link,
// never what a link points at) is removed and the creation made once more.
// A descriptor or -1.
[[nodiscard]] int create_fresh(const std::string& path, unsigned flags = 0, int* err = nullptr);
// Reads up to count bytes, retrying short reads until end of file.
[[nodiscard]] int64_t read(int fd, void* dst, size_t count, int* err = nullptr);
// Reads at an offset without moving the descriptor's position.
[[nodiscard]] int64_t read_at(int fd, void* dst, size_t count, uint64_t offset, int* err = nullptr);
// Writes all bytes or fails.
[[nodiscard]] int64_t write(int fd, const void* data, size_t count, int* err = nullptr);
enum class Whence { kSet, kCurrent, kEnd };
[[nodiscard]] int64_t seek(int fd, int64_t offset, Whence whence, int* err = nullptr);
[[nodiscard]] int64_t size(int fd, int* err = nullptr);
[[nodiscard]] int truncate(int fd, uint64_t length);
[[nodiscard]] int sync(int fd);
// Puts a folder's entries (creations, renames, removals) on disk.
[[nodiscard]] int sync_directory(const std::string& path);
// Puts everything written to the file system holding path on disk: data and
// entries of every file, in one call instead of one sync per file.
[[nodiscard]] int sync_file_system(const std::string& path);
[[nodiscard]] int close(int fd);

struct Stat {
    bool is_directory = false;
    bool is_file = false;
    bool is_symlink = false;  // only when not following links
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since the epoch
    unsigned mode = 0;     // permission bits
};
[[nodiscard]] int stat(const std::string& path, Stat& out, bool follow_links = true);
[[nodiscard]] bool exists(const std::string& path);
[[nodiscard]] bool is_directory(const std::string& path);
[[nodiscard]] bool is_file(const std::string& path);
// The errno value of an existence-only access test, 0 when it succeeds.
[[nodiscard]] int access_error(const std::string& path);

// Creates a folder, with its missing parents when asked; an existing folder
// is success.
[[nodiscard]] int make_directory(const std::string& path, bool parents, unsigned mode = 0755);
[[nodiscard]] int remove_directory(const std::string& path);
// Removes a file, or a folder with everything in it. Symbolic links are
// removed, never followed.
[[nodiscard]] int remove_tree(const std::string& path);
[[nodiscard]] int unlink(const std::string& path);
// A second name for an existing file (a hard link; a symbolic link at from is
// linked itself, never followed). Fails with EEXIST when to exists.
[[nodiscard]] int link(const std::string& from, const std::string& to);
// With no_replace the rename fails with EEXIST instead of replacing a target.
[[nodiscard]] int rename(const std::string& from, const std::string& to, bool no_replace = false);
[[nodiscard]] int set_permissions(const std::string& path, unsigned mode);
[[nodiscard]] int set_permissions(int fd, unsigned mode);

struct DirEntry {
    std::string name;
    bool is_directory = false;
    bool is_symlink = false;
    uint64_t size = 0;
    int64_t modified = 0;
};

// Streams the entries of one folder, without "." and "..".
class DirReader {
public:
    DirReader() = default;
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    [[nodiscard]] int open(const std::string& path);
    // False at the end or on a failure.
    bool next(DirEntry& out);
    void close();
    bool is_open() const { return dir_ != nullptr; }

private:
    void* dir_ = nullptr;
    std::string path_;
};

[[nodiscard]] int list_directory(const std::string& path, std::vector<DirEntry>& out);

// The absolute form with no ".", ".." or symbolic links; the path must exist.
[[nodiscard]] std::optional<std::string> canonical(const std::string& path);
// Like canonical, but the trailing components may be missing; they are
// joined lexically, and ".." among them is resolved without leaving the
// existing prefix's meaning.
[[nodiscard]] std::optional<std::string> weakly_canonical(const std::string& path);
// True when path, resolved like weakly_canonical, is root or lies below it.
[[nodiscard]] bool is_inside(const std::string& root, const std::string& path);

std::string current_directory();
[[nodiscard]] int change_directory(const std::string& path);

// Bytes available to this user on the file system holding path.
[[nodiscard]] int free_space(const std::string& path, uint64_t& bytes);

// A fresh folder of mode 0700 under $TMPDIR (default /tmp).
[[nodiscard]] int make_temp_directory(const std::string& prefix, std::string& out);

// Creates a file that did not exist, named prefix + eight random letters or
// digits + suffix (never opening an existing file or following a link), for
// writing with the given extra flags (kRead, kPrivate). Returns the
// descriptor and the name in out, or -1 with the errno value in *err.
int create_unique_file(const std::string& prefix, const std::string& suffix, std::string& out,
                       unsigned flags = 0, int* err = nullptr);

// Finds relative under root: the exact name when it exists, otherwise each
// component matched without regard to ASCII case (an exact component match
// wins; among several case-insensitive matches the smallest name wins).
// Both "/" and "\" separate the components of relative.
[[nodiscard]] std::optional<std::string> resolve_case_insensitive(const std::string& root,
                                                                  const std::string& relative);

}  // namespace platform::fs
