#pragma once
// Audio clips: the import settings read from a clip's ".mt" sidecar, the residency tier the
// loader chooses (decoded PCM, the encoded bytes kept, or the path streamed from disk) and
// the process-wide registry that numbers clips for rows that cannot hold pointers.
// Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane {
struct SidecarTree;

// "true", "1" or "yes" in any ASCII case; anything else is false.
bool ParseSidecarBool(const std::string& text);

// Values of the direct children of a parsed sidecar's root, blanks around them dropped; an
// absent or empty value gives the default.
namespace SidecarMap {
bool GetBool(const SidecarTree& root, const std::string& key, bool fallback);
// strtof's forms, read without the process locale; no leading number, an infinity, a NaN
// or a value beyond the float range gives the default.
float GetFloat(const SidecarTree& root, const std::string& key, float fallback);
std::string GetString(const SidecarTree& root, const std::string& key);
}  // namespace SidecarMap

namespace Audio {

enum class ClipResidency : uint8_t { Auto = 0, DecompressOnLoad = 1, CompressedInMemory = 2, Streaming = 3 };
enum class ClipTier : uint8_t { DecompressOnLoad = 0, CompressedInMemory = 1, Streaming = 2 };

struct ClipImportSettings {
    bool forceMono = true;
    float gainDb = 0.0f;
    bool loop = false;
    bool stream = false;
    ClipResidency residency = ClipResidency::Auto;
};

struct AudioClip {
    std::vector<float> samples;   // interleaved 48 kHz PCM (decoded tier), else empty
    std::vector<uint8_t> encoded;  // the source file's bytes (compressed tier), else empty
    uint32_t frames = 0;
    uint8_t channels = 1;
    ClipTier tier = ClipTier::DecompressOnLoad;
    ClipResidency declared = ClipResidency::Auto;
    uint8_t refusal = 0;  // 0 none, 1 near raw PCM, 2 size not measurable, 3 would cost memory
    uint8_t automatic = 0;
    uint64_t decodedBytes = 0;
    uint64_t sourceBytes = 0;
    uint64_t sourceSize = 0;
    std::string path;  // compressed and streaming tiers
    ClipImportSettings import;

    static ClipImportSettings ReadSidecar(const std::string& text);
    // Whole word, ASCII case-insensitive, with the aliases "default" and "preload".
    static bool ParseResidency(const std::string& word, ClipResidency& out);
    static bool LoadWithResidency(AudioClip& clip, const std::string& path);
    static bool Decode(AudioClip& clip, const std::string& path);
};

// Test seam: a source size to use instead of the file system's (0 = none set), so the
// memory rule can be tried against sizes a real file would not have.
void SetClipSourceSizeOverrideForTesting(uint64_t bytes);

// Clip ids for rows: 0 is no clip, the first registered clip is 1; ids are positions in
// the list and are not reused until Clear. The clips are not owned.
class AudioClipRegistry {
public:
    static uint32_t IdFor(const AudioClip* clip);
    static const AudioClip* Get(uint32_t id);
    static void Clear();

private:
    static AudioClipRegistry& Instance();
    std::vector<const AudioClip*> clips_{nullptr};
    std::unordered_map<const AudioClip*, uint32_t> index_;
};

}  // namespace Audio
}  // namespace Oskeldar::Quorvane
