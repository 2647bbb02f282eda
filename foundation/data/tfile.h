// TFile: a TStream over a kernel file, opened in a named data folder or by
// path; all transfers go through the file's I/O resource.
#pragma once

#include <memory>

#include "foundation/data/tstream.h"

namespace Nimb {
class File;
class IOSlaveFile;
class IOSlaveResource;
}  // namespace Nimb

class TFile : public TStream {
public:
    // Opens `path` in the data folder `root` (none when null or empty) with
    // the kernel's mode word (0x10 and 0x20 read; 0x101, 0x301, 0x302 and
    // 0x30F create or write). Never throws: on failure IsOpen is false.
    TFile(const char* root, const char* path, unsigned mode);
    ~TFile() override;

    int64_t Tell() override;
    bool IsOpen() override;
    // Short transfers, and any transfer or seek without a file, latch
    // kErrorFile.
    size_t Write(const void* data, size_t n) override;
    size_t Read(void* dst, size_t n) override;
    // Origin 2 counts forwards from the end.
    void Seek(int64_t offset, int origin) override;
    bool IsEOF() override;

    // Closes the file and clears the error word; false when what was
    // written could not be put out or the close failed.
    bool Close();

private:
    std::unique_ptr<Nimb::File> file_;
    std::unique_ptr<Nimb::IOSlaveFile> slave_;
    std::unique_ptr<Nimb::IOSlaveResource> resource_;
};
