// The order checks of the factories: each is one lookup in the list being resolved, made
// before the factory creates anything, and logs on every listing (no once-only latch).
#include <iterator>

#include "Host/Log.h"
#include "Systems/Engine/EngineSystems.h"

#include <cstring>

namespace Oskeldar::Quorvane::Systems {
namespace {

// One rule about what a list may or must already hold when a scene name is resolved. Unused name
// slots are null and are skipped.
struct OrderCheck {
    // Compared exactly with the row's scene name, without the leading dash that the messages show.
    const char* scene;
    bool warnWhenPresent;  // else: warn when none of the names is present
    // These go straight to FindSystem, so they must be system names, not scene names.
    const char* names[4];
    const char* message;
};

// The target holds only what earlier names have created, so a system listed later looks the same
// as one never listed. That is why several messages say "or without it". A scene name may have
// several entries, and each is judged alone: UiInput has two and can log two lines.
constexpr OrderCheck kChecks[] = {
    {"Physics2DStep", true,
     {"ApplyGravity2DSystem", "ApplyDamping2DSystem", "Collide2DSystem", "Integrate2DSystem"},
     "[Physics2D] -Physics2DStep runs the whole ordered substep loop, but this scene also lists an individual "
     "physics phase. Forces and integration will be applied TWICE per substep. Drop either -Physics2DStep or the "
     "individual phase lines."},
    {"ImpactAudio2D", false,
     {"Collide2DSystem", "Physics2DStepSystem"},
     "[Physics2D] -ImpactAudio2D reads the collision events the physics step publishes, but no physics phase is "
     "listed BEFORE it. Impacts will lag a frame, or never fire. List -Physics2DStep first."},
    {"UiLayout", false,
     {"MoveByVelocity2DSystem"},
     "[Ui] -UiLayout is listed before -MoveByVelocity2D (or without it). A UI element animated through `vel` will "
     "lay out one frame behind its position. List -MoveByVelocity2D first."},
    {"UiInput", false,
     {"UiLayoutSystem"},
     "[Ui] -UiInput is listed before -UiLayout (or without it). The hit test will read LAST frame's rects, so a "
     "moving element is un-clickable where it appears. List -UiLayout first."},
    {"UiInput", false,
     {"UiCanvasMetricsSystem"},
     "[Ui] -UiInput is listed before -UiCanvasMetrics (or without it). World canvases are hit through the COMPOSED "
     "frames that metrics publishes, so a VR ray would reach none of them and log nothing. List -UiCanvasMetrics "
     "first."},
    {"UiShortcut", false,
     {"UiInputSystem"},
     "[Ui] -UiShortcut is listed before -UiInput (or without it). Focus follows the pointer press through this "
     "tick's ui_events, which only exist once UiInput has written them. List -UiInput first."},
    {"UiTextInput", false,
     {"UiShortcutSystem"},
     "[Ui] -UiTextInput is listed before -UiShortcut (or without it). A press focuses a field through the shortcut "
     "system's focus pass, so a click would not place the caret until the next frame. List -UiShortcut first; it "
     "adds this system itself."},
    {"UiPointerVisual", false,
     {"UiInputSystem"},
     "[Ui] -UiPointerVisual is listed before -UiInput (or without it). The laser draws the rays UiInput publishes, "
     "so it would render LAST frame's aim -- or none at all. List -UiInput first."},
    {"UiScriptRun", false,
     {"UiInputSystem"},
     "[Ui] -UiScriptRun is listed before -UiInput (or without it). `ui_events` is frame-scoped, so OnUiEvent would "
     "dispatch on LAST frame's edges. List -UiInput first."},
    {"UiViewport", false,
     {"UiLayoutSystem"},
     "[Ui] -UiViewport is listed before -UiLayout (or without it). The render target is sized from the element's "
     "SOLVED rect, so it would size against last frame's and thrash on every resize. List -UiLayout first."},
    {"AudioSystem", true,
     {"VoxelTerrainChunkUnloadingSystem"},
     "[Audio] AudioSystem is listed after VoxelTerrainChunkUnloading in this scene's update list. Occlusion stays "
     "SAFE either way (the ray jobs complete inside AudioSystem's own tick), but chunks unloaded this frame will "
     "have read as air. Move -AudioSystem above -VoxelTerrainChunkUnloading."},
};

bool Holds(const SystemList& target, const char* name) { return FindSystem(target, name) != nullptr; }

}  // namespace

// Only reads the list and logs, so a failed check does not stop the factory from creating its
// systems.
void RunOrderChecks(const char* scene, const SystemList& target) {
    if (scene == nullptr) return;
    for (const OrderCheck& check : kChecks) {
        // Moves on instead of stopping at a match, because entries for one scene name may be
        // repeated.
        if (std::strcmp(check.scene, scene) != 0) continue;
        // Stays false for an empty list, so there the entries that require a system warn and those
        // that forbid one stay quiet.
        bool any = false;
        for (const char* name : check.names)
            if (name != nullptr && Holds(target, name)) {
                any = true;
                break;  // the first hit decides
            }
        // Warns when what was found equals the unwanted state. Physics2DStep with Collide2DSystem
        // present compares true with true and logs. ImpactAudio2D with Physics2DStepSystem present
        // compares true with false and stays silent; with neither of its names present, false
        // equals false and it logs.
        if (any == check.warnWhenPresent) LogWarn(check.message);
    }
}

}  // namespace Oskeldar::Quorvane::Systems
