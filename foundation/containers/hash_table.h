// Utils::HashTable: a chained hash table of intrusive nodes; each bucket's
// chain is kept in ascending Compare order, equal nodes are refused.
#pragma once

namespace Utils {

class IHashNode {
public:
    virtual ~IHashNode() = default;
    virtual unsigned Hash() const = 0;
    // Below 0, 0 or above 0 as this node orders before, equal to or after the other.
    virtual int Compare(const IHashNode& other) const = 0;

    IHashNode* nextInBucket = nullptr;
};

class HashTable {
public:
    class Iterator {
    public:
        IHashNode* Current() const { return link_ ? *link_ : nullptr; }
        int Bucket() const { return bucket_; }
        // False at the end (the link becomes null, the bucket -1).
        bool Next();

    private:
        friend class HashTable;
        bool SettleFrom(int bucket);

        IHashNode** link_ = nullptr;
        const HashTable* table_ = nullptr;
        int bucket_ = -1;
    };

    explicit HashTable(int buckets);
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    ~HashTable() { Clear(); }

    bool Insert(IHashNode* node);
    bool Find(const IHashNode& key, Iterator* out) const;
    Iterator Begin() const;
    // Takes the node equal to key out of its chain; null when none is present.
    IHashNode* Remove(const IHashNode& key);
    // Empties the buckets (the nodes are not freed) and drops the bucket array.
    void Clear();

    int Count() const { return count_; }
    int BucketCount() const { return bucketCount_; }

private:
    IHashNode** buckets_ = nullptr;
    int bucketCount_ = 0;
    int count_ = 0;
};

}  // namespace Utils
