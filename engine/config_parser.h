// Nimb::ConfigParser: reads the engine's text configuration files (text
// descriptions of meshes and LOD meshes) into a Nimb::ConfigData tree.
//
// The syntax follows the lexical rules of the text tag format
// (engine/text_lexer.h). An entry is a name (lowered, at most 511 bytes
// kept), an optional value and an optional block of child entries:
//
//   version 1.00                optional, first entry only: the format version
//   mesh 10                     a value; a block may follow on the next lines
//   {
//     name "lod0.im"            quoted text may hold blanks and span lines
//   }
//   mesh "collision" {          '{' after a value on the same line opens its block
//     name lod3.im
//   }
//
// Unlike tag trees, entries that share a name are all kept, in file order.
// Values are kept as text: a quoted value without its quotes, a bare value
// to the line end (trailing blanks kept, backslash-n as CR LF), a number or
// number list without its trailing blanks. The first entry named "version"
// is taken out of the tree and gives the format version (1.00 without it).
// A file may start with the UTF-8 byte-order mark; a NUL ends the text.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "engine/config_data.h"

namespace Nimb {

class ConfigParser {
public:
    // Results of Parse and ParseText.
    static constexpr int kParsed = 0;
    static constexpr int kNoFile = 2;        // the file cannot be read
    static constexpr int kBadStructure = 3;  // a '}' without its block, a block left open,
                                             // nesting or entries beyond the limits
    static constexpr int kBadVersion = 4;    // the version entry holds no number

    static constexpr int kMaxDepth = 64;                    // blocks inside blocks
    static constexpr size_t kMaxEntries = size_t(1) << 20;  // by default

    // Entries beyond this many (all levels) end the parse with kBadStructure.
    void SetMaxEntries(size_t n) { maxEntries_ = n; }

    // Reads the file at path (UTF-8) and parses it.
    [[nodiscard]] int Parse(const char* path);
    // Parses text held in memory. A failed parse leaves no root.
    [[nodiscard]] int ParseText(std::string_view text);

    // The top-level entries as the children of an unnamed root; null before
    // a successful parse and when the text holds no entry.
    const ConfigData* GetRoot() const { return root_.get(); }
    // The format version of the last successful parse.
    double GetVersion() const { return version_; }

private:
    std::unique_ptr<ConfigData> root_;
    double version_ = 1.0;
    size_t maxEntries_ = kMaxEntries;
};

}  // namespace Nimb
