// Texture resources that load from a resource database on first use and can
// be dropped again to save memory. Every resource that has been used sits in
// one process-wide list, most recently used first, with its time stamp and
// byte count, so that an owner can release the least recently used ones.
#pragma once

#include <cstdint>
#include <string>

#include "assetdb/resource_database_registry.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/property.h"

namespace Nimb {
class MaterialManager;
class Texture;
}  // namespace Nimb

template <class T>
class LinkedListHead;

template <class T>
class LinkedListNode {
public:
    LinkedListNode() = default;
    LinkedListNode(const LinkedListNode&) = delete;
    LinkedListNode& operator=(const LinkedListNode&) = delete;
    virtual ~LinkedListNode() {
        if (owner)
            owner->Remove(this);
    }

    LinkedListNode* next = nullptr;
    LinkedListNode* previous = nullptr;
    LinkedListHead<T>* owner = nullptr;
};

template <class T>
class LinkedListHead {
public:
    LinkedListHead() = default;
    LinkedListHead(const LinkedListHead&) = delete;
    LinkedListHead& operator=(const LinkedListHead&) = delete;
    // Unlinks every node that still belongs to the list.
    virtual ~LinkedListHead() {
        while (first)
            Remove(first);
    }
    // Unlinks the node when it belongs to this list.
    virtual void Remove(LinkedListNode<T>* node) {
        if (!node || node->owner != this)
            return;
        (node->previous ? node->previous->next : first) = node->next;
        (node->next ? node->next->previous : last) = node->previous;
        node->next = node->previous = nullptr;
        node->owner = nullptr;
    }
    void PushFront(LinkedListNode<T>* node) {
        Remove(node);
        node->next = first;
        node->previous = nullptr;
        (first ? first->previous : last) = node;
        first = node;
        node->owner = this;
    }

    LinkedListNode<T>* first = nullptr;
    LinkedListNode<T>* last = nullptr;
    uint32_t reserved = 0;
};

class AutoReleasingResource {
public:
    AutoReleasingResource() { node_.resource = this; }
    AutoReleasingResource(const AutoReleasingResource&) = delete;
    AutoReleasingResource& operator=(const AutoReleasingResource&) = delete;
    virtual ~AutoReleasingResource() = default;  // the node leaves the list
    // Drops the loaded data.
    virtual void Release() = 0;

    // Links the resource at the head of the global list when it is in no
    // list, then stamps the program clock.
    void Touch();
    // Adds to the byte total and answers its argument.
    int AddSize(int bytes);

    // The process-wide list of used resources; its first node is the most
    // recently touched one that was not yet listed.
    static LinkedListHead<AutoReleasingResource>& List();
    // The resource a node of the list belongs to.
    static AutoReleasingResource* FromNode(LinkedListNode<AutoReleasingResource>* node);

    LinkedListNode<AutoReleasingResource>& Node() { return node_; }
    float LastUsed() const { return lastUsed_; }
    bool Touched() const { return touched_; }
    float Priority() const { return priority_; }
    void SetPriority(float priority) { priority_ = priority; }
    int ByteTotal() const { return bytes_; }

private:
    struct ListNode : LinkedListNode<AutoReleasingResource> {
        AutoReleasingResource* resource = nullptr;
    };
    ListNode node_;
    float lastUsed_ = 0;
    bool touched_ = false;
    float priority_ = 0;
    int bytes_ = 0;
};

class VelmarTextureResource : public AutoReleasingResource, public IdentifiableType {
public:
    // manager: the render kernel's texture manager, which loads the texture
    // and gives the display whose stages Bind sets.
    explicit VelmarTextureResource(Nimb::MaterialManager* manager);
    ~VelmarTextureResource() override;

    void SetDatabaseName(const Nimb::PString& name) { databaseName_ = name; }
    void SetTextureName(const Nimb::PString& name);
    void SetExtraText(const std::string& text) { extraText_ = text; }

    void Load();
    int Activate();
    void Bind(int stage);
    void Unload();
    void CloseDatabase();
    void Release() override;

    Nimb::Texture* Texture() const { return texture_; }
    bool DatabaseFailed() const { return databaseFailed_; }
    bool LoadFailed() const { return loadFailed_; }

private:
    void OpenDatabase();
    void ClearStage(int stage);

    Nimb::MaterialManager* manager_;
    Nimb::PString databaseName_;
    ResourceDatabaseHandle database_;
    bool hasDatabase_ = false;
    bool databaseFailed_ = false;
    Nimb::Texture* texture_ = nullptr;  // one reference while loaded
    Nimb::PString textureName_;
    bool hasTexture_ = false;
    bool loadFailed_ = false;
    std::string extraText_;
};
