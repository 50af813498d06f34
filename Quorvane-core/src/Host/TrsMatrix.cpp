#include "Host/TrsMatrix.h"

namespace Oskeldar::Quorvane {

GMath::f32m4x4& ComposeTrsMatrix(GMath::f32m4x4& out, const GMath::f32x3& p, const GMath::Quaternion& q,
                                 const GMath::f32x3& s) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                              {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                              {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
    const float scale[3] = {s.x, s.y, s.z};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out.at(r, c) = scale[r] * rows[r][c];
        out.at(r, 3) = 0;
    }
    out.at(3, 0) = p.x;
    out.at(3, 1) = p.y;
    out.at(3, 2) = p.z;
    out.at(3, 3) = 1;
    return out;
}

}  // namespace Oskeldar::Quorvane
