#pragma once
// The engine's small value types for transforms. Matrices are row-major with vectors as
// rows multiplied from the left, so the translation sits in row 3 and a child's world
// matrix is its local matrix times its parent's.
#include <cstdint>

namespace Oskeldar::Quorvane::GMath {

struct f32x3 {
    float x = 0, y = 0, z = 0;
};

// x, y, z, w; the default is the identity.
struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
};

// Element (row r, column c) is m[4r + c]; the default is the identity.
struct f32m4x4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float& at(int r, int c) { return m[4 * r + c]; }
    float at(int r, int c) const { return m[4 * r + c]; }
};

// Row i of the result is the sum over k of a[i][k] times row k of b.
inline f32m4x4 Multiply(const f32m4x4& a, const f32m4x4& b) {
    f32m4x4 out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.at(i, k) * b.at(k, j);
            out.at(i, j) = s;
        }
    return out;
}

}  // namespace Oskeldar::Quorvane::GMath
