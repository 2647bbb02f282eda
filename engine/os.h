// The engine's operating-system object with its command-line options, and the
// render kernel. Only the null renderer exists here: a kernel asked for any
// other renderer fails to start, so callers retry with "-NullRender".
#pragma once

#include <memory>
#include <string>

#include "engine/display.h"
#include "engine/options.h"
#include "engine/rendering_cache.h"
#include "engine/scene_graph.h"

namespace Nimb {

class MaterialManager;

class OS {
public:
    OS(const char* applicationName, const char* commandLine);
    OS(const OS&) = delete;
    OS& operator=(const OS&) = delete;

    bool Init();
    bool IsInitialised() const { return initialised_; }
    Options& GetOptions() { return options_; }
    const std::string& ApplicationName() const { return applicationName_; }

private:
    std::string applicationName_;
    Options options_;
    bool initialised_ = false;
};

class RenderKernel {
public:
    RenderKernel(void* sceneGraph, float value);
    ~RenderKernel();
    RenderKernel(const RenderKernel&) = delete;
    RenderKernel& operator=(const RenderKernel&) = delete;

    // True when the OS object's options choose the null renderer, which
    // then gets its display and, unless one was given, its own material
    // manager.
    bool Init(OS* os, void* displaySelector);
    bool IsInitialised() const { return initialised_; }

    // The display the kernel draws on; null before Init. A test may give
    // its own (not owned).
    Display* GetDisplay() const { return display_; }
    void SetDisplay(Display* display) { display_ = display; }
    RenderingCacheManager* GetRenderingCacheManager() { return &caches_; }
    SceneGraph* GetSceneGraph() { return &scenes_; }
    // The manager that finds the materials of meshes; null until Init makes
    // one or the program (or a test) gives one (not owned).
    MaterialManager* GetMaterialManager() const { return materials_; }
    void SetMaterialManager(MaterialManager* manager) { materials_ = manager; }

private:
    bool initialised_ = false;
    std::unique_ptr<Display> ownDisplay_;
    Display* display_ = nullptr;
    MaterialManager* materials_ = nullptr;
    // Goes before the display it was made for (members end in reverse order).
    std::unique_ptr<MaterialManager> ownMaterials_;
    RenderingCacheManager caches_;
    SceneGraph scenes_;
};

// The render kernel of the running program, which start-up records and
// shut-down clears; null outside that span. 2D drawing reaches the display
// through it.
RenderKernel* ToolRenderKernel();
void SetToolRenderKernel(RenderKernel* kernel);

}  // namespace Nimb
