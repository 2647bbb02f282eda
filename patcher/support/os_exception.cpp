// OSException's text.
#include "patcher/support/os_exception.h"

#include <cstring>
#include <mutex>

const char* OSException::what() const noexcept {
    try {
        text_ = GetMessage();
    } catch (...) {
        return "";
    }
    return text_.c_str();
}

namespace OS {

std::string GetSystemErrorText(std::uint32_t code) {
    // strerror shares one buffer; this keeps two threads from racing on it.
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    const char* text = std::strerror(static_cast<int>(code));
    return text ? text : "";
}

}  // namespace OS
