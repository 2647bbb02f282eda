// Fuzz target: arbitrary bytes through the text tag reader. Whatever reads
// must write, read back, and survive the binary form unchanged. (The text form
// itself need not be stable: a null tag followed by a tag named "{" reads
// back as a block, as the format's grammar says.)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tags/binary_format.h"
#include "tags/text_format.h"

namespace {

void Fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_tags_text: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(#ok, __LINE__))

std::string Text(const Soup& s) {
    std::string out;
    WriteTextSoup(s, out);
    return out;
}

Soup Read(const std::string& t, bool utf8) {
    Soup s;
    ReadTextSoup(s, t.data(), t.size(), utf8);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20))
        return 0;
    bool utf8 = size > 0 && (data[0] & 1);
    Soup first;
    ReadTextSoup(first, reinterpret_cast<const char*>(data), size, utf8);
    if (first.IsNull())
        return 0;
    std::string t1 = Text(first);
    Soup third = Read(t1, true);
    std::string t2 = Text(third);

    std::string bin, error;
    if (!WriteBinarySoup(third, bin, &error))
        return 0;  // a tree the binary form cannot hold
    Soup loaded;
    Check(ReadBinarySoup(loaded, reinterpret_cast<const uint8_t*>(bin.data()), bin.size()));
    Check(Text(loaded) == t2);
    return 0;
}
