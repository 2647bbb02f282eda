// The kernel file object: buffered reads and writes with 64-bit positions,
// files kept in the "CFIL" compressed form, the static file-system
// operations and the table of named data folders ("name:path").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Nimb {

class FilePath;

class File {
public:
    using Path = FilePath;  // engine/kernel/path.h
    class Find;             // engine/kernel/file_find.h

    // Mode word: the low four bits give the write kind, the next four the
    // read kind, bit 8 creates or replaces the file.
    enum : unsigned {
        kWriteMask = 0x00F,
        kWritePlain = 0x001,       // any write kind but 0 and 2 writes plainly
        kWriteCompressed = 0x002,  // converted to CFIL when closed; no seeking
        kReadMask = 0x0F0,
        kReadPlain = 0x010,       // a CFIL file reads as its content
        kReadAny = 0x020,         // the same
        kReadCompressed = 0x030,  // the file must be CFIL
        kCreate = 0x100,
    };

    // Results of the static operations: 0 on success, otherwise a code.
    enum Result : int {
        kOk = 0,
        kFailed = 1,
        kNotFound = 2,
        kAccessDenied = 5,
        kAlreadyExists = 183,
    };

    static constexpr unsigned kBufferSize = 16384;

    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens path ("name:rest" reaches a named data folder); returns the
    // handle, -1 on failure. Never throws.
    [[nodiscard]] int Open(const char* path, unsigned mode, int flags = 0);
    // Opens path inside the data folder named root (none when null or empty).
    [[nodiscard]] int Open(const char* root, const char* path, unsigned mode, int flags);
    // Writes out what is buffered and closes; 0. A compressed-writing file
    // becomes CFIL here.
    [[nodiscard]] int Close();

    bool IsOpen() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    unsigned Mode() const { return mode_; }
    bool IsCompressed() const { return cfil_ != nullptr; }
    const char* Name() const { return name_.c_str(); }

    // Throws FileEx on a closed or read-only file. Returns the bytes written.
    [[nodiscard]] unsigned Write(const void* data, unsigned count);
    // Writes text and a line end ("\r\n").
    [[nodiscard]] unsigned WriteLine(const char* text);
    // Returns the bytes read, short at the end or on a failure.
    unsigned Read(void* dst, unsigned count);
    // Moves the logical position; -1 on failure. Throws FileEx on a
    // compressed-writing file.
    int64_t Seek(int64_t position);
    int64_t Tell() const { return pos_; }
    int64_t Size() const { return size_; }
    // Writes out the buffer.
    [[nodiscard]] bool Flush();
    // Writes out the buffer and has the system put the file on disk.
    [[nodiscard]] bool Commit();

    // 2 marks a file that holds UTF-16 text (the log's concern).
    int TextMode() const { return textMode_; }
    void SetTextMode(int mode) { textMode_ = mode; }

    // Static operations; paths may use "/" or "\" and a "name:" prefix.
    static int Exists(const char* path);  // 0 when present, 2 when not
    static int Exists(const char* root, const char* path);
    [[nodiscard]] static int Md(const char* path);  // creates the folder and its parents
    [[nodiscard]] static int Rd(const char* path);  // removes an empty folder
    [[nodiscard]] static int Rename(const char* from, const char* to);
    [[nodiscard]] static int Unlink(const char* path);  // removes a file
    [[nodiscard]] static int Unlink(const char* root, const char* path);
    [[nodiscard]] static int Prune(
        const char* path);  // removes a folder and its contents; never the root
    static bool IsDirectory(const char* path);
    static bool IsDirectory(const char* root, const char* path);
    // The form of path under which it exists (inside the data folder root
    // when not empty): path itself, or its components matched without regard
    // to case, as names written in content are meant. False when absent.
    static bool Locate(const char* root, const char* path, std::string& found);

    // Maps the data-folder name to a folder or an archive file; a null or
    // empty target removes the name. A target with a trailing separator or
    // naming an existing folder is a folder, an existing file an archive;
    // isFolder decides only for a target that does not exist.
    static bool Subst(const char* name, const char* target, bool isFolder);

    // The file-system path of a kernel path: "\" becomes "/" and a "name:"
    // prefix of a folder mount is replaced by its folder. With forReading, a
    // name absent in its exact case inside a mount's folder is looked up
    // without regard to case. False when the prefix names an archive mount
    // (which cannot be reached as a path) or the path is empty.
    static bool ToSystemPath(const char* path, std::string& out, bool forReading = false);
    static bool ToSystemPath(const char* root, const char* path, std::string& out,
                             bool forReading = false);

    static int OpenCount() { return openCount_.load(); }

private:
    struct CompressedRead;

    bool FlushWrites();
    bool FillReadBuffer();
    void DropReadBuffer();
    bool ConvertToCompressed();
    unsigned ReadCompressed(void* dst, unsigned count);

    int fd_ = -1;
    unsigned cursor_ = 0;  // next byte in the buffer
    std::unique_ptr<uint8_t[]> buffer_;
    unsigned valid_ = 0;  // bytes of the buffer that hold read data
    unsigned mode_ = 0;
    int64_t dataStart_ = 0;    // file offset where the content starts
    int64_t pos_ = 0;          // logical position
    int64_t bufferStart_ = 0;  // logical position of the buffer's first byte
    unsigned pending_ = 0;     // buffered bytes not yet written
    int64_t size_ = 0;         // logical size
    int textMode_ = 0;
    std::string name_;
    std::unique_ptr<CompressedRead> cfil_;

    static std::atomic<int> openCount_;
    static std::atomic<unsigned> tempSequence_;
};

}  // namespace Nimb
