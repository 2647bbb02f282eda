// HTMLBuffer: text collected for a small HTML page (script class
// "HTMLBuffer" of "HTMLBuffer.gsl", with the static class
// "HTMLBufferStatic" that makes new buffers). Print appends bytes as they
// are; Escape appends text with "&", "<" and ">" as entities and each line
// end (LF, CR, CR LF or LF CR) as one "<br>".
//
// The storage's size is the buffer's capacity: a Print that does not fit
// grows it to the text's length plus twice the old capacity, but never past
// the longest text a script string may hold, which is also the most text the
// buffer takes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/kernel/pstring.h"
#include "script/runtime/object.h"
#include "script/runtime/script_string.h"
#include "script/runtime/stack.h"

class GSMachine;

class HTMLBuffer {
public:
    static constexpr const char* kPrefix = "<HTML><BODY>";

    // With prefix, starts with kPrefix.
    explicit HTMLBuffer(bool withPrefix);

    // Most text bytes the buffer holds: a script string's cap.
    static constexpr std::size_t kMaxText = GSRuntime::GSString::kMaxLength;

    // False, with the buffer unchanged, when the text would take it past kMaxText.
    [[nodiscard]] bool Print(const char* text, std::size_t length);
    // A zero-terminated text; nothing for null.
    void PrintCString(const char* text);
    // False, with the buffer unchanged, when the escaped text would not fit.
    [[nodiscard]] bool Escape(const char* text);
    // The text, cut at its first zero byte.
    Nimb::PString AsString() const;
    // Empties the storage (capacity 0) and sets the empty flag.
    void Clear(bool withPrefix);

    bool IsEmpty() const { return empty_; }
    std::size_t Capacity() const { return storage_.size(); }
    std::size_t Used() const { return used_; }

private:
    std::vector<char> storage_;
    std::size_t used_ = 0;
    bool empty_ = true;
};

class GSOHTMLBuffer : public GSRuntime::GSObject, public HTMLBuffer {
public:
    static constexpr const char* kLibrary = "HTMLBuffer.gsl";
    static constexpr const char* kClassName = "HTMLBuffer";
    static constexpr const char* kStaticClassName = "HTMLBufferStatic";

    // Without prefix.
    explicit GSOHTMLBuffer(GSRuntime::GSContext* context);

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // Before "HTMLBuffer.gsl" links.
    static void RegisterNatives(GSMachine& machine);

private:
    void ClearNative(GSRuntime::GSStack* stack);
    void IsEmptyNative(GSRuntime::GSStack* stack);
    void AsStringNative(GSRuntime::GSStack* stack);
    void PrintNative(GSRuntime::GSStack* stack);
    void EscapeNative(GSRuntime::GSStack* stack);

    static GSRuntime::GSClass* class_;
};
