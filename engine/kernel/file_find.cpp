// Folder listings of the kernel file layer.
#include "engine/kernel/file_find.h"

#include "platform/file_system.h"
#include "platform/wildcard.h"

#include <algorithm>

namespace Nimb {
// A null pattern or name matches nothing. "*.*" is answered before the platform matcher is called,
// so every name matches it, including names with no dot.
bool File::Find::Matches(const char* pattern, const char* name) {
    if (!pattern || !name)
        return false;
    if (std::string(pattern) == "*.*")
        return true;
    return platform::WildcardMatch(pattern, name, platform::WildcardCase::kIgnoreAscii);
}

bool File::Find::Open(const char* pattern) { return Open(nullptr, pattern); }

bool File::Find::Open(const char* root, const char* pattern) {
    Close();
    std::string sys;
    if (!File::ToSystemPath(root, pattern, sys))
        return false;
    const std::size_t slash = sys.rfind('/');
    const std::string_view whole(sys);
    const std::string folder(slash == std::string::npos ? std::string_view(".")
                             : slash == 0               ? std::string_view("/")
                                                        : whole.substr(0, slash));
    const std::string mask(slash == std::string::npos ? whole : whole.substr(slash + 1));
    if (mask.empty())
        return false;

    std::vector<platform::fs::DirEntry> listed;
    if (platform::fs::list_directory(folder, listed) != 0)
        return false;
    // Entries are sorted byte-wise by name, so the order does not depend on the order the platform
    // lists them in.
    std::sort(listed.begin(), listed.end(),
              [](const platform::fs::DirEntry& a, const platform::fs::DirEntry& b) {
                  return a.name < b.name;
              });
    // "." and ".." go first when the mask matches them, ahead of the sorted entries.
    for (const char* dot : {".", ".."})
        if (Matches(mask.c_str(), dot))
            entries_.push_back(Entry{dot, kAttributeFolder, 0, 0});
    for (const auto& e : listed) {
        if (!Matches(mask.c_str(), e.name.c_str()))
            continue;
        entries_.push_back(
            Entry{e.name, e.is_directory ? kAttributeFolder : 0u, e.size, e.modified});
    }
    // A successful Open leaves the first entry current, so Name is valid before any call to Next.
    index_ = 0;
    return !entries_.empty();
}

// Once past the last entry, the index stays at the size. Later calls keep returning false, and the
// accessors return "" or 0.
bool File::Find::Next() {
    if (index_ >= entries_.size())
        return false;
    return ++index_ < entries_.size();
}

// Open calls this first, so a reused Find never keeps entries from an earlier listing.
void File::Find::Close() {
    entries_.clear();
    index_ = 0;
}

const char* File::Find::Name() const {
    return index_ < entries_.size() ? entries_[index_].name.c_str() : "";
}
unsigned File::Find::Attributes() const {
    return index_ < entries_.size() ? entries_[index_].attributes : 0;
}
uint64_t File::Find::Size() const { return index_ < entries_.size() ? entries_[index_].size : 0; }
int64_t File::Find::Time() const { return index_ < entries_.size() ? entries_[index_].time : 0; }

}  // namespace Nimb
