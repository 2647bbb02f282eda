// GSOStringTable: the StringTable natives and the parameter substitution.
#include "script/bindings/string_table.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "assetdb/interface_text.h"
#include "platform/ascii.h"
#include "script/bindings/params.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/script_string.h"

using GSRuntime::GSStack;

// Null until FindClass finds the class in "StringTable.gsl"; each constructor passes whatever it
// holds then to SetScriptClass.
GSRuntime::GSClass* GSOStringTable::class_ = nullptr;

namespace {

// Interned once, on first use, and shared by every constructor that reads a configuration.
const TagName& StringTableTag() {
    static const TagName name = TagName::Intern("string-table");
    return name;
}

}  // namespace

GSOStringTable::GSOStringTable(GSRuntime::GSContext* context, const AssetSpecRef& spec,
                               const Soup& config) {
    SetScriptClass(class_, context);
    spec_ = spec;
    // The configuration's "string-table" container, which GetString searches before the scenario
    // texts.
    table_ = config.GetNamedSoup(StringTableTag());
}

GSOStringTable::GSOStringTable(GSRuntime::GSContext* context, const AssetSpecRef& spec)
    : GSOStringTable(context, spec, spec ? spec->LoadConfig() : Soup()) {}

// No spec is kept, so spec_ stays empty for a table given directly.
GSOStringTable::GSOStringTable(GSRuntime::GSContext* context, const Soup& table) : table_(table) {
    SetScriptClass(class_, context);
}

GSOStringTable::~GSOStringTable() = default;

bool GSOStringTable::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

bool GSOStringTable::Substitute(std::string_view text, const Nimb::PString (&params)[kParams],
                                std::size_t limit, std::string& out) {
    out.clear();
    // One pass into out: a text of many "$<digit>" costs its length, not
    // its length times the count.
    for (std::size_t i = 0; i < text.size();) {
        // find gives npos when no dollar remains; min clamps it to the size, so the last plain run
        // is taken whole.
        const std::size_t dollar = std::min(text.find('$', i), text.size());
        // A dollar as the very last byte sees '\0' and so falls to the plain-dollar case.
        const char next = dollar + 1 < text.size() ? text[dollar + 1] : '\0';
        std::string_view part;  // what the text from i gives
        std::size_t taken;      // the bytes of text it stands for
        // Example: "a$1$$b$x" with parameter 1 "Z" gives "a", then "Z" (2 bytes taken), "$" for
        // "$$" (2 bytes), "b", "$" (1 byte) and "x", so out is "aZ$b$x".
        if (dollar > i) {
            part = text.substr(i, dollar - i);
            taken = part.size();
        } else if (next >= '0' && next <= '9') {
            part = std::string_view(params[next - '0'].c_str(), params[next - '0'].Length());
            taken = 2;
        } else {
            // "$$" gives one dollar sign, which is not scanned again; any
            // other dollar sign stays.
            part = "$";
            taken = next == '$' ? 2 : 1;
        }
        // out never grows past limit, so the subtraction cannot wrap; a part that does not fit
        // ends the pass with out holding only the parts before it.
        if (part.size() > limit - out.size())
            return false;
        out.append(part);
        i += taken;
    }
    return true;
}

// ---- natives

void GSOStringTable::GetLanguage(GSStack* stack) {
    // Static, so the key is built only once.
    static const Nimb::PString key("$main_language");
    Nimb::PString text = InterfaceTextDB::Instance().GetString(key, false);
    // A lookup that once warned about the key caches the key as its text.
    if (text.IsEmpty() || text == key)
        text = Nimb::PString("english");
    stack->PushPString(GetContext(), text);
}

void GSOStringTable::ClearParams(GSStack*) {
    for (Nimb::PString& param : params_)
        param = Nimb::PString();
}

void GSOStringTable::SetParam(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    Nimb::PString text;
    if (!frame.GetPStringParam(2, &text, true))
        return;
    // The unsigned cast turns a negative index into a huge value, so -1 and 10 are both refused by
    // the one comparison.
    const auto index = static_cast<std::int32_t>(frame.Variable(1));
    if (static_cast<std::uint32_t>(index) >= kParams) {
        char message[80];
        std::snprintf(message, sizeof message,
                      "StringTable.SetParam> index (%d) out of range (0..9)", index);
        // The message carries the index that was passed; params_ stays unchanged.
        GSRuntime::GSNativeCheck(false, message);
        return;
    }
    params_[index] = text;
}

void GSOStringTable::GetString(GSStack* stack) {
    Nimb::PString key;
    if (!stack->CurrentFrame().GetPStringParam(1, &key, true))
        return;
    std::string text;
    if (!key.IsEmpty()) {
        // Keys are matched without regard to ASCII case: "Title" and "TITLE" both look up the
        // interned tag "title".
        const TagName name =
            TagName::Intern(platform::AsciiLowered(std::string_view(key.c_str(), key.Length())));
        // A tag of any type but TagNull counts as present and is read as text; only a missing tag
        // falls back to the scenario texts.
        if (table_.GetNamedTagType(name) != TagNull) {
            text = table_.GetNamedText(name);
        } else {
            const Nimb::PString scenario = InterfaceTextDB::Instance().GetScenarioText(name);
            text.assign(scenario.c_str(), scenario.Length());
        }
    }
    std::string result;
    // Parameters are substituted into texts from either source; a result longer than a script
    // string may be is not pushed.
    if (!Substitute(text, params_, GSRuntime::GSString::kMaxLength, result)) {
        GSRuntime::GSStringTooLong();
        return;
    }
    // An empty key, or one found nowhere with an empty result, pushes an empty string.
    stack->PushPString(GetContext(), Nimb::PString(result.data(), result.size()));
}

void GSOStringTable::RegisterNatives(GSMachine& machine) {
    // Each entry pairs the script signature of a native with the member that serves it.
    static const GSBindings::MemberNative<GSOStringTable> kNatives[] = {
        {"$string@StringTable::GetLanguage()", &GSOStringTable::GetLanguage},
        {"$void@StringTable::ClearParams()", &GSOStringTable::ClearParams},
        {"$void@StringTable::SetParam(int,string)", &GSOStringTable::SetParam},
        {"$string@StringTable::GetString(string)", &GSOStringTable::GetString},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
}
