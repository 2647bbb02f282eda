// Nimb::AutoReference: holds one reference on a counted engine object.
#pragma once

namespace Nimb {

template <class T>
class AutoReference {
public:
    AutoReference() = default;
    AutoReference(const AutoReference&) = delete;
    AutoReference& operator=(const AutoReference&) = delete;
    ~AutoReference() { Reset(nullptr); }

    // Takes a reference on object (may be null) before dropping the old one,
    // so that resetting to the held object is safe.
    void Reset(T* object) {
        if (object != nullptr)
            object->AddRef();
        if (object_ != nullptr)
            object_->Release();
        object_ = object;
    }
    // Takes over a reference the caller holds.
    void Adopt(T* object) {
        if (object_ != nullptr)
            object_->Release();
        object_ = object;
    }
    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace Nimb
