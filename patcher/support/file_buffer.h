// A data buffer over a file, opened in one of four access modes.
#pragma once

#include <cstdio>
#include <string>

#include "patcher/support/data_buffer.h"

class BorinDataBufferFile : public BorinDataBuffer {
public:
    enum AccessMode : int32_t {
        AccessRead = 0,
        AccessCreate = 1,          // create or truncate; write only
        AccessUpdateOrCreate = 2,  // keep or create; write only
        AccessUpdate = 3,          // existing file; read and write
    };

    // A buffer whose file did not open answers BORINRESULT_NOT_OPEN.
    BorinDataBufferFile(std::u16string path, int32_t mode);
    ~BorinDataBufferFile() override;
    BorinDataBufferFile(const BorinDataBufferFile&) = delete;
    BorinDataBufferFile& operator=(const BorinDataBufferFile&) = delete;

    uint64_t GetSize() override { return size_; }
    [[nodiscard]] BorinResult SetSize(uint64_t size) override;
    uint64_t GetPosition() override { return position_; }
    [[nodiscard]] BorinResult SetPosition(uint64_t position) override;
    [[nodiscard]] BorinResult Write(const void* bytes, uint32_t count) override;
    [[nodiscard]] BorinResult Read(void* bytes, uint32_t count) override;
    // Flushes to the file and commits it to disk.
    void Flush() override;
    // Writes out what is buffered and closes the file; the destructor closes
    // too, but cannot tell whether the data arrived.
    [[nodiscard]] BorinResult Close();

    bool IsOpen() const { return file_ != nullptr; }

private:
    bool SeekTo(uint64_t position);

    std::FILE* file_ = nullptr;
    int32_t mode_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    bool lastWasRead_ = false;
    std::u16string path_;
    std::string fsPath_;
};
