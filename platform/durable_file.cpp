// Whole-file reads and writes over POSIX descriptors, with fsync and an atomic rename.
#include "platform/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

void SetError(std::string* error, const char* what, const std::string& path, int err) {
  if (error) *error = std::string(what) + " '" + path + "': " + std::strerror(err);
}

// Gives the folder that holds path: "a/b" gives "a", "/x" gives "/", and a bare name gives ".", so
// the open in RenameReplacing always has a folder to open.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// out and *tooLarge are reset first, so a failure to open, stat or pass the size check leaves out
// empty and the flag false.
bool ReadWholeFile(const std::string& path, uint64_t maxSize, std::string& out, std::string* error, bool* tooLarge) {
  out.clear();
  if (tooLarge) *tooLarge = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, "cannot open", path, errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // When fstat succeeds but the path is not a regular file, fstat set no errno, so EINVAL is
    // used if errno is 0.
    SetError(error, "not a readable file", path, errno ? errno : EINVAL);
    ::close(fd);
    return false;
  }
  // The size from fstat both sets the limit check and sizes the buffer, so a file that grows after
  // this point is read only up to this size.
  if (static_cast<uint64_t>(st.st_size) > maxSize) {
    if (tooLarge) *tooLarge = true;
    SetError(error, "file too large", path, EFBIG);
    ::close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, &out[got], out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(error, "cannot read", path, errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;  // the file shrank while it was read
    got += static_cast<size_t>(n);
  }
  // Trims out to the bytes actually read, for a file that shrank during the loop.
  out.resize(got);
  ::close(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, bool sync, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetError(error, "cannot create", path, errno);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as ENOSPC rather than looping
    // forever.
    if (n <= 0) {
      SetError(error, "cannot write", path, n < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    SetError(error, "cannot flush", path, errno);
    ::close(fd);
    return false;
  }
  // close is checked because it can report a write error the kernel deferred, which would
  // otherwise pass as success.
  if (::close(fd) != 0) {
    SetError(error, "cannot close", path, errno);
    return false;
  }
  return true;
}

bool RenameReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    SetError(error, "cannot rename to", to, errno);
    return false;
  }
  // Syncing the folder makes the new name durable; a failure to open or sync it does not undo the
  // rename, so the result stays true.
  int dir = ::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: the rename itself has happened
    ::close(dir);
  }
  return true;
}

}  // namespace platform
