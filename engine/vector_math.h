// Vector and matrix helpers of the mesh and material code. Matrices are 4 x 4
// floats, row by row, in the row-vector convention (row 3 holds the
// translation; a point transforms as v x M).
#pragma once

#include "engine/render_types.h"

namespace Nimb {

// The four components of source times factor into destination.
void Vector4Scale(float destination[4], const float source[4], float factor);
// A unit quaternion (x, y, z, w) as a 3 x 3 rotation matrix, row by row.
void QuaternionToMatrix3(const float quaternion[4], float matrix[9]);
// b = a x b.
void Matrix4MultiplyInto(const float a[16], float b[16]);
void Matrix4Copy(float destination[16], const float source[16]);
// Rows 0, 1 and 2 multiplied by the scale's x, y and z.
void ScaleMatrixRows(float matrix[16], const float scale[3]);

// The matrix of 16 values given column by column: element (r, c) is
// values[4c + r].
Matrix4 MatrixFromValues(const float values[16]);
// out = a x b; out may be either operand.
void Matrix4Multiply(const Matrix4& a, const Matrix4& b, Matrix4& out);
// (x, y, z, 1) x m, divided by the resulting w.
Vector3 TransformPoint(const Vector3& v, const Matrix4& m);
// v through the 3 x 3 part of m, no translation and no division.
Vector3 TransformDirection(const Vector3& v, const Matrix4& m);
Color ColorProduct(const Color& a, const Color& b);
Color ColorScale(const Color& c, float factor);
Color ColorClamp(const Color& c);
// The length through the fast inverse square root refined once (about 0.2%
// off); 0 for the zero vector.
float VectorLength(const Vector3& v);
// The eye position in object space for a model-view matrix.
Vector3 EyeInObjectSpace(const Matrix4& modelView);

}  // namespace Nimb
