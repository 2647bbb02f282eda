// The VezeZedove scanner, written by hand over the whole text of a file.
#include "script/compiler/scanner.h"

#include <cstring>
#include <new>

namespace GSCompiler {

namespace {

// In token-code order from TOK_Break.
const char* const kKeywords[] = {
    "break",  "case",    "continue", "default", "else",   "for",    "goto",  "if",
    "null",   "return",  "switch",   "while",   "and",    "or",     "true",  "false",
    "void",   "bool",    "int",      "float",   "string", "object", "class", "include",
    "define", "static",  "public",   "native",  "final",  "thread", "game",  "secured",
    "size",   "isclass", "copy",     "me",      "new",    "cast",   "wait",  "on"};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == TOK_On - TOK_Break + 1);

const struct {
    char text[3];
    int token;
} kPairs[] = {{">>", TOK_Shr}, {"<<", TOK_Shl}, {"++", TOK_Inc}, {"--", TOK_Dec},
              {"<=", TOK_Le},  {">=", TOK_Ge},  {"==", TOK_Eq},  {"!=", TOK_Ne}};

constexpr char kSingles[] = ";:{},=()[].&!~-+*/%<>^|";

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsIdentStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentPart(unsigned char c) { return IsIdentStart(c) || IsDigit(c); }
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Each refill of the original took at most this many characters.
constexpr size_t kReadStep = 8192;

}  // namespace

Scanner::Scanner(std::istream& input) : input_(&input) {}

Scanner::Scanner(std::string_view text) : source_(text), filled_(true) {}

bool Scanner::Fill() {
    filled_ = true;
    try {
        char chunk[kReadStep];
        while (*input_) {
            input_->read(chunk, sizeof chunk);
            if (input_->bad()) {
                failure_ = "input in flex scanner failed";
                return false;
            }
            read_.append(chunk, static_cast<size_t>(input_->gcount()));
            source_ = read_;
        }
    } catch (const std::bad_alloc&) {
        failure_ = "out of dynamic memory in yy_create_buffer()";
        return false;
    } catch (const std::ios_base::failure&) {
        failure_ = "input in flex scanner failed";
        return false;
    }
    return true;
}

int Scanner::Next() {
    if (failure_)
        return TOK_Failed;
    if (!filled_ && !Fill())
        return TOK_Failed;
    try {
        return Scan();
    } catch (const std::bad_alloc&) {
        failure_ = "out of dynamic memory in yy_create_buffer()";
        return TOK_Failed;
    }
}

void Scanner::Take(size_t length) {
    text_.assign(source_.data() + pos_, length);
    Skip(length);
}

void Scanner::Skip(size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (source_[pos_ + i] == '\n')
            ++line_;
    pos_ += length;
}

// The longest of HEXNUMBER, NUMBER and the two REAL forms at a digit or a
// point; 0 when none matches. Ties go to the earlier rule.
size_t Scanner::MatchNumber(size_t at, int& token) const {
    const size_t n = source_.size();
    size_t best = 0;
    if (at + 2 < n && source_[at] == '0' && (source_[at + 1] == 'x' || source_[at + 1] == 'X') &&
        IsHex(source_[at + 2])) {
        size_t e = at + 2;
        while (e < n && IsHex(source_[e]))
            ++e;
        best = e - at;
        token = TOK_HexNumber;
    }
    size_t digits = at;
    while (digits < n && IsDigit(source_[digits]))
        ++digits;
    if (digits - at > best) {
        best = digits - at;
        token = TOK_Number;
    }
    if (digits < n && source_[digits] == '.') {
        size_t e = digits + 1;
        while (e < n && IsDigit(source_[e]))
            ++e;
        size_t length = 0;
        if (e > digits + 1) {
            // digits* "." digits+ "f"?
            length = e - at + (e < n && source_[e] == 'f' ? 1 : 0);
        } else if (digits > at) {
            // digits+ "." "f"?
            length = e - at + (e < n && source_[e] == 'f' ? 1 : 0);
        }
        if (length > best) {
            best = length;
            token = TOK_Real;
        }
    }
    return best;
}

// A quoted literal starting at the quote: items are a backslash and any
// character but a newline, or any character but a backslash and the quote.
// Returns the length through the closing quote, 0 when there is none.
size_t Scanner::MatchQuoted(size_t at, char quote) const {
    const size_t n = source_.size();
    size_t i = at + 1;
    size_t items = 0;
    while (i < n) {
        char c = source_[i];
        if (c == quote)
            return quote == '\'' && items == 0 ? 0 : i + 1 - at;
        if (c == '\\') {
            if (i + 1 >= n || source_[i + 1] == '\n')
                return 0;
            i += 2;
        } else {
            ++i;
        }
        ++items;
    }
    return 0;
}

// Inside a block comment, or at the start of one: takes the comment's next
// piece (a line comment whole, up to its newline). False when the text here
// is not a comment.
bool Scanner::SkipComment(unsigned char c, unsigned char c1) {
    const size_t n = source_.size();
    if (inComment_) {
        if (c == '*' && c1 == '/') {
            Skip(2);
            inComment_ = false;
        } else {
            Skip(1);
        }
        return true;
    }
    if (c == '/' && c1 == '*') {
        Skip(2);
        inComment_ = true;
        return true;
    }
    if (c == '/' && c1 == '/') {
        const char* nl =
            static_cast<const char*>(std::memchr(source_.data() + pos_, '\n', n - pos_));
        Skip(nl ? static_cast<size_t>(nl - (source_.data() + pos_)) : n - pos_);
        return true;
    }
    return false;
}

// An identifier, or the keyword it spells.
int Scanner::ScanWord() {
    const size_t n = source_.size();
    size_t e = pos_ + 1;
    while (e < n && IsIdentPart(source_[e]))
        ++e;
    Take(e - pos_);
    for (size_t k = 0; k < sizeof kKeywords / sizeof kKeywords[0]; ++k)
        if (kKeywords[k][0] == text_[0] && text_ == kKeywords[k])
            return TOK_Break + static_cast<int>(k);
    return TOK_Identifier;
}

// "[" blanks "]" starting at the bracket: its length, 0 when it is not one.
size_t Scanner::MatchArraySuffix(size_t at) const {
    const size_t n = source_.size();
    size_t e = at + 1;
    while (e < n && (source_[e] == ' ' || source_[e] == '\t' || source_[e] == '\n'))
        ++e;
    return e < n && source_[e] == ']' ? e + 1 - at : 0;
}

int Scanner::Scan() {
    const size_t n = source_.size();
    for (;;) {
        if (pos_ >= n) {
            text_.clear();
            return TOK_End;
        }
        const unsigned char c = static_cast<unsigned char>(source_[pos_]);
        const unsigned char c1 = pos_ + 1 < n ? static_cast<unsigned char>(source_[pos_ + 1]) : 0;

        if (SkipComment(c, c1))
            continue;

        // A literal with the L prefix outmatches the one-letter identifier L.
        if (c == 'L' && (c1 == '\'' || c1 == '"')) {
            if (size_t length = MatchQuoted(pos_ + 1, static_cast<char>(c1))) {
                Take(length + 1);
                return c1 == '\'' ? TOK_Character : TOK_StringLiteral;
            }
        }
        if (IsIdentStart(c))
            return ScanWord();
        if (IsDigit(c) || c == '.') {
            int token = 0;
            if (size_t length = MatchNumber(pos_, token)) {
                Take(length);
                return token;
            }
        }
        if (c == '\'' || c == '"') {
            if (size_t length = MatchQuoted(pos_, static_cast<char>(c))) {
                Take(length);
                return c == '\'' ? TOK_Character : TOK_StringLiteral;
            }
            Take(1);
            return TOK_Other;
        }
        if (c == '[') {
            if (size_t length = MatchArraySuffix(pos_)) {
                Take(length);
                return TOK_ArraySuffix;
            }
        }
        for (const auto& pair : kPairs) {
            if (c == static_cast<unsigned char>(pair.text[0]) &&
                c1 == static_cast<unsigned char>(pair.text[1])) {
                Take(2);
                return pair.token;
            }
        }
        if (c != 0 && std::strchr(kSingles, c)) {
            Take(1);
            return c;
        }
        if (IsBlank(c)) {
            Skip(1);
            continue;
        }
        Take(1);
        return TOK_Other;
    }
}

}  // namespace GSCompiler
