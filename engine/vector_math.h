// Vector and matrix helpers of the mesh and material code. Matrices are 4 x 4
// floats, row by row, in the row-vector convention (row 3 holds the
// translation; a point transforms as v x M).
#pragma once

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

}  // namespace Nimb
