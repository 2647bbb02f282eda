// Whole-file copies and digests over the platform file layer.
#include "patcher/app/patch_file_ops.h"

#include <memory>

#include "patcher/support/ascii.h"
#include "patcher/support/md5.h"
#include "platform/file_system.h"

namespace fs = platform::fs;

namespace {

constexpr size_t kChunk = 1 << 20;

std::string HexOf(MD5& md5) {
    md5.finalize();
    auto text = md5.hex_digest();
    return std::string(text.get());
}

// Closes on every early return; a descriptor that was written is closed
// (and its result checked) by hand before this runs.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            (void)fs::close(fd);
    }
};

// Copies the open source into the new file out, taking the copy's MD5 on the
// way, and gives it the source's permission bits; syncs it when asked. Closes
// out (its result checked) in every case.
bool CopyData(int in, Fd& out, const fs::Stat& st, bool sync, MD5& md5) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    bool ok = true;
    for (;;) {
        int64_t n = fs::read(in, buffer.get(), kChunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        md5.update(buffer.get(), size_t(n));
        if (fs::write(out.fd, buffer.get(), size_t(n)) != n) {
            ok = false;
            break;
        }
    }
    ok =
        ok && fs::set_permissions(out.fd, st.mode & 07777) == 0 && (!sync || fs::sync(out.fd) == 0);
    int closed = fs::close(out.fd);
    out.fd = -1;
    return ok && closed == 0;
}

bool DigestDiffers(MD5& md5, const std::string& expectedMd5) {
    return !expectedMd5.empty() && !BorinUtil::EqualsIgnoreCaseASCII(HexOf(md5), expectedMd5);
}

}  // namespace

CopyOutcome CopyFileAtomic(const std::string& source, const std::string& target,
                           const std::string& partial, const std::string& expectedMd5,
                           CopySync sync) {
    fs::Stat st;
    if (fs::stat(source, st) != 0 || !st.is_file)
        return CopyOutcome::kFailed;
    Fd in, out;
    in.fd = fs::open(source, fs::kRead);
    if (in.fd < 0)
        return CopyOutcome::kFailed;
    // A stale partial file, or a link planted under its name, is never written through.
    out.fd = fs::create_fresh(partial);
    if (out.fd < 0)
        return CopyOutcome::kFailed;
    MD5 md5;
    bool ok = CopyData(in.fd, out, st, sync == CopySync::kNow, md5);
    // The partial name is never a finished file: removing it is all the
    // clean-up there is, and a leftover is the recovery's to remove.
    if (ok && DigestDiffers(md5, expectedMd5)) {
        (void)fs::unlink(partial);
        return CopyOutcome::kDigestMismatch;
    }
    if (!ok || fs::rename(partial, target) != 0) {
        (void)fs::unlink(partial);
        return CopyOutcome::kFailed;
    }
    return CopyOutcome::kCopied;
}

CopyOutcome CopyFileInPlace(const std::string& source, const std::string& target,
                            const std::string& expectedMd5) {
    fs::Stat st;
    if (fs::stat(source, st) != 0 || !st.is_file)
        return CopyOutcome::kFailed;
    Fd in, out;
    in.fd = fs::open(source, fs::kRead);
    if (in.fd < 0)
        return CopyOutcome::kFailed;
    out.fd = fs::create_fresh(target);
    if (out.fd < 0)
        return CopyOutcome::kFailed;
    MD5 md5;
    bool ok = CopyData(in.fd, out, st, false, md5);
    if (ok && DigestDiffers(md5, expectedMd5)) {
        (void)fs::unlink(target);  // the caller's rollback removes it otherwise
        return CopyOutcome::kDigestMismatch;
    }
    if (!ok) {
        (void)fs::unlink(target);
        return CopyOutcome::kFailed;
    }
    return CopyOutcome::kCopied;
}

bool FileMd5(const std::string& path, std::string& hex) {
    Fd in;
    in.fd = fs::open(path, fs::kRead);
    if (in.fd < 0)
        return false;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    MD5 md5;
    for (;;) {
        int64_t n = fs::read(in.fd, buffer.get(), kChunk);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        md5.update(buffer.get(), size_t(n));
    }
    hex = HexOf(md5);
    return !hex.empty();
}

bool CreateEmptyFile(const std::string& path, bool durable) {
    int fd = fs::open(path, fs::kWrite | fs::kCreate | fs::kTruncate);
    if (fd < 0)
        return false;
    bool ok = !durable || fs::sync(fd) == 0;
    ok = fs::close(fd) == 0 && ok;
    return ok && (!durable || SyncFolderOf(path));
}

bool SyncFolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    return fs::sync_directory(folder) == 0;
}
