// Fuzz target: arbitrary bytes through the binary tag loader. Whatever loads
// is walked through every lookup, edited through the overlay and written in
// both forms; the binary form must load back to the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/tbuffer.h"
#include "tags/binary_format.h"
#include "tags/text_format.h"

namespace {

void Fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_tags_binary: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(#ok, __LINE__))

volatile uint32_t gSink;

void Walk(const Ref<OCSChunk>& tag) {
    uint32_t n = tag->GetTagCount();
    TagEntryList all;
    tag->GetAllTags(all);
    Check(all.size() == n);
    for (uint32_t i = 0; i < n; ++i) {
        TagName name;
        Ref<OCSChunk> child;
        Check(tag->GetTagAt(i, name, child));
        Check(name == all[i].first);
        Ref<OCSChunk> byName = tag->GetTagByName(name);
        Check(byName->GetType() == tag->GetTagByName(name)->GetType());
        const uint8_t* p = child->GetData();
        uint32_t size = child->GetDataSize();
        for (uint32_t k = 0; k < size; k += 64)
            gSink = gSink + p[k];
        if (size)
            gSink = gSink + p[size - 1];
        if (child->GetType() == TagContainer)
            Walk(child);
    }
}

// Empty names load but cannot be written (their chunks would be unreadable
// to others); such trees stop the checks.
bool HasEmptyName(const Ref<OCSChunk>& tag) {
    TagEntryList all;
    tag->GetAllTags(all);
    for (auto& [name, child] : all)
        if (name.empty() || (child->GetType() == TagContainer && HasEmptyName(child)))
            return true;
    return false;
}

std::string Binary(const Soup& s) {
    std::string out, error;
    Check(WriteBinarySoup(s, out, &error));
    return out;
}

std::string Text(const Soup& s) {
    std::string out;
    WriteTextSoup(s, out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Soup soup;
    bool ok = ReadBinarySoup(soup, data, size);
    // The stream loader agrees with the one over memory.
    Nimb::DynamicBuffer db(0, 512);
    TBuffer buf(&db, false);
    buf.WriteBytes(data, size);
    buf.Rewind();
    Soup fromStream;
    Check(ReadBinarySoup(fromStream, buf) == ok);
    Check(fromStream.IsNull() == soup.IsNull());
    // An empty root writes an empty body, which loads as no tree.
    if (soup.IsNull() || soup.CountTags() == 0)
        return 0;

    Walk(soup.Chunk());
    std::string text = Text(soup);
    if (HasEmptyName(soup.Chunk())) {
        std::string out, error;
        Check(!WriteBinarySoup(soup, out, &error));
        return 0;
    }
    std::string bin = Binary(soup);
    Check(bin == Binary(fromStream));
    Soup again;
    Check(ReadBinarySoup(again, reinterpret_cast<const uint8_t*>(bin.data()), bin.size()));
    Check(Binary(again) == bin);
    Check(Text(again) == Text(soup));

    // Edits through the overlay: replace the first child, move the second.
    TagName first = soup.GetIndexedTagName(0);
    soup.SetNamedInt(first, 1);
    if (soup.CountTags() > 1) {
        TagName name;
        Ref<OCSChunk> child;
        soup.Chunk()->GetTagAt(0, name, child);
        soup.Chunk()->RemoveTag(child);
        soup.Chunk()->AddTag(TagName::Intern("moved"), child);
    }
    Walk(soup.Chunk());
    Soup edited;
    std::string editedBin = Binary(soup);
    Check(ReadBinarySoup(edited, reinterpret_cast<const uint8_t*>(editedBin.data()),
                         editedBin.size()));
    Check(Text(edited) == Text(soup));
    return 0;
}
