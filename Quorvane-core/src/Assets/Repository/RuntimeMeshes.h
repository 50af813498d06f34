#pragma once
// Meshes and frame buffers made at run time that no asset file backs, registered in the
// repository's records. A scene's own go at the next scene load; a mesh a process-wide
// holder keeps across scenes (the pointer visuals' cube) is made shared and stays until
// teardown, so the scene-load purge never frees what that holder still draws.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
class Mesh;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

enum class RuntimeMeshUse : uint8_t { Scene, Shared };

// An empty mesh owned by the repository (64-byte aligned). Main thread only.
Graphics::Mesh* CreateRuntimeMesh(RuntimeMeshUse use = RuntimeMeshUse::Scene);
// An empty frame buffer owned by the repository until the next scene load.
Graphics::FrameBuffer* CreateFrameBuffer();
// Whether the records still own this mesh under the uuid it was made with. Neither is
// read through the pointer: a holder's pointer may be stale and its address reused.
bool HoldsRuntimeMesh(const Graphics::Mesh* mesh, uint64_t uuid);
// The uncatalogued runtime meshes the records hold, shared ones included.
unsigned RuntimeMeshCount();
// At scene load: deletes the uncatalogued scene meshes and frame buffers and erases their
// records; the count erased.
unsigned ReleaseUncataloguedRuntimeAssets();
// Deletes every uncatalogued runtime mesh, shared ones too (before the device goes away).
void ReleaseRuntimeMeshes();

namespace Detail {
// The deletes of the two runtime types, for the repository's own teardown.
void DeleteMesh(void* mesh);
void DeleteFrameBuffer(void* frameBuffer);
void ForgetSharedMeshes();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
