// TSubFile: a window onto another stream.
#include "foundation/data/tsubfile.h"

#include <algorithm>
#include <cassert>

// end_ is raised to start when it is smaller, so an inverted window is empty; current_ begins at
// wherever the parent stands now.
TSubFile::TSubFile(TStream* parent, int64_t start, int64_t end)
    : parent_(parent), start_(start), end_(std::max(start, end)), current_(parent->Tell()) {
    assert(parent_);
}

// An offset from the window's start, less what Unread() reports.
int64_t TSubFile::Tell() { return current_ - start_ - Unread(); }

bool TSubFile::IsOpen() { return parent_->IsOpen(); }

size_t TSubFile::Write(const void* data, size_t n) {
    size_t written = parent_->WriteBytes(data, n);
    current_ += static_cast<int64_t>(written);
    return written;
}

size_t TSubFile::Read(void* dst, size_t n) {
    if (current_ >= end_)
        return 0;
    // The request is capped to the bytes left in the window: with end 200 and current_ 190, a
    // request for 50 asks the parent for 10.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - current_));
    size_t got = parent_->ReadBytes(dst, n);
    current_ += static_cast<int64_t>(got);
    return got;
}

void TSubFile::Seek(int64_t offset, int origin) {
    // kFromCurrent counts from current_ less Unread(), kFromEnd from end_, and any other origin
    // from start_.
    int64_t base = origin == kFromCurrent ? current_ - Unread()
                   : origin == kFromEnd   ? end_
                                          : start_;
    int64_t target = base + offset;
    ForgetReadAhead();
    if (target == current_)
        return;
    // With start 100 and end 200, an offset of 150 from the start gives 250, which clamps to 200,
    // so the next Read returns 0.
    current_ = std::clamp(target, start_, end_);
    parent_->MoveTo(current_);
}

// Both must hold: nothing left by Unread() and the position at or past end_.
bool TSubFile::IsEOF() { return Unread() == 0 && current_ >= end_; }
