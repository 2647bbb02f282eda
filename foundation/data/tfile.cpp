// TFile: the file stream.
#include "foundation/data/tfile.h"

#include "engine/kernel/file.h"
#include "engine/kernel/io_slave.h"

// A non-empty root selects the folder form of Open. On failure slave_ and resource_ stay null, so
// every transfer latches kErrorFile. The low four bits of mode give the resource's flag: set for
// 0x101 and 0x30F, clear for 0x10 and 0x20.
TFile::TFile(const char* root, const char* path, unsigned mode) : file_(new Nimb::File) {
    int handle = (root && *root) ? file_->Open(root, path, mode, 0) : file_->Open(path, mode, 0);
    if (handle == -1)
        return;
    slave_.reset(new Nimb::IOSlaveFile(file_.get()));
    resource_.reset(new Nimb::IOSlaveResource(slave_.get(), "", (mode & 0xF) != 0));
}

// The result of Close is dropped here.
TFile::~TFile() { (void)Close(); }

bool TFile::Close() {
    // The resource sits on the wrapper, which sits on the file.
    resource_.reset();
    slave_.reset();
    const bool closed = !file_ || file_->Close() == 0;
    file_.reset();
    // The read-ahead and the error word are reset; after this Tell returns 0 and IsEOF returns
    // true.
    ForgetReadAhead();
    ClearError();
    return closed;
}

int64_t TFile::Tell() { return resource_ ? resource_->Tell() - Unread() : 0; }

bool TFile::IsOpen() { return file_ && file_->Handle() != -1; }

size_t TFile::Write(const void* data, size_t n) {
    if (!resource_) {
        SetError(kErrorFile);
        return 0;
    }
    size_t written = resource_->WriteData(data, n);
    if (written < n)
        SetError(kErrorFile);
    return written;
}

size_t TFile::Read(void* dst, size_t n) {
    if (!resource_) {
        SetError(kErrorFile);
        return 0;
    }
    size_t got = resource_->ReadData(dst, n);
    if (got < n)
        SetError(kErrorFile);
    return got;
}

void TFile::Seek(int64_t offset, int origin) {
    if (!resource_) {
        SetError(kErrorFile);
        return;
    }
    // Each origin is turned into an absolute target; kFromCurrent starts at the logical position,
    // not the underlying one.
    int64_t target = offset;
    if (origin == kFromCurrent)
        target = resource_->Tell() - Unread() + offset;
    else if (origin == kFromEnd)
        target = resource_->GetSize() + offset;
    if (resource_->Seek(target, Nimb::IOSlave::kFromStart))
        ForgetReadAhead();
    else
        SetError(kErrorFile);  // the logical position stays where it was
}

bool TFile::IsEOF() {
    if (!resource_)
        return true;
    // Bytes still in the read-ahead mean the logical end is not reached, even when the file's
    // position is at its end.
    if (Unread() > 0)
        return false;
    return resource_->GetSize() == resource_->Tell();
}
