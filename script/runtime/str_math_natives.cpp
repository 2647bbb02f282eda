// The built-in "Str" and "Math" natives. Arguments are the native frame's
// variables 1..n; a result is pushed as one cell. Natives that push nothing
// make the call yield 0 (0.0, null).
#include "script/runtime/str_math_natives.h"

#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/runtime/array.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/script_string.h"
#include "script/runtime/stack.h"

namespace GSRuntime {
namespace {

std::int32_t g_randomState = 1;

// Space, tab, carriage return, line feed, vertical tab.
constexpr char kDefaultSeparators[] = " \t\r\n\v";

// 65537 / 2^32: scales the 0..65534 draw to just under 1.
const float kRandomScale = std::bit_cast<float>(std::uint32_t{0x37800080});

GSString* StringArg(GSStack* stack, int index) {
    const GSHandle h = stack->CurrentFrame().Variable(index);
    GSObjectReference* object = h ? GSScriptInstance::GetObject(h) : nullptr;
    return object && object->GetKind() == GSObjectReference::kString
               ? static_cast<GSString*>(object)
               : nullptr;
}

std::int32_t IntArg(GSStack* stack, int index) {
    return static_cast<std::int32_t>(stack->CurrentFrame().Variable(index));
}

float FloatArg(GSStack* stack, int index) {
    float value;
    stack->CurrentFrame().GetFloat(index, &value);
    return value;
}

// New strings and arrays belong to the running context.
GSContext* Running(GSContext* own) {
    GSContext* current = GSContext::GetCurrent();
    return current ? current : own;
}

// The separator text a second argument selects: its own bytes, or the
// default set when it is null or empty.
const char* SeparatorsOf(const GSString* set) {
    return set && !set->Text().IsEmpty() ? set->Text().Text() : kDefaultSeparators;
}

bool IsSeparator(char c, const char* separators) {
    return c != '\0' && std::strchr(separators, c) != nullptr;
}

// The C library's atoi as the 32-bit platform gives it: values beyond the
// int range saturate instead of wrapping.
std::int32_t TextToInt(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<std::int32_t>(value);
}

float TextToFloat(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

// Truncation toward zero as the processor's conversion does it: a value
// outside the int range gives INT_MIN.
std::int32_t Truncate(float value) {
    if (!(value > -2147483904.0f && value < 2147483648.0f))
        return INT_MIN;
    return static_cast<std::int32_t>(value);
}

// The 0..65534 draw of the next generator value, scaled below 1.
float NextUnit() {
    const float d = static_cast<float>(std::abs(NextRandom()) % 65535);
    return d * kRandomScale;
}

// ---- Str ----

// Removes separators from one end of the string, in place.
void Trim(GSStack* stack, bool left) {
    GSString* s = StringArg(stack, 1);
    if (!s || s->Text().IsEmpty())
        return;
    const char* separators = SeparatorsOf(StringArg(stack, 2));
    const std::string text(s->Text().Text(), s->Text().Length());
    std::size_t from = 0;
    std::size_t to = text.size();
    if (left) {
        while (from < to && IsSeparator(text[from], separators))
            ++from;
    } else {
        while (to > from && IsSeparator(text[to - 1], separators))
            --to;
    }
    s->SetText(text.data() + from, to - from);
}

std::int32_t TrimLeft(GSContext*, GSStack* stack) {
    Trim(stack, true);
    return 0;
}

std::int32_t TrimRight(GSContext*, GSStack* stack) {
    Trim(stack, false);
    return 0;
}

std::int32_t ToInt(GSContext*, GSStack* stack) {
    if (const GSString* s = StringArg(stack, 1))
        stack->PushValue(static_cast<std::uint32_t>(TextToInt(s->Text().Text())));
    return 0;
}

std::int32_t ToFloat(GSContext*, GSStack* stack) {
    if (const GSString* s = StringArg(stack, 1))
        stack->PushFloat(TextToFloat(s->Text().Text()));
    return 0;
}

std::int32_t ToUpper(GSContext*, GSStack* stack) {
    if (GSString* s = StringArg(stack, 1))
        s->ToUpper();
    return 0;
}

std::int32_t ToLower(GSContext*, GSStack* stack) {
    if (GSString* s = StringArg(stack, 1))
        s->ToLower();
    return 0;
}

std::int32_t Tokens(GSContext* own, GSStack* stack) {
    GSContext* context = Running(own);
    auto* array = new GSArray(context, 1);
    if (const GSString* s = StringArg(stack, 1)) {
        const char* separators = SeparatorsOf(StringArg(stack, 2));
        // The engine tokeniser's cuts: skip the separators, take the bytes up
        // to the next one; an empty token ends.
        bool isSeparator[256] = {};
        for (const char* c = separators; *c; ++c)
            isSeparator[static_cast<unsigned char>(*c)] = true;
        const char* text = s->Text().Text();
        // A byte 0 stored into the text ends it, as for the tokeniser.
        const char* end = text + strnlen(text, s->Text().Length());
        const auto eachToken = [&](auto&& take) {
            for (const char* p = text;;) {
                while (p < end && isSeparator[static_cast<unsigned char>(*p)])
                    ++p;
                const char* start = p;
                while (p < end && !isSeparator[static_cast<unsigned char>(*p)])
                    ++p;
                if (p == start || !take(start, p))
                    return;
            }
        };
        // Counted first, so that the array takes its size once.
        int count = 0;
        eachToken([&](const char*, const char*) {
            ++count;
            return true;
        });
        array->Resize(count);
        int i = 0;
        eachToken([&](const char* start, const char* stop) {
            auto* token = new GSString(context, start, std::size_t(stop - start));
            // Adopts the new string's one reference.
            return array->SetObject(i++, token->GetScriptData(), false, nullptr);
        });
    }
    stack->PushValue(array->GetScriptData());
    return 0;
}

// Takes the first token (default separators) off the string argument: the
// string keeps what follows the token, the separator that ended it
// included. False, with nothing taken, for a null or empty string.
bool Unpack(GSStack* stack, Nimb::String* token) {
    GSString* s = StringArg(stack, 1);
    if (!s || s->Text().IsEmpty())
        return false;
    const std::string text(s->Text().Text(), s->Text().Length());
    std::size_t start = 0;
    while (start < text.size() && IsSeparator(text[start], kDefaultSeparators))
        ++start;
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end], kDefaultSeparators))
        ++end;
    *token = Nimb::String(text.data() + start, end - start);
    s->SetText(text.data() + end, text.size() - end);
    return true;
}

std::int32_t UnpackInt(GSContext*, GSStack* stack) {
    Nimb::String token;
    if (Unpack(stack, &token))
        stack->PushValue(static_cast<std::uint32_t>(TextToInt(token.Text())));
    return 0;
}

std::int32_t UnpackFloat(GSContext*, GSStack* stack) {
    Nimb::String token;
    if (Unpack(stack, &token))
        stack->PushFloat(TextToFloat(token.Text()));
    return 0;
}

std::int32_t UnpackString(GSContext* own, GSStack* stack) {
    Nimb::String token;
    if (Unpack(stack, &token))
        stack->PushString(Running(own), token);
    return 0;
}

std::int32_t Find(GSContext*, GSStack* stack) {
    const GSString* s = StringArg(stack, 1);
    const GSString* what = StringArg(stack, 2);
    const std::int32_t start = IntArg(stack, 3);
    int found = -1;
    if (s && what && start >= 0 && static_cast<std::uint32_t>(start) <= s->Text().Length())
        found = s->Text().Find(what->Text().Text(), static_cast<std::uint32_t>(start));
    stack->PushValue(static_cast<std::uint32_t>(found));
    return 0;
}

// ---- Math ----

std::int32_t RandFloat(GSContext*, GSStack* stack) {
    const float min = FloatArg(stack, 1);
    const float max = FloatArg(stack, 2);
    // Single precision throughout, in this order.
    const float scaled = NextUnit() * (max - min);
    stack->PushFloat(scaled + min);
    return 0;
}

std::int32_t RandInt(GSContext*, GSStack* stack) {
    const std::int32_t min = IntArg(stack, 1);
    const std::int32_t max = IntArg(stack, 2);
    // The difference wraps as the 32-bit subtraction does.
    const auto range = static_cast<std::int32_t>(static_cast<std::uint32_t>(max) -
                                                 static_cast<std::uint32_t>(min));
    const std::int32_t offset = Truncate(NextUnit() * static_cast<float>(range));
    stack->PushValue(static_cast<std::uint32_t>(min) + static_cast<std::uint32_t>(offset));
    return 0;
}

std::int32_t Sqrt(GSContext*, GSStack* stack) {
    stack->PushFloat(std::sqrt(FloatArg(stack, 1)));
    return 0;
}

// Every body needs the native's frame for its arguments.
template <GSNativeCallback Body>
std::int32_t WithFrame(GSContext* context, GSStack* stack) {
    return stack->HasFrame() ? Body(context, stack) : 0;
}

const struct {
    const char* className;
    const char* signature;
    GSNativeCallback callback;
} kNatives[] = {
    {"Math", "$float@Math::Rand(float,float)", WithFrame<RandFloat>},
    {"Math", "$int@Math::Rand(int,int)", WithFrame<RandInt>},
    {"Math", "$float@Math::Sqrt(float)", WithFrame<Sqrt>},
    {"Str", "$void@Str::TrimLeft(string,string)", WithFrame<TrimLeft>},
    {"Str", "$void@Str::TrimRight(string,string)", WithFrame<TrimRight>},
    {"Str", "$int@Str::ToInt(string)", WithFrame<ToInt>},
    {"Str", "$float@Str::ToFloat(string)", WithFrame<ToFloat>},
    {"Str", "$void@Str::ToUpper(string)", WithFrame<ToUpper>},
    {"Str", "$void@Str::ToLower(string)", WithFrame<ToLower>},
    {"Str", "$string[]@Str::Tokens(string,string)", WithFrame<Tokens>},
    {"Str", "$int@Str::UnpackInt(string)", WithFrame<UnpackInt>},
    {"Str", "$float@Str::UnpackFloat(string)", WithFrame<UnpackFloat>},
    {"Str", "$string@Str::UnpackString(string)", WithFrame<UnpackString>},
    {"Str", "$int@Str::Find(string,string,int)", WithFrame<Find>},
};

}  // namespace

std::int32_t GetRandomState() { return g_randomState; }

void SetRandomState(std::int32_t state) { g_randomState = state; }

std::int32_t NextRandom() {
    // (s * 31415821 + 1) mod 10^8 from 4-digit halves: every partial
    // product stays inside 32 bits for any state, negative ones included.
    constexpr std::int32_t m1 = 31415821 / 10000;
    constexpr std::int32_t m0 = 31415821 % 10000;
    const std::int32_t s = g_randomState;
    const std::int32_t s1 = s / 10000;
    const std::int32_t s0 = s % 10000;
    const std::int32_t product = (s0 * m0 + 10000 * ((s0 * m1 + s1 * m0) % 10000)) % 100000000;
    g_randomState = (product + 1) % 100000000;
    return g_randomState;
}

void RegisterStrMathNatives(GSMachine& machine) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    SetRandomState(static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds)));
    for (const auto& n : kNatives)
        machine.AddNativeFunction(new GSCNativeFunction(n.className, n.signature, n.callback));
}

}  // namespace GSRuntime
