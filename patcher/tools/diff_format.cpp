// zstd patch-from diffs with our header, and the invocation log.
#include "patcher/tools/diff_format.h"

#include <zstd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "patcher/support/backup_names.h"
#include "patcher/support/md5.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace fs = platform::fs;

namespace VelmarDiff {
namespace {

// Header byte offsets are magic 0, old size 8, new size 16, old MD5 24 and new MD5 40, and
// 8+8+8+16+16 gives kHeaderSize 56.
constexpr char kMagic[8] = {'V', 'L', 'M', 'R', 'Z', 'D', 'F', '1'};
constexpr size_t kHeaderSize = 56;
constexpr int kLevel = 19;

// The descriptor is closed when it leaves scope, with the result ignored, so every early return in
// ReadFile leaves nothing open.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            (void)fs::close(fd);  // read only
    }
};

// Reads a whole file of at most kMaxFileSize bytes.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, unsigned* mode = nullptr) {
    fs::Stat st;
    if (fs::stat(path, st) != 0 || !st.is_file || st.size > kMaxFileSize)
        return false;
    Fd in(fs::open(path, fs::kRead));
    if (in.fd < 0)
        return false;
    out.resize(st.size);
    // A single read must return the whole size, and a short count fails the read.
    if (fs::read(in.fd, out.data(), out.size()) != int64_t(out.size()))
        return false;
    if (mode)
        *mode = st.mode & 07777;
    return true;
}

// Writes through a partial name in the same folder and renames it into place.
// The partial file is always one this run created: a stale one, or a link
// planted under that name, is removed, never written through.
bool WriteFileWhole(const std::string& path, const uint8_t* bytes, size_t count, unsigned mode) {
    std::string partial = path + std::string(kPartialSuffixDisk);
    int fd = fs::create_fresh(partial);
    if (fd < 0)
        return false;
    bool ok = fs::set_permissions(fd, mode) == 0 && fs::write(fd, bytes, count) == int64_t(count) &&
              fs::sync(fd) == 0;
    // Close runs before the earlier result is tested, so the descriptor is released even after a
    // failed step. The rename happens only when permissions, write, sync and close all succeeded.
    ok = fs::close(fd) == 0 && ok;
    ok = ok && fs::rename(partial, path) == 0;
    if (!ok)
        (void)fs::unlink(partial);  // the failure is the tool's exit code
    return ok;
}

void Md5Of(const std::vector<uint8_t>& bytes, uint8_t out[16]) {
    MD5 md5;
    md5.update(bytes.data(), bytes.size());
    md5.finalize();
    auto hex = md5.hex_digest();
    // The digest arrives as hex text, and each pair of digits, read as lowercase, becomes one
    // byte, so "3f" gives 0x3F.
    for (int i = 0; i < 16; ++i) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
}

// The value is stored little-endian: 0x0102 puts 0x02 in p[0] and 0x01 in p[1], the order GetU64
// reads back.
void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint64_t GetU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The result is the smallest log from 10 up to 31 whose power of two is at least size. For
// example, 1500 gives 11, because 1024 < 1500 ≤ 2048.
int WindowLogFor(uint64_t size) {
    int log = 10;
    while (log < 31 && (uint64_t(1) << log) < size)
        ++log;
    return log;
}

}  // namespace

int CreateDiff(const std::string& oldPath, const std::string& newPath,
               const std::string& diffPath) {
    std::vector<uint8_t> oldBytes, newBytes;
    unsigned mode = 0644;
    if (!ReadFile(oldPath, oldBytes))
        return kToolCannotReadOld;
    if (!ReadFile(newPath, newBytes, &mode))
        return kToolBadPatch;
    // ZSTD_compressBound is the largest frame zstd can emit for that input, so the space after the
    // header never runs short.
    std::vector<uint8_t> out(kHeaderSize + ZSTD_compressBound(newBytes.size()));
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    PutU64(out.data() + 8, oldBytes.size());
    PutU64(out.data() + 16, newBytes.size());
    Md5Of(oldBytes, out.data() + 24);
    Md5Of(newBytes, out.data() + 40);

    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!cctx)
        return kToolCannotWriteOutput;
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kLevel);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
    // The window spans the old prefix plus the new content, so matches reaching back anywhere into
    // the old file stay reachable.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog,
                           WindowLogFor(oldBytes.size() + newBytes.size() + 1));
    // No zstd checksum is written, because the new file's MD5 in the header is what ApplyDiff
    // checks.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
    // The pledged size goes into the frame header, where ApplyDiff compares it with the header's
    // new size.
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), newBytes.size());
    // An empty old file gives no prefix, and the frame is then plain compression of the new file.
    if (!oldBytes.empty() &&
        ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), oldBytes.data(), oldBytes.size())))
        return kToolBadPatch;
    size_t n = ZSTD_compress2(cctx.get(), out.data() + kHeaderSize, out.size() - kHeaderSize,
                              newBytes.data(), newBytes.size());
    if (ZSTD_isError(n))
        return kToolBadPatch;
    // The diff is written with mode 0644 whatever the inputs' modes are.
    return WriteFileWhole(diffPath, out.data(), kHeaderSize + n, 0644) ? kToolOk
                                                                       : kToolCannotWriteOutput;
}

int ApplyDiff(const std::string& oldPath, const std::string& diffPath, const std::string& newPath) {
    std::vector<uint8_t> oldBytes, diff;
    unsigned mode = 0644;
    if (!ReadFile(oldPath, oldBytes, &mode))
        return kToolCannotReadOld;
    if (!ReadFile(diffPath, diff) || diff.size() < kHeaderSize ||
        std::memcmp(diff.data(), kMagic, sizeof kMagic) != 0)
        return kToolBadPatch;
    const uint64_t oldSize = GetU64(diff.data() + 8);
    const uint64_t newSize = GetU64(diff.data() + 16);
    uint8_t digest[16];
    Md5Of(oldBytes, digest);
    // Returning kToolBadArguments here tells a diff applied to the wrong old file apart from a
    // damaged diff.
    if (oldSize != oldBytes.size() || std::memcmp(digest, diff.data() + 24, 16) != 0)
        return kToolBadArguments;
    const uint8_t* frame = diff.data() + kHeaderSize;
    const size_t frameSize = diff.size() - kHeaderSize;
    // The frame must promise exactly the size the header gives, within the cap,
    // before anything is allocated for it.
    unsigned long long content = ZSTD_getFrameContentSize(frame, frameSize);
    // Unknown or failed content sizes come back as values far above the cap, so they never equal
    // newSize.
    if (newSize > kMaxFileSize || content != newSize)
        return kToolBadPatch;

    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx)
        return kToolBadPatch;
    // The decoder's default window limit lies below what WindowLogFor can choose, and 31 lets
    // those larger windows decode.
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 31);
    // These must be the same old bytes used as the prefix at compression, which the MD5 check
    // above ensures.
    if (!oldBytes.empty() &&
        ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), oldBytes.data(), oldBytes.size())))
        return kToolBadPatch;
    std::vector<uint8_t> newBytes(newSize);
    size_t n = ZSTD_decompressDCtx(dctx.get(), newBytes.data(), newBytes.size(), frame, frameSize);
    if (ZSTD_isError(n) || n != newSize)
        return kToolBadPatch;
    // The rebuilt file is written only when its MD5 matches the one in the header.
    Md5Of(newBytes, digest);
    if (std::memcmp(digest, diff.data() + 40, 16) != 0)
        return kToolBadPatch;
    return WriteFileWhole(newPath, newBytes.data(), newBytes.size(), mode) ? kToolOk
                                                                           : kToolCannotWriteOutput;
}

void LogInvocation(int argc, char** argv) {
    auto target = platform::GetEnvironment("VELMAR_DIFF_TOOL_LOG");
    if (!target || target->empty())
        return;
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i)
            line += '\t';
        line += argv[i];
    }
    line += '\n';
    // Append mode puts each write at the file's current end.
    int fd = fs::open(*target, fs::kWrite | fs::kCreate | fs::kAppend);
    if (fd < 0)
        return;
    // One write per line keeps lines of concurrent tools whole. The log is a
    // test aid: a line it misses does not change what the tool does.
    (void)fs::write(fd, line.data(), line.size());
    (void)fs::close(fd);
}

}  // namespace VelmarDiff
