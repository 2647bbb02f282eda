// Vector and matrix helpers.
#include "engine/vector_math.h"

#include <cstring>

namespace Nimb {

void Vector4Scale(float destination[4], const float source[4], float factor) {
    for (int i = 0; i < 4; ++i)
        destination[i] = source[i] * factor;
}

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

void Matrix4Copy(float destination[16], const float source[16]) {
    std::memmove(destination, source, 16 * sizeof(float));
}

void ScaleMatrixRows(float matrix[16], const float scale[3]) {
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            matrix[row * 4 + col] *= scale[row];
}

}  // namespace Nimb
