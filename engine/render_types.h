// Value types of the renderer: colours, vectors, the camera and viewport a
// draw is made for, and the texture-stage argument records; its matrices are
// those of engine/matrix.h.
#pragma once

#include <array>
#include <cstdint>

#include "engine/matrix.h"

namespace Nimb {

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

class Camera {
public:
    const Matrix4& GetViewTransform() const { return view_; }
    void SetViewTransform(const Matrix4& view) { view_ = view; }

private:
    Matrix4 view_;
};

// The part of the screen a draw goes to, seen through its camera.
class ViewPort {
public:
    explicit ViewPort(Camera* camera) : camera_(camera) {}
    Camera* GetCamera() const { return camera_; }

private:
    Camera* camera_;
};

// One argument of a texture stage: a 1-byte value and two ints. An unused
// argument is {0, 3, 3}.
struct TexArg {
    uint8_t value = 0;
    int first = 3;
    int second = 3;
    friend bool operator==(const TexArg&, const TexArg&) = default;
};

enum ModeType : int { kModeColor = 0, kModeAlpha = 1 };
using DTexFuncType = int;

// How one texture stage combines its inputs for colour or alpha.
struct TextureArgs {
    TextureArgs(int stageIndex, unsigned int parameter, ModeType modeType, DTexFuncType function,
                TexArg a0, TexArg a1, TexArg a2, TexArg a3)
        : stage(stageIndex),
          second(parameter),
          mode(modeType),
          func(function),
          args{a0, a1, a2, a3} {}

    int stage;
    unsigned int second;
    ModeType mode;
    DTexFuncType func;
    std::array<TexArg, 4> args;
    friend bool operator==(const TextureArgs&, const TextureArgs&) = default;
};

}  // namespace Nimb
