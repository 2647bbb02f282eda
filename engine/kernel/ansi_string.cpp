// The kernel's reference-counted narrow string.
#include "engine/kernel/ansi_string.h"

#include "engine/kernel/ascii.h"
#include "engine/kernel/format.h"
#include "engine/kernel/string_data.h"

#include <cassert>
#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace Nimb {

namespace {

// The shared empty block. Its zero text bytes let Text() read an empty string without any
// allocation.
struct EmptyBlock {
    AnsiString::Block header;
    char text[4];
};

// Reference count 1, capacity 0, length 0. constinit makes it ready before any dynamic
// initialisation, so strings built by other static initialisers can already point at it.
constinit EmptyBlock g_empty{{1, 0, 0}, {0, 0, 0, 0}};

AnsiString::Block* Empty() noexcept { return &g_empty.header; }

// Bytes taken for a block of capacity c: c + 12 rounded up to 8 (which
// leaves room for the terminator since c is a multiple of 16).
std::size_t BlockBytes(std::uint32_t capacity) {
    // For capacity 16, (16 + 12 + 7) & ~7 = 32 bytes, which covers the 12-byte header, 16
    // characters and the terminator.
    return (capacity + sizeof(AnsiString::Block) + 7) & ~std::size_t{7};
}

constexpr auto Lower = AsciiLower;
constexpr auto Upper = AsciiUpper;

}  // namespace

static_assert(sizeof(AnsiString::Block) == 12);

AnsiString::Block* AnsiString::NewBlock(std::uint32_t capacity) {
    assert(BlockBytes(capacity) >= sizeof(Block) + capacity + 1);
    // Release frees with the same BlockBytes size, so a block's capacity must never change after
    // this.
    auto* b = static_cast<Block*>(StringData::Alloc(BlockBytes(capacity)));
    new (b) Block{{1}, capacity, 0};
    b->Text()[0] = 0;
    return b;
}

// The shared empty block is never counted or freed. fetch_sub gives the count from before the
// decrement, so 1 means this was the last reference; acq_rel makes the other owners' writes
// visible before the memory is freed.
void AnsiString::Release(Block* block) noexcept {
    if (block == Empty())
        return;
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        StringData::Free(block, BlockBytes(block->capacity));
}

AnsiString::AnsiString() noexcept : block_(Empty()) {}

AnsiString::AnsiString(const char* text) : block_(Empty()) {
    if (text)
        Assign(text, std::strlen(text));
}

AnsiString::AnsiString(const char* text, std::size_t n) : block_(Empty()) {
    if (text)
        Assign(text, strnlen(text, n));
}

AnsiString::AnsiString(const AnsiString& other) noexcept : block_(other.block_) {
    // The caller already holds a reference, so the increment needs no ordering.
    if (block_ != Empty())
        block_->refs.fetch_add(1, std::memory_order_relaxed);
}

AnsiString::AnsiString(AnsiString&& other) noexcept : block_(other.block_) {
    // The source is left on the shared empty block, so its destructor releases nothing.
    other.block_ = Empty();
}

AnsiString::~AnsiString() { Release(block_); }

AnsiString& AnsiString::operator=(const AnsiString& other) noexcept {
    // Strings that already share one block need no change; otherwise the new block is counted
    // before the old one is released.
    if (block_ != other.block_) {
        if (other.block_ != Empty())
            other.block_->refs.fetch_add(1, std::memory_order_relaxed);
        Release(block_);
        block_ = other.block_;
    }
    return *this;
}

AnsiString& AnsiString::operator=(AnsiString&& other) noexcept {
    if (this != &other) {
        Release(block_);
        block_ = other.block_;
        other.block_ = Empty();
    }
    return *this;
}

AnsiString& AnsiString::operator=(const char* text) {
    if (!text) {
        Release(block_);
        block_ = Empty();
    } else {
        Assign(text, std::strlen(text));
    }
    return *this;
}

AnsiString::operator const char*() const noexcept {
    // Only the shared empty block converts to null. Text emptied inside an own block, for example
    // by Left(0), converts to "".
    return block_ == Empty() ? nullptr : block_->Text();
}

const char* AnsiString::Text() const noexcept { return block_->Text(); }

std::uint32_t AnsiString::Length() const noexcept { return block_->length; }

std::uint32_t AnsiString::Capacity() const noexcept { return block_->capacity; }

bool AnsiString::IsSharedEmpty() const noexcept { return block_ == Empty(); }

bool AnsiString::InOwnBlock(const char* text) const noexcept {
    const char* t = block_->Text();
    // std::less gives a total order even for pointers into unrelated objects. The range runs from
    // the text's start through the terminator slot at capacity.
    return std::less_equal<const char*>()(t, text) &&
           std::less<const char*>()(text, t + block_->capacity + 1);
}

void AnsiString::Reserve(std::uint32_t needed, bool keep) {
    Block* old = block_;
    // Writing in place is allowed only when this string alone holds a large enough block; the
    // static empty block never qualifies.
    if (old != Empty() && old->refs.load(std::memory_order_acquire) == 1 && old->capacity >= needed)
        return;
    // A kept text keeps the larger capacity. For example, a block shared twice, with capacity 32
    // and length 5, is replaced by a new 32-capacity block with 6 bytes copied, and the old block
    // drops to one reference.
    const std::uint32_t capacity = keep && old->capacity > needed ? old->capacity : needed;
    Block* b = NewBlock(capacity);
    if (keep) {
        std::memcpy(b->Text(), old->Text(), old->length + 1);
        b->length = old->length;
    }
    block_ = b;
    Release(old);
}

void AnsiString::Assign(const char* text, std::size_t n) {
    // The cap keeps CapacityFor within 32 bits: 0xFFFFFF00 + 17, rounded down to 16, is
    // 0xFFFFFF10.
    if (n > 0xFFFFFF00u)
        throw std::bad_alloc();
    std::string copy;
    // Text lying in this string's own block is copied first, because Reserve may free that block
    // before the memcpy below.
    if (InOwnBlock(text)) {
        copy.assign(text, n);
        text = copy.data();
    }
    const auto len = static_cast<std::uint32_t>(n);
    // Even an empty text gets an own block of capacity 16, so it converts to "" rather than to
    // null.
    Reserve(CapacityFor(len), false);
    std::memcpy(block_->Text(), text, len);
    block_->Text()[len] = 0;
    block_->length = len;
}

void AnsiString::Ins(const char* text, std::uint32_t position) {
    if (!text || position > Length())
        return;
    const std::size_t n = std::strlen(text);
    if (n == 0)
        return;
    if (n > 0xFFFFFF00u - Length())
        throw std::bad_alloc();
    std::string copy;
    if (InOwnBlock(text)) {
        copy.assign(text, n);
        text = copy.data();
    }
    const std::uint32_t len = Length();
    const auto grown = static_cast<std::uint32_t>(len + n);
    Reserve(CapacityFor(grown), true);
    char* t = block_->Text();
    // The move includes the terminator. Inserting "XY" at 1 into "abc" moves "bc" and the
    // terminator to index 3, then the copy gives "aXYbc".
    std::memmove(t + position + n, t + position, len - position + 1);
    std::memcpy(t + position, text, n);
    block_->length = grown;
}

void AnsiString::Append(const char* text, std::size_t n) {
    if (n == 0)
        return;
    if (n > 0xFFFFFF00u - Length())
        throw std::bad_alloc();
    const std::uint32_t len = Length();
    const auto grown = static_cast<std::uint32_t>(len + n);
    Reserve(CapacityFor(grown), true);
    std::memcpy(block_->Text() + len, text, n);
    block_->Text()[grown] = 0;
    block_->length = grown;
}

void AnsiString::Reserve(std::uint32_t length) {
    if (length > 0xFFFFFF00u)
        throw std::bad_alloc();
    Reserve(CapacityFor(length), true);
}

void AnsiString::Left(std::uint32_t n) {
    if (n >= Length())
        return;
    // Unshares the block before writing to it, keeping its capacity.
    Reserve(block_->capacity, true);
    block_->Text()[n] = 0;
    block_->length = n;
}

void AnsiString::Del(std::uint32_t position, std::uint32_t count) {
    const std::uint32_t len = Length();
    if (position >= len || count == 0)
        return;
    // An overlong count is clamped, so Del(2, 10) on "abcdef" leaves "ab".
    if (count > len - position)
        count = len - position;
    Reserve(block_->capacity, true);
    char* t = block_->Text();
    std::memmove(t + position, t + position + count, len - position - count + 1);
    block_->length = len - count;
}

void AnsiString::ToLower() {
    if (IsEmpty())
        return;
    Reserve(block_->capacity, true);
    for (char* p = block_->Text(); *p; ++p)
        *p = Lower(*p);
}

void AnsiString::ToUpper() {
    if (IsEmpty())
        return;
    Reserve(block_->capacity, true);
    for (char* p = block_->Text(); *p; ++p)
        *p = Upper(*p);
}

int AnsiString::Find(const char* text, std::uint32_t start) const {
    if (block_ == Empty() || !text || start > Length())
        return -1;
    const char* base = block_->Text();
    // A start equal to Length() is allowed and searches the empty tail, where only an empty text
    // matches.
    const char* hit = std::strstr(base + start, text);
    return hit ? static_cast<int>(hit - base) : -1;
}

int AnsiString::FindIgnoreCase(const char* text, std::uint32_t start) const {
    if (block_ == Empty() || !text || start > Length())
        return -1;
    const char* base = block_->Text();
    const std::size_t n = std::strlen(text);
    // A plain scan of every start position; an empty text matches at start.
    for (std::uint32_t i = start; i + n <= Length(); ++i) {
        std::size_t k = 0;
        while (k < n && Lower(base[i + k]) == Lower(text[k]))
            ++k;
        if (k == n)
            return static_cast<int>(i);
    }
    return -1;
}

bool AnsiString::EqualsIgnoreCase(const char* text) const {
    return EqualsIgnoreCaseASCII(Text(), text ? text : "");
}

AnsiString AnsiString::Token(const char* delimiters) {
    if (IsEmpty())
        return AnsiString();
    const char* t = Text();
    // Null delimiters mean none, so the whole text becomes one token.
    const char* d = delimiters ? delimiters : "";
    // For "  ab,cd" with delimiters " ,": skip is 2, len is 2 and the token is "ab". used also
    // counts the comma, so 5 bytes are cut and "cd" stays. On "cd", used is 4, the whole length,
    // so the string becomes the shared empty one.
    const std::size_t skip = std::strspn(t, d);
    const std::size_t len = std::strcspn(t + skip, d);
    AnsiString token;
    if (len)
        token = AnsiString(t + skip, len);
    const std::size_t used = skip + len + (t[skip + len] ? 1 : 0);
    if (used >= Length())
        *this = AnsiString();
    else
        Del(0, static_cast<std::uint32_t>(used));
    return token;
}

void AnsiString::SetFormatted(const char* text, std::size_t n) {
    if (n == 0) {
        Release(block_);
        block_ = Empty();
    } else {
        Assign(text, n);
    }
}

void AnsiString::Setf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBuffer f(format, args);
    // The buffer holds the formatted text, so the argument list can be ended before the text is
    // used.
    va_end(args);
    SetFormatted(f.Text(), f.Length());
}

void AnsiString::Set(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBuffer f(format, args);
    va_end(args);
    SetFormatted(f.Text(), f.Length());
}

int AnsiString::Addf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBuffer f(format, args);
    va_end(args);
    Append(f.Text(), f.Length());
    return static_cast<int>(f.Length());
}

int AnsiString::AddfV(const char* format, va_list args) {
    // The caller owns args and ends the list itself.
    FormatBuffer f(format, args);
    Append(f.Text(), f.Length());
    return static_cast<int>(f.Length());
}

int AnsiString::Add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBuffer f(format, args);
    va_end(args);
    Append(f.Text(), f.Length());
    return static_cast<int>(f.Length());
}

}  // namespace Nimb
