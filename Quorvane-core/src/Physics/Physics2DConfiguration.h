#pragma once
// The 2D physics settings a scene's Physics2D line fills (scene loading parses and stores
// them, the physics stages read them). Field order is the record's contract: a line's
// value positions map onto it. Scene loading thread and the engine frame's thread.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct Physics2DConfiguration {
    float gravityX = 0.0f;
    float gravityY = -9.81f;
    float maxSubstepSeconds = 0.004166667f;  // 1/240
    uint32_t substepsPerFrame = 8;
    uint32_t solverIterations = 4;
    float baumgarte = 0.2f;
    float linearSlop = 0.005f;
    float splitSlop = 0.0005f;
    uint8_t warmStart = 1;
    uint8_t warmStartFriction = 1;
    uint8_t colouredSolve = 0;
    uint8_t flagD = 0;
    uint32_t countA = 8;
    uint32_t colouredMinContacts = 16384;
    uint8_t reuseUnchangedRanges = 1;
    uint8_t flagF = 1;
    uint8_t reuseGatherLayout = 0;
    uint8_t awakeCellSort = 0;
    uint8_t supportOrder = 0;
    uint8_t supportPass = 0;
    uint32_t colourSweepIterations = 4;
    float sleepLinearThreshold = 0.01f;
    float sleepAngularThreshold = 0.034906585f;  // radians, 2 degrees (0x3D0EFA35)
    float sleepSeconds = 0.5f;
    float gatherCellSize = 32.0f;
    float gatherOriginX = 0.0f;
    float gatherOriginY = 0.0f;

    // The stored record, built-in defaults on first use.
    static Physics2DConfiguration& Storage();
    // What the physics stages read: the stored record.
    static const Physics2DConfiguration& Current() { return Storage(); }
    // Scene loading's (defined with the scene records): the line's post-processing over a
    // parsed record, stored, and the scene-set flag.
    static void StoreFromScene(const Physics2DConfiguration& parsed);
    static bool& SetByScene();
    // Defaults, not set by the scene.
    static void Reset();
    // The record with every field that has a fallback brought back into range: a substep
    // that is not above 0 is 1/240, a zero count its default, a negative or NaN tuning
    // value 0, a non-finite cell size 32, a non-finite origin (0, 0), a support-pass flag
    // other than 1 off. NaN is sent to the fallback by every test.
    static Physics2DConfiguration Sanitise(Physics2DConfiguration config);
};

}  // namespace Oskeldar::Quorvane
