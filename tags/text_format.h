// The text tag format: one "name value" per line, containers as a name and a
// block in braces; the reader guesses each value's type from its look, the
// writer lines values up in column 40. Also the UTF-8 helpers of the readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/soup.h"

class TStream;

// Value classes of the reader.
enum TextValueClass {
    TextNone = 0,
    TextContainer = 1,
    TextFloatValue = 2,
    TextString = 3,
    TextNumberList = 4,
    TextIntValue = 5
};

// Reads a text tag file held in memory into out (cleared first). A byte-order
// mark at the start, or utf8, says the text is UTF-8; otherwise string
// values are taken as ANSI code-page text. A NUL ends the input. The reader
// never fails: out is null when no tag was read. atStart says the data
// begins its stream (only there a byte-order mark counts). Returns the bytes
// read: the reading stops at the end, a NUL, a top-level '}' or a block
// nested deeper than kMaxTagDepth; in that last case *cutAt, when given,
// receives the block's path (names joined by '/'), else it is emptied.
size_t ReadTextSoup(Soup& out, const char* data, size_t size, bool utf8, bool atStart = true,
                    std::string* cutAt = nullptr);
// The same from a stream's position; the stream is left where the reading stopped.
void ReadTextSoup(Soup& out, TStream& stream, bool utf8);

// Appends the text form of the tree to out; a null handle appends nothing.
// The text starts with a byte-order mark and a line end, kTextSoupHeader bytes.
void WriteTextSoup(const Soup& soup, std::string& out);
constexpr size_t kTextSoupHeader = 5;
// The same unless out would then hold more than limit bytes: false then,
// with nothing appended. A tree shared at many places is written once per
// place, so its text can be far larger than the tree: it is measured first.
[[nodiscard]] bool WriteTextSoup(const Soup& soup, std::string& out, size_t limit);
// Write failures stay in the stream's error latch.
void WriteTextSoup(const Soup& soup, TStream& stream);
// The children of one container at a depth; false once out holds more than limit bytes.
[[nodiscard]] bool WriteTextTags(const OCSChunk& container, std::string& out, int depth,
                                 size_t limit);
// The bytes WriteTextTags appends for the container at a depth, and
// WriteTextSoup for the tree, counted without writing them. A shared
// container is walked once for each depth it lies at, all depths from 20 on
// (where the indent passes the value column) counting as one. Past cap
// (below the type's maximum) they give cap + 1, as for a tree that holds itself.
uint64_t TextTagsSize(const OCSChunk& container, int depth, uint64_t cap);
uint64_t TextSoupSize(const Soup& soup, uint64_t cap);
// One name as written: lower case, control and non-ASCII bytes as '_', at most 1024 bytes.
void WriteTextTagName(std::string& out, std::string_view name);
// A value text: '"' becomes '\'', quoted when forced or holding a blank or line end; empty writes
// nothing.
void WriteTextValue(std::string& out, std::string_view text, bool forceQuotes);

// UTF-8 helpers on NUL-terminated bytes.
uint32_t DecodeUTF8Char(const unsigned char* bytes, int& length);
bool IsLegalUTF8Sequence(const unsigned char* bytes, int& length);
bool IsValidUTF8(const char* text);
// True when one of the first n bytes is NUL; else puts a NUL at the first byte.
bool IsTerminatedWithin(char* buffer, size_t n);
// Code pages of the conversions: the ANSI code page (Windows-1252) and UTF-8.
constexpr int kCodePageACP = 0;
constexpr int kCodePage1252 = 1252;
constexpr int kCodePageUTF8 = 65001;
// Converts a NUL-terminated text in place between code pages: 0 on success,
// the size the result needs when it does not fit (the buffer is unchanged),
// -1 when the text is null, the size 0, the buffer holds no NUL (its first
// byte is then set to NUL) or the conversion fails (then every byte of 0x80
// or above becomes '?').
int ConvertCodePageInPlace(char* text, size_t bufferSize, int from, int to);
int ConvertUTF8ToCodePage(char* text, size_t bufferSize, int codePage);
int ConvertACPToUTF8(char* text, size_t bufferSize);
