#pragma once
// A model sidecar's "animImport" block (resampling rate, root motion, cull-box inflation,
// clip entries) with every warning its reader gives, the take-name sanitiser, and the
// sidecar's "clips" list of stable clip uuids. Stateless; callers own their data.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {
struct SidecarTree;

struct AnimClipEntry {
    std::string name;  // the take it applies to, sanitised
    uint32_t startFrame = 0;
    uint32_t endFrame = 0;  // 0: to the end of the take
    std::string displayName;
    uint8_t flag = 0;
    uint8_t hasFlag = 0;

    bool operator==(const AnimClipEntry&) const = default;
};

struct AnimImportSettings {
    float resampleHz = 30.0f;  // [1, 240]
    uint8_t rootMotion = 0;    // 0 strip, 1 keep
    float boundsInflate = 1.25f;  // [1, 8]
    std::vector<AnimClipEntry> clips;
    std::vector<std::string> preservedLines;

    bool operator==(const AnimImportSettings&) const = default;
    // Differs from a fresh record (a clip, a preserved line or any value changed).
    bool DiffersFromDefaults() const;
};

struct ClipUuid {
    std::string name;
    uint64_t uuid = 0;

    bool operator==(const ClipUuid&) const = default;
};

// ":" and "," become "_", and so does a "#" after a blank or tab.
std::string SanitizeClipName(std::string_view name);

// Leading blanks and tabs, one "-", leading blanks and tabs again.
std::string NormalizeItemText(std::string_view text);
// Split at every ","; pieces trimmed of leading blanks/tabs and trailing blanks/tabs/CR.
std::vector<std::string> SplitTrimmedCommaFields(std::string_view text);
std::vector<std::string> SplitRawCommaFields(std::string_view text);
// strtol's decimal reading, or `fallback` for no number or a negative one (capped at 2^32-1).
uint32_t ParseFrameNumber(std::string_view text, uint32_t fallback);
// "%f" without trailing zeros past the first decimal: 30 "30.0", 1.25 "1.25".
std::string FormatShortFloat(float value);

namespace AssetsRepository {

// Never fails: problems become warnings (appended when `warnings` is given).
AnimImportSettings ReadAnimImportSettings(const SidecarTree& tree, const AnimImportSettings& defaults,
                                          std::vector<std::string>* warnings);
// The first sanitised name seen twice, or "".
std::string FirstSanitizedCollision(const std::vector<std::string>& names);
std::vector<ClipUuid> ReadClipUuids(const SidecarTree& tree);
// Replaces the tree's "clips" block with one "name,UUIDHEX" item per entry.
void WriteClipUuids(SidecarTree& tree, const std::vector<ClipUuid>& clips);

}  // namespace AssetsRepository
}  // namespace Oskeldar::Quorvane
