#pragma once
// The parsed 2D scene entity that scene loading fills and the 2D row writers read; each
// group with its present flag. Values are read whether or not their flag is set, so the
// defaults here are the loader's.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct Scene2DDesc {
    bool hasPosition = false;
    float position[2] = {0, 0};
    bool hasVelocity = false;
    float velocity[2] = {0, 0};
    bool hasAngle = false;
    float angleDegrees = 0;
    bool hasScale = false;
    float scale[2] = {1, 1};
    bool hasZOrder = false;
    int16_t zOrder = 0;
    bool hasSprite = false;
    uint32_t spriteId = 0;     // the sprite texture table's id
    uint16_t frameTimeMs = 0;  // 0 for a still sprite; 1000 / fps + 0.5, at most 65535
    bool hasRig = false;
    uint32_t rigId = 0;
    bool hasTint = false;
    float tint[4] = {1, 1, 1, 1};
    bool hasCamera = false;
    float orthoHeight = 10;
    float viewportWidth = 0;
    float viewportHeight = 0;
    float clearColour[3] = {0.1f, 0.1f, 0.1f};
    uint64_t framebuffer = 0;
    uint64_t tags = 3;
};

}  // namespace Oskeldar::Quorvane
