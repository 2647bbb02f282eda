// Callback handles of the worker pool: a counted, shared implementation
// (TCXCallbackBase) behind a copyable handle (TCXCallback).
#pragma once

#include <cstdint>
#include <mutex>

class TCXCallbackBase {
public:
    TCXCallbackBase() = default;
    TCXCallbackBase(const TCXCallbackBase&) = delete;
    TCXCallbackBase& operator=(const TCXCallbackBase&) = delete;

    virtual int Invoke(void* argument);
    virtual ~TCXCallbackBase() = default;

    void AddReference();
    // Drops one reference; deletes the implementation when it was the last.
    void ReleaseReference();

private:
    std::mutex lock_;
    int32_t count_ = 0;  // the first handle that receives it takes the first reference
};

class TCXCallback {
public:
    TCXCallback() = default;
    explicit TCXCallback(TCXCallbackBase* impl);
    TCXCallback(const TCXCallback& other);
    TCXCallback& operator=(const TCXCallback& other);
    // Moving hands the reference over without touching the count.
    TCXCallback(TCXCallback&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
    TCXCallback& operator=(TCXCallback&& other) noexcept;
    virtual ~TCXCallback();

    virtual bool IsSet() const { return impl_ != nullptr; }
    // The implementation's result, or -1 when the handle is unset.
    virtual int Invoke(void* argument) const;
    void Release();

private:
    TCXCallbackBase* impl_ = nullptr;
};

// A plain function taking and returning an int; the argument is passed as an int.
class TCXCallbackCIntPtr : public TCXCallbackBase {
public:
    using Function = int (*)(int);
    explicit TCXCallbackCIntPtr(Function function) : function_(function) {}
    int Invoke(void* argument) override;

private:
    Function function_;
};

TCXCallback MakeIntCallback(TCXCallbackCIntPtr::Function function);

// A member function of T taking the argument; Invoke returns 1.
template <typename T>
class TCXCallbackCPPVoidPtr : public TCXCallbackBase {
public:
    using Method = void (T::*)(void*);

    static TCXCallbackCPPVoidPtr* Create(T* object, Method method) {
        return new TCXCallbackCPPVoidPtr(object, method);
    }

    int Invoke(void* argument) override {
        (object_->*method_)(argument);
        return 1;
    }

private:
    TCXCallbackCPPVoidPtr(T* object, Method method) : object_(object), method_(method) {}

    T* object_;
    Method method_;
};
