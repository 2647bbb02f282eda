// Properties: named values that travel with result messages (in practice
// the KUID of the asset a message concerns), their counted reference and
// their stream record: type word (0 for none), then name and value text as
// string records.
#pragma once

#include <cstdint>

#include "engine/kernel/counted.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"

class TStream;
class VelmarPropertyRef;

class IdentifiableType {
public:
    virtual ~IdentifiableType() = default;
};

class VelmarProperty : public IdentifiableType {
public:
    static constexpr int32_t kTypeNone = 0;
    static constexpr int32_t kTypeAssetID = 8;

    explicit VelmarProperty(const Nimb::PString& name) : name_(name) {}
    ~VelmarProperty() override = default;

    virtual void SetValueFromString(const Nimb::PString&) {}
    virtual void GetValueAsString(Nimb::PString& out) const { out.Destroy(); }
    virtual void Reserved() {}
    virtual VelmarProperty* AddReference() = 0;
    virtual void ReleaseReference() {}

    const Nimb::PString& GetName() const { return name_; }
    int32_t GetType() const { return type_; }
    Nimb::PString GetValueText() const;

    static void WriteToStream(TStream& stream, const VelmarPropertyRef& ref);
    // Releases what ref held, then reads one record into it. A record of an
    // unknown type is consumed and leaves ref empty.
    static void ReadFromStream(TStream& stream, VelmarPropertyRef& ref);

protected:
    Nimb::PString name_;
    int32_t type_ = kTypeAssetID;
};

// A property whose life is its reference count.
class VelmarPropertyRefCounted : public VelmarProperty, public Nimb::ReferenceCount {
public:
    using VelmarProperty::VelmarProperty;
    VelmarProperty* AddReference() override {
        AddRef();
        return this;
    }
    void ReleaseReference() override { Release(); }
};

class VelmarPropertyAssetID : public VelmarPropertyRefCounted {
public:
    // The count starts at 1, owned by the creator.
    VelmarPropertyAssetID(const Nimb::PString& name, int32_t userId, int32_t contentId,
                          int32_t version)
        : VelmarPropertyRefCounted(name), value_(userId, contentId, version) {}
    VelmarPropertyAssetID(const Nimb::PString& name, const KUID& value)
        : VelmarPropertyRefCounted(name), value_(value) {}

    // An empty or unreadable text gives the NULL KUID.
    void SetValueFromString(const Nimb::PString& text) override;
    void GetValueAsString(Nimb::PString& out) const override;

    const KUID& GetValue() const { return value_; }

private:
    KUID value_;
};

// Owns one reference of its property.
class VelmarPropertyRef {
public:
    VelmarPropertyRef() = default;
    VelmarPropertyRef(const VelmarPropertyRef& other) { InitCopy(other); }
    VelmarPropertyRef& operator=(const VelmarPropertyRef& other) {
        Assign(other);
        return *this;
    }
    ~VelmarPropertyRef() { Release(); }

    static VelmarPropertyRef Adopt(VelmarProperty* property) {
        VelmarPropertyRef ref;
        ref.InitAdopt(property);
        return ref;
    }

    void InitNull() { property_ = nullptr; }
    // Takes the creator's reference without adding one.
    void InitAdopt(VelmarProperty* property) { property_ = property; }
    void InitCopy(const VelmarPropertyRef& other) {
        property_ = other.property_ ? other.property_->AddReference() : nullptr;
    }
    // Takes the new reference before dropping the old one, so assigning a
    // reference to itself keeps the property alive.
    void Assign(const VelmarPropertyRef& other) {
        VelmarProperty* taken = other.property_ ? other.property_->AddReference() : nullptr;
        Release();
        property_ = taken;
    }
    void Release() {
        VelmarProperty* old = property_;
        property_ = nullptr;
        if (old)
            old->ReleaseReference();
    }

    void GetValueString(Nimb::PString& out) const;
    VelmarProperty* Get() const { return property_; }
    VelmarProperty* operator->() const { return property_; }
    bool IsNull() const { return property_ == nullptr; }

private:
    VelmarProperty* property_ = nullptr;
};
