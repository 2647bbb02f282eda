// Vector and matrix helpers.
#include "engine/vector_math.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace Nimb {

void Vector4Scale(float destination[4], const float source[4], float factor) {
    for (int i = 0; i < 4; ++i)
        destination[i] = source[i] * factor;
}

// The identity quaternion (0, 0, 0, 1) gives the identity matrix; a quaternion that is not unit
// length also scales.
void QuaternionToMatrix3(const float q[4], float m[9]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // Rows map the axes under the row-vector convention (v x M).
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + z * w);
    m[2] = 2 * (x * z - y * w);
    m[3] = 2 * (x * y - z * w);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z + x * w);
    m[6] = 2 * (x * z + y * w);
    m[7] = 2 * (y * z - x * w);
    m[8] = 1 - 2 * (x * x + y * y);
}

// Row i of a is dotted with column j of b; the results go to a separate array, so b is read in
// full before it is overwritten.
void Matrix4MultiplyInto(const float a[16], float b[16]) {
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    std::memcpy(b, r, sizeof r);
}

// memmove allows destination and source to overlap or be the same matrix.
void Matrix4Copy(float destination[16], const float source[16]) {
    std::memmove(destination, source, 16 * sizeof(float));
}

// Row 3, the translation, is left as it is.
void ScaleMatrixRows(float matrix[16], const float scale[3]) {
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            matrix[row * 4 + col] *= scale[row];
}

// A transpose: values[1], row 1 of column 0, goes to out[4].
Matrix4 MatrixFromValues(const float values[16]) {
    Matrix4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = values[4 * c + r];
    return out;
}

// The product is built in a copy of b and assigned last, so out may be the same object as a or b.
void Matrix4Multiply(const Matrix4& a, const Matrix4& b, Matrix4& out) {
    Matrix4 r = b;
    Matrix4MultiplyInto(a.data(), r.data());
    out = r;
}

Vector3 TransformPoint(const Vector3& v, const Matrix4& m) {
    const float x = v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12];
    const float y = v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13];
    const float z = v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14];
    const float w = v.x * m[3] + v.y * m[7] + v.z * m[11] + m[15];
    // A w of 0 leaves the point undivided instead of dividing by zero.
    if (w == 0)
        return {x, y, z};
    return {x / w, y / w, z / w};
}

// Only rows and columns 0 to 2 are used.
Vector3 TransformDirection(const Vector3& v, const Matrix4& m) {
    return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
            v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

Color ColorProduct(const Color& a, const Color& b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

Color ColorScale(const Color& c, float factor) {
    return {c.r * factor, c.g * factor, c.b * factor, c.a * factor};
}

// Each channel is clamped on its own to the range 0 to 1.
Color ColorClamp(const Color& c) {
    auto clamp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    return {clamp(c.r), clamp(c.g), clamp(c.b), clamp(c.a)};
}

float VectorLength(const Vector3& v) {
    const float s = v.x * v.x + v.y * v.y + v.z * v.z;
    // s x 1/sqrt(s) is 0 for s = 0 however large the estimate.
    float y = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(s) >> 1));
    // One Newton step on the estimate, y times (1.5 - 0.5 s y²); s times y is then about sqrt(s),
    // so (0, 3, 4) gives about 5.
    y = y * (1.5f - 0.5f * s * y * y);
    return s * y;
}

// The translation row is multiplied by the transpose of the upper 3 x 3 and negated; this is the
// eye only when that part is a pure rotation, whose inverse is its transpose.
Vector3 EyeInObjectSpace(const Matrix4& m) {
    return {-(m[0] * m[12] + m[1] * m[13] + m[2] * m[14]),
            -(m[4] * m[12] + m[5] * m[13] + m[6] * m[14]),
            -(m[8] * m[12] + m[9] * m[13] + m[10] * m[14])};
}

}  // namespace Nimb
