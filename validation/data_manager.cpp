// The checker's data manager and error handler.
#include "validation/data_manager.h"

#include <memory>

#include "assetdb/interface_text.h"
#include "engine/resource.h"
#include "foundation/data/results_log.h"
#include "foundation/diagnostics/fatal_error.h"
#include "tags/tag_tree.h"

namespace VETLib {

namespace {
std::unique_ptr<DataManager>& Slot() {
    static std::unique_ptr<DataManager> manager;
    return manager;
}
std::unique_ptr<ErrorHandler>& HandlerSlot() {
    static std::unique_ptr<ErrorHandler> handler;
    return handler;
}
bool gMaterialsPreloaded = false;
}  // namespace

bool ErrorHandler::CreateInstance() {
    HandlerSlot().reset(new ErrorHandler);
    return true;
}

void ErrorHandler::DestroyInstance() { HandlerSlot().reset(); }

ErrorHandler* ErrorHandler::Instance() { return HandlerSlot().get(); }

void ErrorHandler::Report(int32_t severity, const char* key,
                          std::vector<std::pair<std::string, std::string>> fields) {
    messages_.push_back({severity, Nimb::PString(key), std::move(fields)});
}

void ErrorHandler::FlushTo(ResultsLog& log) {
    for (const CheckerMessage& m : messages_) {
        std::vector<ResultField> fields;
        for (const auto& [name, value] : m.fields) {
            Nimb::PString upper(name.c_str());
            upper.ToUpper();
            fields.push_back({upper, Nimb::PString(value.c_str())});
        }
        log.AddMessage(m.severity, VelmarPropertyRef(), GetInterfaceText(m.key), &fields);
    }
    messages_.clear();
}

DataManager& DataManager::Create() {
    if (!Slot())
        Slot().reset(new DataManager);
    return *Slot();
}

void DataManager::Destroy() { Slot().reset(); }

bool DataManager::CreateInstance(const std::string& dataFolder) {
    Create().SetDataFolder(dataFolder);
    return true;
}

void DataManager::DestroyInstance() { Destroy(); }

bool DataManager::AttachToEngine(Nimb::ResourceSystem* resources, Nimb::RenderKernel* kernel,
                                 Nimb::OS* os, void* view) {
    // A view would get the scene's light; the tool has none.
    (void)view;
    resourceSystem_ = resources;
    renderKernel_ = kernel;
    os_ = os;
    return true;
}

DataManager* DataManager::Current() { return Slot().get(); }

DataManager& DataManager::Instance() {
    if (!Slot())
        VelmarFatalError("DataManager::Instance> datamanger not initialised");
    return *Slot();
}

bool DataManager::LoadData() {
    Soup merged;
    merged.EnsureContainer();
    auto* target = static_cast<TDBContainerTag*>(merged.Chunk().get());
    bool ok = true;
    for (const char* file : {"inheritance.txt", "kind.txt", "container.txt"}) {
        if (dataFolder_.empty())
            break;
        Soup part;
        if (!part.LoadFromFile(nullptr, dataFolder_ + "/" + file)) {
            ok = false;
            continue;
        }
        for (uint32_t i = 0, n = part.CountTags(); i < n; ++i) {
            TagName name;
            Ref<OCSChunk> child;
            if (part.Chunk()->GetTagAt(i, name, child) && child->GetType() == TagContainer)
                target->AddTag(name, child);
        }
    }
    definitions_ = merged;
    loaded_ = true;
    return ok;
}

void DataManager::OpenAssetFolder(const Nimb::PString& database, const std::string& folder) {
    assetDatabase_ = database;
    assetFolder_ = folder;
}

void DataManager::ReleaseCaches() {
    errors_.Clear();
    if (Nimb::ResourceSystem* system = Nimb::ResourceSystem::Get())
        system->DumpUnusedResourcesFromCache();
}

}  // namespace VETLib

void PreloadCheckerMaterials() { VETLib::gMaterialsPreloaded = true; }

void ReleaseCheckerMaterials() { VETLib::gMaterialsPreloaded = false; }
