// Native functions: native code that implements a script function, found by
// the class name and signature text it was registered under. A native reads
// its arguments from the current frame's variables 1..n (0 is `me`) and
// pushes its result, if any.
//
// Signature text: "$" return type "@" class "::" name "(" parameter types
// separated by "," ")", without blanks; a class-typed value is its class
// name, arrays add "[]", others are "void", "bool", "int", "float",
// "string" and "object".
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "engine/kernel/pstring.h"
#include "script/runtime/object.h"

class Soup;

namespace GSRuntime {

class GSContext;
class GSStack;

// object as a T, or null. An object of exactly the class T is told by its
// type alone; dynamic_cast is left for classes derived from T.
template <typename T, typename Base>
T* NativeCast(Base* object) {
    if (!object)
        return nullptr;
    if constexpr (requires { static_cast<T*>(object); }) {
        if (&typeid(*object) == &typeid(T))
            return static_cast<T*>(object);
    }
    return dynamic_cast<T*>(object);
}

class GSNativeFunction {
public:
    GSNativeFunction(const char* className, const char* signature)
        : className_(className), signature_(signature) {}
    virtual ~GSNativeFunction() = default;
    GSNativeFunction(const GSNativeFunction&) = delete;
    GSNativeFunction& operator=(const GSNativeFunction&) = delete;

    // False when the native cannot run on this object; the virtual machine
    // turns that into ER_NativeCallError.
    virtual bool Call(GSObjectReference* object, GSStack* stack) = 0;

    const Nimb::PString& ClassName() const { return className_; }
    const Nimb::PString& Signature() const { return signature_; }

    using Callback = std::int32_t (*)(GSContext* context, GSStack* stack);
    // The callback of a native that is nothing but one, which the virtual
    // machine calls as Call would, without the virtual call; else null.
    Callback DirectCallback() const { return direct_; }

protected:
    GSNativeFunction(const char* className, const char* signature, Callback direct)
        : className_(className), signature_(signature), direct_(direct) {}

private:
    Nimb::PString className_;
    Nimb::PString signature_;
    Callback direct_ = nullptr;
};

using GSNativeCallback = GSNativeFunction::Callback;

// Runs callback as the native of object, with the object's context; false
// without an object.
[[gnu::always_inline]] inline bool CallCallback(GSNativeCallback callback,
                                                GSObjectReference* object, GSStack* stack) {
    if (!object)
        return false;
    const GSObject* native = GSObject::FromReference(object);
    callback(native ? native->GetContext() : nullptr, stack);
    return true;
}

class GSCNativeFunction : public GSNativeFunction {
public:
    GSCNativeFunction(const char* className, const char* signature, GSNativeCallback callback)
        : GSNativeFunction(className, signature, callback) {}
    bool Call(GSObjectReference* object, GSStack* stack) override;
};

// A member function of T, called on the native object when it is a T.
template <typename T>
class GSCPPNativeFunction : public GSNativeFunction {
public:
    using Member = void (T::*)(GSStack*);
    GSCPPNativeFunction(const char* className, const char* signature, Member member)
        : GSNativeFunction(className, signature), member_(member) {}
    bool Call(GSObjectReference* object, GSStack* stack) override {
        T* self = NativeCast<T>(object);
        if (!self)
            return false;
        (self->*member_)(stack);
        return true;
    }

private:
    Member member_;
};

// A member function of the context class T, called on the object's context.
template <typename T>
class GSCPPContextNativeFunction : public GSNativeFunction {
public:
    using Member = void (T::*)(GSStack*);
    GSCPPContextNativeFunction(const char* className, const char* signature, Member member)
        : GSNativeFunction(className, signature), member_(member) {}
    bool Call(GSObjectReference* object, GSStack* stack) override {
        GSObject* native = GSObject::FromReference(object);
        T* context = native ? NativeCast<T>(native->GetContext()) : nullptr;
        if (!context)
            return false;
        (context->*member_)(stack);
        return true;
    }

private:
    Member member_;
};

// A built-in native whose body is not available in this build: every call
// fails, as a missing native does.
class GSPendingNativeFunction : public GSNativeFunction {
public:
    using GSNativeFunction::GSNativeFunction;
    bool Call(GSObjectReference*, GSStack*) override { return false; }
};

// Returns condition; when it is false, raises message as a script error on
// the running thread, which stops (the native then returns without a result).
bool GSNativeCheck(bool condition, const char* message);
// Raises "<what> at parameter <index>"; always false.
bool GSParamError(const char* what, int index);
// Whether a text of length bytes fits a script string (GSString::kMaxLength).
// When it does not, GSStringTooLong: the native then pushes nothing.
// Natives that build a text from script-controlled sizes ask before they
// build it; the stack's string pushes ask as well.
[[nodiscard]] bool GSStringFits(std::size_t length);
// Fails the running thread with ER_StringOutOfBounds, as the string
// instructions do past the cap; always false.
bool GSStringTooLong();

// A container shared at n places is copied and written n times, so a tree of
// a few containers can stand for a copy or a text larger than memory. Every
// native that copies a script's Soup or writes it out counts what it would
// make first (each shared container walked once) and refuses past the
// bounds of its use.
//
// 2^24 tags is more than any tree whose text fits in a script string holds
// (each tag takes at least four bytes of text), so no tree a script can
// write out is refused for its tags.
constexpr std::uint64_t kMaxSoupParameterTags = std::uint64_t{1} << 24;
// Text that becomes a log line or a string (a script string's cap), and the
// offline outbox's saved text in all.
constexpr std::uint64_t kMaxSoupTextBytes = std::uint64_t{1} << 26;
// The binary form sent to the asset-database daemon.
constexpr std::uint64_t kMaxSoupStoredBytes = std::uint64_t{1} << 26;
// The binary form in one online message: the transport's largest payload,
// which the tree alone must not pass.
constexpr std::uint64_t kMaxSoupPostedBytes = std::uint64_t{1} << 16;
// The binary form as a library's saved state: a record of the saved library
// list, which is read back only up to 2^24 - 1 bytes, holds one word and the tree.
constexpr std::uint64_t kMaxSoupSavedBytes = (std::uint64_t{1} << 24) - 1 - 4;

// What a native does with a Soup's tree, which sets its bounds: the tags for
// every use, and what it writes for the others.
enum class GSSoupUse {
    kCopied,  // deep-copied (Soup.Copy, a message's parameter)
    kText,    // written as text: kMaxSoupTextBytes
    kStored,  // written in the binary form to the daemon: kMaxSoupStoredBytes
    kPosted,  // written in the binary form into one online message: kMaxSoupPostedBytes
    kSaved,   // written in the binary form as a library's saved state: kMaxSoupSavedBytes
};
// A bound, as a refusal names it.
struct GSSoupBound {
    std::uint64_t limit;
    const char* unit;
};
// The first bound of the use that the tree passes, spent bytes of the
// written form's bound being taken already by what it is written beside;
// null when it fits.
[[nodiscard]] const GSSoupBound* GSSoupOverBound(const Soup& soup, GSSoupUse use,
                                                 std::uint64_t spent = 0);
// Whether the tree of a Soup parameter fits its use, as GSSoupOverBound
// tells. When it does not, raises "<native>> soup parameter holds more than
// <limit> <unit>" as GSNativeCheck does, before anything is copied or written.
[[nodiscard]] bool GSSoupParameterFits(const Soup& soup, const char* native, GSSoupUse use,
                                       std::uint64_t spent = 0);

}  // namespace GSRuntime
