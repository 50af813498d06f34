#pragma once
// The registering steps the repository's loaders share (its own sources only).
#include "AssetsRepository.h"

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

// Into records under the uuid and, given a path, into the path table; a held key keeps
// its first entry.
void Register(const AssetRecord& record, const std::string* path);
// The record's object when it has this type; else a WARN and null (a mesh handed out as
// a texture would crash its caller).
void* OfType(const AssetRecord& record, AssetType want);

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
