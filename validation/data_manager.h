// The checker's process-wide data manager (its definitions, current asset and
// per-run state) and its error handler (message collection and the
// per-object message-context records).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel/pstring.h"
#include "tags/soup.h"

class ResultsLog;

namespace Nimb {
class OS;
class RenderKernel;
class ResourceSystem;
}  // namespace Nimb

namespace VETLib {

class Tag;

// One message of the checker: an interface-text key, its severity and fields.
struct CheckerMessage {
    int32_t severity = 3;
    Nimb::PString key;
    std::vector<std::pair<std::string, std::string>> fields;
};

class ErrorHandler {
public:
    // The process-wide collector the tool makes at start-up; while there is
    // one, the data manager reports into it instead of its own.
    static bool CreateInstance();
    static void DestroyInstance();
    static ErrorHandler* Instance();

    // Queues a message; ValidateAssetConfig hands queued messages to the results log.
    void Report(int32_t severity, const char* key,
                std::vector<std::pair<std::string, std::string>> fields = {});
    const std::vector<CheckerMessage>& Messages() const { return messages_; }
    // Moves the queued messages into the log, their texts looked up by key.
    void FlushTo(ResultsLog& log);
    void Clear() { messages_.clear(); }

    // Message-context records keyed by the checker object they describe.
    void SetContext(const void* key, std::string text) { contexts_[key] = std::move(text); }
    bool HasContext(const void* key) const { return contexts_.count(key) != 0; }
    // Removes and frees the record of that object, if any.
    void DropContext(const void* key) { contexts_.erase(key); }

private:
    std::vector<CheckerMessage> messages_;
    std::map<const void*, std::string> contexts_;
};

class DataManager {
public:
    // Makes the process-wide data manager (and its error handler) when there is none.
    static DataManager& Create();
    static void Destroy();
    // The data manager; without one the process ends through the fatal-error path.
    static DataManager& Instance();
    static DataManager* Current();
    // The tool's start-up and shutdown: the data folder is kept for LoadData.
    static bool CreateInstance(const std::string& dataFolder);
    static void DestroyInstance();

    // Keeps the engine objects the checker works with; no view (and so no
    // light) in a program without a window. True.
    bool AttachToEngine(Nimb::ResourceSystem* resources, Nimb::RenderKernel* kernel, Nimb::OS* os,
                        void* view);
    Nimb::ResourceSystem* GetResourceSystem() const { return resourceSystem_; }
    Nimb::RenderKernel* GetRenderKernel() const { return renderKernel_; }
    Nimb::OS* GetOS() const { return os_; }

    // Definitions: every named container of "inheritance.txt", "kind.txt" and
    // "container.txt" in the data folder, merged in that order.
    void SetDataFolder(std::string folder) { dataFolder_ = std::move(folder); }
    bool LoadData();
    bool IsLoaded() const { return loaded_; }
    void SetLoaded(bool loaded) { loaded_ = loaded; }
    const Soup& Definitions() const { return definitions_; }
    // Replaces the merged definitions (a checker run that brings its own, tests).
    void SetDefinitions(const Soup& definitions) { definitions_ = definitions; }

    // The asset being validated.
    void OpenAssetFolder(const Nimb::PString& database, const std::string& folder);
    void SetAssetPath(const std::string& fileName) { configFile_ = fileName; }
    const std::string& AssetFolder() const { return assetFolder_; }
    const Nimb::PString& AssetDatabase() const { return assetDatabase_; }
    const std::string& ConfigFileName() const { return configFile_; }
    float CurrentBuild() const { return currentBuild_; }
    void SetCurrentBuild(float build) { currentBuild_ = build; }

    // Per-run flags of the validation entry.
    bool strictRun = false;
    bool runActive = false;

    void ReleaseCaches();

    void RegisterTag(Tag* tag) { tags_.insert(tag); }
    void UnregisterTag(Tag* tag) { tags_.erase(tag); }
    size_t TagCount() const { return tags_.size(); }

    ErrorHandler& Errors() {
        return ErrorHandler::Instance() ? *ErrorHandler::Instance() : errors_;
    }

private:
    DataManager() = default;

    std::string dataFolder_;
    bool loaded_ = false;
    Soup definitions_;
    Nimb::PString assetDatabase_;
    std::string assetFolder_;
    std::string configFile_;
    float currentBuild_ = 0.0f;
    std::set<Tag*> tags_;
    ErrorHandler errors_;
    Nimb::ResourceSystem* resourceSystem_ = nullptr;
    Nimb::RenderKernel* renderKernel_ = nullptr;
    Nimb::OS* os_ = nullptr;
};

}  // namespace VETLib

// Once at start-up / at shutdown: the material instances the checker's mesh
// loads rely on. No material plugins exist in this build, so there is
// nothing to load yet; the pair only keeps its once-only flag.
void PreloadCheckerMaterials();
void ReleaseCheckerMaterials();
