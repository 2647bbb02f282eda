// Test set-up of the material tests: one recording display, render kernel
// and material manager for the whole process (the registered plugins keep
// the display they made their states on), the registered plugins, and small
// helpers for chunks, lights and state snapshots.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/light.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/texture.h"
#include "material/material_types.h"

namespace materialtest {

struct Renderer {
    Renderer() : kernel(nullptr, 0) {
        display.SetCapability(Nimb::kCapabilityGlossRust, true);
        display.SetCapability(Nimb::kCapabilityVertexPrograms, true);
        display.SetNumTextureUnits(4);
        kernel.SetDisplay(&display);
        manager.SetRenderKernel(&kernel);
        (void)Nimb::RegisterMaterialPlugins();
    }
    Nimb::Display display;
    Nimb::RenderKernel kernel;
    Nimb::MaterialManager manager;
};

// Never destroyed: plugins registered for the process point at its display.
inline Renderer& Shared() {
    static Renderer* renderer = new Renderer;
    return *renderer;
}

// Holds one reference on a counted object.
template <class T>
struct Held {
    explicit Held(T* p = nullptr) : object(p) {}
    ~Held() {
        if (object != nullptr)
            object->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return object; }
    T* get() const { return object; }
    T* object;
};

// A new material of the type made through the shared manager, or null.
inline Nimb::Material* Make(const char* type) { return Shared().manager.CreateInstance(type); }

// A chunk of material's own format with three vertices and one face.
inline Nimb::GeometryChunk* SmallChunk(Nimb::Material* material) {
    Nimb::GeometryChunkCreateHint hint;
    return material->CreateGeometryChunk(3, 1, 3, 0, Nimb::Material::kIndexedTriangleList, &hint);
}

inline Nimb::DisplayLight Light(int type, float r, float g, float b) {
    Nimb::DisplayLight light;
    light.type = type;
    light.diffuse = {r, g, b, 1};
    light.ambient = {0.1f, 0.1f, 0.1f, 0};
    light.direction = {0, 0, -1};
    light.position = {0, 0, 10};
    light.spotAngle = 60;
    light.radius = 20;
    return light;
}

// The lines logged since mark.
inline std::vector<std::string> LogSince(const Nimb::Display& display, std::size_t mark) {
    const auto& log = display.GetLog();
    return {log.begin() + long(mark), log.end()};
}

}  // namespace materialtest
