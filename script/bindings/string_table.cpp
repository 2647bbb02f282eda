// GSOStringTable: the StringTable natives and the parameter substitution.
#include "script/bindings/string_table.h"

#include <cstdio>
#include <string_view>

#include "assetdb/interface_text.h"
#include "platform/ascii.h"
#include "script/bindings/params.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"

using GSRuntime::GSStack;

GSRuntime::GSClass* GSOStringTable::class_ = nullptr;

namespace {

const TagName& StringTableTag() {
    static const TagName name = TagName::Intern("string-table");
    return name;
}

}  // namespace

GSOStringTable::GSOStringTable(GSRuntime::GSContext* context, const AssetSpecRef& spec,
                               const Soup& config) {
    SetScriptClass(class_, context);
    spec_ = spec;
    table_ = config.GetNamedSoup(StringTableTag());
}

GSOStringTable::GSOStringTable(GSRuntime::GSContext* context, const AssetSpecRef& spec)
    : GSOStringTable(context, spec, spec ? spec->LoadConfig() : Soup()) {}

GSOStringTable::GSOStringTable(GSRuntime::GSContext* context, const Soup& table) : table_(table) {
    SetScriptClass(class_, context);
}

GSOStringTable::~GSOStringTable() = default;

bool GSOStringTable::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

std::string GSOStringTable::Substitute(std::string text, const Nimb::PString (&params)[kParams]) {
    for (size_t i = text.find('$'); i != std::string::npos && i + 1 < text.size();) {
        const char next = text[i + 1];
        if (next == '$') {
            text.erase(i, 1);
            i = text.find('$', i + 1);
        } else if (next >= '0' && next <= '9') {
            const Nimb::PString& value = params[next - '0'];
            text.replace(i, 2, value.c_str(), value.Length());
            i = text.find('$', i + value.Length());
        } else {
            i = text.find('$', i + 1);
        }
    }
    return text;
}

// ---- natives

void GSOStringTable::GetLanguage(GSStack* stack) {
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
    const auto index = static_cast<std::int32_t>(frame.Variable(1));
    if (static_cast<std::uint32_t>(index) >= kParams) {
        char message[80];
        std::snprintf(message, sizeof message,
                      "StringTable.SetParam> index (%d) out of range (0..9)", index);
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
        const TagName name =
            TagName::Intern(platform::AsciiLowered(std::string_view(key.c_str(), key.Length())));
        if (table_.GetNamedTagType(name) != TagNull) {
            text = table_.GetNamedText(name);
        } else {
            const Nimb::PString scenario = InterfaceTextDB::Instance().GetScenarioText(name);
            text.assign(scenario.c_str(), scenario.Length());
        }
    }
    text = Substitute(std::move(text), params_);
    stack->PushPString(GetContext(), Nimb::PString(text.data(), text.size()));
}

void GSOStringTable::RegisterNatives(GSMachine& machine) {
    static const GSBindings::MemberNative<GSOStringTable> kNatives[] = {
        {"$string@StringTable::GetLanguage()", &GSOStringTable::GetLanguage},
        {"$void@StringTable::ClearParams()", &GSOStringTable::ClearParams},
        {"$void@StringTable::SetParam(int,string)", &GSOStringTable::SetParam},
        {"$string@StringTable::GetString(string)", &GSOStringTable::GetString},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
}
