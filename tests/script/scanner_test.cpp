// The VezeZedove scanner: token codes, longest matches, literals, comments
// and line counting.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "script/compiler/scanner.h"

using namespace GSCompiler;

namespace {

// Tokens as "code" for fixed tokens, "code:text" for the token classes that
// carry text, and 'c' for single characters.
std::string Tokens(const std::string& text, int* lastLine = nullptr) {
    // Scans until TOK_End. TOK_Failed ends the text with FAILED. Codes below 256 are single
    // characters and print quoted. Codes from TOK_Identifier to TOK_StringLiteral (298 to 303 in
    // the table) also print their text, so "a[1]" gives "298:a '[' 300:1 ']'".
    std::istringstream input(text);
    Scanner scanner(input);
    std::string out;
    for (int token; (token = scanner.Next()) != TOK_End;) {
        if (!out.empty())
            out += ' ';
        if (token == TOK_Failed)
            return out + "FAILED";
        if (token < 256) {
            out += '\'';
            out += static_cast<char>(token);
            out += '\'';
        } else {
            out += std::to_string(token);
            if (token >= TOK_Identifier && token <= TOK_StringLiteral)
                out += ":" + std::string(scanner.Text());
        }
    }
    // Read after the end, so this is the line the scanner stopped on.
    if (lastLine)
        *lastLine = scanner.Line();
    return out;
}

}  // namespace

// Keywords match only in lower case, and 313 is the code for a stray character. Operators are at
// most two characters and are taken greedily: "<<<=" gives "<<" (306), then "<=" (309). Reals need
// a point, only lower-case f is a suffix, and a newline, tab or space may sit inside the array
// suffix, but a carriage return may not.
TEST(Scanner, TokenTable) {
    const struct {
        const char* name;
        std::string text;
        std::string tokens;
    } rows[] = {
        {"keywords lower case only", "break Break IF if true True on",
         "258 298:Break 298:IF 265 272 298:True 297"},
        {"every keyword",
         "case continue default else for goto null return switch while and or false void",
         "259 260 261 262 263 264 266 267 268 269 270 271 273 274"},
        {"type and member keywords",
         "bool int float string object class include define static public native",
         "275 276 277 278 279 280 281 282 283 284 285"},
        {"more keywords", "final thread game secured size isclass copy me new cast wait",
         "286 287 288 289 290 291 292 293 294 295 296"},
        {"keyword prefix is an identifier", "breaks _if if2", "298:breaks 298:_if 298:if2"},
        {"array suffix", "a[ ]", "298:a 304"},
        {"array suffix across lines and tabs", "int[\n\t]", "276 304"},
        {"carriage return splits the suffix", "int[\r]", "276 '[' ']'"},
        {"index", "a[1]", "298:a '[' 300:1 ']'"},
        {"decrement between names", "x--y", "298:x 308 298:y"},
        {"no logical operator symbols", "&& ||", "'&' '&' '|' '|'"},
        {"pairs split left to right",
         ">>= === <<<= ++ != >= <=", "305 '=' 311 '=' 306 309 307 312 310 309"},
        {"real with suffix", "3.14f", "302:3.14f"},
        {"upper-case F is a name", "3.14F", "302:3.14 298:F"},
        {"two reals", "1..2", "302:1. 302:.2"},
        {"no exponent", "1e3 1.5E3", "300:1 298:e3 302:1.5 298:E3"},
        {"second real form", "5.f 7.", "302:5.f 302:7."},
        {"leading point", ".5 .5f .", "302:.5 302:.5f '.'"},
        {"leading zero is decimal", "0777", "300:0777"},
        {"hex", "0x1F 0XaB 0xFFFFFFFF", "299:0x1F 299:0XaB 299:0xFFFFFFFF"},
        {"hex without digits", "0x", "300:0 298:x"},
        {"no number suffixes", "12L", "300:12 298:L"},
        {"characters", "'a' 'ab' '\\q' '\\''", "301:'a' 301:'ab' 301:'\\q' 301:'\\''"},
        {"wide literals", "L'a' L\"s\" L", "301:L'a' 303:L\"s\" 298:L"},
        {"empty character quotes are stray", "''", "313 313"},
        {"strings", "\"\" \"a\\\"b\"", "303:\"\" 303:\"a\\\"b\""},
        {"unterminated string", "\"abc", "313 298:abc"},
        {"backslash before newline breaks a string", "\"a\\\nb\"", "313 298:a 313 298:b 313"},
        {"unterminated character", "'a", "313 298:a"},
        {"block comment", "a /* x ** y */ b", "298:a 298:b"},
        {"line comment inside a block comment", "/* // */ c", "298:c"},
        {"block comment inside a line comment", "// /* \n d", "298:d"},
        {"line comment at the end without newline", "a // end", "298:a"},
        {"unterminated block comment ends the input", "a /* b c", "298:a"},
        {"single characters", ";:{},=()[.]&!~-+*/%<>^|",
         "';' ':' '{' '}' ',' '=' '(' ')' '[' '.' ']' '&' '!' '~' '-' '+' '*' '/' '%' '<' '>' '^' "
         "'|'"},
        {"stray characters", "# $ ? @ ` \x7f \x80 \x01", "313 313 313 313 313 313 313 313"},
        {"nul byte is stray", std::string("a\0b", 3), "298:a 313 298:b"},
        {"white space", " \t\f\v\r\nz", "298:z"},
    };
    // The row name appears with a failure, so a broken row can be found without counting entries.
    for (const auto& row : rows)
        EXPECT_EQ(Tokens(row.text), row.tokens) << row.name;
}

// Lines start at 1 and go up by one for each newline, even one inside a string, a character
// literal, a block comment or an array suffix; carriage returns do not count.
TEST(Scanner, LinesCountEveryNewlineOfAMatch) {
    const struct {
        const char* name;
        const char* text;
        int line;
    } rows[] = {
        {"plain", "a\nb\n", 3},
        {"string over two lines", "\"a\nb\"", 2},
        {"character over a line", "'\n'", 2},
        {"block comment", "/*\n\n*/", 3},
        {"array suffix", "a[\n\n]", 3},
        {"carriage returns do not count", "a\r\rb", 1},
    };
    for (const auto& row : rows) {
        int line = 0;
        // Only the final line matters here; the token text is discarded.
        Tokens(row.text, &line);
        EXPECT_EQ(line, row.line) << row.name;
    }
}

namespace {

// A stream whose reading fails at once.
struct FailingBuffer : std::streambuf {
    // Any read throws at once. The test expects the scanner to catch this and report TOK_Failed
    // rather than end the process, and every later Next must keep returning TOK_Failed.
    int_type underflow() override { throw std::runtime_error("device gone"); }
};

}  // namespace

TEST(Scanner, FailedInputIsAFailureNotAnExit) {
    FailingBuffer buffer;
    std::istream input(&buffer);
    Scanner scanner(input);
    EXPECT_EQ(scanner.Next(), TOK_Failed);
    ASSERT_NE(scanner.Failure(), nullptr);
    EXPECT_STREQ(scanner.Failure(), "input in flex scanner failed");
    EXPECT_EQ(scanner.Next(), TOK_Failed);
}
