// The engine's operating-system object with its command-line options, and the
// render kernel. Only the null renderer exists here: a kernel asked for any
// other renderer fails to start, so callers retry with "-NullRender".
#pragma once

#include <string>

#include "engine/options.h"

namespace Nimb {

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
    RenderKernel(const RenderKernel&) = delete;
    RenderKernel& operator=(const RenderKernel&) = delete;

    // True when the OS object's options choose the null renderer.
    bool Init(OS* os, void* displaySelector);
    bool IsInitialised() const { return initialised_; }

private:
    bool initialised_ = false;
};

}  // namespace Nimb
