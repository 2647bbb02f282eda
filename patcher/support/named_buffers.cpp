// The named data-buffer collection.
#include "patcher/support/named_buffers.h"

#include <algorithm>
#include <cstdio>

#include "patcher/support/file_buffer.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "platform/file_system.h"

// Any index from Count() upward yields an empty string, so callers can walk past the end without a
// range check.
std::string BorinDataBufferCollection::NameAt(size_t index) const {
    return index < entries_.size() ? entries_[index].first : std::string();
}

// A linear scan by exact name. The returned pointer stays owned by the collection and is valid
// only until that entry is removed, replaced or cleared.
BorinDataBuffer* BorinDataBufferCollection::Find(const std::string& name) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == name; });
    return it == entries_.end() ? nullptr : it->second.get();
}

BorinResult BorinDataBufferCollection::Append(const std::string& name,
                                              BorinDataBufferMemoryStatic* buffer,
                                              BorinResult failure) {
    // No entry is ever kept without its buffer; an old one stays when the copy fails.
    if (!buffer)
        return failure != BORINRESULT_OK ? failure : BORINRESULT_OUT_OF_MEMORY;
    (void)Remove(name);  // there may be none of that name
    // The entry is added only after the null check and after any same-named entry is removed, so
    // each name appears at most once among entries added here.
    entries_.emplace_back(name, std::unique_ptr<BorinDataBuffer>(buffer));
    return BORINRESULT_OK;
}

// failure starts as OK. If CreateFromRemainder returns null without setting it, Append turns that
// into out-of-memory instead of reporting success.
BorinResult BorinDataBufferCollection::AddBuffer(const std::string& name, BorinDataBuffer& source) {
    BorinResult failure = BORINRESULT_OK;
    BorinDataBufferMemoryStatic* buffer =
        BorinDataBufferMemoryStatic::CreateFromRemainder(source, &failure);
    return Append(name, buffer, failure);
}

// CreateFromString gives no error code of its own, so a null buffer is always reported as
// out-of-memory.
BorinResult BorinDataBufferCollection::AddText(const std::string& name, const std::string& text) {
    return Append(name, BorinDataBufferMemoryStatic::CreateFromString(text),
                  BORINRESULT_OUT_OF_MEMORY);
}

// Erasing destroys the entry's buffer through its unique_ptr, so any pointer Find handed out for
// it is no longer usable.
BorinResult BorinDataBufferCollection::Remove(const std::string& name) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == name; });
    if (it == entries_.end())
        return BORINRESULT_NOT_FOUND;
    entries_.erase(it);
    return BORINRESULT_OK;
}

// Clearing the vector frees every buffer; the destructor depends on this.
void BorinDataBufferCollection::Clear() { entries_.clear(); }

BorinResult BorinDataBufferCollection::CopyByName(const std::string& name,
                                                  BorinDataBuffer& destination) {
    BorinDataBuffer* buffer = Find(name);
    if (!buffer)
        return BORINRESULT_NOT_FOUND;
    (void)buffer->SetPosition(0);  // a memory buffer always has position 0
    // Callers take 0 as "found"; the copy's own result is not theirs.
    (void)BorinUtil::CopyDataBufferRemainder(destination, *buffer);
    return BORINRESULT_OK;
}

// Like CopyByName, OK means only that the name exists; what ReadAllText returns is dropped.
BorinResult BorinDataBufferCollection::ReadTextByName(const std::string& name, std::string& text) {
    BorinDataBuffer* buffer = Find(name);
    if (!buffer)
        return BORINRESULT_NOT_FOUND;
    (void)buffer->SetPosition(0);
    (void)BorinUtil::ReadAllText(text, *buffer);  // a memory buffer reads to its end
    return BORINRESULT_OK;
}

BorinResult BorinDataBufferCollection::WriteTo(BorinDataBuffer& destination) {
    // A larger collection would write a form that no reader accepts.
    if (entries_.size() > kMaxEntries)
        return BORINRESULT_BAD_DATA;
    // note keeps only the first non-OK result. Every later write still runs, and the caller sees
    // the earliest error.
    BorinResult first = BorinUtil::WriteU32(destination, static_cast<uint32_t>(entries_.size()));
    auto note = [&first](BorinResult r) {
        if (first == BORINRESULT_OK)
            first = r;
    };
    for (auto& [name, buffer] : entries_) {
        // A name longer than kMaxNameLength is cut to that many bytes, and the cut is reported as
        // out-of-memory. The written length therefore never exceeds what ReadFrom accepts.
        uint32_t nameLength = static_cast<uint32_t>(std::min<size_t>(name.size(), kMaxNameLength));
        if (name.size() > kMaxNameLength)
            note(BORINRESULT_OUT_OF_MEMORY);
        note(BorinUtil::WriteU32(destination, nameLength));
        note(destination.Write(name.data(), nameLength));
        note(BorinUtil::WriteU32(destination, static_cast<uint32_t>(buffer->GetSize())));
        // Each buffer is rewound before its remainder is copied, so a buffer read earlier is still
        // written whole.
        note(buffer->SetPosition(0));
        note(BorinUtil::CopyDataBufferRemainder(destination, *buffer));
    }
    return first;
}

BorinResult BorinDataBufferCollection::ReadFrom(BorinDataBuffer& source) {
    uint32_t count = 0;
    // If this read fails, count stays 0, so the collection ends up empty and the read error is
    // returned.
    BorinResult first = BorinUtil::ReadU32(source, count);
    if (count > kMaxEntries)
        return BORINRESULT_BAD_DATA;
    auto note = [&first](BorinResult r) {
        if (first == BORINRESULT_OK)
            first = r;
    };
    Clear();
    // resize makes count entries with empty names and null buffers. The loop gives each one a
    // fresh dynamic buffer before reading, so an entry whose fields fail to read still ends with
    // an empty buffer, never a null one.
    entries_.resize(count);
    for (auto& [name, buffer] : entries_) {
        auto* data = new BorinDataBufferMemoryDynamic;
        buffer.reset(data);
        uint32_t nameLength = 0;
        BorinResult r = BorinUtil::ReadU32(source, nameLength);
        if (r != BORINRESULT_OK) {
            note(r);
            continue;
        }
        if (nameLength > kMaxNameLength) {
            // What follows is no longer where this entry's fields would be.
            note(BORINRESULT_BAD_DATA);
            continue;
        }
        // The length is checked against the bytes left before the string is resized. A corrupt
        // length therefore cannot make name allocate more than the source holds.
        if (!BorinUtil::HasBytesLeft(source, nameLength)) {
            note(BorinUtil::ReadPastEnd(source));
            continue;
        }
        name.resize(nameLength);
        if ((r = source.Read(name.data(), nameLength)) != BORINRESULT_OK) {
            // A partially read name is dropped rather than kept.
            name.clear();
            note(r);
            continue;
        }
        uint32_t dataLength = 0;
        if ((r = BorinUtil::ReadU32(source, dataLength)) != BORINRESULT_OK) {
            note(r);
            continue;
        }
        // Exactly dataLength bytes go into the entry's own buffer. A failure is noted, and the
        // loop still moves on to the next entry.
        note(BorinUtil::CopyDataBuffer(*data, source, dataLength));
    }
    return first;
}

BorinResult BorinDataBufferCollection::WriteToDirectory(const std::u16string& directory) {
    // A directory that has no Windows-1252 form is not opened under a '?' name.
    const std::u16string& dir = directory;
    std::string root;
    // root is the directory's file-system form, used only to check that each target stays inside
    // it.
    if (!BorinUtil::ToFileSystemPath(dir, root))
        return BORINRESULT_NOT_OPEN;
    if (root.empty())
        root.push_back('.');  // the current directory
    for (auto& [name, buffer] : entries_) {
        // Only the text after the last '/' or '\\' is kept: "a/b\\c.txt" gives "c.txt", while
        // "dir/" gives an empty leaf that is refused below.
        size_t cut = name.find_last_of("/\\");
        std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
        std::u16string path = BorinUtil::JoinPath(dir, Cp1252ToWide(leaf));
        // Names come from outside: nothing may land beside or above the directory.
        std::string target;
        // The first refused name stops the export with BAD_DATA. Files already written for earlier
        // entries stay in place.
        if (leaf.empty() || leaf == "." || leaf == ".." ||
            !BorinUtil::ToFileSystemPath(path, target) || !platform::fs::is_inside(root, target))
            return BORINRESULT_BAD_DATA;
        BorinDataBufferFile file(path, BorinDataBufferFile::AccessCreate);
        (void)buffer->SetPosition(0);  // a memory buffer always has position 0
        // The copy runs before the open check. An unopened file therefore returns the copy's error
        // if it has one, and NOT_OPEN otherwise.
        if (BorinResult r = BorinUtil::CopyDataBufferRemainder(file, *buffer))
            return r;
        if (!file.IsOpen())
            return BORINRESULT_NOT_OPEN;
        // A non-zero result from Close ends the export at this entry.
        if (BorinResult r = file.Close())
            return r;
    }
    return BORINRESULT_OK;
}

// The directory argument is ignored; the function prints to stdout and always returns
// NOT_SUPPORTED.
BorinResult BorinDataBufferCollection::PackDirectory(const std::u16string&) {
    std::printf("PackDirectory not implemented yet.\n");
    std::fflush(stdout);
    return BORINRESULT_NOT_SUPPORTED;
}
