// The VezeZedove parser's entry: one source file's tokens into its syntax
// tree.
#pragma once

namespace GSCompiler {

class Scanner;
class TranslationUnit;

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
// the top-level chain (includes, then classes).
int ParseTranslation(Scanner& scanner, TranslationUnit& unit);

}  // namespace GSCompiler
