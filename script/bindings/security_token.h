// GSOSecurityToken: rights that scripts of different assets grant each other
// (script class "SecurityToken" of "SecurityToken.gsl"). A token records
// which issuer granted which named rights to which owner asset:
//     issuer -> owner KUID -> set of right names
// The right "duplicate-token" lets its owner re-issue the token. A token is
// never changed once made; re-issuing and merging make new tokens.
//
// Issuers are scriptable objects that a token may outlive: the token holds
// them through safe pointers, and the grants of a destroyed issuer count as
// gone (never asked for anything, left out of copies).
#pragma once

#include <map>
#include <set>

#include "engine/kernel/pstring.h"
#include "foundation/containers/safe_pointer.h"
#include "foundation/data/kuid.h"
#include "script/runtime/object.h"
#include "script/runtime/stack.h"

class GSMachine;

namespace GSRuntime {
class GSArray;
}

// What a token needs of its issuer; the scriptable objects implement it.
class GSOTokenIssuer : public SafePointerTarget<GSOTokenIssuer> {
public:
    virtual ~GSOTokenIssuer() = default;
    // The asset of the issuer's script; the NULL KUID when it has none.
    virtual KUID GetAssetKUID() = 0;
    // The script context in which tokens made on the issuer's behalf live.
    virtual GSRuntime::GSContext* GetTokenContext() = 0;
};

class GSOSecurityToken : public GSRuntime::GSObject {
public:
    static constexpr const char* kLibrary = "SecurityToken.gsl";
    static constexpr const char* kClassName = "SecurityToken";
    static constexpr const char* kDuplicateRight = "duplicate-token";

    // Owner KUIDs in the order of their three words taken as unsigned numbers.
    struct OwnerLess {
        bool operator()(const KUID& a, const KUID& b) const;
    };
    using RightSet = std::set<Nimb::PString>;
    using OwnerMap = std::map<KUID, RightSet, OwnerLess>;

    // Grants { issuer: { owner: the string elements of rights } }.
    GSOSecurityToken(GSRuntime::GSContext* context, GSOTokenIssuer* issuer, const KUID& owner,
                     const GSRuntime::GSArray* rights);
    ~GSOSecurityToken() override;

    // A new token with the source's grants (of live issuers), in context.
    static GSOSecurityToken* Copy(GSRuntime::GSContext* context, const GSOSecurityToken& source);
    // The re-issue by `by` for owner with the right names: a new token, or
    // null when no name is given or `by` holds no right to re-issue (logged).
    static GSOSecurityToken* ReIssueToken(const GSOSecurityToken& token, GSOTokenIssuer* by,
                                          const KUID& owner, const GSRuntime::GSArray* rights);
    // The union of the tokens in the array (other elements skipped), made in
    // the caller's context; null when it holds none.
    static GSOSecurityToken* Merge(GSOTokenIssuer* caller, const GSRuntime::GSArray* tokens);

    // Empties set, then adds the text of every string element (null and
    // other elements skipped).
    static void SetRightsFromArray(RightSet& set, const GSRuntime::GSArray* array);

    // Whether the issuer granted the right to the owner.
    bool HasRight(const KUID& owner, GSOTokenIssuer* issuer, const Nimb::PString& right) const;
    // The first live issuer whose asset is kuid, or null.
    GSOTokenIssuer* FindIssuerByKUID(const KUID& kuid) const;
    // Whether any owner of the token is a locally modified asset.
    bool IsOwnerLocallyModified() const;
    // The owners the issuer granted rights to, or null when it granted none
    // (or is gone).
    const OwnerMap* OwnersOf(const GSOTokenIssuer* issuer) const;

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // Before "SecurityToken.gsl" links.
    static void RegisterNatives(GSMachine& machine);
    static bool FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOSecurityToken** out,
                          bool allowNull);

private:
    struct Grant {
        SafePointer<GSOTokenIssuer> issuer;
        OwnerMap owners;
    };
    // Keyed by the issuer's address; an entry whose issuer is gone is stale,
    // and a later issuer at the same address replaces it.
    using Grants = std::map<const GSOTokenIssuer*, Grant>;

    explicit GSOSecurityToken(const Grants& grants);
    void Bind(GSRuntime::GSContext* context);
    // The live grant of the issuer, or null.
    const Grant* Find(const GSOTokenIssuer* issuer) const;
    Grant* Find(const GSOTokenIssuer* issuer);
    // The issuer's grant, made (or a stale one replaced) when needed.
    OwnerMap& Owners(GSOTokenIssuer* issuer);

    void IsOwnerLocallyModifiedNative(GSRuntime::GSStack* stack);

    Grants grants_;
    static GSRuntime::GSClass* class_;
};
