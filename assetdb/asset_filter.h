// Asset filter expressions: the tree of VADFilterElement objects that an asset
// search sends to the daemon, with its wire form, text form and equality.
//
// On the wire an element is its int32 type code (a four-character constant,
// first character in the most significant byte) followed by its body:
//   'grup'  bool matchAll, bool negate, int32 n, n elements
//   'strn'  int32 field, PString value, bool exact
//   'bool'  int32 state index
//   'inte'  int32 field, int32 low, int32 high, bool lowInclusive, bool highInclusive
//   'time'  int32 field, int64 low, int64 high, bool lowInclusive, bool highInclusive
//   'asst'  int32 field, int32 n, n KUIDs in set order
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "assetdb/daemon_link.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"

class TStream;

// Groups nested deeper than this are refused when read.
constexpr int kMaxFilterDepth = 64;

class VADFilterElement {
public:
    virtual ~VADFilterElement() = default;
    virtual Nimb::PString GetKeyword() const = 0;
    virtual Nimb::PString GetText() const = 0;
    virtual int32_t GetTypeCode() const = 0;
    // Writes the body (not the type code).
    virtual bool Write(TStream& stream) const = 0;
    // Reads the body (not the type code).
    bool Read(TStream& stream) { return ReadBody(stream, 1); }
    // Same type, keyword and text. Callers compare with FilterElementsEqual,
    // which asks both ways.
    virtual bool Equals(const VADFilterElement& other) const;

protected:
    friend std::unique_ptr<VADFilterElement> ReadFilterElement(TStream& stream, int depth);
    // `depth` counts the groups around this element, itself included.
    virtual bool ReadBody(TStream& stream, int depth) = 0;
};

class VADFilterElementGroup final : public VADFilterElement {
public:
    static constexpr int32_t kTypeCode = VADTag("grup");

    explicit VADFilterElementGroup(std::unique_ptr<VADFilterElement> first = nullptr);

    Nimb::PString GetKeyword() const override;
    Nimb::PString GetText() const override;
    int32_t GetTypeCode() const override { return kTypeCode; }
    bool Write(TStream& stream) const override;
    bool Equals(const VADFilterElement& other) const override;

    void Add(std::unique_ptr<VADFilterElement> element);
    // Wraps the element in a negated group of its own.
    void AddNegated(std::unique_ptr<VADFilterElement> element);
    void SetNegate(bool negate) { negate_ = negate; }
    void SetMatchAll(bool matchAll) { matchAll_ = matchAll; }
    bool MatchAll() const { return matchAll_; }
    bool Negate() const { return negate_; }
    const std::vector<std::unique_ptr<VADFilterElement>>& Children() const { return children_; }

protected:
    bool ReadBody(TStream& stream, int depth) override;

private:
    bool matchAll_ = true;
    bool negate_ = false;
    std::vector<std::unique_ptr<VADFilterElement>> children_;
};

class VADFilterElementString final : public VADFilterElement {
public:
    static constexpr int32_t kTypeCode = VADTag("strn");
    enum Field : int32_t { AssetName = 0, CategoryList, EraList, KeywordList, RegionList };

    // An asset name in double quotes asks for an exact match: the quotes go
    // and `exact` is set.
    VADFilterElementString(int32_t field = AssetName, const Nimb::PString& value = Nimb::PString());

    Nimb::PString GetKeyword() const override;
    // The value with '\', '(' and ')' escaped by a backslash and control
    // characters as a backslash and the character plus 0x40.
    Nimb::PString GetText() const override;
    int32_t GetTypeCode() const override { return kTypeCode; }
    bool Write(TStream& stream) const override;

    int32_t FieldSelector() const { return field_; }
    const Nimb::PString& Value() const { return value_; }
    bool Exact() const { return exact_; }

protected:
    bool ReadBody(TStream& stream, int depth) override;

private:
    int32_t field_;
    Nimb::PString value_;
    bool exact_ = false;
};

class VADFilterElementBool final : public VADFilterElement {
public:
    static constexpr int32_t kTypeCode = VADTag("bool");
    // The states the daemon knows; the index is the wire value.
    enum State : int32_t {
        Local = 0,
        CrateportOnly,
        Crateport,
        LocationUnknown,
        LocallyAvailable,
        UpToDate,
        Obsolete,
        LocallyModified,
        ValidName,
        OpenForEdit,
        InArchive,
        LocallyEnabled,
        HasMissingDependencies,
        HasFaultyDependencies,
        Faulty,
        FromHueshop,
        BuiltIn,
        ListingPrivilege,
        CommitPrivilege,
        Warnings,
        HasScriptSource,
        Compatible,
        InBaseContentSet,
    };

    explicit VADFilterElementBool(int32_t state = LocallyAvailable) : state_(state) {}

    Nimb::PString GetKeyword() const override;
    Nimb::PString GetText() const override;
    int32_t GetTypeCode() const override { return kTypeCode; }
    bool Write(TStream& stream) const override;

    int32_t StateIndex() const { return state_; }

protected:
    bool ReadBody(TStream& stream, int depth) override;

private:
    int32_t state_;
};

class VADFilterElementInt final : public VADFilterElement {
public:
    static constexpr int32_t kTypeCode = VADTag("inte");
    enum Field : int32_t { LocalRating = 0, Author, Version };

    VADFilterElementInt() = default;
    VADFilterElementInt(int32_t field, int32_t low, int32_t high, bool lowInclusive,
                        bool highInclusive)
        : field_(field),
          low_(low),
          high_(high),
          lowInclusive_(lowInclusive),
          highInclusive_(highInclusive) {}

    Nimb::PString GetKeyword() const override;
    // "[low,high]" with "(" or ")" for an exclusive bound.
    Nimb::PString GetText() const override;
    int32_t GetTypeCode() const override { return kTypeCode; }
    bool Write(TStream& stream) const override;

protected:
    bool ReadBody(TStream& stream, int depth) override;

private:
    int32_t field_ = Author;
    int32_t low_ = 0;
    int32_t high_ = 0;
    bool lowInclusive_ = false;
    bool highInclusive_ = false;
};

class VADFilterElementTimestamp final : public VADFilterElement {
public:
    static constexpr int32_t kTypeCode = VADTag("time");
    enum Field : int32_t { InstallationTimestamp = 0, ModificationTimestamp };

    VADFilterElementTimestamp() = default;
    VADFilterElementTimestamp(int32_t field, int64_t low, int64_t high, bool lowInclusive,
                              bool highInclusive)
        : field_(field),
          low_(low),
          high_(high),
          lowInclusive_(lowInclusive),
          highInclusive_(highInclusive) {}

    Nimb::PString GetKeyword() const override;
    Nimb::PString GetText() const override;
    int32_t GetTypeCode() const override { return kTypeCode; }
    bool Write(TStream& stream) const override;

protected:
    bool ReadBody(TStream& stream, int depth) override;

private:
    int32_t field_ = InstallationTimestamp;
    int64_t low_ = 0;
    int64_t high_ = 0;
    bool lowInclusive_ = false;
    bool highInclusive_ = false;
};

class VADFilterElementAssetID final : public VADFilterElement {
public:
    static constexpr int32_t kTypeCode = VADTag("asst");
    enum Field : int32_t { AssetId = 0, ProfileMap };

    explicit VADFilterElementAssetID(int32_t field = AssetId, const std::vector<KUID>& kuids = {});

    Nimb::PString GetKeyword() const override;
    // The KUIDs in set order, in tag form, joined with ", ".
    Nimb::PString GetText() const override;
    int32_t GetTypeCode() const override { return kTypeCode; }
    bool Write(TStream& stream) const override;
    bool Equals(const VADFilterElement& other) const override;

    // Ordered by user id, content id, version, each unsigned.
    const std::set<KUID>& KUIDs() const { return kuids_; }

protected:
    bool ReadBody(TStream& stream, int depth) override;

private:
    int32_t field_;
    std::set<KUID> kuids_;
};

// Type code then body; a null element writes 0 and gives false.
bool WriteFilterElement(TStream& stream, const VADFilterElement* element);
// Null for an unknown type code, a body that cannot be read, or groups
// nested deeper than kMaxFilterDepth.
std::unique_ptr<VADFilterElement> ReadFilterElement(TStream& stream);
std::unique_ptr<VADFilterElement> ReadFilterElement(TStream& stream, int depth);
// a equals b and b equals a.
bool FilterElementsEqual(const VADFilterElement& a, const VADFilterElement& b);
