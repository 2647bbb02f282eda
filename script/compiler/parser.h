// The VezeZedove parser's entry: one source file's tokens into its syntax
// tree.
#pragma once

namespace GSCompiler {

class Scanner;
class TranslationUnit;
struct GSTreeNode;

// Takes a file's class declarations as the parser completes them.
class DeclarationSink {
public:
    virtual ~DeclarationSink() = default;
    // cls is complete and not yet linked; includes is the file's chain of
    // include directives (null when none), the same on every call. Returns
    // the node to link into the top-level chain: cls, or null once the sink
    // has given the class's nodes back (TranslationUnit::ReleaseClass).
    virtual GSTreeNode* Class(GSTreeNode* includes, GSTreeNode* cls) = 0;
};

// Parse results.
enum ParseResult : int {
    kParseAccepted = 0,
    kParseSyntaxError = 1,    // reported "parse error, line N"; the first error ends the parse
    kParseStackOverflow = 2,  // more than kMaxParserStack entries were needed
};
// Both parser stacks start with 200 entries and double up to this.
constexpr int kMaxParserStack = 10000;

// Parses the scanner's text into unit: nodes and texts come from the unit's
// pools, messages go through its reporters, and on success unit.root holds
// the top-level chain (includes, then the classes the sink kept; all of them
// without a sink).
int ParseTranslation(Scanner& scanner, TranslationUnit& unit, DeclarationSink* sink = nullptr);

}  // namespace GSCompiler
