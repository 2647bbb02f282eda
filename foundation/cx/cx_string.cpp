// CXString blocks, copy on write and the edit protocol.
#include "foundation/cx/cx_string.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/kernel/alloc.h"
#include "foundation/cx/cx_core.h"
#include "foundation/cx/format_buffer.h"
#include "platform/ascii.h"

namespace {

// Text returns this for a stringless holder, so callers always get a NUL-terminated string.
const char kEmpty[1] = {0};

// A block with room for `room` character bytes (NUL included).
CXStringBlock* ReserveBlock(size_t room) {
    EnsureCXTypeTable();
    // Capacity records the requested room, while the allocation is at least 16 bytes.
    size_t bytes = std::max<size_t>(16, room + sizeof(CXStringBlock));
    auto* b = static_cast<CXStringBlock*>(Nimb::Alloc::New(bytes));
    b->countWord = kCXNewStringWord;
    b->length = 0;
    b->capacity = static_cast<uint32_t>(room);
    return b;
}

CXStringBlock* MakeBlock(const char* bytes, size_t n) {
    CXStringBlock* b = ReserveBlock(n + 1);
    std::memcpy(b->Chars(), bytes, n);
    b->Chars()[n] = 0;
    b->length = static_cast<uint32_t>(n);
    return b;
}

int HexNibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Empty text leaves no block; an empty string and a null block are the same state.
CXString::CXString(const char* text) {
    if (text && *text)
        block_ = MakeBlock(text, std::strlen(text));
}

CXString::CXString(const char* bytes, int length) {
    if (length > 0)
        block_ = MakeBlock(bytes, static_cast<size_t>(length));
}

CXString::CXString(const CXString& other) : block_(other.block_) {
    if (block_)
        CXRefCounted::AddRef(block_);
}

CXString& CXString::operator=(const CXString& other) {
    // The new block gains its reference first, so self-assignment is safe.
    if (other.block_)
        CXRefCounted::AddRef(other.block_);
    CXStringBlock* old = block_;
    block_ = other.block_;
    if (old)
        CXRefCounted::Release(old);
    return *this;
}

CXString::~CXString() { Drop(); }

void CXString::Drop() {
    if (block_)
        CXRefCounted::Release(block_);
    block_ = nullptr;
}

void CXString::ReplaceBlock(CXStringBlock* block) {
    if (block_)
        CXRefCounted::Release(block_);
    block_ = block;
}

const char* CXString::Text() const { return block_ ? block_->Chars() : kEmpty; }

bool CXString::EqualsCString(const char* text) const {
    // A holder without a block equals both null and "".
    if (!block_)
        return !text || !*text;
    return text && std::strcmp(block_->Chars(), text) == 0;
}

bool CXString::EqualsNoCase(const char* text) const {
    const char* a = Text();
    const char* b = text ? text : kEmpty;
    // Since the lowered bytes matched, stopping on a's NUL means b ended at the same place.
    for (;; ++a, ++b) {
        if (platform::AsciiLower(*a) != platform::AsciiLower(*b))
            return false;
        if (!*a)
            return true;
    }
}

bool CXString::Equals(const CXString& other) const {
    // Lengths are compared first, then the bytes, so embedded NULs are compared too.
    int n = Length();
    return n == other.Length() && std::memcmp(Text(), other.Text(), static_cast<size_t>(n)) == 0;
}

// A nested call returns false and keeps the outer hint; callers end an edit only if their call
// opened it. A shared block is copied first so other holders never see the edit.
bool CXString::BeginEdit(int spare) {
    if (editHint_ != -1)
        return false;
    assert(spare >= 0);
    editHint_ = spare;
    if (block_ && CXRefCounted::CountWord(block_) >= 2 * kCXOneReference)
        ReplaceBlock(MakeBlock(block_->Chars(), block_->length));
    return true;
}

// Size counts the NUL, so length becomes size-1. A block whose capacity is at least size plus
// twice the hint is trimmed. With capacity 100, size 10 and hint 0, a 10-byte block keeps 9
// characters.
void CXString::Resize(int size) {
    assert(editHint_ >= 0 && "Resize outside an edit");
    assert(size >= 0);
    if (size == 0) {
        Drop();
        return;
    }
    size_t n = static_cast<size_t>(size);
    size_t h = static_cast<size_t>(editHint_);
    if (!block_) {
        // Room for the hint is allocated, but only size is recorded as capacity.
        block_ = ReserveBlock(n + h);
        block_->capacity = static_cast<uint32_t>(n);
    } else if (block_->capacity < n) {
        CXStringBlock* b = ReserveBlock(n + h);
        std::memcpy(b->Chars(), block_->Chars(), block_->capacity);
        ReplaceBlock(b);
    } else if (block_->capacity >= n + 2 * h) {
        CXStringBlock* b = ReserveBlock(n + h);
        std::memcpy(b->Chars(), block_->Chars(), n + h - 1);
        b->Chars()[n + h - 1] = 0;
        ReplaceBlock(b);
    }
    block_->length = static_cast<uint32_t>(n - 1);
}

// An empty result drops the block, and any slack is trimmed. Length 5 in capacity 10 becomes a
// block of capacity 6.
void CXString::EndEdit() {
    if (block_) {
        if (block_->length == 0)
            Drop();
        else if (block_->length + 1 < block_->capacity)
            ReplaceBlock(MakeBlock(block_->Chars(), block_->length));
    }
    editHint_ = -1;
}

void CXString::AppendBytes(const char* bytes, int count) {
    if (count <= 0)
        return;
    // Joins an edit already open and closes only its own. Appending "cde" to "ab" resizes to 6 and
    // writes the NUL at 5.
    bool opened = BeginEdit(0);
    int old = Length();
    Resize(old + count + 1);
    std::memcpy(block_->Chars() + old, bytes, static_cast<size_t>(count));
    block_->Chars()[old + count] = 0;
    if (opened)
        EndEdit();
}

void CXString::AppendChar(char c) { AppendBytes(&c, 1); }

void CXString::AppendFormatV(const char* format, va_list args) {
    CXFormatBuffer text;
    text.AppendV(format, args);
    AppendBytes(text.Data(), text.Length());
}

void CXString::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void CXString::ToLowerASCII() {
    if (!block_)
        return;
    // Opening an edit copies a shared block, so other holders keep their case.
    bool opened = BeginEdit(0);
    char* p = block_->Chars();
    for (uint32_t i = 0; i < block_->length; ++i)
        p[i] = platform::AsciiLower(p[i]);
    if (opened)
        EndEdit();
}

CXString CXString::FromFormatBuffer(const CXFormatBuffer& buffer) {
    return CXString(buffer.Data(), buffer.Length());
}

CXString CXString::FromHex(const CXString& source) {
    CXString result;
    // The hint keeps spare room across the appends below, which join this edit; EndEdit trims it.
    result.BeginEdit(256);
    const char* p = source.Text();
    int high = -1;
    for (int i = 0; i < source.Length(); ++i) {
        char c = p[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',')
            continue;
        int nibble = HexNibble(c);
        // Any character that is neither a separator nor a hex digit makes the whole result empty.
        if (nibble < 0)
            return CXString();
        if (high < 0) {
            high = nibble;
        } else {
            result.AppendChar(static_cast<char>(high << 4 | nibble));
            high = -1;
        }
    }
    // A trailing lone digit is dropped, so "4a, 3" yields the single byte 0x4A.
    result.EndEdit();
    return result;
}

CXString CXString::Concat(const char* text, const CXString& other) {
    CXString result(text);
    result.AppendBytes(other.Text(), other.Length());
    return result;
}

CXString CXString::Format(const char* format, ...) {
    CXFormatBuffer text;
    va_list args;
    va_start(args, format);
    text.AppendV(format, args);
    va_end(args);
    return FromFormatBuffer(text);
}

void CXString::AssignFormat(CXString& target, const char* format, ...) {
    CXFormatBuffer text;
    va_list args;
    va_start(args, format);
    text.AppendV(format, args);
    va_end(args);
    // Assignment releases the target's old block after taking the new one.
    target = FromFormatBuffer(text);
}
