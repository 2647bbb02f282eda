// Nimb::PString: an interned, reference-counted, case-preserving string.
// Equal texts share one pool node, so equality is identity; the empty string
// has no node.
#pragma once

#include "engine/kernel/pstring_cache.h"

#include <cstddef>
#include <cstdint>

namespace Nimb {

class PString {
public:
    PString() noexcept = default;
    PString(const char* text);
    PString(const char* text, std::size_t n);
    PString(const PString& other);
    PString(PString&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    ~PString();

    PString& operator=(const PString& other);
    PString& operator=(PString&& other) noexcept;
    PString& operator=(const char* text);

    // Replaces the content with the interned text (n bytes at most).
    void Create(const char* text);
    void Create(const char* text, std::size_t n);
    // Takes over one reference the caller already holds on node (see
    // PStringCache::AddRefs); null gives the empty string.
    static PString Adopt(PStringNode* node) noexcept {
        PString s;
        s.node_ = node;
        return s;
    }

    // Gives the node and its reference to the caller; the string becomes empty.
    PStringNode* Detach() noexcept {
        PStringNode* node = node_;
        node_ = nullptr;
        return node;
    }

    // Releases the node; the string becomes empty.
    void Destroy();

    // Never null: "" for the empty string.
    const char* c_str() const { return node_ ? node_->Text() : ""; }
    std::uint32_t Length() const { return node_ ? node_->length : 0; }
    bool IsEmpty() const { return node_ == nullptr; }
    const PStringNode* Node() const { return node_; }

    bool operator==(const PString& other) const { return node_ == other.node_; }
    bool operator!=(const PString& other) const { return node_ != other.node_; }
    // Orders by text, so that ordered containers iterate the same way in every run.
    bool operator<(const PString& other) const;
    bool EqualsIgnoreCase(const PString& other) const;
    bool EqualsIgnoreCase(const char* text) const;

    // -1 when absent.
    int Find(const char* text, std::uint32_t start = 0) const;
    void ToLower();
    void ToUpper();
    void Ins(const char* text, std::uint32_t position);
    void Del(std::uint32_t position, std::uint32_t count);

    void Setf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Add(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The pool lock, for callers that copy many strings at once.
    static void Lock() { PStringCache::Lock(); }
    static void Unlock() { PStringCache::Unlock(); }
    static std::size_t CollectGarbage() { return PStringCache::CollectGarbage(); }

private:
    friend class PStringCache;
    void Replace(const char* text, std::size_t n);

    PStringNode* node_ = nullptr;
};

}  // namespace Nimb
