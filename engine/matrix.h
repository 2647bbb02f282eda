// The engine's matrix, quaternion and rigid-transformation types of the
// skinning code. Row-vector convention: a point transforms as v x M, and
// row 3 of a 4 x 4 matrix holds the translation.
#pragma once

#include <array>
#include <cstddef>

namespace Nimb {

struct Matrix3 {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row
};

struct Matrix4 {
    // Row-major: element (r, c) at index 4r + c, the translation in 12 to 14.
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix4 Identity() { return {}; }
    float& operator[](int i) { return m[std::size_t(i)]; }
    float operator[](int i) const { return m[std::size_t(i)]; }
    float* data() { return m.data(); }
    const float* data() const { return m.data(); }
    // The inverse into out; false (out untouched) for a singular matrix.
    [[nodiscard]] bool Invert(Matrix4& out) const;
    // The point p x M (w = 1).
    void TransformPoint(const float p[3], float out[3]) const;
    friend bool operator==(const Matrix4&, const Matrix4&) = default;
};

// a x b.
Matrix4 operator*(const Matrix4& a, const Matrix4& b);

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;

    // The unit quaternion of a rotation matrix (the reverse of
    // QuaternionToMatrix3).
    void Set(const Matrix3& rotation);
    Matrix3 ToMatrix3() const;
};

// A rotation followed by a translation: p -> p x rotation + translation.
struct Transformation {
    Matrix3 rotation;
    float translation[3] = {0, 0, 0};

    // first applied, then then: p -> (p x first) x then.
    static Transformation MultiplyTransform(const Transformation& first,
                                            const Transformation& then);
    void Transform(const float p[3], float out[3]) const;
};

}  // namespace Nimb
