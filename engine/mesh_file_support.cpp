// Nimb::MeshFileSupport: reading and writing padded strings.
#include "engine/mesh_file_support.h"

#include <cstring>

namespace Nimb {

bool MeshFileSupport::ReadPaddedString(MemoryFile& file, std::string& out) {
    // start marks the length word, so a failed read puts the position back where the string began.
    const std::size_t start = file.Position();
    uint32_t n = 0;
    if (!file.ReadU32(n))
        return false;
    // The whole padded form must be there before anything is allocated.
    if (PaddedSize(n) - 4 > file.Remaining()) {
        // PaddedSize works in 64 bits, so a length near 2^32 cannot wrap. Length 5 needs 8 bytes
        // after the length word; fewer fail here, and out is left untouched.
        file.MarkOverrun();
        file.Seek(start);
        return false;
    }
    // The characters follow the length word directly. The check above makes sure both they and the
    // padding are present, so the Skip after them cannot fail.
    out.assign(reinterpret_cast<const char*>(file.Start() + file.Position()), n);
    (void)file.Skip(PaddedSize(n) - 4);
    return true;
}

bool MeshFileSupport::ReadPaddedString(MemoryFile& file, PString& out) {
    std::string text;
    if (!ReadPaddedString(file, text))
        return false;
    out.Create(text.data(), text.size());
    return true;
}

void MeshFileSupport::WritePaddedString(NIRFFile& file, const char* text) {
    const uint32_t n = uint32_t(std::strlen(text));
    static const uint8_t zeros[4] = {};
    file.WriteU32(n);
    file.WriteBytes(text, n);
    // PaddedSize(n) - 4 - n is 0 to 3, which fits in zeros: length 5 writes 3 padding bytes.
    file.WriteBytes(zeros, std::size_t(PaddedSize(n) - 4 - n));
}

void MeshFileSupport::AppendPaddedString(std::vector<uint8_t>& bytes, const char* text) {
    const uint32_t n = uint32_t(std::strlen(text));
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(n >> (8 * i)));
    bytes.insert(bytes.end(), text, text + n);
    bytes.resize(bytes.size() + std::size_t(PaddedSize(n) - 4 - n), 0);
}

}  // namespace Nimb
