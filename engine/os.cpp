// The engine's operating-system object, its options and the null render kernel.
#include "engine/os.h"

#include "engine/material.h"
#include "engine/plugin.h"

namespace Nimb {

namespace {
RenderKernel* gToolRenderKernel = nullptr;
}  // namespace

RenderKernel* ToolRenderKernel() { return gToolRenderKernel; }
void SetToolRenderKernel(RenderKernel* kernel) { gToolRenderKernel = kernel; }

OS::OS(const char* applicationName, const char* commandLine)
    : applicationName_(applicationName ? applicationName : "") {
    options_.ProcessRaw(commandLine);
}

bool OS::Init() {
    if (!initialised_)
        (void)PluginBase::LoadModulePlugins();  // a program without plugins is fine
    initialised_ = true;
    return true;
}

RenderKernel::RenderKernel(void*, float) {}

RenderKernel::~RenderKernel() = default;

bool RenderKernel::Init(OS* os, void*) {
    if (!os || !os->IsInitialised())
        return false;
    const Options& options = os->GetOptions();
    // No windowed renderer exists on this platform.
    if (!options.Has("-NullRender"))
        return false;
    if (!ownDisplay_)
        ownDisplay_ = std::make_unique<Display>();
    display_ = ownDisplay_.get();
    if (!materials_) {
        ownMaterials_ = std::make_unique<MaterialManager>();
        ownMaterials_->SetRenderKernel(this);
        materials_ = ownMaterials_.get();
    }
    initialised_ = true;
    return true;
}

}  // namespace Nimb
