// The auto-release list and the texture resource that loads on first use.
#include "texture/texture_resource.h"

#include "engine/display.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"

LinkedListHead<AutoReleasingResource>& AutoReleasingResource::List() {
    // One list shared by every resource, built on first use.
    static LinkedListHead<AutoReleasingResource> list;
    return list;
}

AutoReleasingResource* AutoReleasingResource::FromNode(
    LinkedListNode<AutoReleasingResource>* node) {
    // The node is embedded in a ListNode that records its resource; null gives null.
    return node ? static_cast<ListNode*>(node)->resource : nullptr;
}

void AutoReleasingResource::Touch() {
    // A node with an owner is already on a list, so repeated touches never link it twice; each
    // touch still updates the time.
    if (!node_.owner)
        List().PushFront(&node_);
    lastUsed_ = ProcessClockFloat();
    touched_ = true;
}

int AutoReleasingResource::AddSize(int bytes) {
    bytes_ += bytes;
    // Answers the bytes added, not the new total.
    return bytes;
}

VelmarTextureResource::VelmarTextureResource(Nimb::MaterialManager* manager) : manager_(manager) {}

VelmarTextureResource::~VelmarTextureResource() {
    // Unload before the database closes, since the texture was loaded from it.
    Unload();
    CloseDatabase();
    database_.Close();
}

void VelmarTextureResource::SetTextureName(const Nimb::PString& name) {
    textureName_ = name;
    hasTexture_ = !name.IsEmpty();
}

void VelmarTextureResource::OpenDatabase() {
    // Opening is tried once: hasDatabase_ is set even on failure, and databaseFailed_ is never
    // cleared, so a failed database stays failed for this object.
    if (databaseName_.IsEmpty() || databaseFailed_ || hasDatabase_)
        return;
    database_.Open(databaseName_);
    hasDatabase_ = true;
    if (!database_.IsOk() || !database_.Get())
        databaseFailed_ = true;
}

void VelmarTextureResource::Load() {
    // Failures are sticky: after one failed load no further load is tried.
    if (databaseFailed_ || loadFailed_)
        return;
    OpenDatabase();
    if (databaseFailed_ || !database_.Get() || textureName_.IsEmpty())
        return;
    // An already loaded texture is only touched.
    if (texture_) {
        Touch();
        return;
    }
    if (manager_)
        texture_ = manager_->LoadTexture(database_.Get(), textureName_, extraText_.c_str());
    if (texture_) {
        texture_->SetResourcePriority(Priority());
        Touch();
    } else {
        VelmarLog("Unable to load texture '%s' from '%s'\n", textureName_.c_str(),
                  databaseName_.c_str());
        loadFailed_ = true;
    }
}

int VelmarTextureResource::Activate() {
    if (databaseFailed_ || loadFailed_)
        return 0;
    Load();
    if (texture_) {
        texture_->Activate(0);
        // 1 only when the texture reports itself loaded after activation.
        return texture_->IsLoaded() ? 1 : 0;
    }
    VelmarLog("VelmarTextureResource::Activate> couldnt load '%s' from '%s'\n",
              textureName_.c_str(), databaseName_.c_str());
    loadFailed_ = true;
    return 0;
}

void VelmarTextureResource::ClearStage(int stage) {
    if (Nimb::Display* display = manager_ ? manager_->GetDisplay() : nullptr)
        display->DisableTextureStage(stage);
}

void VelmarTextureResource::Bind(int stage) {
    // The stage is cleared on every failure, so it never keeps a texture bound earlier.
    if (databaseFailed_ || loadFailed_) {
        ClearStage(stage);
        return;
    }
    Load();
    if (texture_) {
        texture_->Bind(stage);
        return;
    }
    ClearStage(stage);
    VelmarLog("VelmarTextureResource::Bind> couldnt load '%s' from '%s'\n", textureName_.c_str(),
              databaseName_.c_str());
    loadFailed_ = true;
}

void VelmarTextureResource::Release() {
    if (texture_) {
        texture_->Release();
        texture_ = nullptr;
    }
}

void VelmarTextureResource::Unload() {
    if (!textureName_.IsEmpty()) {
        // Priority drops to zero before the release.
        if (texture_)
            texture_->SetResourcePriority(0);
        Release();
    }
    hasTexture_ = false;
    // With the name cleared, Load does nothing until SetTextureName is called again.
    textureName_ = Nimb::PString();
}

void VelmarTextureResource::CloseDatabase() {
    if (databaseName_.IsEmpty())
        return;
    // The texture is unloaded first because it came from this database.
    Unload();
    database_.Close();
    hasDatabase_ = false;
    databaseName_ = Nimb::PString();
}
