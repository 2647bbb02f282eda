// Utils::NameMap: a chained hash map from NUL-terminated texts (not copied)
// to 32-bit values. The bucket of a key is the compiler's symbol hash
// (h = h * 3 + c over signed 8-bit characters, from 0) taken unsigned modulo
// the bucket count; each chain stays in ascending byte order of its keys, so
// iteration order (buckets from 0, each chain in order) is fixed by the keys
// and the bucket count alone, which the library image's text area relies on.
#pragma once

#include <cstdint>
#include <vector>

namespace Utils {

class NameMap {
public:
    struct Node {
        const char* key;
        int32_t value;
        Node* next;
    };

    class Iterator {
    public:
        const Node* Current() const { return link_ ? *link_ : nullptr; }
        int Bucket() const { return bucket_; }
        // False at the end (the bucket becomes -1).
        bool Next();

    private:
        friend class NameMap;
        bool SettleFrom(int bucket);

        Node* const* link_ = nullptr;
        const NameMap* map_ = nullptr;
        int bucket_ = -1;
    };

    explicit NameMap(int buckets);
    NameMap(const NameMap&) = delete;
    NameMap& operator=(const NameMap&) = delete;
    ~NameMap();

    static uint32_t HashText(const char* key);

    // False when the key is already present (or out of memory).
    bool Insert(const char* key, int32_t value);
    // True with *out at the key's node; stops early at the first greater key.
    bool Find(const char* key, Iterator* out) const;
    Iterator Begin() const;

    int Count() const { return count_; }
    int BucketCount() const { return static_cast<int>(buckets_.size()); }

private:
    std::vector<Node*> buckets_;
    int count_ = 0;
};

}  // namespace Utils
