// Writing NIRF containers: header, typed little-endian records, the body
// size filled in on closing.
#include "engine/nirf.h"

#include "engine/kernel/exception.h"
#include "platform/byte_order.h"

namespace Nimb {

NIRFFile::~NIRFFile() {
    if (file_.IsOpen())
        (void)file_.Close();  // an abandoned file: its result has no reader
}

bool NIRFFile::Open(const char* root, const char* path, unsigned flags) {
    // Both flags are reset, so a reused object starts with no latched failure and no header to
    // patch.
    failed_ = false;
    hasHeader_ = false;
    return file_.Open(root, path, flags, 0) >= 0;
}

void NIRFFile::WriteBytes(const void* data, size_t count) {
    // After the first failure every later write is dropped, so the file's content stops at the
    // point of failure.
    if (failed_ || count == 0)
        return;
    if (!file_.IsOpen()) {
        failed_ = true;
        return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    try {
        while (count > 0) {
            // Chunks of at most 2^30 bytes keep each count within the unsigned range that the cast
            // needs.
            const unsigned n = count > 0x40000000u ? 0x40000000u : unsigned(count);
            // A short write counts as failure; exceptions from the kernel file are caught below
            // and latched the same way.
            if (file_.Write(p, n) != n) {
                failed_ = true;
                return;
            }
            p += n;
            count -= n;
        }
    } catch (const Exception&) {
        failed_ = true;
    }
}

void NIRFFile::WriteU16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    WriteBytes(b, 2);
}

void NIRFFile::WriteU32(uint32_t v) {
    uint8_t b[4];
    platform::StoreLE32(b, v);
    WriteBytes(b, 4);
}

void NIRFFile::WriteTag(uint32_t tag) {
    const uint8_t b[4] = {uint8_t(tag >> 24), uint8_t(tag >> 16), uint8_t(tag >> 8), uint8_t(tag)};
    WriteBytes(b, 4);
}

bool NIRFFile::Close() {
    if (!file_.IsOpen())
        return false;
    // The size is patched only when a header was written and nothing failed. A file with only a
    // header ends at 12, which gives body size 4: the type tag.
    if (hasHeader_ && !failed_) {
        const int64_t end = file_.Tell();
        // The body is everything after the size field.
        if (end < 8 || end - 8 > int64_t(UINT32_MAX)) {
            failed_ = true;
        } else {
            try {
                // Goes to the placeholder at offset 4; WriteU32 then overwrites those four bytes.
                if (file_.Seek(4) != 4)
                    failed_ = true;
                else
                    WriteU32(uint32_t(end - 8));
            } catch (const Exception&) {
                failed_ = true;
            }
        }
    }
    // Flush is skipped after a failure, but the file is still closed.
    if (!failed_ && !file_.Flush())
        failed_ = true;
    if (file_.Close() < 0)
        failed_ = true;
    return !failed_;
}

void NIRFWriteHeader(NIRFFile& file, uint32_t typeTag) {
    file.WriteTag(kNIRFTag);
    file.WriteU32(0);
    file.WriteTag(typeTag);
    // Set even if the header writes failed; Close then sees failed_ and skips the patch.
    file.hasHeader_ = true;
}

}  // namespace Nimb
