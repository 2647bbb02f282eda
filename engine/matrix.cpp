// Matrices, quaternions and rigid transformations.
#include "engine/matrix.h"

#include <cmath>
#include <utility>

#include "engine/vector_math.h"

namespace Nimb {

Matrix4 operator*(const Matrix4& a, const Matrix4& b) {
    // The product is written into a copy of b, so neither operand changes.
    Matrix4 r = b;
    Matrix4MultiplyInto(a.data(), r.data());
    return r;
}

void Matrix4::TransformPoint(const float p[3], float out[3]) const {
    // Column j of rows 0 to 2 is used, plus translation element 12 + j; column 3 is ignored, with
    // no divide by w. The identity with m[12] = 5 maps (1, 2, 3) to (6, 2, 3).
    for (int j = 0; j < 3; ++j)
        out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
}

bool Matrix4::Invert(Matrix4& out) const {
    // Gauss-Jordan elimination with partial pivoting, in double.
    double a[4][8];
    // The matrix is augmented as [M | I]; once the left half is reduced to I, the right half holds
    // the inverse. Because m is read before out is written, out may be *this.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[i * 4 + j];
            a[i][4 + j] = i == j ? 1 : 0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // The negated test also rejects a NaN pivot.
        if (!(std::fabs(a[pivot][c]) > 1e-30))
            return false;
        if (pivot != c)
            for (int j = 0; j < 8; ++j)
                std::swap(a[c][j], a[pivot][j]);
        const double inv = 1 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= inv;
        for (int r = 0; r < 4; ++r) {
            // Skipping rows that already have a zero in the column only saves work.
            if (r == c || a[r][c] == 0)
                continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j)
                a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out.m[i * 4 + j] = float(a[i][4 + j]);
    return true;
}

void Quaternion::Set(const Matrix3& r) {
    const float* m = r.m;
    const float trace = m[0] + m[4] + m[8];
    // The branch follows the largest of the trace and the diagonal, which keeps s away from zero.
    // The identity has trace 3, giving s = 4, w = 1 and x = y = z = 0. The input must be an
    // orthonormal rotation.
    if (trace > 0) {
        const float s = std::sqrt(trace + 1) * 2;  // 4w
        w = s / 4;
        x = (m[5] - m[7]) / s;
        y = (m[6] - m[2]) / s;
        z = (m[1] - m[3]) / s;
    } else if (m[0] >= m[4] && m[0] >= m[8]) {
        const float s = std::sqrt(1 + m[0] - m[4] - m[8]) * 2;  // 4x
        x = s / 4;
        y = (m[1] + m[3]) / s;
        z = (m[6] + m[2]) / s;
        w = (m[5] - m[7]) / s;
    } else if (m[4] >= m[8]) {
        const float s = std::sqrt(1 + m[4] - m[0] - m[8]) * 2;  // 4y
        y = s / 4;
        x = (m[1] + m[3]) / s;
        z = (m[5] + m[7]) / s;
        w = (m[6] - m[2]) / s;
    } else {
        const float s = std::sqrt(1 + m[8] - m[0] - m[4]) * 2;  // 4z
        z = s / 4;
        x = (m[6] + m[2]) / s;
        y = (m[5] + m[7]) / s;
        w = (m[1] - m[3]) / s;
    }
}

Matrix3 Quaternion::ToMatrix3() const {
    Matrix3 r;
    const float q[4] = {x, y, z, w};
    QuaternionToMatrix3(q, r.m);
    return r;
}

// The rotation is first × then. The translation is first's translation sent through then. With
// identity rotations, translations (1, 0, 0) and then (0, 2, 0) give (1, 2, 0).
Transformation Transformation::MultiplyTransform(const Transformation& first,
                                                 const Transformation& then) {
    Transformation r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += first.rotation.m[i * 3 + k] * then.rotation.m[k * 3 + j];
            r.rotation.m[i * 3 + j] = sum;
        }
    then.Transform(first.translation, r.translation);
    return r;
}

void Transformation::Transform(const float p[3], float out[3]) const {
    // The result goes through a temporary so out may be the same array as p.
    float result[3];
    for (int j = 0; j < 3; ++j)
        result[j] = p[0] * rotation.m[j] + p[1] * rotation.m[3 + j] + p[2] * rotation.m[6 + j] +
                    translation[j];
    for (int j = 0; j < 3; ++j)
        out[j] = result[j];
}

}  // namespace Nimb
