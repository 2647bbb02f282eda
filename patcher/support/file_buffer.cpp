// File data buffer on C stdio. The stream is repositioned whenever the
// transfer direction changes, as stdio requires between reads and writes.
#include "patcher/support/file_buffer.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "patcher/support/paths.h"
#include "platform/stdio_file.h"

// On any failure below, file_ stays null. Every later Close, SetPosition, SetSize, Write and Read
// then returns BORINRESULT_NOT_OPEN, and Flush does nothing.
BorinDataBufferFile::BorinDataBufferFile(std::u16string path, int32_t mode)
    : mode_(mode), path_(std::move(path)) {
    BorinUtil::NormalizePathSeparators(path_, u'\\');
    if (mode < AccessRead || mode > AccessUpdate) {
        std::printf("BorinDataBufferFile> unknown access mode %d\n", mode);
        std::fflush(stdout);
        return;
    }
    if (!BorinUtil::ToFileSystemPath(path_, fsPath_))
        return;
    // stdio opens a folder for reading here; a folder is no file to buffer.
    std::error_code ec;
    if (std::filesystem::is_directory(fsPath_, ec))
        return;
    switch (mode) {
    case AccessRead:
        file_ = std::fopen(fsPath_.c_str(), "rb");
        break;
    case AccessCreate:
        file_ = std::fopen(fsPath_.c_str(), "wb");
        break;
    // An existing file is opened for update; only when that fails is the file created empty.
    case AccessUpdateOrCreate:
        file_ = std::fopen(fsPath_.c_str(), "r+b");
        if (!file_)
            file_ = std::fopen(fsPath_.c_str(), "wb");
        break;
    case AccessUpdate:
        file_ = std::fopen(fsPath_.c_str(), "r+b");
        break;
    }
    // A file opened with "wb" starts empty, so it is not measured.
    if (!file_ || mode == AccessCreate)
        return;
    // The size is found by seeking to the end. A failed seek leaves size_ untouched, and a
    // negative ftell gives 0. The rewind then puts stdio at offset 0, and lastWasRead_ marks the
    // stream as reading.
    if (std::fseek(file_, 0, SEEK_END) == 0) {
        long end = std::ftell(file_);
        size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    std::fseek(file_, 0, SEEK_SET);
    lastWasRead_ = true;
}

BorinDataBufferFile::~BorinDataBufferFile() { (void)Close(); }

BorinResult BorinDataBufferFile::Close() {
    if (!file_)
        return BORINRESULT_NOT_OPEN;
    // A write the stream failed earlier (in Flush, say) counts too.
    bool ok = std::ferror(file_) == 0;
    // fclose runs even when ferror is set, and the pointer is cleared either way, so a second
    // Close returns BORINRESULT_NOT_OPEN.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok ? BORINRESULT_OK : BORINRESULT_IO_ERROR;
}

bool BorinDataBufferFile::SeekTo(uint64_t position) {
    static_assert(sizeof(long) >= 8, "stdio offsets must hold 64-bit positions");
    // Positions beyond the largest long are refused instead of being narrowed to a wrong offset.
    if (position > static_cast<uint64_t>(std::numeric_limits<long>::max()))
        return false;
    return std::fseek(file_, static_cast<long>(position), SEEK_SET) == 0;
}

BorinResult BorinDataBufferFile::SetPosition(uint64_t position) {
    if (!file_)
        return BORINRESULT_NOT_OPEN;
    if (!SeekTo(position))
        return BORINRESULT_IO_ERROR;
    // position_ changes only after a successful seek.
    position_ = position;
    return BORINRESULT_OK;
}

BorinResult BorinDataBufferFile::SetSize(uint64_t size) {
    if (!file_)
        return BORINRESULT_NOT_OPEN;
    // Buffered writes are pushed to the file before it is resized. The position is then clamped:
    // at position 100, SetSize(40) moves it to 40.
    std::fflush(file_);
    if (!platform::ResizeFile(file_, size))
        return BORINRESULT_IO_ERROR;
    size_ = size;
    return SetPosition(std::min(position_, size));
}

BorinResult BorinDataBufferFile::Write(const void* bytes, uint32_t count) {
    if (!file_)
        return BORINRESULT_NOT_OPEN;
    if (mode_ == AccessRead)
        return BORINRESULT_WRONG_MODE;
    if (count == 0)
        return BORINRESULT_OK;
    // The first write after a read repositions the stream at position_, but only in AccessUpdate
    // mode. lastWasRead_ records the direction for the next switch.
    if (lastWasRead_) {
        if (mode_ == AccessUpdate && !SeekTo(position_))
            return BORINRESULT_IO_ERROR;
        lastWasRead_ = false;
    }
    size_t n = std::fwrite(bytes, 1, count, file_);
    // A short fwrite advances the position by the n bytes written and returns
    // BORINRESULT_IO_ERROR. The size grows to cover the new position.
    position_ += n;
    size_ = std::max(size_, position_);
    return n == count ? BORINRESULT_OK : BORINRESULT_IO_ERROR;
}

BorinResult BorinDataBufferFile::Read(void* bytes, uint32_t count) {
    if (!file_)
        return BORINRESULT_NOT_OPEN;
    // Streams opened with AccessCreate or AccessUpdateOrCreate cannot be read.
    if (mode_ != AccessRead && mode_ != AccessUpdate)
        return BORINRESULT_WRONG_MODE;
    if (count == 0)
        return BORINRESULT_OK;
    if (!lastWasRead_) {
        if (mode_ == AccessUpdate && !SeekTo(position_))
            return BORINRESULT_IO_ERROR;
        lastWasRead_ = true;
    }
    size_t n = std::fread(bytes, 1, count, file_);
    position_ += n;
    // Reaching end of file gives a short count and BORINRESULT_IO_ERROR, not
    // BORINRESULT_END_OF_DATA. position_ still advances by the bytes actually read.
    return n == count ? BORINRESULT_OK : BORINRESULT_IO_ERROR;
}

void BorinDataBufferFile::Flush() {
    if (!file_)
        return;
    // Flush has no result to give; a write that did not reach the file
    // shows in Close.
    std::fflush(file_);
    (void)platform::SyncFile(file_);
}
