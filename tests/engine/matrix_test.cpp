// Matrices, quaternions and rigid transformations of the skinning code.
#include "engine/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

// Rows are the identity, quarter turns about x, y and z, half turns about each axis with w = 0,
// and two mixed rotations; every row is divided by its norm before use.
TEST(Matrix, QuaternionFromMatrixReversesToMatrix) {
    const float h = std::sqrt(0.5f);
    const Nimb::Quaternion rows[] = {
        {0, 0, 0, 1},
        {h, 0, 0, h},
        {0, h, 0, h},
        {0, 0, h, h},
        {1, 0, 0, 0},
        {0, 1, 0, 0},
        {0, 0, 1, 0},
        {0.5f, 0.5f, 0.5f, 0.5f},
        {0.1f, -0.7f, 0.1f, 0.7f},
    };
    for (const Nimb::Quaternion& q : rows) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z << " " << q.w);
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        const Nimb::Quaternion unit{q.x / n, q.y / n, q.z / n, q.w / n};
        Nimb::Quaternion back;
        back.Set(unit.ToMatrix3());
        // q and -q are the same rotation.
        const float sign = back.x * unit.x + back.y * unit.y + back.z * unit.z + back.w * unit.w < 0
                               ? -1.0f
                               : 1.0f;
        EXPECT_NEAR(back.x * sign, unit.x, 1e-5f);
        EXPECT_NEAR(back.y * sign, unit.y, 1e-5f);
        EXPECT_NEAR(back.z * sign, unit.z, 1e-5f);
        EXPECT_NEAR(back.w * sign, unit.w, 1e-5f);
    }
}

TEST(Matrix, InverseAndTransformations) {
    // m is twice the rotation in its upper 3x3 with translation in elements 12 and 13, so its
    // inverse exists.
    Nimb::Matrix4 m;
    const Nimb::Quaternion q{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    const Nimb::Matrix3 r = q.ToMatrix3();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.m[i * 4 + j] = r.m[i * 3 + j] * 2;
    m.m[12] = 5;
    m.m[13] = -3;
    Nimb::Matrix4 inverse;
    ASSERT_TRUE(m.Invert(inverse));
    const Nimb::Matrix4 product = m * inverse;
    // A default Matrix4 is expected to be the identity, which the comparison relies on.
    const Nimb::Matrix4 identity;
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(product.m[k], identity.m[k], 1e-6f) << k;
    Nimb::Matrix4 singular;
    // Zeroing one diagonal element of the default matrix gives a zero row, so Invert must fail.
    singular.m[5] = 0;
    EXPECT_FALSE(singular.Invert(inverse));

    // Turn then shift, then shift again: (1, 0, 0) -> (0, 1, 0) -> (1, 1, 0) -> (1, 1, 2).
    Nimb::Transformation turn;
    turn.rotation = r;
    turn.translation[0] = 1;
    Nimb::Transformation lift;
    lift.translation[2] = 2;
    // The expected point shows the first argument applied before the second.
    const Nimb::Transformation both = Nimb::Transformation::MultiplyTransform(turn, lift);
    const float p[3] = {1, 0, 0};
    float out[3];
    both.Transform(p, out);
    EXPECT_NEAR(out[0], 1, 1e-6f);
    EXPECT_NEAR(out[1], 1, 1e-6f);
    EXPECT_NEAR(out[2], 2, 1e-6f);
}
