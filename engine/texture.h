// Nimb::Texture as the materials use it: a counted, named texture that binds
// itself on a stage of the display it was loaded for. The null renderer keeps
// no pixels; a test sets whether it is loaded, its kind and its alpha.
#pragma once

#include <string>

#include "engine/kernel/counted.h"

namespace Nimb {

class Display;

class Texture : public ReferenceCount {
public:
    Texture(const std::string& name, Display* display) : name_(name), display_(display) {}

    void Bind(int stage);
    bool IsLoaded() const { return loaded; }
    // A new texture with one reference, a copy of this one.
    Texture* Duplicate() const;
    int GetKind() const { return kind; }
    void Activate(int level) { activeLevel = level; }
    void SetResourcePriority(float p) { priority = p; }
    const std::string& GetName() const { return name_; }
    Display* GetDisplay() const { return display_; }

    bool loaded = true;
    int kind = 0;
    bool hasAlpha = false;
    int activeLevel = -1;
    float priority = 0;

private:
    std::string name_;
    Display* display_;
};

}  // namespace Nimb
