// Reserved arrays.
#include "platform/reserved_array.h"

namespace platform {

namespace {

// Rounds up to a multiple of kHugePage. The mask form works only when kHugePage is a power of two.
std::size_t RoundUp(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

// Each commit step is undone one at a time, then the whole rounded reservation is released. A
// range that never committed anything has no base_ and releases nothing.
ReservedRange::~ReservedRange() {
    if (!base_)
        return;
    for (std::size_t off = 0; off < committed_; off += kHugePage)
        (void)DecommitAddressRange(base_ + off, kHugePage);
    (void)ReleaseAddressRange(base_, RoundUp(max_));
}

// The address range is reserved only on the first commit that grows the range. committed_ grows in
// whole kHugePage steps, so it may end up above bytes.
bool ReservedRange::Commit(std::size_t bytes) {
    if (bytes <= committed_)
        return true;
    if (bytes > max_)
        return false;
    if (!base_) {
        base_ = static_cast<unsigned char*>(ReserveAddressRange(RoundUp(max_), nullptr));
        if (!base_)
            return false;
        // Huge pages are advised only from the rounded hugeFrom_ up to the end of the reservation.
        const std::size_t from = RoundUp(hugeFrom_);
        if (RoundUp(max_) > from)
            AdviseHugePages(base_ + from, RoundUp(max_) - from);
    }
    // Each step is one commit, undone on its own by the destructor.
    while (committed_ < bytes) {
        // On failure the steps already made stay counted in committed_, so the destructor still
        // undoes them.
        if (!CommitAddressRange(base_ + committed_, kHugePage))
            return false;
        committed_ += kHugePage;
    }
    return true;
}

}  // namespace platform
