// CXArray: a growable array of pointers that grows by a fixed step.
#pragma once

class CXArray {
public:
    CXArray() = default;
    explicit CXArray(int growthStep) : growthStep_(growthStep > 0 ? growthStep : 128) {}
    CXArray(const CXArray&) = delete;
    CXArray& operator=(const CXArray&) = delete;
    ~CXArray();

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    int GrowthStep() const { return growthStep_; }
    void* operator[](int i) const;

    void PushBack(void* item);
    void SetCapacity(int n);
    // Removes the first equal item, keeping the order of the rest.
    void Remove(void* item);

private:
    void** items_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    int growthStep_ = 128;
};
