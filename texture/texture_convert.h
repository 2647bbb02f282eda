// Folder texture conversion: every texture description (name.texture.txt)
// below a folder is compiled into its texture (name.texture) for a target
// list. Each description is one job whose three steps run in order on a
// worker call chain: preparing and loading on the main thread, compressing
// and writing on a worker, releasing on the main thread. All jobs of a tree
// are started before the first wait, so their work overlaps.
#pragma once

#include <functional>
#include <string>

#include "assetdb/resource_database_registry.h"
#include "engine/kernel/pstring.h"
#include "engine/options.h"
#include "foundation/workers/call_chain.h"
#include "texture/texture_format_list.h"

class ResultsLog;
class CompressAsciiResource;

// The texture list the `compresstexture` command converts for.
constexpr const char* kDefaultTextureTargets = "Velmar;DXTC";

// Forwards to CompressTexturesInPath.
int CompressTextures(const Nimb::PString& databaseName, const std::string& folder,
                     const TextureFormatList& targets, ResultsLog* log);
// 2 when every description below the folder was converted, else 0 (also when
// the folder cannot be searched). Symbolic links to folders are not followed.
// Runs on the main thread: the jobs' main-thread steps run while it waits.
int CompressTexturesInPath(const Nimb::PString& databaseName, const std::string& folder,
                           const TextureFormatList& targets, ResultsLog* log);

// Called at the start of every job's output step, on the thread that runs it;
// tests only (null: none).
void SetTextureConvertOutputHook(std::function<void()> hook);

// The resource that converts the description "<name>.txt" inside the
// database: the cached one of that name, else a new CompressAsciiResource
// when the file exists; null when neither. One more reference for the caller.
Nimb::Resource* GetConvertTextureResource(Nimb::ResourceDatabase* database,
                                          const Nimb::PString& name);

// One description's conversion.
class VADTextureConvertFileRPC {
public:
    VADTextureConvertFileRPC() = default;
    ~VADTextureConvertFileRPC();
    VADTextureConvertFileRPC(const VADTextureConvertFileRPC&) = delete;
    VADTextureConvertFileRPC& operator=(const VADTextureConvertFileRPC&) = delete;

    // Records the values, prepares the paths (renaming the description to
    // name.convert-tex.txt), queues the three steps and starts the chain.
    void Start(const Nimb::PString& databaseName, const std::string& path,
               const TextureFormatList& targets, ResultsLog* log);
    // Waits for the chain, running main-thread steps meanwhile; the succeeded flag.
    bool WaitForResult();

private:
    void PreparePaths();
    void ConversionStep(void*);
    void OutputStep(void*);
    void ReleaseStep(void*);
    // A message with "file_name" and, when set, "archive" and "error".
    void Report(int32_t severity, const char* text, const std::string& fileName,
                bool withArchive = false, const std::string& error = std::string());

    Nimb::PString databaseName_;
    std::string path_;
    TextureFormatList targets_;
    ResultsLog* log_ = nullptr;
    bool succeeded_ = false;
    VelmarWorkerCallChain chain_;
    ResourceDatabaseHandle database_;
    CompressAsciiResource* resource_ = nullptr;  // one reference while set
    bool locked_ = false;
    bool renamed_ = false;
    std::string givenPath_;  // the path as passed in, for messages
    std::string renamedPath_;
    std::string descriptionPath_;
    std::string outputPath_;
    Nimb::Options options_;
};
