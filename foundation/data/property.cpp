// Property values, text forms and stream records.
#include "foundation/data/property.h"

#include "foundation/data/tstream.h"

Nimb::PString VelmarProperty::GetValueText() const {
    Nimb::PString text;
    // The base GetValueAsString empties the text, so a property with no value form yields an empty
    // string.
    GetValueAsString(text);
    return text;
}

void VelmarPropertyAssetID::SetValueFromString(const Nimb::PString& text) {
    KUID parsed;
    // Empty text skips Parse and keeps the default, which is the NULL KUID; otherwise parsing is
    // non-strict.
    if (!text.IsEmpty())
        parsed.Parse(text.c_str(), false);
    value_ = parsed;
}

void VelmarPropertyAssetID::GetValueAsString(Nimb::PString& out) const {
    out = value_.GetTagString();
}

void VelmarPropertyRef::GetValueString(Nimb::PString& out) const {
    // An empty reference empties out rather than leaving it unchanged.
    if (property_)
        property_->GetValueAsString(out);
    else
        out.Destroy();
}

void VelmarProperty::WriteToStream(TStream& stream, const VelmarPropertyRef& ref) {
    const VelmarProperty* property = ref.Get();
    if (!property) {
        // A null reference writes only the type word, and ReadFromStream stops right after reading
        // it.
        stream.WriteInt32(kTypeNone);
        return;
    }
    stream.WriteInt32(property->GetType());
    stream.WritePString(property->GetName());
    stream.WritePString(property->GetValueText());
}

void VelmarProperty::ReadFromStream(TStream& stream, VelmarPropertyRef& ref) {
    ref.Release();
    int32_t type = kTypeNone;
    // A short read latches the stream's error and leaves the default.
    stream.ReadInt32(type, kTypeNone);
    if (type == kTypeNone)
        return;
    Nimb::PString name;
    Nimb::PString value;
    // Both strings are read for every non-zero type, so the stream stays in step even when the
    // record is skipped.
    stream.ReadPString(name);
    stream.ReadPString(value);
    if (type != kTypeAssetID)
        return;
    KUID kuid;
    kuid.Parse(value.c_str(), false);
    // The new property starts with a count of one, which ref takes over without adding another.
    ref.InitAdopt(new VelmarPropertyAssetID(name, kuid));
}
