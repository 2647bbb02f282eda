// Reader of the appended patch container.
#include "patcher/app/patch_container.h"

#include <cstring>

#include "patcher/support/file_buffer.h"
#include "platform/byte_order.h"

namespace {

constexpr char kMagic[8] = {'B', '0', 'o', '1', 'r', '2', 'i', '3'};

// A name field: byte 31 forced to NUL, then up to the first NUL.
std::string NameField(uint8_t* field) {
    // Forcing byte 31 to NUL caps the name at 31 characters even when the field holds no NUL, and
    // it writes into the caller's buffer.
    field[31] = 0;
    return std::string(reinterpret_cast<const char*>(field));
}

}  // namespace

PatchContainer::PatchContainer() = default;

PatchContainer::~PatchContainer() { ClosePatchContainer(); }

void PatchContainer::ClosePatchContainer() {
    file_.reset();
    header_.reset();
    // All ones means no header has been found; OpenPatchContainer sets the real position.
    headerPosition_ = ~uint64_t(0);
}

BorinResult PatchContainer::OpenPatchContainer(const std::u16string& path) {
    // Closing first means a failed open leaves the container closed, not holding the previous
    // file.
    ClosePatchContainer();
    auto file = std::make_unique<BorinDataBufferFile>(path, BorinDataBufferFile::AccessRead);
    if (!file->IsOpen())
        return BORINRESULT_IO_ERROR;
    auto header = std::make_unique<std::array<uint8_t, kHeaderSize>>();
    header->fill(0);
    const uint64_t size = file->GetSize();
    // The program's own bytes may hold the magic at a step (this file's
    // constant does): a magic whose size field is not the file's is passed
    // over, and reported only when no header follows.
    bool sizeMismatch = false;
    uint64_t position = 0;
    // Each pass reads 28 bytes at a multiple of 4096: a header at 8192 is found on the third read,
    // after positions 0 and 4096. The loop ends when a read or seek fails, such as at the end of
    // the file.
    while (file->Read(header->data(), kHeaderSize) == BORINRESULT_OK) {
        if (std::memcmp(header->data(), kMagic, sizeof kMagic) == 0) {
            // The size field is 32 bits, so a file of 4 GiB or more never matches. A
            // 1,048,576-byte file needs 0x00100000 at header offset 8.
            if ((size >> 32) == 0 && uint32_t(size) == platform::LoadLE32(header->data() + 8)) {
                file_ = std::move(file);
                header_ = std::move(header);
                headerPosition_ = position;
                return BORINRESULT_OK;
            }
            // The scan goes on past a mismatch, so a later header with a matching size can still
            // be taken.
            sizeMismatch = true;
        }
        position += kScanStep;
        if (file->SetPosition(position) != BORINRESULT_OK)
            break;
    }
    // IO_ERROR when some magic had the wrong size or the first read failed; NOT_SUPPORTED when no
    // magic was read.
    return sizeMismatch ? BORINRESULT_IO_ERROR : BORINRESULT_NOT_SUPPORTED;
}

// header_ is dereferenced without a check, so these accessors need an open container; the public
// callers test IsOpen first.
uint32_t PatchContainer::EntryCount() const { return platform::LoadLE32(header_->data() + 12); }

uint64_t PatchContainer::TableOffset() const { return platform::LoadLE64(header_->data() + 16); }

BorinResult PatchContainer::ReadEntry(uint32_t index, Entry& entry) {
    uint8_t raw[kEntrySize];
    uint64_t table = TableOffset();
    // Multiplying in 64 bits keeps large indexes from wrapping at 32 bits: index 60,000,000 gives
    // 4,800,000,000.
    uint64_t step = uint64_t(kEntrySize) * index;
    // A table offset near 2^64 must not wrap around to a readable place.
    if (table > ~uint64_t(0) - step)
        return BORINRESULT_END_OF_DATA;
    // Any nonzero result is a failure and is returned as it is.
    if (BorinResult r = file_->SetPosition(table + step))
        return r;
    if (BorinResult r = file_->Read(raw, kEntrySize))
        return r;
    // Entry layout: two 32-byte names, then the data offset at 64 and the data size at 72.
    entry.fromBuild = NameField(raw);
    entry.toBuild = NameField(raw + 32);
    entry.dataOffset = platform::LoadLE64(raw + 64);
    entry.dataSize = platform::LoadLE64(raw + 72);
    return BORINRESULT_OK;
}

std::vector<std::string> PatchContainer::ListPatchSourceBuilds() {
    std::vector<std::string> builds;
    if (!IsOpen())
        return builds;
    for (uint32_t i = 0, n = EntryCount(); i < n; ++i) {
        Entry entry;
        // Stops at the first unreadable entry and returns the names gathered up to that point.
        if (ReadEntry(i, entry) != BORINRESULT_OK)
            break;
        builds.push_back(std::move(entry.fromBuild));
    }
    return builds;
}

std::string PatchContainer::GetNextPatchBuild(const std::string& build) {
    if (!IsOpen())
        return {};
    for (uint32_t i = 0, n = EntryCount(); i < n; ++i) {
        Entry entry;
        // A read failure gives the same empty result as no match.
        if (ReadEntry(i, entry) != BORINRESULT_OK)
            return {};
        if (entry.fromBuild == build)
            return entry.toBuild;
    }
    return {};
}

BorinResult PatchContainer::ExtractPatchArchive(const std::string& build,
                                                const std::u16string& destination) {
    if (!IsOpen())
        return BORINRESULT_NOT_OPEN;
    for (uint32_t i = 0, n = EntryCount(); i < n; ++i) {
        Entry entry;
        if (BorinResult r = ReadEntry(i, entry))
            return r;
        if (entry.fromBuild != build)
            continue;
        // Checked before the destination exists, so a bad entry leaves no partial file.
        uint64_t size = file_->GetSize();
        // Written as a subtraction so that offset plus size cannot overflow.
        if (entry.dataOffset > size || entry.dataSize > size - entry.dataOffset)
            return BORINRESULT_END_OF_DATA;
        BorinDataBufferFile out(destination, BorinDataBufferFile::AccessCreate);
        if (!out.IsOpen())
            return BORINRESULT_WRONG_MODE;
        if (BorinResult r = file_->SetPosition(entry.dataOffset))
            return r;
        // Copies dataSize bytes from dataOffset. A failed copy can leave a partial destination
        // file.
        return BorinUtil::CopyDataBuffer(out, *file_, entry.dataSize);
    }
    return BORINRESULT_NOT_FOUND;
}

PatchContainer& GetPatchContainer() {
    // Built on first call; its destructor closes the file at process exit.
    static PatchContainer container;
    return container;
}
