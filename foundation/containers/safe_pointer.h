// Safe pointers: pointers that the target nulls when it is destroyed. The
// target keeps a ring of the safe pointers that refer to it.
#pragma once

template <typename T>
class SafePointerTarget;

template <typename T>
class SafePointer {
public:
    SafePointer() = default;
    explicit SafePointer(T* target) { Set(target); }
    SafePointer(const SafePointer& o) { Set(o.target_); }
    SafePointer& operator=(const SafePointer& o) {
        if (this != &o)
            Set(o.target_);
        return *this;
    }
    SafePointer& operator=(T* target) {
        Set(target);
        return *this;
    }
    ~SafePointer() { Set(nullptr); }

    T* Get() const { return target_; }
    T* operator->() const { return target_; }
    explicit operator bool() const { return target_ != nullptr; }

    void Set(T* target);

private:
    friend class SafePointerTarget<T>;
    SafePointer* next_ = this;
    SafePointer* prev_ = this;
    T* target_ = nullptr;
};

template <typename T>
class SafePointerTarget {
public:
    SafePointerTarget() = default;
    SafePointerTarget(const SafePointerTarget&) {}  // a copy has no pointers of its own
    SafePointerTarget& operator=(const SafePointerTarget&) { return *this; }
    ~SafePointerTarget() { DetachAll(); }

    // Nulls every safe pointer to this object and leaves each linked to itself.
    void DetachAll() {
        while (ring_) {
            SafePointer<T>* p = ring_;
            p->target_ = nullptr;
            Unlink(p);
        }
    }

    bool HasSafePointers() const { return ring_ != nullptr; }

private:
    friend class SafePointer<T>;

    void Link(SafePointer<T>* p) {
        if (!ring_) {
            ring_ = p;
            return;
        }
        p->next_ = ring_;
        p->prev_ = ring_->prev_;
        ring_->prev_->next_ = p;
        ring_->prev_ = p;
    }

    void Unlink(SafePointer<T>* p) {
        if (p->next_ == p) {
            ring_ = nullptr;
        } else {
            p->prev_->next_ = p->next_;
            p->next_->prev_ = p->prev_;
            if (ring_ == p)
                ring_ = p->next_;
        }
        p->next_ = p->prev_ = p;
    }

    SafePointer<T>* ring_ = nullptr;
};

template <typename T>
void SafePointer<T>::Set(T* target) {
    if (target_ == target)
        return;
    if (target_)
        static_cast<SafePointerTarget<T>*>(target_)->Unlink(this);
    target_ = target;
    if (target_)
        static_cast<SafePointerTarget<T>*>(target_)->Link(this);
}
