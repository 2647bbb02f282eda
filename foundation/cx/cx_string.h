// CXString: a holder of a shared, counted byte-string block (copy on write),
// sized through an edit protocol that keeps spare room while an edit is open.
//
// Block layout: typed count word (type 2), length, capacity (NUL included),
// then the characters and a NUL.
#pragma once

#include <cstdarg>
#include <cstdint>

class CXFormatBuffer;

struct CXStringBlock {
    uint32_t countWord;
    uint32_t length;
    uint32_t capacity;

    char* Chars() { return reinterpret_cast<char*>(this + 1); }
};

class CXString {
public:
    CXString() = default;
    CXString(const char* text);  // NOLINT: converts like the text it holds
    CXString(const char* bytes, int length);
    CXString(const CXString& other);
    CXString& operator=(const CXString& other);
    ~CXString();

    static CXString FromFormatBuffer(const CXFormatBuffer& buffer);
    static CXString FromHex(const CXString& source);
    static CXString Concat(const char* text, const CXString& other);
    static CXString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void AssignFormat(CXString& target, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    int Length() const { return block_ ? static_cast<int>(block_->length) : 0; }
    const char* Text() const;

    bool EqualsCString(const char* text) const;
    bool EqualsNoCase(const char* text) const;
    bool Equals(const CXString& other) const;

    bool BeginEdit(int spare);
    void Resize(int size);
    void EndEdit();

    void AppendBytes(const char* bytes, int count);
    void AppendChar(char c);
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormatV(const char* format, va_list args);
    void ToLowerASCII();

    // Writable characters while an edit is open; null without a block.
    char* EditText() { return block_ ? block_->Chars() : nullptr; }
    const CXStringBlock* Block() const { return block_; }
    int EditHint() const { return editHint_; }

private:
    void Drop();
    void ReplaceBlock(CXStringBlock* block);

    CXStringBlock* block_ = nullptr;
    int32_t editHint_ = -1;
};
