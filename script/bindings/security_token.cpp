// GSOSecurityToken: issuing, re-issuing, merging and checking rights.
#include "script/bindings/security_token.h"

#include <set>
#include <tuple>
#include <utility>

#include "foundation/diagnostics/log.h"
#include "script/bindings/params.h"
#include "script/runtime/array.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/script_string.h"
#include "specs/session_spec_cache.h"

using GSRuntime::GSStack;

// Stays null until FindClass looks up the script class; Bind and Class() hand out whatever it
// holds at that moment.
GSRuntime::GSClass* GSOSecurityToken::class_ = nullptr;

// The comparison is lexicographic on the tuple: userId decides first, then contentId, then
// version. Each word is cast to uint32_t first, so a signed word of -1 becomes 4294967295 and
// sorts after a word of 5.
bool GSOSecurityToken::OwnerLess::operator()(const KUID& a, const KUID& b) const {
    auto words = [](const KUID& k) {
        return std::make_tuple(static_cast<std::uint32_t>(k.userId),
                               static_cast<std::uint32_t>(k.contentId),
                               static_cast<std::uint32_t>(k.version));
    };
    return words(a) < words(b);
}

GSOSecurityToken::GSOSecurityToken(GSRuntime::GSContext* context, GSOTokenIssuer* issuer,
                                   const KUID& owner, const GSRuntime::GSArray* rights) {
    // With a null issuer the token holds no grants. Otherwise Owners creates the grant, and
    // operator[] creates the owner entry, so an empty or non-string rights array still leaves that
    // owner present with an empty set.
    if (issuer)
        SetRightsFromArray(Owners(issuer)[owner], rights);
    Bind(context);
}

GSOSecurityToken::GSOSecurityToken(const Grants& grants) {
    // Keeps only entries whose safe pointer still resolves to the key, so grants of destroyed
    // issuers are dropped. The token is not bound here; Copy binds it.
    for (const auto& [key, grant] : grants)
        if (grant.issuer.Get() == key)
            grants_.emplace(key, grant);
}

GSOSecurityToken::~GSOSecurityToken() = default;

void GSOSecurityToken::Bind(GSRuntime::GSContext* context) { SetScriptClass(class_, context); }

const GSOSecurityToken::Grant* GSOSecurityToken::Find(const GSOTokenIssuer* issuer) const {
    auto it = grants_.find(issuer);
    // A hit needs all three: the key is present, the issuer is non-null, and the safe pointer
    // still points at it. A stale entry or a null issuer therefore reads as no grant.
    return it != grants_.end() && issuer && it->second.issuer.Get() == issuer ? &it->second
                                                                              : nullptr;
}

GSOSecurityToken::Grant* GSOSecurityToken::Find(const GSOTokenIssuer* issuer) {
    // Delegates to the const overload; casting away const is sound because *this is non-const
    // here.
    return const_cast<Grant*>(std::as_const(*this).Find(issuer));
}

GSOSecurityToken::OwnerMap& GSOSecurityToken::Owners(GSOTokenIssuer* issuer) {
    // operator[] default-constructs a Grant whose safe pointer is empty, which differs from any
    // non-null issuer. If the entry's issuer was destroyed and a new one took its address, the old
    // owners are dropped rather than inherited.
    Grant& grant = grants_[issuer];
    if (grant.issuer.Get() != issuer) {
        grant.issuer = issuer;
        grant.owners.clear();
    }
    return grant.owners;
}

GSOSecurityToken* GSOSecurityToken::Copy(GSRuntime::GSContext* context,
                                         const GSOSecurityToken& source) {
    // The private constructor leaves out grants of dead issuers. The new object is bound to
    // context before the caller gets it.
    auto* token = new GSOSecurityToken(source.grants_);
    token->Bind(context);
    return token;
}

void GSOSecurityToken::SetRightsFromArray(RightSet& set, const GSRuntime::GSArray* array) {
    set.clear();
    // A missing array or one not holding references, such as an int array, leaves the set empty.
    // Repeated strings collapse into one right.
    if (!array || !array->IsReferenceArray())
        return;
    for (int i = 0; i < array->GetCount(); ++i) {
        GSRuntime::GSHandle h = 0;
        if (!array->GetObject(i, &h, false) || !h)
            continue;
        auto* text =
            GSRuntime::NativeCast<GSRuntime::GSString>(GSRuntime::GSScriptInstance::GetObject(h));
        // NativeCast gives null for objects that are not script strings; those are skipped.
        if (text)
            set.insert(Nimb::PString(text->Text().Text()));
    }
}

bool GSOSecurityToken::HasRight(const KUID& owner, GSOTokenIssuer* issuer,
                                const Nimb::PString& right) const {
    // A null owner, a null issuer or an empty right name is never granted.
    if (owner == NULL_KUID || !issuer || right.IsEmpty())
        return false;
    const Grant* grant = Find(issuer);
    if (!grant)
        return false;
    auto it = grant->owners.find(owner);
    return it != grant->owners.end() && it->second.count(right) != 0;
}

GSOTokenIssuer* GSOSecurityToken::FindIssuerByKUID(const KUID& kuid) const {
    for (const auto& [key, grant] : grants_) {
        GSOTokenIssuer* issuer = grant.issuer.Get();
        // Requiring issuer == key skips stale entries. Iteration follows address order, so "first"
        // means the lowest issuer address.
        if (issuer == key && issuer->GetAssetKUID() == kuid)
            return issuer;
    }
    return nullptr;
}

bool GSOSecurityToken::IsOwnerLocallyModified() const {
    for (const auto& [key, grant] : grants_) {
        if (grant.issuer.Get() != key)
            continue;
        for (const auto& [owner, rights] : grant.owners) {
            // Only owners whose base spec is a VelmarBaseSpec are tested. The scan stops at the
            // first locally modified one.
            AssetSpecRef spec = VADGetBaseSpecFromAsset(owner, false);
            if (spec && IsVelmarBaseSpec(spec.Get()) &&
                static_cast<VelmarBaseSpec*>(spec.Get())->IsLocallyModified())
                return true;
        }
    }
    return false;
}

const GSOSecurityToken::OwnerMap* GSOSecurityToken::OwnersOf(const GSOTokenIssuer* issuer) const {
    const Grant* grant = Find(issuer);
    // The pointer points into this token's map and stays valid while the token lives, since tokens
    // are not changed.
    return grant ? &grant->owners : nullptr;
}

GSOSecurityToken* GSOSecurityToken::ReIssueToken(const GSOSecurityToken& token, GSOTokenIssuer* by,
                                                 const KUID& owner,
                                                 const GSRuntime::GSArray* rights) {
    RightSet asked;
    SetRightsFromArray(asked, rights);
    if (asked.empty() || !by)
        return nullptr;
    const KUID self = by->GetAssetKUID();
    // Whether `by` issued grants of its own is told by the whole token, not
    // by how far the search for a re-issue right got.
    const bool present = token.Find(by) != nullptr;
    const Nimb::PString duplicate(kDuplicateRight);
    bool allowed = false;
    RightSet narrowed;
    for (const auto& [key, grant] : token.grants_) {
        if (grant.issuer.Get() != key)
            continue;
        auto entry = grant.owners.find(self);
        // Uses the first live grant, in address order, that gave `by`'s asset "duplicate-token".
        // narrowed keeps only the asked rights that this grant also holds. Example: the grant
        // holds {duplicate-token, x, y} and asked is {x, z}, so narrowed is {x}.
        if (entry != grant.owners.end() && entry->second.count(duplicate)) {
            allowed = true;
            for (const Nimb::PString& right : asked)
                if (entry->second.count(right))
                    narrowed.insert(right);
            break;
        }
    }
    if (!allowed && !present) {
        VelmarLog(
            "GSOSecurityToken::ReIssueToken> Unauthorised attempt made to re-issue security "
            "token (%s)",
            self.GetTagString().c_str());
        return nullptr;
    }
    GSOSecurityToken* copy = Copy(by->GetTokenContext(), token);
    // When `by` has a grant but no re-issue right, the copy's rights for `by`'s own asset are
    // trimmed to the asked names. Example: {x, y} with asked {x, z} gives {x}.
    if (present && !allowed) {
        auto entry = copy->Find(by)->owners.find(self);
        if (entry != copy->Find(by)->owners.end())
            std::erase_if(entry->second, [&](const Nimb::PString& r) { return !asked.count(r); });
    } else if (!present) {
        // `by` has no grant yet, so Owners creates one in the copy.
        copy->Owners(by)[owner] = allowed ? narrowed : asked;
    }
    return copy;
}

GSOSecurityToken* GSOSecurityToken::Merge(GSOTokenIssuer* caller,
                                          const GSRuntime::GSArray* tokens) {
    // Stale entries in the first token are dropped by Copy, and later tokens contribute only live
    // grants. Example: A:{o:{x}} merged with A:{o:{y}}, B:{p:{z}} gives A:{o:{x,y}}, B:{p:{z}}.
    if (!caller || !tokens || !tokens->IsReferenceArray())
        return nullptr;
    GSOSecurityToken* result = nullptr;
    for (int i = 0; i < tokens->GetCount(); ++i) {
        GSRuntime::GSHandle h = 0;
        if (!tokens->GetObject(i, &h, false) || !h)
            continue;
        auto* token =
            GSRuntime::NativeCast<GSOSecurityToken>(GSRuntime::GSScriptInstance::GetObject(h));
        if (!token)
            continue;
        if (!result) {
            // The first token found becomes the base. Only this copy uses the caller's context.
            result = Copy(caller->GetTokenContext(), *token);
            continue;
        }
        for (const auto& [key, grant] : token->grants_) {
            if (grant.issuer.Get() != key)
                continue;
            OwnerMap& owners = result->Owners(grant.issuer.Get());
            for (const auto& [owner, rights] : grant.owners)
                owners[owner].insert(rights.begin(), rights.end());
        }
    }
    return result;
}

bool GSOSecurityToken::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

bool GSOSecurityToken::FromParam(const GSRuntime::GSStackFrame& frame, int index,
                                 GSOSecurityToken** out, bool allowNull) {
    return GSBindings::ReadObjectParam(frame, index, out, allowNull);
}

void GSOSecurityToken::IsOwnerLocallyModifiedNative(GSStack* stack) {
    // The script bool is pushed as 1 or 0.
    stack->PushValue(IsOwnerLocallyModified() ? 1 : 0);
}

void GSOSecurityToken::RegisterNatives(GSMachine& machine) {
    // The signature string ties the script method to this member; as the header says, it must be
    // registered before the library links.
    machine.AddNativeFunction(new GSRuntime::GSCPPNativeFunction<GSOSecurityToken>(
        kClassName, "$bool@SecurityToken::IsOwnerLocallyModified()",
        &GSOSecurityToken::IsOwnerLocallyModifiedNative));
}
