// Light-list routines shared by the program's materials.
#include "material/material_support.h"

namespace Nimb {

const DisplayLight* StrongestLight(const LightList* lights, int type) {
    const DisplayLight* best = nullptr;
    // brightest is read only once best is set, so a light whose diffuse sum is 0 or negative can
    // still be chosen; with sums 1.5, 2.0 and 2.0, the second light is returned.
    float brightest = 0;
    if (lights == nullptr)
        return nullptr;
    lights->ForEach([&](const DisplayLight* light) {
        if (light == nullptr || light->type != type)
            return;
        const float sum = light->diffuse.r + light->diffuse.g + light->diffuse.b;
        // Strictly greater: the first of equal lights stays.
        if (best == nullptr || sum > brightest) {
            best = light;
            brightest = sum;
        }
    });
    return best;
}

Color AmbientSum(const Display* display, const LightList* lights, bool everyType) {
    // Without a display the sum starts from a default Color, and without a light list only that
    // starting value is returned.
    Color sum = display != nullptr ? display->GetSceneAmbient() : Color{};
    if (lights == nullptr)
        return sum;
    lights->ForEach([&](const DisplayLight* light) {
        if (light == nullptr)
            return;
        if (everyType || light->type == DisplayLight::kAmbient ||
            light->type == DisplayLight::kParallel) {
            sum.r += light->ambient.r;
            sum.g += light->ambient.g;
            sum.b += light->ambient.b;
            // Alpha is summed as well, just like red, green and blue.
            sum.a += light->ambient.a;
        }
    });
    return sum;
}

const Matrix4* ViewTransformOf(const ViewPort* viewport) {
    if (viewport == nullptr || viewport->GetCamera() == nullptr)
        return nullptr;
    return &viewport->GetCamera()->GetViewTransform();
}

}  // namespace Nimb
