// Fuzz target: arbitrary bytes through the text configuration parser. The
// tree must keep the parser's own limits, hold only names the lexer can
// give, and survive every typed read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/config_parser.h"

namespace {

// Any failed check prints the failing expression and its line, then aborts so the fuzzer records a
// crash.
void Fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_config_parser: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(#ok, __LINE__))

// Returns how many entries lie below d. It checks that every name is 1 to 511 characters with no
// whitespace, '}', NUL or uppercase ASCII, that values hold no NUL, and that Find gives some entry
// for each name. The typed reads' results are ignored: they only must not crash.
size_t Walk(const Nimb::ConfigData& d, int depth) {
    Check(depth < Nimb::ConfigParser::kMaxDepth);
    size_t n = 0;
    for (size_t i = 0; i < d.Count(); ++i) {
        const Nimb::ConfigData& c = d.Child(i);
        Check(!c.Name().empty() && c.Name().size() <= 511);
        for (char ch : c.Name())
            Check(ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n' && ch != '}' && ch != 0 &&
                  !(ch >= 'A' && ch <= 'Z'));
        Check(c.Value().find('\0') == std::string::npos);
        Check(d.Find(c.Name().c_str()) != nullptr);
        int32_t i32;
        uint32_t u32;
        float f;
        bool b;
        std::vector<float> list;
        (void)c.AsInt(i32);
        (void)c.AsUInt(u32);
        (void)c.AsFloat(f);
        (void)c.AsFloats(list);
        (void)c.AsBool(b);
        // Each child counts itself plus its whole subtree, so the root's total is compared with
        // the 4096 entry limit.
        n += 1 + Walk(c, depth + 1);
    }
    return n;
}

std::string Dump(const Nimb::ConfigData* d) {
    std::string out;
    if (!d)
        return out;
    for (size_t i = 0; i < d->Count(); ++i) {
        const Nimb::ConfigData& c = d->Child(i);
        // The three marker bytes close the name, the value and the children, so a difference in
        // nesting changes the string.
        out += c.Name() + '\x01' + c.Value() + '\x02' + Dump(&c) + '\x03';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20))
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Nimb::ConfigParser parser;
    parser.SetMaxEntries(4096);
    int r = parser.ParseText(text);
    // Only 0, 3 and 4 are accepted results, and any non-zero one must leave no tree behind.
    Check(r == 0 || r == 3 || r == 4);
    if (r != 0) {
        Check(parser.GetRoot() == nullptr);
        return 0;
    }
    Check(parser.GetVersion() >= 0);
    if (const Nimb::ConfigData* root = parser.GetRoot())
        Check(Walk(*root, 0) <= 4096);
    Nimb::ConfigParser again;
    again.SetMaxEntries(4096);
    // A second parser given the same text must succeed and build an identical tree, so parsing
    // keeps no hidden state between runs.
    Check(again.ParseText(text) == 0);
    Check(Dump(again.GetRoot()) == Dump(parser.GetRoot()));
    return 0;
}
