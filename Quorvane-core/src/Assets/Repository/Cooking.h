#pragma once
// Cooking into the library folder "lib" and loads of cooked copies: the library paths,
// the mesh and texture cook writers with the layout checks that guard the mesh cook, the
// import of a ".qvmesh" file given as a source, the library cooks that stamp the source's
// sidecar, and the line that says how an asset's source is reached. Main thread only.
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/VertexPacking.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

// The extension, lower-cased, is ".qvmesh".
bool IsCookedMeshPath(const std::string& path);
// Bakes the model and writes its cooked image; false (nothing written) when the bake or a
// layout check fails.
bool writeCookedQvmesh(const std::string& sourcePath, const std::vector<Graphics::VertexAttribute>* layout,
                       const Graphics::VertexLayoutOverride* override, const std::string& outputPath);
// The steps after the bake, on a baked record as it is: the layout checks, the meshlets
// over the first Float32 x 3 position, the image.
bool writeBakedQvmesh(const std::string& sourcePath, const Graphics::CookedMeshData& baked,
                      const std::string& outputPath);
// Decodes the image to RGBA8, builds its full mip chain and writes the cooked image.
bool writeCookedQvtex(const std::string& sourcePath, const std::string& outputPath, bool srgb);

namespace Assets::AssetsRepository {

inline constexpr const char* kLibraryDir = "lib";
// The version a mesh cook stamps; a cook of another version is made again. 7: FBX models
// face as glTF and OBJ ones do.
inline constexpr uint32_t kMeshCookVersion = 7;
std::string LibraryPathFor(uint64_t uuid);
std::string CookedMeshPath(uint64_t uuid);
std::string CookedTexturePath(uint64_t uuid);

// A ".qvmesh" file used as a source asset: the mesh (its uuid from the sidecar, or a fresh
// one, written to uuidOut), copied into the library and the sidecar stamped after a good
// copy; null (logged) when the image does not load.
std::unique_ptr<Graphics::Mesh> ReadCookedMesh(const std::string& path, uint64_t& uuidOut);
// One line: how the source of the asset is reached (mode 1: a type without library
// copies, with the note; mode 2: a source the loader may stream).
void ResolveSourceResidency(const std::string& sourcePath, const std::string& uuidText, int mode,
                            const std::string& note);
// Cook into the library and stamp the sidecar (made with its uuid when missing); false,
// the sidecar untouched, when the cook fails.
bool CookTextureToLibrary(uint64_t uuid, const std::string& sourcePath);
bool CookMeshToLibrary(uint64_t uuid, const std::string& sourcePath, const std::vector<Graphics::VertexAttribute>* layout,
                       const Graphics::VertexLayoutOverride* override);

}  // namespace Assets::AssetsRepository
}  // namespace Oskeldar::Quorvane
