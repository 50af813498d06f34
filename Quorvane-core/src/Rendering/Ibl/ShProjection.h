#pragma once
// The projection of a cube map's six faces of half-float RGBA texels onto the nine
// spherical-harmonic basis functions, each texel weighted by its solid angle, and the
// cosine-lobe convolution that turns radiance coefficients into irradiance ones.
// Pure functions, any thread.
#include <cstddef>
#include <cstdint>

namespace Oskeldar::Quorvane::EnvironmentIBL {

// The texel's direction through the centre of (column k, row j) of face f (+X, -X, +Y,
// -Y, +Z, -Z), normalised, for an edge of n texels.
void TexelDirection(uint32_t face, uint32_t k, uint32_t j, uint32_t n, float out[3]);
// The solid angle of that texel.
float TexelSolidAngle(uint32_t k, uint32_t j, uint32_t n);

// Accumulates one face of n x n RGBA16F texels (rows rowPitch bytes apart) into sh[9][3].
void ProjectFace(uint32_t face, const uint8_t* texels, size_t rowPitch, uint32_t n, float sh[9][3]);
// The same eight texels at a time with the solid angles from a table built once (same sums
// up to float rounding); the read-back's projection. Other edge lengths take ProjectFace.
void ProjectFaceVectorised(uint32_t face, const uint8_t* texels, size_t rowPitch, uint32_t n, float sh[9][3]);
// Coefficient 0 x 1, 1..3 x 2/3, 4..8 x 1/4.
void ConvolveCosineLobe(float sh[9][3]);

}  // namespace Oskeldar::Quorvane::EnvironmentIBL
