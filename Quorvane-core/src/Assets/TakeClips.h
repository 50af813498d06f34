#pragma once
// The clip uuids and display names of a loaded model's animation takes: uuids kept in the
// "clips" list of the model's sidecar (minted once, written back through the asset write
// queue), names from its animImport clip entries. Main thread only.
#include "Assets/AnimImport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Import {
struct ImportedClip;
}

namespace Oskeldar::Quorvane::AssetsRepository {

// Nothing without takes or without the sidecar (uuids stay 0, names stay); the settings
// are the catalogue's for the asset uuid.
void ClipUuidsForTakeList(std::vector<Import::ImportedClip>& takes, uint64_t assetUuid, const std::string& sourcePath);
// Display names from the settings' clip entries; a rename onto another take's name, or
// two renames onto one name, keeps the take's own name (a warning each).
void AnimationTakeNames(std::vector<Import::ImportedClip>& takes, const AnimImportSettings& settings,
                        std::vector<std::string>* warnings);

}  // namespace Oskeldar::Quorvane::AssetsRepository
