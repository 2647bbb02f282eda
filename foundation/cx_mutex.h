// CXMutex: the CX framework's bare mutex, re-entrant for its owning thread.
#pragma once

#include <memory>
#include <mutex>

class CXMutex {
public:
    void Create() { mutex_ = std::make_unique<std::recursive_mutex>(); }
    void Lock() { mutex_->lock(); }
    void Unlock() { mutex_->unlock(); }
    void Close() { mutex_.reset(); }

private:
    std::unique_ptr<std::recursive_mutex> mutex_;
};
