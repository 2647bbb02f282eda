// The kernel's reference-counted, copy-on-write narrow string. Copies share
// one block {i32 references, u32 capacity, u32 length, text}; strings with no
// text of their own share one static empty block that converts to null.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Nimb {

class AnsiString {
public:
    AnsiString() noexcept;
    AnsiString(const char* text);
    AnsiString(const char* text, std::size_t n);
    AnsiString(const AnsiString& other) noexcept;
    AnsiString(AnsiString&& other) noexcept;
    ~AnsiString();

    AnsiString& operator=(const AnsiString& other) noexcept;
    AnsiString& operator=(AnsiString&& other) noexcept;
    AnsiString& operator=(const char* text);

    // Null for the shared empty string.
    operator const char*() const noexcept;
    // Never null.
    const char* Text() const noexcept;
    std::uint32_t Length() const noexcept;
    // Bytes including the terminator.
    std::uint32_t Size() const noexcept { return Length() + 1; }
    std::uint32_t Capacity() const noexcept;
    bool IsEmpty() const noexcept { return Length() == 0; }
    // The shared empty block (for tests of sharing).
    bool IsSharedEmpty() const noexcept;
    bool SharesBlockWith(const AnsiString& other) const noexcept { return block_ == other.block_; }

    // -1 when absent, for the shared empty string and for a start past the end.
    int Find(const char* text, std::uint32_t start = 0) const;
    int FindIgnoreCase(const char* text, std::uint32_t start = 0) const;
    bool EqualsIgnoreCase(const char* text) const;

    // Makes the block this string's own with room for a text of length
    // characters; the text stays.
    void Reserve(std::uint32_t length);
    void Left(std::uint32_t n);
    void Ins(const char* text, std::uint32_t position);
    void Del(std::uint32_t position, std::uint32_t count);
    void ToLower();
    void ToUpper();
    // Cuts the text before the first delimiter (leading delimiters skipped)
    // and that delimiter; all that is left when there is none.
    AnsiString Token(const char* delimiters);

    // printf-style; Setf with an empty result gives the shared empty string.
    void Setf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Set(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int AddfV(const char* format, va_list args);

    // Capacity for a text of n characters: (n + 17) rounded down to 16.
    static constexpr std::uint32_t CapacityFor(std::uint32_t n) { return (n + 17) & ~15u; }

    struct Block {
        std::atomic<std::int32_t> refs;
        std::uint32_t capacity;
        std::uint32_t length;
        char* Text() { return reinterpret_cast<char*>(this) + sizeof(Block); }
    };

private:
    bool InOwnBlock(const char* text) const noexcept;
    void Assign(const char* text, std::size_t n);
    void Reserve(std::uint32_t needed, bool keep);
    void Append(const char* text, std::size_t n);
    void SetFormatted(const char* text, std::size_t n);
    static Block* NewBlock(std::uint32_t capacity);
    static void Release(Block* block) noexcept;

    Block* block_;
};

// Same representation and operations.
class String : public AnsiString {
public:
    using AnsiString::AnsiString;
    using AnsiString::operator=;
    String() noexcept = default;
    String(const AnsiString& other) noexcept : AnsiString(other) {}
};

}  // namespace Nimb
