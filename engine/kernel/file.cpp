// The kernel file object and the static file-system operations.
#include "engine/kernel/file.h"

#include "engine/kernel/compressed_file.h"
#include "engine/kernel/exception.h"
#include "engine/kernel/kernel.h"
#include "engine/kernel/mount_table.h"
#include "platform/file_system.h"
#include "platform/process_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace Nimb {
namespace {

// Exceptions name the kernel library's source path, as callers' reports expect.
constexpr char kSource[] = "nimbbase/File";

namespace pfs = platform::fs;

// Both separators count, so Windows-style paths split and join like Unix ones.
bool IsSlash(char c) { return c == '/' || c == '\\'; }

// A null text becomes an empty string.
std::string ForwardSlashes(const char* text) {
    std::string s(text ? text : "");
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Only folder mounts can have paths joined under them; a file mount fails JoinMount.
struct Mount {
    std::string target;
    bool folder = true;
};

struct MountMap {
    std::mutex lock;
    std::map<std::string, Mount> mounts;
};

MountMap& Mounts() {
    // Never destroyed: files may be used while static objects are torn down.
    static MountMap* map = new MountMap;
    return *map;
}

// Splits "name:rest" when the colon is not a drive letter's.
bool SplitMount(const char* path, std::string& name, const char*& rest) {
    // Example: "data:maps/a.bin" gives name "data" and rest "maps/a.bin", while "C:/x" and "C:\x"
    // are left whole as drive paths.
    const char* colon = std::strchr(path, ':');
    if (!colon)
        return false;
    if (colon == path + 1 && IsSlash(colon[1]))
        return false;
    name.assign(path, static_cast<size_t>(colon - path));
    rest = colon + 1;
    // One slash after the colon is skipped; JoinMount strips any more.
    if (IsSlash(*rest))
        ++rest;
    return true;
}

bool LookupMount(const std::string& name, Mount& out) {
    MountMap& m = Mounts();
    std::lock_guard<std::mutex> guard(m.lock);
    auto it = m.mounts.find(name);
    if (it == m.mounts.end())
        return false;
    // Copied out under the lock, so the caller uses the mount without holding it.
    out = it->second;
    return true;
}

bool JoinMount(const Mount& mount, const char* rest, std::string& out, bool forReading) {
    if (!mount.folder)
        return false;
    // Leading slashes are stripped so the relative part never restarts from the root.
    while (IsSlash(*rest))
        ++rest;
    std::string folder = ForwardSlashes(mount.target.c_str());
    std::string relative = ForwardSlashes(rest);
    if (relative.empty()) {
        out = folder;
        return true;
    }
    // Example: target "D:\data\" and rest "maps\a.bin" give "D:/data/maps/a.bin"; an empty target
    // leaves the relative part as is.
    out = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + relative;
    // Only reads fall back to a case-insensitive match; writes keep the spelling given, so a new
    // file is created under it.
    if (forReading && !pfs::exists(out)) {
        if (auto found = pfs::resolve_case_insensitive(folder, relative))
            out = *found;
    }
    return true;
}

// Maps errno values to File result codes; any value not listed becomes kFailed.
int ResultOf(int err) {
    switch (err) {
    case 0:
        return File::kOk;
    case ENOENT:
    case ENOTDIR:
        return File::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return File::kAccessDenied;
    case EEXIST:
    case ENOTEMPTY:
        return File::kAlreadyExists;
    default:
        return File::kFailed;
    }
}

// The existence test's view of a folder mount.
class FolderArchive : public MountArchive {
public:
    explicit FolderArchive(std::string folder) : folder_(std::move(folder)) {}
    // Uses the reading join, so a name differing only in case from an existing file counts as
    // held.
    bool Holds(const char* path) const override {
        std::string sys;
        return JoinMount(Mount{folder_, true}, path ? path : "", sys, true) && pfs::exists(sys);
    }

private:
    std::string folder_;
};

// An archive file whose contents this kernel cannot read: it holds nothing.
class OpaqueArchive : public MountArchive {
public:
    bool Holds(const char*) const override { return false; }
};

// Little-endian, as the CFIL header needs: 257 becomes 01 01 00 00.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

struct File::CompressedRead {
    CompressedFile::Reader reader;
    // -1 means no chunk is in the buffer, so the next compressed read or seek loads one.
    int64_t loaded = -1;  // index of the chunk in the buffer
};

// Counts successful Opens minus Closes, over all File objects.
std::atomic<int> File::openCount_{0};
// Atomic, so conversions on several threads get different temporary names.
std::atomic<unsigned> File::tempSequence_{0};

File::File() = default;

// A caller that needs to know whether the data reached the disk closes first.
File::~File() { (void)Close(); }

// A null or empty path fails; a "name:" prefix naming no mount, or no prefix at all, passes
// through with backslashes turned into forward slashes.
bool File::ToSystemPath(const char* path, std::string& out, bool forReading) {
    if (!path || !*path)
        return false;
    std::string name;
    const char* rest = nullptr;
    Mount mount;
    if (SplitMount(path, name, rest) && LookupMount(name, mount))
        return JoinMount(mount, rest, out, forReading);
    out = ForwardSlashes(path);
    return true;
}

// With a root, it must name a mount; an empty path then gives the mount's folder itself.
bool File::ToSystemPath(const char* root, const char* path, std::string& out, bool forReading) {
    if (!root || !*root)
        return ToSystemPath(path, out, forReading);
    if (!path)
        return false;
    Mount mount;
    if (!LookupMount(root, mount))
        return false;
    return JoinMount(mount, path, out, forReading);
}

int File::Open(const char* path, unsigned mode, int flags) {
    return Open(nullptr, path, mode, flags);
}

int File::Open(const char* root, const char* path, unsigned mode, int /*flags*/) {
    (void)Close();  // reopening gives up what the caller did not close
    const unsigned write = mode & kWriteMask;
    const unsigned read = mode & kReadMask;
    if (!write && !read)
        return -1;
    std::string sys;
    // The case-insensitive lookup applies only when no write bit is set.
    if (!ToSystemPath(root, path, sys, write == 0))
        return -1;

    unsigned flags = 0;
    if (read)
        flags |= pfs::kRead;
    if (write)
        flags |= pfs::kWrite;
    // The conversion at Close reads the written file back.
    if (write == kWriteCompressed)
        flags |= pfs::kRead | pfs::kCreate | pfs::kTruncate;
    if (write && (mode & kCreate))
        flags |= pfs::kCreate | pfs::kTruncate;
    int fd = pfs::open(sys, flags);
    if (fd < 0)
        return -1;
    int64_t size = pfs::size(fd);
    if (size < 0) {
        (void)pfs::close(fd);
        return -1;
    }

    std::unique_ptr<CompressedRead> cfil;
    // Only read-only opens check for a CFIL image; any open with write bits sees the raw bytes.
    if (!write) {
        uint8_t header[CompressedFile::kHeaderSize];
        // A file shorter than the 12-byte header is plain.
        const bool isCfil =
            pfs::read_at(fd, header, sizeof header, 0) == static_cast<int64_t>(sizeof header) &&
            CompressedFile::IsHeader(header, sizeof header);
        if (isCfil) {
            cfil = std::make_unique<CompressedRead>();
            const uint64_t sourceSize = static_cast<uint64_t>(size);
            // Captures the descriptor by value; the reader is used only while this File keeps fd_
            // open.
            auto readAt = [fd](uint64_t off, void* dst, size_t n) {
                return pfs::read_at(fd, dst, n, off);
            };
            // A header that passes IsHeader but that Reader::Open rejects falls back to a plain
            // read.
            if (!cfil->reader.Open(readAt, sourceSize))
                cfil.reset();
        }
        // kReadCompressed accepts only a CFIL image and fails otherwise.
        if (read == kReadCompressed && !cfil) {
            (void)pfs::close(fd);
            return -1;
        }
    }

    fd_ = fd;
    mode_ = mode;
    name_ = sys;
    buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
    cursor_ = valid_ = pending_ = 0;
    pos_ = bufferStart_ = dataStart_ = 0;
    // For a CFIL image all positions and sizes are content offsets, not file offsets.
    size_ = cfil ? cfil->reader.ContentSize() : size;
    cfil_ = std::move(cfil);
    ++openCount_;
    return fd_;
}

bool File::FlushWrites() {
    if (pending_ == 0)
        return true;
    // The pending bytes end at pos_, so they start at pos_ - pending_; example: pos_ 10000 with
    // 1500 pending writes at 8500 past dataStart_.
    const int64_t at = dataStart_ + pos_ - pending_;
    bool ok = pfs::seek(fd_, at, pfs::Whence::kSet) == at &&
              pfs::write(fd_, buffer_.get(), pending_) == pending_;
    // Pending bytes are dropped even when the write fails, and size_ is then zeroed.
    pending_ = 0;
    cursor_ = 0;
    if (!ok)
        size_ = 0;
    return ok;
}

bool File::Flush() { return fd_ >= 0 && FlushWrites(); }

// Pushes buffered bytes to the descriptor, then asks the system to put them on disk.
bool File::Commit() { return Flush() && pfs::sync(fd_) == 0; }

// Also forgets the loaded chunk, since buffer_ is about to hold other bytes.
void File::DropReadBuffer() {
    valid_ = 0;
    cursor_ = 0;
    if (cfil_)
        cfil_->loaded = -1;
}

unsigned File::Write(const void* data, unsigned count) {
    // Unlike Read, which returns 0, misuse here throws FileEx.
    if (fd_ < 0)
        throw FileEx(kSource, __LINE__, "Write() File not open");
    if ((mode_ & kWriteMask) == 0)
        throw FileEx(kSource, __LINE__, "Write() File not open for writing");
    if (count == 0)
        return 0;
    // Reads and writes share buffer_, so cached read bytes are dropped before writes fill it.
    if (valid_)
        DropReadBuffer();
    const auto* p = static_cast<const uint8_t*>(data);
    unsigned done = 0;
    while (done < count) {
        const unsigned rest = count - done;
        // Large writes flush what is pending and go straight to the descriptor at pos_, skipping
        // the copy.
        if (rest >= kBufferSize || pending_ >= kBufferSize) {
            if (!FlushWrites())
                return 0;
            const int64_t at = dataStart_ + pos_;
            if (pfs::seek(fd_, at, pfs::Whence::kSet) != at ||
                pfs::write(fd_, p + done, rest) != rest) {
                size_ = 0;
                return 0;
            }
            pos_ += rest;
            done += rest;
        } else {
            // Small writes collect in the buffer and reach the file when it fills, or at Flush,
            // Read, Seek or Close.
            const unsigned take = std::min(rest, kBufferSize - pending_);
            std::memcpy(buffer_.get() + pending_, p + done, take);
            pending_ += take;
            cursor_ = pending_;
            pos_ += take;
            done += take;
            if (pending_ == kBufferSize && !FlushWrites())
                return 0;
        }
        size_ = std::max(size_, pos_);
    }
    // A failure returns 0 even when part of the data was already written.
    return done;
}

unsigned File::WriteLine(const char* text) {
    unsigned n = text ? static_cast<unsigned>(std::strlen(text)) : 0;
    unsigned done = Write(text, n);
    // Adds CR LF after the text and returns the bytes written for both.
    return done + Write("\r\n", 2);
}

bool File::FillReadBuffer() {
    const int64_t got =
        pfs::read_at(fd_, buffer_.get(), kBufferSize, static_cast<uint64_t>(dataStart_ + pos_));
    if (got <= 0) {
        DropReadBuffer();
        return false;
    }
    // The buffer now covers positions pos_ to pos_ + got.
    bufferStart_ = pos_;
    valid_ = static_cast<unsigned>(got);
    return true;
}

unsigned File::Read(void* dst, unsigned count) {
    if (fd_ < 0 || count == 0)
        return 0;
    if (cfil_)
        return ReadCompressed(dst, count);
    // Pending writes go out first, so a read sees them.
    if (!FlushWrites())
        return 0;
    auto* p = static_cast<uint8_t*>(dst);
    unsigned done = 0;
    while (done < count) {
        // Served from the buffer when pos_ lies inside what it holds.
        if (valid_ && pos_ >= bufferStart_ && pos_ < bufferStart_ + valid_) {
            const unsigned at = static_cast<unsigned>(pos_ - bufferStart_);
            const unsigned take = std::min(count - done, valid_ - at);
            std::memcpy(p + done, buffer_.get() + at, take);
            done += take;
            pos_ += take;
            cursor_ = at + take;
            continue;
        }
        const unsigned rest = count - done;
        // A request of a buffer's size or more reads straight into dst.
        if (rest >= kBufferSize) {
            const int64_t got =
                pfs::read_at(fd_, p + done, rest, static_cast<uint64_t>(dataStart_ + pos_));
            if (got <= 0)
                break;
            done += static_cast<unsigned>(got);
            pos_ += got;
            continue;
        }
        // End of file or a read error stops the loop with a short count.
        if (!FillReadBuffer())
            break;
    }
    return done;
}

unsigned File::ReadCompressed(void* dst, unsigned count) {
    auto* p = static_cast<uint8_t*>(dst);
    unsigned done = 0;
    while (done < count && pos_ < size_) {
        // Chunk index and start both use kBufferSize. Example: pos_ = 2 * kBufferSize + 5 selects
        // chunk 2 and offset 5 in it.
        const int64_t index = pos_ / static_cast<int64_t>(kBufferSize);
        if (cfil_->loaded != index) {
            size_t length = 0;
            if (!cfil_->reader.LoadChunk(static_cast<uint64_t>(index), buffer_.get(), length)) {
                // A chunk that cannot be read ends the content here.
                size_ = 0;
                DropReadBuffer();
                break;
            }
            cfil_->loaded = index;
            bufferStart_ = index * static_cast<int64_t>(kBufferSize);
            valid_ = static_cast<unsigned>(length);
        }
        const unsigned at = static_cast<unsigned>(pos_ - bufferStart_);
        // A chunk shorter than the offset ends the read with what was copied.
        if (at >= valid_)
            break;
        const unsigned take = std::min(count - done, valid_ - at);
        std::memcpy(p + done, buffer_.get() + at, take);
        done += take;
        pos_ += take;
        cursor_ = at + take;
    }
    return done;
}

int64_t File::Seek(int64_t position) {
    if (fd_ < 0)
        return -1;
    if ((mode_ & kWriteMask) == kWriteCompressed)
        throw FileEx(kSource, __LINE__, "Seek() Can't seek writing compressed file");
    // Pending writes must go out before pos_ moves, since FlushWrites finds their place from pos_.
    if (!FlushWrites() || position < 0)
        return -1;
    // Inside the content, the chunk is loaded now, so a failure shows up as -1 here rather than as
    // a short read.
    if (cfil_ && position < size_) {
        const int64_t index = position / static_cast<int64_t>(kBufferSize);
        if (cfil_->loaded != index) {
            size_t length = 0;
            if (!cfil_->reader.LoadChunk(static_cast<uint64_t>(index), buffer_.get(), length)) {
                size_ = 0;
                DropReadBuffer();
                return -1;
            }
            cfil_->loaded = index;
            bufferStart_ = index * static_cast<int64_t>(kBufferSize);
            valid_ = static_cast<unsigned>(length);
        }
        pos_ = position;
        cursor_ = static_cast<unsigned>(position - bufferStart_);
        return pos_;
    }
    // A plain file keeps its read buffer when the new position lies inside it.
    if (!cfil_ && !(valid_ && position >= bufferStart_ && position < bufferStart_ + valid_))
        DropReadBuffer();
    pos_ = position;
    return pos_;
}

bool File::ConvertToCompressed() {
    const int64_t length = pfs::size(fd_);
    // The length must fit the u32 field of the header.
    if (length < 0 || length > static_cast<int64_t>(UINT32_MAX))
        return false;

    // The temporary file lies beside the target so that the final rename
    // stays on one file system.
    std::string folder = name_;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    std::string temp;
    int tfd = -1;
    // Exclusive create with up to 100 names of process id and sequence in hex; only EEXIST moves
    // on to the next name, any other error gives up.
    for (int attempt = 0; attempt < 100 && tfd < 0; ++attempt) {
        char tempName[32];
        std::snprintf(tempName, sizeof tempName, "%08X.T%08X",
                      static_cast<unsigned>(platform::CurrentProcessId()), tempSequence_++);
        temp = folder + tempName;
        int err = 0;
        tfd = pfs::open(temp, pfs::kWrite | pfs::kCreate | pfs::kExclusive, &err);
        if (tfd < 0 && err != EEXIST)
            return false;
    }
    if (tfd < 0)
        return false;

    bool ok = true;
    // Header: "CFIL", the format 257 and the content length, as the header layout describes.
    uint8_t header[CompressedFile::kHeaderSize] = {'C', 'F', 'I', 'L'};
    PutU32(header + 4, CompressedFile::kFormat);
    PutU32(header + 8, static_cast<uint32_t>(length));
    ok = pfs::write(tfd, header, sizeof header) == static_cast<int64_t>(sizeof header);

    std::vector<uint8_t> piece(kBufferSize);
    uint64_t offset = 0;
    do {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(kBufferSize, static_cast<uint64_t>(length) - offset));
        if (pfs::read_at(fd_, piece.data(), want, offset) != static_cast<int64_t>(want)) {
            ok = false;
            break;
        }
        const size_t packed = CompressedFile::EncodePiece(piece.data(), want, buffer_.get());
        // Example: a 16384-byte piece packed to 9000 bytes gets header 9000; one stored as is gets
        // 16384 | 0x8000 = 0xC000, written 00 C0.
        uint16_t h = static_cast<uint16_t>(packed);
        if (packed >= want)
            h |= CompressedFile::kStoredBit;
        // Low byte first, as the little-endian layout requires.
        const uint8_t hb[2] = {static_cast<uint8_t>(h & 0xFF), static_cast<uint8_t>(h >> 8)};
        ok = pfs::write(tfd, hb, 2) == 2 &&
             pfs::write(tfd, buffer_.get(), packed) == static_cast<int64_t>(packed);
        offset += want;
    } while (ok && offset < static_cast<uint64_t>(length));

    // The temporary file is closed before the rename, and a failed close counts as failure.
    ok = pfs::close(tfd) == 0 && ok;
    // The plain file stays in place unless the compressed one is complete.
    if (ok)
        ok = pfs::rename(temp, name_) == 0;
    if (!ok)
        (void)pfs::unlink(temp);
    return ok;
}

// A File that is not open closes with 0. All state is released even when flushing or converting
// fails; the result is then -1.
int File::Close() {
    if (fd_ < 0)
        return 0;
    bool ok = FlushWrites();
    if (ok && (mode_ & kWriteMask) == kWriteCompressed)
        ok = ConvertToCompressed();
    if (pfs::close(fd_) != 0)
        ok = false;
    --openCount_;
    fd_ = -1;
    cfil_.reset();
    buffer_.reset();
    cursor_ = valid_ = pending_ = 0;
    pos_ = size_ = bufferStart_ = 0;
    return ok ? 0 : -1;
}

int File::Exists(const char* path) { return FileExists(path); }

// A root that names no mount, or a failed join, reads as kNotFound.
int File::Exists(const char* root, const char* path) {
    std::string sys;
    if (!ToSystemPath(root, path, sys, true))
        return kNotFound;
    return pfs::exists(sys) ? kOk : kNotFound;
}

// Errors of the system call come back through ResultOf.
int File::Md(const char* path) {
    std::string sys;
    if (!ToSystemPath(path, sys))
        return kNotFound;
    return ResultOf(pfs::make_directory(sys, true));
}

int File::Rd(const char* path) {
    std::string sys;
    if (!ToSystemPath(path, sys))
        return kNotFound;
    return ResultOf(pfs::remove_directory(sys));
}

int File::Rename(const char* from, const char* to) {
    std::string a, b;
    if (!ToSystemPath(from, a) || !ToSystemPath(to, b))
        return kNotFound;
    // An existing target is kept; callers delete it first.
    return ResultOf(pfs::rename(a, b, true));
}

int File::Unlink(const char* path) {
    std::string sys;
    if (!ToSystemPath(path, sys))
        return kNotFound;
    return ResultOf(pfs::unlink(sys));
}

int File::Prune(const char* path) {
    std::string sys;
    if (!ToSystemPath(path, sys))
        return kNotFound;
    // Trailing slashes are removed so stat sees the folder itself; a lone "/" is kept.
    while (sys.size() > 1 && sys.back() == '/')
        sys.pop_back();
    pfs::Stat st;
    if (int err = pfs::stat(sys, st, false))
        return ResultOf(err);
    // Only a folder is pruned; a file or a link goes through Unlink.
    if (!st.is_directory)
        return kFailed;
    // Whatever the spelling ("//", "/x/..", "\\"), the root is never pruned.
    const auto target = pfs::weakly_canonical(sys);
    // A path that cannot be made canonical is refused as well.
    if (!target || *target == "/")
        return kAccessDenied;
    return ResultOf(pfs::remove_tree(sys));
}

// An empty root falls back to the plain Unlink.
int File::Unlink(const char* root, const char* path) {
    if (!root || !*root)
        return Unlink(path);
    std::string sys;
    if (!ToSystemPath(root, path, sys))
        return kNotFound;
    return ResultOf(pfs::unlink(sys));
}

// The exact path is tried first; only a plain path is then matched without case.
bool File::Locate(const char* root, const char* path, std::string& found) {
    if (!path || !*path)
        return false;
    if (Exists(root, path) == kOk) {
        found = path;
        return true;
    }
    // A data folder's lookup already ignores case, and a "name:" path is no
    // file-system path to match.
    if ((root && *root) || std::strchr(path, ':'))
        return false;
    const std::string p = ForwardSlashes(path);
    // Example: "Data/Maps/A.bin" is looked up from "" and "/data/a.bin" from "/" with the rest
    // "data/a.bin".
    const std::string base = p[0] == '/' ? "/" : "";
    auto match = pfs::resolve_case_insensitive(base, p.substr(base.size()));
    if (!match)
        return false;
    found = *match;
    return true;
}

bool File::IsDirectory(const char* path) { return IsDirectory(nullptr, path); }

// False when the path cannot be mapped as well as when it is no folder.
bool File::IsDirectory(const char* root, const char* path) {
    std::string sys;
    return ToSystemPath(root, path, sys, true) && pfs::is_directory(sys);
}

bool File::Subst(const char* name, const char* target, bool isFolder) {
    if (!name || !*name)
        return false;
    // The kernel is started first, since the kernel's mount table is changed below.
    Kernel::EnsureStarted();
    MountMap& m = Mounts();
    std::lock_guard<std::mutex> guard(m.lock);
    // The kernel's mount table answers the existence test; this map resolves
    // paths. Both change together under this lock.
    MountTable::Remove(name);
    // An empty target unmounts the name; the result tells whether it was mounted.
    if (!target || !*target)
        return m.mounts.erase(name) > 0;
    // Callers pass the flag inconsistently for folders; a target that names a
    // folder (trailing separator or an existing folder) or a file decides.
    const std::string sys = ForwardSlashes(target);
    pfs::Stat st;
    const bool exists = pfs::stat(sys, st) == 0;
    // target is not empty here, so back() is valid.
    if (IsSlash(sys.back()) || (exists && st.is_directory))
        isFolder = true;
    else if (exists)
        isFolder = false;
    // The target is stored as given; JoinMount turns backslashes into forward slashes when paths
    // are built.
    m.mounts[name] = Mount{target, isFolder};
    if (isFolder)
        MountTable::Add(name, new FolderArchive(target));
    else
        MountTable::Add(name, new OpaqueArchive);
    return true;
}

}  // namespace Nimb
