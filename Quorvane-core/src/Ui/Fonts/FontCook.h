#pragma once
// The font cook: one ".ttf"/".otf" source to its cooked ".qvfont" in the library folder,
// with bake settings from the source's ".mt" sidecar. A cooked file is kept while the
// sidecar's cook stamp matches the source and the bake key; a new one is written through
// "<cooked>.cooking" and renamed into place, so a reader never sees half a file and a
// failed cook leaves the previous cooked file as it was.
#include <cstdint>
#include <string>

#include "Ui/Fonts/SdfBake.h"

namespace Oskeldar::Quorvane::Ui {

enum class CookOutcome : uint8_t { Failed = 0, Fresh = 1, Cooked = 2 };

namespace FontCook {

inline constexpr uint32_t kCookVersion = 1;

// The cook's defaults before the sidecar is read (kerning probed, unlike a plain bake).
SdfBakeSettings DefaultSettings();
// lib / (hex uuid + ".qvfont").
std::string CookedPath(const std::string& libraryDir, uint64_t uuid);

CookOutcome Ensure(uint64_t uuid, const std::string& sourcePath, const std::string& libraryDir, std::string& error);
bool ReadSettings(const std::string& sourcePath, SdfBakeSettings& settings, std::string& error);
bool IsFresh(const std::string& cookedPath, const std::string& sourcePath, const SdfBakeSettings& settings);
bool CookSource(const std::string& sourcePath, const SdfBakeSettings& settings, const std::string& cookedPath,
                std::string& error);
// Stamps the sidecar (and gives it a uuid when it has none); a failed write is a WARN.
void RecordCook(const std::string& sourcePath, uint64_t uuid, const SdfBakeSettings& settings);

// The rename that moves a cooked file into place (std::rename unless a test replaces it).
using RenameFn = int (*)(const char* from, const char* to);
void SetRenameForTesting(RenameFn fn);

}  // namespace FontCook
}  // namespace Oskeldar::Quorvane::Ui
