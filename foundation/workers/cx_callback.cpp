// Callback handles: reference counting of the shared implementations.
#include "foundation/workers/cx_callback.h"

#include <cstdint>

// The base result is -1, the same value an unset handle returns.
int TCXCallbackBase::Invoke(void*) { return -1; }

void TCXCallbackBase::AddReference() {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
}

// The decision is made under the lock, but the delete happens after it is released, because lock_
// belongs to the object being deleted.
void TCXCallbackBase::ReleaseReference() {
    bool last;
    {
        std::lock_guard<std::mutex> guard(lock_);
        last = --count_ == 0;
    }
    if (last) {
        delete this;
    }
}

// Takes a reference on any non-null implementation; since the count starts at 0, the first handle
// holds the only one.
TCXCallback::TCXCallback(TCXCallbackBase* impl) : impl_(impl) {
    if (impl_ != nullptr) {
        impl_->AddReference();
    }
}

TCXCallback::TCXCallback(const TCXCallback& other) : TCXCallback(other.impl_) {}

TCXCallback& TCXCallback::operator=(const TCXCallback& other) {
    // Take the new reference first: other may share this handle's implementation.
    if (other.impl_ != nullptr) {
        other.impl_->AddReference();
    }
    Release();
    impl_ = other.impl_;
    return *this;
}

TCXCallback& TCXCallback::operator=(TCXCallback&& other) noexcept {
    // Without the self-check, Release would drop the reference and the handle would then keep a
    // freed pointer.
    if (this != &other) {
        Release();
        impl_ = other.impl_;
        other.impl_ = nullptr;
    }
    return *this;
}

TCXCallback::~TCXCallback() { Release(); }

int TCXCallback::Invoke(void* argument) const {
    return impl_ != nullptr ? impl_->Invoke(argument) : -1;
}

void TCXCallback::Release() {
    if (impl_ != nullptr) {
        // impl_ is cleared before the release, so the handle is already empty if this was the last
        // reference.
        TCXCallbackBase* impl = impl_;
        impl_ = nullptr;
        impl->ReleaseReference();
    }
}

int TCXCallbackCIntPtr::Invoke(void* argument) {
    // The pointer passes through intptr_t to an int, so an argument of (void*)7 arrives as 7.
    return function_(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
}

TCXCallback MakeIntCallback(TCXCallbackCIntPtr::Function function) {
    return TCXCallback(new TCXCallbackCIntPtr(function));
}
