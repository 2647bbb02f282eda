// Asset filter expressions: element bodies, text forms, equality and the
// element factory.
#include "assetdb/asset_filter.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "foundation/data/tstream.h"
#include "platform/byte_order.h"

namespace {

const char kUnknown[] = "unknown";

// The keyword of a selector in a table; "unknown" outside it.
template <size_t N>
Nimb::PString KeywordOf(const char* const (&table)[N], int32_t index) {
    // N comes from the array itself, so a table needs no separate count; negative or out-of-range
    // selectors and null slots (bool state 23) print "unknown".
    if (index < 0 || static_cast<size_t>(index) >= N || !table[index])
        return Nimb::PString(kUnknown);
    return Nimb::PString(table[index]);
}

// Each table is indexed by its class's Field or State enum, so its entries must stay in enum
// order.
constexpr const char* kStringFields[] = {"asset-name", "category-list", "era-list", "keyword-list",
                                         "region-list"};
constexpr const char* kIntFields[] = {"local-rating", "author", "version"};
constexpr const char* kTimeFields[] = {"installation-timestamp", "modification-timestamp"};
constexpr const char* kAssetIdFields[] = {"asset-id", "profile-map"};
// Index 23 is reserved and has no keyword.
constexpr const char* kBoolStates[] = {
    "local",
    "crateport-only",
    "crateport",
    "location-unknown",
    "locally-available",
    "up-to-date",
    "obsolete",
    "locally-modified",
    "valid-name",
    "open-for-edit",
    "in-archive",
    "locally-enabled",
    "has-missing-dependencies",
    "has-faulty-dependencies",
    "faulty",
    "from-hueshop",
    "builtin",
    "listing-privilege",
    "commit-privilege",
    "warnings",
    "has-script-source",
    "compatible",
    "in-base-content-set",
    nullptr,
};

// These helpers pass 0 or false as the read default, so a short read yields that value and the
// stream keeps the error.
int32_t ReadInt(TStream& stream) {
    int32_t value;
    stream.ReadInt32(value, 0);
    return value;
}

bool ReadFlag(TStream& stream) {
    bool value;
    stream.ReadBool(value, false);
    return value;
}

int64_t ReadWide(TStream& stream) {
    int64_t value;
    stream.ReadInt64(value, 0);
    return value;
}

// "[low,high]", with "(" and ")" for exclusive bounds.
Nimb::PString RangeText(const std::string& low, const std::string& high, bool lowInclusive,
                        bool highInclusive) {
    // Example: low 3, high 9, low inclusive, high exclusive gives "[3,9)".
    std::string text;
    text += lowInclusive ? '[' : '(';
    text += low;
    text += ',';
    text += high;
    text += highInclusive ? ']' : ')';
    return Nimb::PString(text.c_str(), text.size());
}

// The bytes left to read, used to reject a count the data cannot hold before any loop runs.
int64_t Remaining(TStream& stream) { return stream.GetSize() - stream.Tell(); }

}  // namespace

bool VADFilterElement::Equals(const VADFilterElement& other) const {
    // The type code keeps an "unknown" keyword of one kind from matching
    // another kind that prints the same text.
    return GetTypeCode() == other.GetTypeCode() && GetKeyword() == other.GetKeyword() &&
           GetText() == other.GetText();
}

// Group.

VADFilterElementGroup::VADFilterElementGroup(std::unique_ptr<VADFilterElement> first) {
    // A null first element leaves the group empty instead of storing a null child.
    if (first)
        children_.push_back(std::move(first));
}

Nimb::PString VADFilterElementGroup::GetKeyword() const { return Nimb::PString("group"); }

Nimb::PString VADFilterElementGroup::GetText() const {
    // Each child prints as keyword:(text), joined by ", ", as in "asset-name:(oak), local:(true)";
    // matchAll and negate are not shown, so groups that differ only in these print alike.
    std::string text;
    for (const auto& child : children_) {
        if (!text.empty())
            text += ", ";
        text += child->GetKeyword().c_str();
        text += ":(";
        text += child->GetText().c_str();
        text += ')';
    }
    return Nimb::PString(text.c_str(), text.size());
}

bool VADFilterElementGroup::Write(TStream& stream) const {
    // The flags come before the count, as ReadBody expects; a child that fails to write ends the
    // group at once with false, leaving a partial body in the stream.
    stream.WriteBool(matchAll_);
    stream.WriteBool(negate_);
    stream.WriteInt32(static_cast<int32_t>(children_.size()));
    for (const auto& child : children_) {
        if (!WriteFilterElement(stream, child.get()))
            return false;
    }
    return true;
}

bool VADFilterElementGroup::ReadBody(TStream& stream, int depth) {
    children_.clear();
    matchAll_ = ReadFlag(stream);
    negate_ = ReadFlag(stream);
    // The count is read as raw little-endian bytes so a short read can be told apart from a count
    // of zero.
    uint8_t word[4];
    if (stream.ReadBytes(word, 4) != 4) {
        stream.SetError(TStream::kErrorShortRead);
        return true;  // no count: an empty group
    }
    const int32_t n = static_cast<int32_t>(platform::LoadLE32(word));
    // Each child takes at least its four-byte type code; nothing is
    // reserved ahead, so a count beyond the data fails at the first
    // missing child.
    for (int32_t i = 0; i < n; ++i) {
        std::unique_ptr<VADFilterElement> child = ReadFilterElement(stream, depth);
        if (!child) {
            // One failed child empties the whole group, so no partly read group is kept.
            children_.clear();
            return false;
        }
        children_.push_back(std::move(child));
    }
    return true;
}

bool VADFilterElementGroup::Equals(const VADFilterElement& other) const {
    const auto* group = dynamic_cast<const VADFilterElementGroup*>(&other);
    if (!group || group->children_.size() != children_.size() || group->negate_ != negate_ ||
        group->matchAll_ != matchAll_)
        return false;
    // Children are compared in order, each with FilterElementsEqual; the same children in another
    // order are unequal.
    for (size_t i = 0; i < children_.size(); ++i) {
        if (!FilterElementsEqual(*children_[i], *group->children_[i]))
            return false;
    }
    return true;
}

void VADFilterElementGroup::Add(std::unique_ptr<VADFilterElement> element) {
    if (element)
        children_.push_back(std::move(element));
}

void VADFilterElementGroup::AddNegated(std::unique_ptr<VADFilterElement> element) {
    // Add would put X among the children; here X becomes the only child of a new group with negate
    // set. A null element still adds an empty negated group.
    auto group = std::make_unique<VADFilterElementGroup>(std::move(element));
    group->SetNegate(true);
    children_.push_back(std::move(group));
}

// String.

VADFilterElementString::VADFilterElementString(int32_t field, const Nimb::PString& value)
    : field_(field), value_(value) {
    const uint32_t n = value.Length();
    const char* text = value.c_str();
    // Example: "\"Oak\"" on asset-name becomes Oak with exact set; on other fields the quotes
    // stay, and a lone '"' is too short to count.
    if (field == AssetName && n >= 2 && text[0] == '"' && text[n - 1] == '"') {
        exact_ = true;
        value_ = Nimb::PString(text + 1, n - 2);
    }
}

Nimb::PString VADFilterElementString::GetKeyword() const {
    return KeywordOf(kStringFields, field_);
}

Nimb::PString VADFilterElementString::GetText() const {
    std::string text;
    for (const char* p = value_.c_str(); *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Example: "a(b)" becomes "a\(b\)" and a tab (0x09) becomes "\I".
        if (c == '\\' || c == '(' || c == ')') {
            text += '\\';
            text += *p;
        } else if (c < 0x20) {
            text += '\\';
            text += static_cast<char>(c + 0x40);
        } else {
            text += *p;
        }
    }
    return Nimb::PString(text.c_str(), text.size());
}

bool VADFilterElementString::Write(TStream& stream) const {
    stream.WriteInt32(field_);
    stream.WritePString(value_);
    stream.WriteBool(exact_);
    return true;
}

bool VADFilterElementString::ReadBody(TStream& stream, int) {
    field_ = ReadInt(stream);
    stream.ReadPString(value_);
    exact_ = ReadFlag(stream);
    return true;
}

// Bool.

Nimb::PString VADFilterElementBool::GetKeyword() const { return KeywordOf(kBoolStates, state_); }

// A bool element is a state that must hold, so its text is always "true".
Nimb::PString VADFilterElementBool::GetText() const { return Nimb::PString("true"); }

bool VADFilterElementBool::Write(TStream& stream) const {
    stream.WriteInt32(state_);
    return true;
}

bool VADFilterElementBool::ReadBody(TStream& stream, int) {
    state_ = ReadInt(stream);
    return true;
}

// Int.

Nimb::PString VADFilterElementInt::GetKeyword() const { return KeywordOf(kIntFields, field_); }

Nimb::PString VADFilterElementInt::GetText() const {
    return RangeText(std::to_string(low_), std::to_string(high_), lowInclusive_, highInclusive_);
}

// Field order must match ReadBody and the 'inte' layout in the header.
bool VADFilterElementInt::Write(TStream& stream) const {
    stream.WriteInt32(field_);
    stream.WriteInt32(low_);
    stream.WriteInt32(high_);
    stream.WriteBool(lowInclusive_);
    stream.WriteBool(highInclusive_);
    return true;
}

bool VADFilterElementInt::ReadBody(TStream& stream, int) {
    field_ = ReadInt(stream);
    low_ = ReadInt(stream);
    high_ = ReadInt(stream);
    lowInclusive_ = ReadFlag(stream);
    highInclusive_ = ReadFlag(stream);
    return true;
}

// Timestamp.

Nimb::PString VADFilterElementTimestamp::GetKeyword() const {
    return KeywordOf(kTimeFields, field_);
}

Nimb::PString VADFilterElementTimestamp::GetText() const {
    // Same range form as the integer element, with the 64-bit bounds printed in decimal.
    return RangeText(std::to_string(low_), std::to_string(high_), lowInclusive_, highInclusive_);
}

bool VADFilterElementTimestamp::Write(TStream& stream) const {
    stream.WriteInt32(field_);
    stream.WriteInt64(low_);
    stream.WriteInt64(high_);
    stream.WriteBool(lowInclusive_);
    stream.WriteBool(highInclusive_);
    return true;
}

bool VADFilterElementTimestamp::ReadBody(TStream& stream, int) {
    field_ = ReadInt(stream);
    low_ = ReadWide(stream);
    high_ = ReadWide(stream);
    lowInclusive_ = ReadFlag(stream);
    highInclusive_ = ReadFlag(stream);
    return true;
}

// Asset id.

VADFilterElementAssetID::VADFilterElementAssetID(int32_t field, const std::vector<KUID>& kuids)
    : field_(field), kuids_(kuids.begin(), kuids.end()) {}

Nimb::PString VADFilterElementAssetID::GetKeyword() const {
    return KeywordOf(kAssetIdFields, field_);
}

Nimb::PString VADFilterElementAssetID::GetText() const {
    std::string text;
    for (const KUID& kuid : kuids_) {
        if (!text.empty())
            text += ", ";
        text += kuid.GetTagString().c_str();
    }
    return Nimb::PString(text.c_str(), text.size());
}

bool VADFilterElementAssetID::Write(TStream& stream) const {
    stream.WriteInt32(field_);
    // KUIDs go out in set order and without duplicates, so the order and count may differ from the
    // vector given to the constructor.
    stream.WriteInt32(static_cast<int32_t>(kuids_.size()));
    for (const KUID& kuid : kuids_)
        kuid.WriteToStream(stream);
    return true;
}

bool VADFilterElementAssetID::ReadBody(TStream& stream, int) {
    kuids_.clear();
    field_ = ReadInt(stream);
    const int32_t n = ReadInt(stream);
    // A count of zero or less gives an empty set and still succeeds.
    if (n <= 0)
        return true;
    // Eight bytes per KUID must be there before the loop runs.
    if (static_cast<int64_t>(n) * 8 > Remaining(stream)) {
        stream.SetError(TStream::kErrorShortRead);
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
        kuids_.insert(KUID::ReadFromStream(stream));
    return true;
}

bool VADFilterElementAssetID::Equals(const VADFilterElement& other) const {
    const auto* ids = dynamic_cast<const VADFilterElementAssetID*>(&other);
    // The field is compared through its keyword, so two out-of-range fields that both print
    // "unknown" count as equal; the KUID sets must match exactly.
    return ids && ids->GetKeyword() == GetKeyword() && ids->kuids_ == kuids_;
}

// Streaming.

bool WriteFilterElement(TStream& stream, const VADFilterElement* element) {
    // Type code 0 belongs to no element, so a null slot reads back as a failure.
    if (!element) {
        stream.WriteInt32(0);
        return false;
    }
    stream.WriteInt32(element->GetTypeCode());
    return element->Write(stream);
}

std::unique_ptr<VADFilterElement> ReadFilterElement(TStream& stream) {
    // Starts at depth 0, so the outermost group reads its body at depth 1.
    return ReadFilterElement(stream, 0);
}

std::unique_ptr<VADFilterElement> ReadFilterElement(TStream& stream, int depth) {
    std::unique_ptr<VADFilterElement> element;
    switch (ReadInt(stream)) {
    case VADFilterElementGroup::kTypeCode:
        // At most 64 groups nest: the 64th arrives with depth 63 and passes, and any group inside
        // it sees 64 and is refused.
        if (depth >= kMaxFilterDepth)
            return nullptr;
        element = std::make_unique<VADFilterElementGroup>();
        ++depth;
        break;
    case VADFilterElementString::kTypeCode:
        element = std::make_unique<VADFilterElementString>();
        break;
    case VADFilterElementBool::kTypeCode:
        element = std::make_unique<VADFilterElementBool>();
        break;
    case VADFilterElementInt::kTypeCode:
        element = std::make_unique<VADFilterElementInt>();
        break;
    case VADFilterElementTimestamp::kTypeCode:
        element = std::make_unique<VADFilterElementTimestamp>();
        break;
    case VADFilterElementAssetID::kTypeCode:
        element = std::make_unique<VADFilterElementAssetID>();
        break;
    default:
        return nullptr;
    }
    // Simple element bodies always report success, so a short read still returns the element with
    // defaulted fields and the error left on the stream.
    if (!element->ReadBody(stream, depth))
        return nullptr;
    return element;
}

bool FilterElementsEqual(const VADFilterElement& a, const VADFilterElement& b) {
    // Each override judges by its own rules, so both directions must agree.
    return a.Equals(b) && b.Equals(a);
}
