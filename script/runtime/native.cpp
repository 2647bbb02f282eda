// Native functions.
#include "script/runtime/native.h"

#include <cassert>
#include <cstdio>
#include <string>

#include "script/runtime/result_codes.h"
#include "script/runtime/script_string.h"
#include "script/runtime/thread.h"
#include "tags/binary_format.h"
#include "tags/soup.h"
#include "tags/tag_tree.h"
#include "tags/text_format.h"

namespace GSRuntime {

bool GSCNativeFunction::Call(GSObjectReference* object, GSStack* stack) {
    // The call gives false only without an object; the callback's own result is not read.
    return CallCallback(DirectCallback(), object, stack);
}

bool GSNativeCheck(bool condition, const char* message) {
    // With no running thread nothing is raised, but false is still returned.
    if (!condition)
        if (GSThread* thread = GSThread::GetCurrent())
            thread->RaiseException(message, false);
    return condition;
}

bool GSStringFits(std::size_t length) {
    // Short-circuit: a length within the cap gives true without failing anything. A longer one
    // fails the thread through GSStringTooLong and gives false.
    return length <= GSString::kMaxLength || GSStringTooLong();
}

bool GSStringTooLong() {
    if (GSThread* thread = GSThread::GetCurrent())
        thread->Fail(ER_StringOutOfBounds);
    return false;
}

const GSSoupBound* GSSoupOverBound(const Soup& soup, GSSoupUse use, std::uint64_t spent) {
    static const GSSoupBound kTags{kMaxSoupParameterTags, "tags"};
    enum class Form { kNone, kText, kBinary };
    static const struct {
        GSSoupUse use;
        Form form;
        GSSoupBound bytes;
    } kUses[] = {
        {GSSoupUse::kCopied, Form::kNone, {0, nullptr}},
        {GSSoupUse::kText, Form::kText, {kMaxSoupTextBytes, "bytes"}},
        {GSSoupUse::kStored, Form::kBinary, {kMaxSoupStoredBytes, "bytes"}},
        {GSSoupUse::kPosted, Form::kBinary, {kMaxSoupPostedBytes, "bytes"}},
        {GSSoupUse::kSaved, Form::kBinary, {kMaxSoupSavedBytes, "bytes"}},
    };
    // Rows are indexed by the use's value, so their order must follow the enum's; the assert
    // checks this.
    const auto& row = kUses[static_cast<std::size_t>(use)];
    assert(row.use == use);
    // The tag bound holds for every use, kCopied included.
    if (soup.Chunk() && TagTreeSize(*soup.Chunk(), kTags.limit) > kTags.limit)
        return &kTags;
    // kCopied writes nothing, so only the tag bound applies to it.
    if (row.form == Form::kNone)
        return nullptr;
    // A spent amount already past the bound is refused without measuring, and limit - spent below
    // cannot wrap.
    if (spent > row.bytes.limit)
        return &row.bytes;
    // The size is measured against what is left. For kPosted with 1000 bytes spent, left is 65536
    // - 1000 = 64536, and a binary form of 64537 bytes is refused.
    const std::uint64_t left = row.bytes.limit - spent;
    const std::uint64_t size =
        row.form == Form::kText ? TextSoupSize(soup, left) : BinarySoupSize(soup, left);
    return size > left ? &row.bytes : nullptr;
}

// The text bound equals the string cap, so any text accepted here fits a script string.
static_assert(kMaxSoupTextBytes == GSString::kMaxLength);

bool GSSoupParameterFits(const Soup& soup, const char* native, GSSoupUse use, std::uint64_t spent) {
    const GSSoupBound* bound = GSSoupOverBound(soup, use, spent);
    if (!bound)
        return true;
    // For native "X" refused under kPosted, the text is "X> soup parameter holds more than 65536
    // bytes".
    const std::string text = std::string(native) + "> soup parameter holds more than " +
                             std::to_string(bound->limit) + " " + bound->unit;
    return GSNativeCheck(false, text.c_str());
}

bool GSParamError(const char* what, int index) {
    char text[96];
    // snprintf cuts the text at 95 characters, so a long `what` loses its tail, index included.
    std::snprintf(text, sizeof text, "%s at parameter %d", what, index);
    return GSNativeCheck(false, text);
}

}  // namespace GSRuntime
