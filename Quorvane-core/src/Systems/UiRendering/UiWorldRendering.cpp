/*
 * Registers the two world-canvas systems under their names during static initialisation, then
 * forwards each tick to the matching pass's Render and each stop to its Reset.
 */
#include "Ecs/Systems/SystemClasses.h"
#include "Systems/UiRendering/UiWorldPass.h"

namespace Oskeldar::Quorvane::Rendering::Systems {
namespace {

[[maybe_unused]] const bool kWorldRenderingProvided = [] {
    using Quorvane::Systems::MakeSystemOf;
    Quorvane::Systems::ProvideSystemClass("UiWorldRenderingSystem", &MakeSystemOf<UiWorldRenderingSystem>);
    Quorvane::Systems::ProvideSystemClass("UiTextWorldRenderingSystem", &MakeSystemOf<UiTextWorldRenderingSystem>);
    return true;
}();

}  // namespace

// Reset can run twice, once from the stop hook and again from here, so it has to accept an already
// empty state.
UiWorldRenderingSystem::~UiWorldRenderingSystem() { Stop(); }
void UiWorldRenderingSystem::Tick() { Ui::UiWorldPass::Render(); }
void UiWorldRenderingSystem::Stop() { Ui::UiWorldPass::Reset(); }

UiTextWorldRenderingSystem::~UiTextWorldRenderingSystem() { Stop(); }
void UiTextWorldRenderingSystem::Tick() { Ui::UiTextWorldPass::Render(); }
void UiTextWorldRenderingSystem::Stop() { Ui::UiTextWorldPass::Reset(); }

}  // namespace Oskeldar::Quorvane::Rendering::Systems
