// Nimb::Texture of the null renderer.
#include "engine/texture.h"

#include <new>

#include "engine/display.h"

namespace Nimb {

void Texture::Bind(int stage) {
    if (display_ != nullptr)
        display_->BindTexture(stage, this);
}

Texture* Texture::Duplicate() const {
    auto* copy = new (std::nothrow) Texture(name_, display_);
    if (copy != nullptr) {
        copy->loaded = loaded;
        copy->kind = kind;
        copy->hasAlpha = hasAlpha;
        copy->priority = priority;
    }
    return copy;
}

}  // namespace Nimb
