// Collecting KUIDs from tag trees and building KUID tables.
#include "tags/kuid_collect.h"

#include <cstring>
#include <string>

#include "tags/tag_convert.h"

namespace {

// Converts the tag's bytes to the KUID type through OCSConvert, whatever type the tag is stored
// as. Any result that is not exactly 8 bytes gives NULL_KUID.
KUID ReadKUID(const Ref<OCSChunk>& tag) {
    OCSRawData value;
    OCSConvert(tag->GetType(), OCSRawData::MakeView(tag), TagKUID, value);
    if (value.size() != 8)
        return NULL_KUID;
    uint32_t words[2];
    // The 8 bytes are copied into two 32-bit words, and UnpackKUID builds the KUID from them.
    std::memcpy(words, value.data(), 8);
    return UnpackKUID(words);
}

// depth counts the containers below the soup's root, and the root itself is 0. Recursion stops
// once depth passes kMaxTagDepth, so the tags of deeper containers are never looked at.
void CollectDeep(const OCSChunk& container, KUIDList& list, int depth) {
    // Deeper trees are not walked further; no stored config comes near it.
    if (depth > kMaxTagDepth)
        return;
    TagName name;
    Ref<OCSChunk> tag;
    for (uint32_t i = 0, n = container.GetTagCount(); i < n; ++i) {
        if (!container.GetTagAt(i, name, tag) || !tag)
            continue;
        switch (tag->GetType()) {
        case TagText: {
            const char* bytes = reinterpret_cast<const char*>(tag->GetData());
            // Reads the text up to its first NUL or the data size, whichever comes first, so data
            // without a terminator is not read past its end.
            const std::string text(bytes ? bytes : "",
                                   bytes ? strnlen(bytes, tag->GetDataSize()) : 0);
            KUID kuid;
            // Every text tag reaches AddUniqueKUID, whatever Parse made of it.
            kuid.Parse(text.c_str(), true);
            AddUniqueKUID(kuid, list);
            break;
        }
        case TagKUID:
            AddUniqueKUID(ReadKUID(tag), list);
            break;
        case TagContainer:
            CollectDeep(*tag, list, depth + 1);
            break;
        default:
            break;
        }
    }
}

}  // namespace

void CollectKUIDs(const Soup& soup, KUIDList& list) {
    const Ref<OCSChunk>& root = soup.Chunk();
    if (!root)
        return;
    TagName name;
    Ref<OCSChunk> tag;
    // Only direct children are read. Each goes through ReadKUID, so a container or other non-KUID
    // child hands NULL_KUID to AddUniqueKUID.
    for (uint32_t i = 0, n = root->GetTagCount(); i < n; ++i)
        if (root->GetTagAt(i, name, tag) && tag)
            AddUniqueKUID(ReadKUID(tag), list);
}

void CollectKUIDsDeep(const Soup& soup, KUIDList& list) {
    if (soup.Chunk())
        CollectDeep(*soup.Chunk(), list, 0);
}

void KUIDListToSoup(const KUIDList& list, Soup& out) {
    // Assigning a new handle drops the old tree without clearing it, so other handles that share
    // the old tag keep their contents.
    out = Soup();
    out.EnsureContainer();
    int index = 0;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) {
        if (*it == NULL_KUID)
            continue;
        // The index advances only for non-NULL entries. The list [A, NULL, B] gives "0"=A and
        // "1"=B.
        out.SetNamedKUID(TagName::Intern(std::to_string(index++)), *it);
    }
}
