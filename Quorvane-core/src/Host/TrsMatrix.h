#pragma once
// The world matrix of a position, rotation and scale: rows 0 to 2 are the rotation's basis
// vectors scaled per axis, row 3 the position (see Host/GMath.h for the layout).
#include "Host/GMath.h"

namespace Oskeldar::Quorvane {

GMath::f32m4x4& ComposeTrsMatrix(GMath::f32m4x4& out, const GMath::f32x3& position, const GMath::Quaternion& rotation,
                                 const GMath::f32x3& scale);

}  // namespace Oskeldar::Quorvane
