// Nimb::MemoryFile: a whole file held in memory and read from front to back.
// Reads of 32-bit values are little-endian; a read that would run past the end
// reads nothing, answers false and latches the overrun flag, so that a reader
// that ignores one result still sees the fault at its final check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Nimb {

class MemoryFile {
public:
    // Reads the file at path whole; 0 on success, 2 when it cannot be read.
    [[nodiscard]] int Open(const char* path);
    // Takes a copy of size bytes as the file's data.
    void SetData(const void* data, std::size_t size);
    // Frees the data; the file then has none.
    void Close();

    bool HasData() const { return hasData_; }
    const uint8_t* Start() const { return data_.data(); }
    std::size_t Size() const { return data_.size(); }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return data_.size() - pos_; }
    bool Overran() const { return overran_; }
    // Records a read that the data could not satisfy.
    void MarkOverrun() { overran_ = true; }
    // Moves to position, clamped to the size.
    void Seek(std::size_t position) { pos_ = position < data_.size() ? position : data_.size(); }

    [[nodiscard]] bool ReadU32(uint32_t& v);
    [[nodiscard]] bool ReadI32(int32_t& v);
    [[nodiscard]] bool ReadFloat(float& v);
    [[nodiscard]] bool ReadU16(uint16_t& v);
    [[nodiscard]] bool ReadBytes(void* dst, std::size_t count);
    [[nodiscard]] bool Skip(std::size_t count);
    // The next four bytes as a tag value (most significant byte first, as
    // Nimb::MakeTag packs it) without moving; false when fewer remain.
    [[nodiscard]] bool PeekTag(uint32_t& tag) const;
    [[nodiscard]] bool ReadTag(uint32_t& tag);

private:
    bool Take(std::size_t count);

    std::vector<uint8_t> data_;
    std::size_t pos_ = 0;
    bool hasData_ = false;
    bool overran_ = false;
};

}  // namespace Nimb
