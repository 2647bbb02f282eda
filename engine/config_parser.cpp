// Nimb::ConfigParser: the text configuration reader over the shared lexer.
#include "engine/config_parser.h"

#include <cstring>
#include <string>

#include "engine/memory_file.h"
#include "engine/text_lexer.h"

namespace Nimb {

namespace {

// Longer names are cut to this many bytes, not rejected.
constexpr size_t kMaxName = 511;

// Trailing blanks of a value.
std::string_view TrimEnd(std::string_view t) {
    while (!t.empty() && text_scan::IsBlank(t.back()))
        t.remove_suffix(1);
    return t;
}

class ConfigReader : private TextLexer {
public:
    ConfigReader(const char* data, const char* end, size_t maxEntries)
        : TextLexer(data, end), maxEntries_(maxEntries) {}

    // Reads the entries of one level into parent; returns at a '}' (not
    // consumed) or the end. 0, or kBadStructure.
    int ReadLevel(ConfigData& parent, int depth) {
        while (SkipToName()) {
            // entries_ counts across every level this reader visits, so the limit bounds the whole
            // tree, not one block.
            if (++entries_ > maxEntries_)
                return ConfigParser::kBadStructure;
            std::string name(ReadNameBytes().substr(0, kMaxName));
            // Lowering is ASCII-only, and it lets ParseText match "version" with == whatever its
            // case in the file.
            for (char& c : name)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            ConfigData& entry = parent.Add(std::move(name));
            bool block = false;
            switch (Classify()) {
            case TextClass::None:
                break;
            case TextClass::Block:
                block = true;
                break;
            case TextClass::Int:
            case TextClass::Float:
            case TextClass::NumberList:
                entry.SetValue(std::string(TrimEnd(ReadToken(end_ - p_))));
                block = BlockFollows();
                break;
            case TextClass::String: {
                // Tested before ReadString moves p_ past the quote.
                const bool quoted = *p_ == '"';
                std::string_view value = ReadString();
                std::string_view trimmed = TrimEnd(value);
                // "name value {": the brace opens the entry's block.
                if (!quoted && trimmed.size() >= 2 && trimmed.back() == '{' &&
                    text_scan::IsBlank(trimmed[trimmed.size() - 2])) {
                    // Example: the bare value "collision {" is stored as "collision" and opens a
                    // block; the blank before '{' is required, so "a{" stays a plain value.
                    entry.SetValue(std::string(TrimEnd(trimmed.substr(0, trimmed.size() - 1))));
                    block = true;
                } else {
                    entry.SetValue(std::string(value));
                    block = BlockFollows();
                }
                break;
            }
            }
            if (!block)
                continue;
            // depth is 0 at the top level; this test also bounds the recursion to kMaxDepth
            // frames.
            if (depth + 1 >= ConfigParser::kMaxDepth)
                return ConfigParser::kBadStructure;
            if (int r = ReadLevel(entry, depth + 1))
                return r;
            // The inner level stops before its '}', so it is consumed here.
            if (!CloseBlock())
                return ConfigParser::kBadStructure;  // the text ended inside the block
        }
        return 0;
    }

    // Used after the top level returns: a '}' still waiting there has no open block.
    bool AtCloseBrace() const { return !AtEnd() && *p_ == '}'; }

private:
    // After a value: a '{' next on its line, or first on a following line,
    // opens the entry's block (consumed).
    bool BlockFollows() {
        // Line ends are skipped too, so '{' on a later line still opens the block; without one p_
        // stays put for the next entry.
        const char* q = text_scan::SkipBlanksAndLines(p_, end_);
        if (q < end_ && *q == '{') {
            p_ = q + 1;
            return true;
        }
        return false;
    }

    size_t entries_ = 0;
    size_t maxEntries_;
};

}  // namespace

int ConfigParser::Parse(const char* path) {
    // Cleared first, so any failed read leaves no root.
    root_.reset();
    MemoryFile file;
    if (!path || file.Open(path) != 0)
        return kNoFile;
    return ParseText(std::string_view(reinterpret_cast<const char*>(file.Start()), file.Size()));
}

int ConfigParser::ParseText(std::string_view text) {
    root_.reset();
    version_ = 1.0;
    const char* data = text.data();
    const char* end = data + text.size();
    // A NUL ends the text: "a 1", a NUL, then "b 2" parses only "a 1".
    if (const void* nul = text.empty() ? nullptr : std::memchr(data, 0, text.size()))
        end = static_cast<const char*>(nul);
    // The UTF-8 byte-order mark is skipped so it does not join the first name.
    if (end - data >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        data += 3;

    auto root = std::make_unique<ConfigData>();
    ConfigReader reader(data, end, maxEntries_);
    // The tree is built under a local root and moved into root_ only on success.
    if (reader.ReadLevel(*root, 0) != 0 || reader.AtCloseBrace())
        return kBadStructure;

    double version = 1.0;
    // Only a first top-level entry counts; a later "version" stays an ordinary child.
    if (root->Count() > 0 && root->Child(0).Name() == "version") {
        const ConfigData& entry = root->Child(0);
        float v = 0;
        // Children, a non-number or a negative number reject the file, leaving root_ null.
        if (entry.Count() > 0 || !entry.AsFloat(v) || v < 0)
            return kBadVersion;
        version = v;
        root->Remove(0);
    }
    version_ = version;
    // A text holding no entries besides version succeeds yet leaves root_ null.
    if (root->Count() > 0)
        root_ = std::move(root);
    return kParsed;
}

}  // namespace Nimb
