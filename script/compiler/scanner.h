// The VezeZedove scanner: splits one source file's text into tokens for the
// parser, skipping white space and comments and counting lines.
//
// Matching takes the longest token at the current position; among equally
// long matches the earlier rule wins (keywords before identifiers, then hex
// numbers, numbers, characters, reals, strings, the array suffix "[ ]",
// two-character operators and single characters). Keywords are lower case
// only. Literals are only delimited here; the parser converts them.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace GSCompiler {

// Token codes: the contract with the parser. Single-character tokens
// (; : { } , = ( ) [ ] . & ! ~ - + * / % < > ^ |) are their own character
// codes; 0 is the end of input.
enum Token : int {
    TOK_End = 0,
    TOK_Break = 258,
    TOK_Case,
    TOK_Continue,
    TOK_Default,
    TOK_Else,
    TOK_For,
    TOK_Goto,
    TOK_If,
    TOK_Null,
    TOK_Return,
    TOK_Switch,
    TOK_While,
    TOK_And,
    TOK_Or,
    TOK_True,
    TOK_False,
    TOK_Void,
    TOK_Bool,
    TOK_Int,
    TOK_Float,
    TOK_String,
    TOK_Object,
    TOK_Class,
    TOK_Include,
    TOK_Define,
    TOK_Static,
    TOK_Public,
    TOK_Native,
    TOK_Final,
    TOK_Thread,
    TOK_Game,
    TOK_Secured,
    TOK_Size,
    TOK_IsClass,
    TOK_Copy,
    TOK_Me,
    TOK_New,
    TOK_Cast,
    TOK_Wait,
    TOK_On,  // 297
    TOK_Identifier = 298,
    TOK_HexNumber = 299,
    TOK_Number = 300,
    TOK_Character = 301,
    TOK_Real = 302,
    TOK_StringLiteral = 303,
    TOK_ArraySuffix = 304,  // "[" white space "]"
    TOK_Shr = 305,
    TOK_Shl = 306,
    TOK_Inc = 307,
    TOK_Dec = 308,
    TOK_Le = 309,
    TOK_Ge = 310,
    TOK_Eq = 311,
    TOK_Ne = 312,
    TOK_Other = 313,  // a stray character; no grammar rule takes it
    // Not a token: the scanner failed (see Failure); the parser stops.
    TOK_Failed = -1,
};

class Scanner {
public:
    // Reads from input on the first Next. Line numbers start at 1.
    explicit Scanner(std::istream& input);
    // Scans text in place; it must outlive the scanner.
    explicit Scanner(std::string_view text);

    // The next token code, TOK_End at the end of input (in a block comment
    // too), TOK_Failed once the input could not be read.
    int Next();
    // The last token's text, NUL-terminated (a literal may hold NUL bytes;
    // its C-string view ends at the first).
    const char* Text() const { return text_.c_str(); }
    size_t TextLength() const { return text_.size(); }
    // The line reached by the last token read.
    int Line() const { return line_; }
    // The failure's message once Next has returned TOK_Failed, else null.
    const char* Failure() const { return failure_; }

private:
    bool Fill();
    int Scan();
    size_t MatchNumber(size_t at, int& token) const;
    size_t MatchQuoted(size_t at, char quote) const;
    size_t MatchArraySuffix(size_t at) const;
    bool SkipComment(unsigned char c, unsigned char c1);
    int ScanWord();
    void Take(size_t length);
    // Passes over length characters that make no token.
    void Skip(size_t length);

    std::istream* input_ = nullptr;
    std::string read_;  // the input's text when read from a stream
    std::string_view source_;
    bool filled_ = false;
    size_t pos_ = 0;
    std::string text_;
    int line_ = 1;
    bool inComment_ = false;
    const char* failure_ = nullptr;
};

}  // namespace GSCompiler
