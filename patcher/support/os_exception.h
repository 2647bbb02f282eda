// The one exception class of the OS layer: an optional message that callers may extend.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class OSException : public std::exception {
public:
    OSException() = default;
    explicit OSException(std::string message) : message_(std::move(message)) {}
    OSException(const OSException&) = default;
    OSException& operator=(const OSException&) = default;
    ~OSException() override = default;

    const char* what() const noexcept override;
    virtual std::string GetMessage() const { return message_; }
    void Append(const std::string& text) { message_ += text; }

private:
    std::string message_;
    // Holds what what() returned, so the pointer stays valid while the exception lives.
    mutable std::string text_;
};

namespace OS {

// The system's message text for an error code (an errno value here).
std::string GetSystemErrorText(std::uint32_t code);

}  // namespace OS
