// Security tokens: issuing, rights checks, the three re-issue cases, merging,
// and issuers destroyed while tokens naming them live on.
#include <new>
#include <set>
#include <string>

#include "bindings_fixture.h"
#include "script/bindings/security_token.h"
#include "script/runtime/array.h"
#include "script/runtime/script_string.h"

namespace bindings_test {
namespace {

using GSRuntime::GSArray;
using GSRuntime::GSScriptInstance;

// A minimal issuer that answers a fixed KUID and context. Tokens refer to it by address, which
// lets tests destroy it or rebuild it in place.
struct Issuer : GSOTokenIssuer {
    Issuer(const KUID& k, GSContext* c) : kuid(k), context(c) {}
    KUID GetAssetKUID() override { return kuid; }
    GSContext* GetTokenContext() override { return context; }
    KUID kuid;
    GSContext* context;
};

using Rights = std::set<std::string>;

// KX, KY and KZ serve as issuer KUIDs and K1, K2 and K3 as owners. K3 also supplies the KUID
// object used as an element of another class.
const KUID KX(100, 1, 0), KY(100, 2, 0), KZ(100, 3, 0), K1(200, 1, 0), K2(200, 2, 0), K3(200, 3, 0);

class TokenTest : public BindingTest {
protected:
    // Natives are registered before the shipped SecurityToken script is loaded, and FindClass must
    // then find the class. The log is captured into log_ so tests can look for refusal messages.
    void SetUp() override {
        BindingTest::SetUp();
        GSOSecurityToken::RegisterNatives(host_->Machine());
        host_->CopyShippedSource("SecurityToken.gs");
        ASSERT_NE(host_->Load("SecurityToken"), nullptr) << host_->CompileLog();
        ASSERT_TRUE(GSOSecurityToken::FindClass());
        Nimb::Log::SetFile(new CaptureLog(log_));
    }

    // The log file is unhooked first, then every object recorded by Keep has its handle released
    // before the base teardown.
    void TearDown() override {
        Nimb::Log::SetFile(nullptr);
        for (GSRuntime::GSObjectReference* object : made_)
            GSScriptInstance::ReleaseHandle(object->GetScriptData());
        BindingTest::TearDown();
    }

    // A string array of the names; null stands for a null element, "<kuid>"
    // for an element of another class.
    GSArray* Names(std::initializer_list<const char*> names) {
        auto* array = new GSArray(context_, 1);
        int i = 0;
        for (const char* name : names) {
            // A null name leaves the handle at 0, so that slot becomes a null element.
            GSRuntime::GSHandle h = 0;
            if (name && std::string(name) == "<kuid>")
                h = GSOKUID::GetOrCreate(context_, K3)->GetScriptData();
            else if (name)
                h = (new GSRuntime::GSString(context_, name))->GetScriptData();
            array->SetObject(i++, h, false, nullptr);
        }
        return Keep(array);
    }

    // An array of the tokens (null elements for null) and one KUID object.
    GSArray* Tokens(std::initializer_list<GSOSecurityToken*> tokens) {
        auto* array = new GSArray(context_, 1);
        int i = 0;
        for (GSOSecurityToken* token : tokens)
            array->SetObject(i++, token ? token->GetScriptData() : 0, true, nullptr);
        // A KUID object is appended after the tokens, so Merge always meets an element of another
        // class.
        array->SetObject(i, GSOKUID::GetOrCreate(context_, K3)->GetScriptData(), false, nullptr);
        return Keep(array);
    }

    GSOSecurityToken* Issue(Issuer& issuer, const KUID& owner,
                            std::initializer_list<const char*> names) {
        return Keep(new GSOSecurityToken(context_, &issuer, owner, Names(names)));
    }

    // Records every non-null object for release in TearDown and returns its argument, so a
    // constructor or factory call can be wrapped in place.
    template <typename T>
    T* Keep(T* object) {
        if (object)
            made_.push_back(object);
        return object;
    }

    // Collects the rights that the token holds for owner under issuer, and gives an empty set when
    // either one is absent.
    static Rights Of(const GSOSecurityToken* token, const GSOTokenIssuer& issuer,
                     const KUID& owner) {
        Rights out;
        const GSOSecurityToken::OwnerMap* owners = token->OwnersOf(&issuer);
        if (owners && owners->count(owner))
            for (const Nimb::PString& r : owners->at(owner))
                out.insert(r.c_str());
        return out;
    }

    // Gives 0 when the token holds nothing under the issuer.
    static std::size_t OwnerCount(const GSOSecurityToken* token, const GSOTokenIssuer& issuer) {
        const GSOSecurityToken::OwnerMap* owners = token->OwnersOf(&issuer);
        return owners ? owners->size() : 0;
    }

    std::string log_;
    std::vector<GSRuntime::GSObjectReference*> made_;
};

TEST_F(TokenTest, IssuedRightsCollapseAndAnswerHasRight) {
    Issuer x(KX, context_), y(KY, context_);
    // The duplicate "a" collapses, and the null and KUID elements are dropped, leaving {a, b}.
    GSOSecurityToken* t = Issue(x, K1, {"a", "b", "a", nullptr, "<kuid>"});
    ASSERT_NE(t->GetScriptData(), 0u);
    EXPECT_EQ(Of(t, x, K1), (Rights{"a", "b"}));
    // HasRight needs a matching issuer, a matching owner and a granted, non-empty right; any
    // mismatch, null issuer or NULL_KUID owner answers false.
    const struct {
        const char* name;
        KUID owner;
        GSOTokenIssuer* issuer;
        const char* right;
        bool expected;
    } cases[] = {
        {"granted", K1, &x, "a", true},         {"not granted", K1, &x, "c", false},
        {"empty right", K1, &x, "", false},     {"NULL owner", NULL_KUID, &x, "a", false},
        {"no issuer", K1, nullptr, "a", false}, {"other issuer", K1, &y, "a", false},
        {"other owner", K2, &x, "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t->HasRight(c.owner, c.issuer, Nimb::PString(c.right)), c.expected) << c.name;
}

// t gives x's own KUID KX the rights {a, c} and K1 the rights {a, b}, with no "duplicate-token"
// right. Re-issuing to K2 with {a} narrows the KX entry to {a}, leaves K1 alone and adds no K2
// entry. t itself keeps {a, c}.
TEST_F(TokenTest, ReIssueByAPresentIssuerWithoutTheRightNarrowsItsOwnEntry) {
    Issuer x(KX, context_);
    GSOSecurityToken* t = Keep(
        GSOSecurityToken::Merge(&x, Tokens({Issue(x, KX, {"a", "c"}), Issue(x, K1, {"a", "b"})})));
    ASSERT_NE(t, nullptr);
    GSOSecurityToken* u = Keep(GSOSecurityToken::ReIssueToken(*t, &x, K2, Names({"a"})));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Of(u, x, KX), (Rights{"a"}));
    EXPECT_EQ(Of(u, x, K1), (Rights{"a", "b"}));
    EXPECT_EQ(OwnerCount(u, x), 2u);
    EXPECT_EQ(Of(t, x, KX), (Rights{"a", "c"}));
    EXPECT_TRUE(log_.empty()) << log_;
}

// y's KUID is the owner KY of a grant that holds "duplicate-token", so y may re-issue. u keeps x's
// grant and adds y's entry for K2, narrowed to {a} because y holds no "b".
TEST_F(TokenTest, ReIssueByAnOwnerWithTheDuplicateRightAddsItsNarrowedGrant) {
    Issuer x(KX, context_), y(KY, context_);
    GSOSecurityToken* t = Issue(x, KY, {"duplicate-token", "a"});
    GSOSecurityToken* u = Keep(GSOSecurityToken::ReIssueToken(*t, &y, K2, Names({"a", "b"})));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Of(u, x, KY), (Rights{"duplicate-token", "a"}));
    EXPECT_EQ(Of(u, y, K2), (Rights{"a"}));
    EXPECT_EQ(OwnerCount(u, y), 1u);
    // Holding the right and grants of its own: the copy stays as it was.
    GSOSecurityToken* again = Keep(GSOSecurityToken::ReIssueToken(*u, &y, K3, Names({"a"})));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(OwnerCount(again, y), 1u);
    EXPECT_EQ(Of(again, y, K2), (Rights{"a"}));
    EXPECT_TRUE(log_.empty()) << log_;
}

TEST_F(TokenTest, ReIssueWithoutRightsIsRefusedAndWithoutNamesIsNull) {
    Issuer x(KX, context_), z(KZ, context_);
    // z is neither the issuer nor an owner in t, so it is refused with a logged message.
    GSOSecurityToken* t = Issue(x, K1, {"a", "duplicate-token"});
    EXPECT_EQ(GSOSecurityToken::ReIssueToken(*t, &z, K2, Names({"a"})), nullptr);
    EXPECT_NE(log_.find("GSOSecurityToken::ReIssueToken> Unauthorised attempt made to re-issue "
                        "security token (<kuid:100:3>)"),
              std::string::npos)
        << log_;
    log_.clear();
    // Names that are empty, or that hold only null and foreign elements, give null without any log
    // line.
    EXPECT_EQ(GSOSecurityToken::ReIssueToken(*t, &x, K2, Names({})), nullptr);
    EXPECT_EQ(GSOSecurityToken::ReIssueToken(*t, &z, K2, Names({nullptr, "<kuid>"})), nullptr);
    EXPECT_TRUE(log_.empty()) << log_;
}

TEST_F(TokenTest, MergeUnitesTheTokensOfAnArray) {
    Issuer x(KX, context_), y(KY, context_);
    GSOSecurityToken* t1 = Issue(x, K1, {"a"});
    GSOSecurityToken* t2 = Issue(x, K1, {"b"});
    GSOSecurityToken* t3 = Issue(x, K2, {"c"});
    GSOSecurityToken* t4 = Issue(y, K3, {"d"});
    // The null and KUID elements are skipped. t1 and t2 share an issuer and owner, so their rights
    // unite to {a, b}. y's grant is kept even though x is the one merging, and the inputs stay
    // unchanged. An array with only null tokens merges to null.
    GSOSecurityToken* merged = Keep(GSOSecurityToken::Merge(&x, Tokens({nullptr, t1, t2, t3, t4})));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(Of(merged, x, K1), (Rights{"a", "b"}));
    EXPECT_EQ(Of(merged, x, K2), (Rights{"c"}));
    EXPECT_EQ(Of(merged, y, K3), (Rights{"d"}));
    EXPECT_EQ(Of(t1, x, K1), (Rights{"a"}));
    EXPECT_EQ(GSOSecurityToken::Merge(&x, Tokens({nullptr})), nullptr);
}

// An issuer destroyed while a token names it: never asked again, its grants
// gone, and another issuer made at its address is not taken for it.
TEST_F(TokenTest, GrantsOfADestroyedIssuerAreGone) {
    Issuer y(KY, context_);
    auto* x = new Issuer(KX, context_);
    GSOSecurityToken* t = Issue(*x, K1, {"a"});
    GSOSecurityToken* u = Issue(y, K2, {"b"});
    delete x;
    // Once x is deleted, t no longer finds an issuer for KX, and the merge still copies y's grant.
    EXPECT_EQ(t->FindIssuerByKUID(KX), nullptr);
    GSOSecurityToken* copy = Keep(GSOSecurityToken::Merge(&y, Tokens({t, u})));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->FindIssuerByKUID(KY), &y);

    // Placement new builds second at the same address as first. v must not take it for the issuer
    // that was destroyed, so second gets no rights and no owner entries in the merge.
    alignas(Issuer) unsigned char storage[sizeof(Issuer)];
    auto* first = new (storage) Issuer(KX, context_);
    GSOSecurityToken* v = Issue(*first, K1, {"a"});
    first->~Issuer();
    auto* second = new (storage) Issuer(KX, context_);
    EXPECT_EQ(v->FindIssuerByKUID(KX), nullptr);
    EXPECT_FALSE(v->HasRight(K1, second, Nimb::PString("a")));
    GSOSecurityToken* w = Keep(GSOSecurityToken::Merge(second, Tokens({v})));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->OwnersOf(second), nullptr);
    second->~Issuer();
}

TEST_F(TokenTest, OwnersAreNotLocallyModifiedWithoutTheirSpecs) {
    Issuer x(KX, context_);
    GSOSecurityToken* t = Issue(x, K1, {"a"});
    ASSERT_NO_FATAL_FAILURE(
        LoadProbe("public bool Modified(SecurityToken t) {\n"
                  "  return t.IsOwnerLocallyModified();\n}\n",
                  "include \"SecurityToken.gs\"\n"));
    // An extra reference is taken on t's handle before it is passed into the script call.
    GSScriptInstance::AddRefHandle(t->GetScriptData());
    const script_host::Outcome out =
        Call("$bool@Probe::Modified(SecurityToken)", {t->GetScriptData()});
    EXPECT_TRUE(out.ok) << out.result;
    EXPECT_EQ(out.value, 0u);
}

}  // namespace
}  // namespace bindings_test
