// Nimb I/O slaves: byte sources and sinks with a position (memory blocks,
// kernel files) and the named I/O resource through which transfers go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Nimb {

class File;

class IOSlave {
public:
    // Seek origins.
    static constexpr int kFromStart = 0;
    static constexpr int kFromCurrent = 1;
    static constexpr int kFromEnd = 2;

    IOSlave() = default;
    IOSlave(const IOSlave&) = delete;
    IOSlave& operator=(const IOSlave&) = delete;
    virtual ~IOSlave() = default;

    // False, with the position unchanged, when the target cannot be had.
    virtual bool Seek(int64_t offset, int origin) = 0;
    virtual int64_t Tell() = 0;
    virtual int64_t GetSize() = 0;
    // Return the bytes moved; fewer at the end or on a failure.
    virtual size_t ReadData(void* dst, size_t n) = 0;
    virtual size_t WriteData(const void* src, size_t n) = 0;

protected:
    // The absolute target of a seek, or -1 when it falls before the start.
    int64_t Target(int64_t offset, int origin);
};

// A fixed block of memory that the caller keeps alive; a const block is
// read-only. Writes stop at the block's end.
class IOSlaveMemory : public IOSlave {
public:
    IOSlaveMemory(const void* data, size_t size);
    IOSlaveMemory(void* data, size_t size);

    bool Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return static_cast<int64_t>(position_); }
    int64_t GetSize() override { return static_cast<int64_t>(size_); }
    size_t ReadData(void* dst, size_t n) override;
    size_t WriteData(const void* src, size_t n) override;

private:
    const uint8_t* data_;
    uint8_t* writable_;
    size_t size_;
    size_t position_ = 0;
};

// A kernel file that the caller keeps open and alive. Failures of the file
// (including its exceptions) come back as short counts and false.
class IOSlaveFile : public IOSlave {
public:
    explicit IOSlaveFile(File* file);

    bool Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    int64_t GetSize() override;
    size_t ReadData(void* dst, size_t n) override;
    size_t WriteData(const void* src, size_t n) override;

    File* GetFile() { return file_; }

private:
    File* file_;
};

// The I/O resource: a named view of a slave that refuses writes unless made
// writable. It does not own the slave.
class IOSlaveResource : public IOSlave {
public:
    IOSlaveResource(IOSlave* slave, const char* name, bool writable);

    bool Seek(int64_t offset, int origin) override { return slave_->Seek(offset, origin); }
    int64_t Tell() override { return slave_->Tell(); }
    int64_t GetSize() override { return slave_->GetSize(); }
    size_t ReadData(void* dst, size_t n) override { return slave_->ReadData(dst, n); }
    size_t WriteData(const void* src, size_t n) override;

    const char* GetName() const { return name_.c_str(); }
    bool IsWritable() const { return writable_; }

private:
    IOSlave* slave_;
    std::string name_;
    bool writable_;
};

}  // namespace Nimb
