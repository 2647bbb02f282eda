// GSOSoup: the Soup natives, the lock rule and the message-parameter binding.
#include "script/bindings/soup_object.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "script/bindings/kuid_object.h"
#include "script/bindings/params.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/router.h"
#include "script/runtime/script_string.h"
#include "tags/text_format.h"

using GSRuntime::GSStack;

// Null until FindClass resolves the Soup script class. Both constructors pass it to
// SetScriptClass.
GSRuntime::GSClass* GSOSoup::class_ = nullptr;

GSOSoup::GSOSoup(GSRuntime::GSContext* context, const Soup& soup, bool locked)
    : soup_(soup), locked_(locked) {
    SetScriptClass(class_, context);
}

// A new script-made Soup starts empty and unlocked.
GSOSoup::GSOSoup(GSRuntime::GSContext* context) : locked_(false) {
    SetScriptClass(class_, context);
}

GSOSoup::~GSOSoup() = default;

bool GSOSoup::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

bool GSOSoup::FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOSoup** out,
                        bool allowNull) {
    return GSBindings::ReadObjectParam(frame, index, out, allowNull);
}

// GSNativeCheck returns its condition and raises text when it fails. A locked soup therefore
// yields false with the message raised, and callers do nothing.
bool GSOSoup::Unlocked(const char* text) const { return GSRuntime::GSNativeCheck(!locked_, text); }

bool GSOSoup::WouldCycle(const GSOSoup& other) const {
    // An empty Soup gets its container as the graft begins: grafted into
    // itself, that container would hold itself.
    if (&other == this)
        return true;
    // If this soup has no container yet, nothing can hold it, so only the self-graft case above
    // counts.
    const OCSChunk* self = soup_.Chunk().get();
    if (!self || !other.soup_.Chunk())
        return false;
    // Shared containers make the tree a graph: each one is walked once.
    std::unordered_set<const OCSChunk*> seen;
    // Depth-first walk with an explicit stack over other's containers, looking for this soup's
    // container.
    std::vector<Ref<OCSChunk>> pending{other.soup_.Chunk()};
    while (!pending.empty()) {
        Ref<OCSChunk> chunk = std::move(pending.back());
        pending.pop_back();
        if (chunk.get() == self)
            return true;
        // The match test comes before the type and seen tests, so this container is found wherever
        // it appears. Containers reached twice are expanded only once.
        if (chunk->GetType() != TagContainer || !seen.insert(chunk.get()).second)
            continue;
        TagName name;
        Ref<OCSChunk> child;
        // GetTagAt returning false ends the children.
        for (uint32_t i = 0; chunk->GetTagAt(i, name, child); ++i)
            if (child && child->GetType() == TagContainer)
                pending.push_back(child);
    }
    return false;
}

namespace {

// The content level of the children of soup's container (TDBContainerTag::Level).
int LevelOf(const Soup& soup) {
    // A missing chunk, or one that is not a TDBContainerTag, counts as level 0.
    auto* container = dynamic_cast<const TDBContainerTag*>(soup.Chunk().get());
    return container ? container->Level() : 0;
}

// The content levels of soup's tree, kMaxTagDepth + 1 for any deeper one.
int LevelsOf(const Soup& soup) {
    // TagTreeLevels stops counting at the cap, so an over-deep tree costs no more than a cap-deep
    // one. A soup with no chunk has 0 levels.
    return soup.Chunk() ? TagTreeLevels(*soup.Chunk(), kMaxTagDepth) : 0;
}

// False, with "<prefix><kMaxTagDepth> levels" raised, unless shallow.
bool Shallow(bool shallow, const char* prefix) {
    // The message is built only on failure, for example "Soup.AsString> soup nests deeper than "
    // followed by kMaxTagDepth and " levels".
    return shallow || GSRuntime::GSNativeCheck(
                          false, (prefix + std::to_string(kMaxTagDepth) + " levels").c_str());
}

}  // namespace

bool GSOSoup::MayGraft(const GSOSoup& other, const char* prefix) const {
    // The graft's children lie one level below ours, and an empty Soup
    // grafts a new empty container.
    const int levels = other.soup_.Chunk() ? LevelsOf(other.soup_) : 1;
    // Example: at our level 2, a graft three levels deep needs 2 + 3 < kMaxTagDepth. An empty
    // graft counts as one level.
    return Shallow(LevelOf(soup_) + levels < kMaxTagDepth, prefix);
}

void GSOSoup::Grafted(const GSOSoup& other) const {
    // Runs after the graft, when other has a container, so its top container is renumbered to our
    // level + 1 and its descendants follow.
    RaiseTagLevels(*other.soup_.Chunk(), LevelOf(soup_) + 1);
}

// ---- natives

void GSOSoup::IsLockedNative(GSStack* stack) { stack->PushValue(locked_ ? 1 : 0); }

void GSOSoup::CountTags(GSStack* stack) { stack->PushValue(soup_.CountTags()); }

void GSOSoup::Clear(GSStack*) {
    // While locked the call raises the message and leaves the soup untouched.
    if (Unlocked("Soup.Clear> parent soup is locked"))
        soup_.Clear();
}

void GSOSoup::RemoveNamedTag(GSStack* stack) {
    TagName name;
    // The lock is checked before the name is read, so a locked soup reads no parameter.
    if (Unlocked("Soup.RemoveNamedTag> parent soup is locked") &&
        GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        soup_.RemoveNamedTag(name);
}

void GSOSoup::GetIndexForNamedTag(GSStack* stack) {
    TagName name;
    if (!GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        return;
    // The first matching index wins. When no tag matches, -1 is pushed as 0xFFFFFFFF, which the
    // script int reads as -1. An unreadable name pushes nothing.
    std::int32_t found = -1;
    if (const Ref<OCSChunk>& chunk = soup_.Chunk()) {
        TagName tag;
        Ref<OCSChunk> child;
        for (uint32_t i = 0; found < 0 && i < chunk->GetTagCount(); ++i)
            if (chunk->GetTagAt(i, tag, child) && tag == name)
                found = static_cast<std::int32_t>(i);
    }
    stack->PushValue(static_cast<std::uint32_t>(found));
}

void GSOSoup::GetNamedTagAsFloatOr(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    TagName name;
    float def = 0.0f;
    if (!GSBindings::ReadTagName(frame, 1, &name))
        return;
    // If GetFloat fails, def keeps 0.0, so a bad default behaves like the one-argument overload.
    frame.GetFloat(2, &def);
    stack->PushFloat(soup_.GetNamedFloat(name, def));
}

void GSOSoup::GetNamedTagAsFloat(GSStack* stack) {
    TagName name;
    if (GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        stack->PushFloat(soup_.GetNamedFloat(name, 0.0f));
}

void GSOSoup::GetNamedTagAsIntOr(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    TagName name;
    if (!GSBindings::ReadTagName(frame, 1, &name))
        return;
    // The raw stack word is reinterpreted as signed, so a script -1 stays -1 as the default.
    const auto def = static_cast<std::int32_t>(frame.Variable(2));
    // The signed result goes back as its 32-bit pattern.
    stack->PushValue(static_cast<std::uint32_t>(soup_.GetNamedInt(name, def)));
}

void GSOSoup::GetNamedTagAsInt(GSStack* stack) {
    TagName name;
    if (GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        stack->PushValue(static_cast<std::uint32_t>(soup_.GetNamedInt(name, 0)));
}

void GSOSoup::GetIndexedTagName(GSStack* stack) {
    // The index is passed as read; any range handling is the Soup's.
    const std::uint32_t index = stack->CurrentFrame().Variable(1);
    stack->PushPString(GetContext(), soup_.GetIndexedTagName(index).PString());
}

void GSOSoup::GetNamedTag(GSStack* stack) {
    TagName name;
    if (GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        stack->PushPString(GetContext(), soup_.GetNamedString(name).PString());
}

void GSOSoup::GetNamedTagAsKUID(GSStack* stack) {
    TagName name;
    if (!GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        return;
    const KUID kuid = soup_.GetNamedKUID(name, KUID());
    // A missing tag and a tag holding the null KUID both push nothing.
    if (kuid == KUID())
        return;
    GSOKUID* object = GSOKUID::GetOrCreate(GetContext(), kuid);
    // An object that failed to bind to the script has no script data, and nothing is pushed for
    // it.
    if (object->GetScriptData())
        stack->PushObjectAs(object, GSOKUID::Class());
}

// A tree shared at many places is written out at each: its text can pass
// a script string's cap even when the tree is small.
void GSOSoup::AsString(GSStack* stack) {
    // Trees deeper than the cap are refused before any text is written.
    if (!Shallow(LevelsOf(soup_) <= kMaxTagDepth, "Soup.AsString> soup nests deeper than "))
        return;
    std::string text;
    // WriteTextSoup fails once the text would pass a script string's length. Then the too-long
    // error is raised and nothing is pushed.
    if (!WriteTextSoup(soup_, text, GSRuntime::GSString::kMaxLength)) {
        GSRuntime::GSStringTooLong();
        return;
    }
    stack->PushString(GetContext(), Nimb::String(text.data(), text.size()));
}

void GSOSoup::LogContents(GSStack*) {
    // The same depth and length limits as AsString apply; past either one nothing is logged.
    if (Shallow(LevelsOf(soup_) <= kMaxTagDepth, "Soup.LogContents> soup nests deeper than ") &&
        !soup_.LogAsText(GSRuntime::GSString::kMaxLength))
        GSRuntime::GSStringTooLong();
}

void GSOSoup::AddUniqueNamedSoup(GSStack* stack) {
    GSOSoup* other = nullptr;
    // The checks run in order and stop at the first failure: our lock, the parameter (FromParam
    // must succeed before other is used), its lock, a cycle back to us, and then depth.
    if (!Unlocked("Soup.AddUniqueNamedSoup> parent soup is locked") ||
        !FromParam(stack->CurrentFrame(), 1, &other, false) ||
        !GSRuntime::GSNativeCheck(!other->locked_,
                                  "Soup.AddUniqueNamedSoup> sub-soup parameter is locked") ||
        !GSRuntime::GSNativeCheck(!WouldCycle(*other),
                                  "Soup.AddUniqueNamedSoup> sub-soup parameter holds this soup") ||
        !MayGraft(*other, "Soup.AddUniqueNamedSoup> sub-soup parameter would nest deeper than "))
        return;
    // Gives this soup a container before GetUniqueTagName picks a name in it.
    soup_.EnsureContainer();
    soup_.SetNamedSoup(soup_.GetUniqueTagName(), other->soup_);
    Grafted(*other);
}

void GSOSoup::Copy(GSStack* stack) {
    GSOSoup* other = nullptr;
    // Depth is checked against the cap alone, not against our level, because the copy becomes a
    // root of its own.
    if (!Unlocked("Soup.Copy> parent soup is locked") ||
        !FromParam(stack->CurrentFrame(), 1, &other, false) ||
        !Shallow(LevelsOf(other->soup_) <= kMaxTagDepth,
                 "Soup.Copy> soup parameter nests deeper than ") ||
        !GSRuntime::GSSoupParameterFits(other->soup_, "Soup.Copy", GSRuntime::GSSoupUse::kCopied))
        return;
    // The copy is a new tree of its own, whatever tree this object was reached through.
    soup_.Copy(other->soup_);
    // The copy's top container is numbered 0 as a root, and its descendants follow.
    RaiseTagLevels(*soup_.Chunk(), 0);
}

void GSOSoup::SetNamedSoup(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    TagName name;
    GSOSoup* other = nullptr;
    // The same check order as AddUniqueNamedSoup, with the tag name read before the soup
    // parameter.
    if (!Unlocked("Soup.SetNamedTag> parent soup is locked") ||
        !GSBindings::ReadTagName(frame, 1, &name) || !FromParam(frame, 2, &other, false) ||
        !GSRuntime::GSNativeCheck(!other->locked_,
                                  "Soup.SetNamedTag> sub-soup parameter is locked") ||
        !GSRuntime::GSNativeCheck(!WouldCycle(*other),
                                  "Soup.SetNamedTag> sub-soup parameter holds this soup") ||
        !MayGraft(*other, "Soup.SetNamedTag> sub-soup parameter would nest deeper than "))
        return;
    soup_.SetNamedSoup(name, other->soup_);
    // Renumbers the grafted tree below our level once it is in place.
    Grafted(*other);
}

void GSOSoup::SetNamedKUID(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    TagName name;
    GSOKUID* kuid = nullptr;
    // A null KUID parameter is accepted and stored as the null KUID.
    if (Unlocked("Soup.SetNamedKUID> parent soup is locked") &&
        GSBindings::ReadTagName(frame, 1, &name) && GSOKUID::FromParam(frame, 2, &kuid, true))
        soup_.SetNamedKUID(name, kuid ? kuid->GetKUID() : KUID());
}

void GSOSoup::SetNamedInt(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    TagName name;
    if (Unlocked("Soup.SetNamedTag> parent soup is locked") &&
        GSBindings::ReadTagName(frame, 1, &name))
        soup_.SetNamedInt(name, static_cast<std::int32_t>(frame.Variable(2)));
}

void GSOSoup::SetNamedFloat(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    TagName name;
    float value = 0.0f;
    if (!Unlocked("Soup.SetNamedTag> parent soup is locked") ||
        !GSBindings::ReadTagName(frame, 1, &name))
        return;
    // A failed read stores 0.0.
    frame.GetFloat(2, &value);
    soup_.SetNamedFloat(name, value);
}

void GSOSoup::SetNamedString(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    TagName name;
    Nimb::PString value;
    if (Unlocked("Soup.SetNamedTag> parent soup is locked") &&
        GSBindings::ReadTagName(frame, 1, &name) && frame.GetPStringParam(2, &value, true))
        soup_.SetNamedString(name, TagName(value));
}

void GSOSoup::GetSharedSoup(GSStack* stack) {
    // Makes sure a container exists, even for an empty soup, before either object below wraps
    // soup_.
    soup_.EnsureContainer();
    if (locked_) {
        // A locked soup hands back itself with an added reference, so the result stays locked.
        stack->PushObjectAsAddRef(this, class_);
        return;
    }
    // An unlocked soup gets a new, unlocked object over the same soup_.
    GSBindings::PushNewObject(stack, new GSOSoup(GetContext(), soup_, false), class_);
}

void GSOSoup::GetNamedSoupAdd(GSStack* stack) {
    TagName name;
    if (!Unlocked("Soup.GetNamedSoupAdd> parent soup is locked") ||
        !GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        return;
    // Absent or of another type: a new empty container takes the name.
    Soup child = soup_.GetNamedSoup(name);
    if (!child.Chunk()) {
        // The depth check applies only when a new child is created. A new empty child sits one
        // level below us and must stay under the cap.
        if (!Shallow(LevelOf(soup_) + 1 < kMaxTagDepth,
                     "Soup.GetNamedSoupAdd> soup would nest deeper than "))
            return;
        soup_.SetNamedSoup(name, child);
        // SetNamedSoup gave the empty child its container, so child.Chunk() is set here and is
        // numbered one level below us.
        RaiseTagLevels(*child.Chunk(), LevelOf(soup_) + 1);
    }
    // The child is handed out unlocked, whether it was found or newly created.
    GSBindings::PushNewObject(stack, new GSOSoup(GetContext(), child, false), class_);
}

void GSOSoup::GetNamedSoup(GSStack* stack) {
    TagName name;
    if (GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        GSBindings::PushNewObject(
            stack, new GSOSoup(GetContext(), soup_.GetNamedSoup(name), locked_), class_);
}

// ---- registration

namespace {

GSRuntime::GSHandle CreateMessageSoup(GSRuntime::GSContext* context, const Ref<OCSChunk>& soup) {
    // Message soups are always locked. If binding to the script class fails, the object is deleted
    // and 0 tells the runtime no handle was made.
    auto* object = new GSOSoup(context, Soup(soup), true);
    if (!object->GetScriptData()) {
        delete object;
        return 0;
    }
    // The script side owns the object from here on.
    object->SetScriptOwned();
    return object->GetScriptData();
}

bool GetMessageSoup(GSRuntime::GSObjectReference* object, Ref<OCSChunk>* soup) {
    auto* s = dynamic_cast<GSOSoup*>(object);
    // Objects that are not Soups report false and leave soup unchanged.
    if (!s)
        return false;
    *soup = s->GetSoup().Chunk();
    return true;
}

// The pair lets the runtime turn message chunks into locked Soup objects and back.
const GSRuntime::GSSoupBinding kMessageSoups = {CreateMessageSoup, GetMessageSoup};

}  // namespace

void GSOSoup::RegisterNatives(GSMachine& machine) {
    // Script overloads, such as the two GetNamedTagAsFloat signatures, map to separate members by
    // their full signature strings.
    static const GSBindings::MemberNative<GSOSoup> kNatives[] = {
        {"$bool@Soup::IsLocked()", &GSOSoup::IsLockedNative},
        {"$int@Soup::CountTags()", &GSOSoup::CountTags},
        {"$void@Soup::Clear()", &GSOSoup::Clear},
        {"$void@Soup::RemoveNamedTag(string)", &GSOSoup::RemoveNamedTag},
        {"$int@Soup::GetIndexForNamedTag(string)", &GSOSoup::GetIndexForNamedTag},
        {"$float@Soup::GetNamedTagAsFloat(string,float)", &GSOSoup::GetNamedTagAsFloatOr},
        {"$float@Soup::GetNamedTagAsFloat(string)", &GSOSoup::GetNamedTagAsFloat},
        {"$int@Soup::GetNamedTagAsInt(string,int)", &GSOSoup::GetNamedTagAsIntOr},
        {"$int@Soup::GetNamedTagAsInt(string)", &GSOSoup::GetNamedTagAsInt},
        {"$string@Soup::GetIndexedTagName(int)", &GSOSoup::GetIndexedTagName},
        {"$string@Soup::GetNamedTag(string)", &GSOSoup::GetNamedTag},
        {"$KUID@Soup::GetNamedTagAsKUID(string)", &GSOSoup::GetNamedTagAsKUID},
        {"$string@Soup::AsString()", &GSOSoup::AsString},
        {"$void@Soup::LogContents()", &GSOSoup::LogContents},
        {"$void@Soup::AddUniqueNamedSoup(Soup)", &GSOSoup::AddUniqueNamedSoup},
        {"$void@Soup::Copy(Soup)", &GSOSoup::Copy},
        {"$void@Soup::SetNamedTag(string,Soup)", &GSOSoup::SetNamedSoup},
        {"$void@Soup::SetNamedTag(string,KUID)", &GSOSoup::SetNamedKUID},
        {"$void@Soup::SetNamedTag(string,int)", &GSOSoup::SetNamedInt},
        {"$void@Soup::SetNamedTag(string,float)", &GSOSoup::SetNamedFloat},
        {"$void@Soup::SetNamedTag(string,string)", &GSOSoup::SetNamedString},
        {"$Soup@Soup::GetSharedSoup()", &GSOSoup::GetSharedSoup},
        {"$Soup@Soup::GetNamedSoupAdd(string)", &GSOSoup::GetNamedSoupAdd},
        {"$Soup@Soup::GetNamedSoup(string)", &GSOSoup::GetNamedSoup},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
    // Registering the natives also installs the message-soup conversions for the runtime.
    GSRuntime::SetSoupBinding(&kMessageSoups);
}
