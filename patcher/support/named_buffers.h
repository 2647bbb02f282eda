// An ordered list of named byte buffers (a small in-memory archive), its
// serialised form and its export into a directory.
//
// Serialised form, all u32 little-endian: entry count (at most 128), then
// per entry: name length (at most 0x400000), name bytes, data length, data.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "patcher/support/data_buffer.h"

class BorinDataBufferCollection {
public:
    static constexpr uint32_t kMaxEntries = 128;
    static constexpr uint32_t kMaxNameLength = 0x400000;

    BorinDataBufferCollection() = default;
    ~BorinDataBufferCollection() { Clear(); }
    BorinDataBufferCollection(const BorinDataBufferCollection&) = delete;
    BorinDataBufferCollection& operator=(const BorinDataBufferCollection&) = delete;

    size_t Count() const { return entries_.size(); }
    // Empty for an index past the end.
    std::string NameAt(size_t index) const;

    // Replaces an entry of the same name by a copy of the source's remainder,
    // appended at the end.
    [[nodiscard]] BorinResult AddBuffer(const std::string& name, BorinDataBuffer& source);
    [[nodiscard]] BorinResult AddText(const std::string& name, const std::string& text);
    [[nodiscard]] BorinResult Remove(const std::string& name);
    void Clear();

    // The whole entry, whatever its buffer's position.
    [[nodiscard]] BorinResult CopyByName(const std::string& name, BorinDataBuffer& destination);
    [[nodiscard]] BorinResult ReadTextByName(const std::string& name, std::string& text);

    [[nodiscard]] BorinResult WriteTo(BorinDataBuffer& destination);
    // Replaces the content; a count above the limit leaves it unchanged.
    [[nodiscard]] BorinResult ReadFrom(BorinDataBuffer& source);
    // Each entry's data as a file named by the last component of its name.
    [[nodiscard]] BorinResult WriteToDirectory(const std::u16string& directory);
    [[nodiscard]] BorinResult PackDirectory(const std::u16string& directory);

private:
    using Entry = std::pair<std::string, std::unique_ptr<BorinDataBuffer>>;
    BorinDataBuffer* Find(const std::string& name);
    [[nodiscard]] BorinResult Append(const std::string& name, BorinDataBufferMemoryStatic* buffer,
                                     BorinResult failure);

    std::vector<Entry> entries_;
};
