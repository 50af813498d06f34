#pragma once
// The directional-light shadow mathematics: the four camera slices, the stable light
// projection fitted to each, the world volume a caster must touch to be drawn into a
// cascade, and the constant blocks the lit and shadow-depth shaders read.
//
// Matrices are 16 floats in memory order with the translation in m12..m14; a point p
// maps to p.x*m0 + p.y*m4 + p.z*m8 + m12 (and so on), i.e. row vectors times a matrix
// stored row by row, which is the memory of column-major matrices used with column
// vectors. A x B applies A first. Light clip space: x, y in [-1, 1], depth in [0, 1].
#include <cstdint>

namespace Oskeldar::Quorvane::Rendering::Systems {

inline constexpr uint32_t kShadowCascades = 4;
// Casters this far beyond a cascade's eye, towards the light, still cast into it.
inline constexpr float kCasterReachTowardsLight = 300.0f;

struct Float4x4 {
    float m[16];
};

struct CascadeCullRecord {
    float centre[3];
    float radius;
    float boxMin[3];
    float boxMax[3];
    float eye[3];
    float right[3];
    float up[3];
    float forward[3];  // the direction the light travels
    float halfWidth;
    float halfHeight;
    float depthRange;  // 2W: the far plane's distance from the eye
};

// "Shadows CB".
struct ShadowConstants {
    Float4x4 cascades[kShadowCascades];
    float cascadeFar[4];
    float params[4];     // parameter A, 1 / map size, parameter B, 0
    float texelWorld[4]; // 2R / map size per cascade
    float depthRange[4]; // 2W per cascade
};
static_assert(sizeof(ShadowConstants) == 320);

struct CameraBasis {
    float position[3];
    float right[3];
    float up[3];
    float forward[3];
};

namespace ShadowMath {

// The camera's axes and position from its view matrix: right = (m0, m4, m8), up =
// (m1, m5, m9), forward = (m2, m6, m10), position = -(m12 right + m13 up + m14 forward).
CameraBasis BasisFromView(const float view[16]);

// Fits the light view-projection of the slice [nearDist, farDist] of the camera and fills
// the cull record. aspect = viewport height / width; sunDir is the direction the light
// travels (zero means straight down); mapSize 0 turns texel snapping off.
Float4x4 FitCascade(const float position[3], const float forward[3], const float right[3], const float up[3],
                    float fov, float aspect, const float sunDir[3], float nearDist, float farDist, float backOffCap,
                    uint32_t mapSize, CascadeCullRecord& record);

// Inclusive at every bound; reaches kCasterReachTowardsLight behind the eye.
bool CasterInCascade(const CascadeCullRecord& record, const float centre[3], float radius);

// Six planes (n.x, n.y, n.z, d), inside when n.p + d >= 0, of the box around the records'
// light-extended boxes.
void UnionBoxPlanes(const CascadeCullRecord* records, uint32_t count, float planes[6][4]);

// The block of a drawn frame.
ShadowConstants FrameConstants(const Float4x4 matrices[kShadowCascades], const CascadeCullRecord records[kShadowCascades],
                               const float cascadeFar[4], float paramA, float paramB, uint32_t mapSize);
// Identity cascades, fars 1e9 (every pixel in cascade 0), (0, 0.5, 0, 0), ones, ones.
ShadowConstants DefaultConstants();
// Both into "Shadows CB" on the immediate context.
void WriteConstants(const ShadowConstants& block);
void WriteDefaultConstants();

}  // namespace ShadowMath

}  // namespace Oskeldar::Quorvane::Rendering::Systems
