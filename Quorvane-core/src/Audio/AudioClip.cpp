/*
 * Loads audio clips and decides how each is held in memory. ReadSidecar turns sidecar text into
 * import settings, which must be in the clip before LoadWithResidency runs. That method probes the
 * file for channels and length, picks a tier, and then keeps just the path, keeps the encoded
 * bytes, or hands over to Decode for full PCM. Compressed In Memory falls back to decoding when it
 * would not save enough memory or the bytes cannot be read. The registry separately maps clip
 * pointers to small ids and back.
 */
#include "Audio/AudioClip.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Assets/Sidecar.h"
#include "Audio/AudioEngine.h"
#include "Audio/Decoder.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/NumberText.h"

namespace Oskeldar::Quorvane {
namespace {

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The direct child's value without surrounding blanks (hand-written sidecars put a space
// after the colon), or nothing when it is absent or empty. The tree gives a key with an
// empty value its own name as value, so that reads as empty too.
bool ValueOf(const SidecarTree& root, const std::string& key, std::string& out) {
    const SidecarTree* child = Sidecar::FindChild(root, key);
    if (child == nullptr || child->value == key) return false;
    const std::string& v = child->value;
    const size_t first = v.find_first_not_of(" \t\r");
    if (first == std::string::npos) return false;
    // The carriage return counts as blank, so sidecars with Windows line ends work: " 0.5\r" has
    // its first kept character at 1 and its last at 3, giving "0.5".
    out = v.substr(first, v.find_last_not_of(" \t\r") - first + 1);
    return true;
}

}  // namespace

bool ParseSidecarBool(const std::string& text) {
    const std::string s = AsciiLower(text);
    return s == "true" || s == "1" || s == "yes";
}

bool SidecarMap::GetBool(const SidecarTree& root, const std::string& key, bool fallback) {
    std::string v;
    // The fallback serves just an absent or empty value; a present but unrecognised word gives
    // false even when the fallback is true.
    return ValueOf(root, key, v) ? ParseSidecarBool(v) : fallback;
}

float SidecarMap::GetFloat(const SidecarTree& root, const std::string& key, float fallback) {
    std::string v;
    if (!ValueOf(root, key, v)) return fallback;
    float out = 0;
    bool outOfRange = false;
    if (!ReadFloatText(v, out, nullptr, &outOfRange) || outOfRange || !std::isfinite(out)) return fallback;
    return out;
}

std::string SidecarMap::GetString(const SidecarTree& root, const std::string& key) {
    std::string v;
    return ValueOf(root, key, v) ? v : std::string();
}

namespace Audio {
namespace {

constexpr uint64_t kStreamingThreshold = 4194304;
constexpr uint32_t kDecodeChunkFrames = 8192;
// One frame under 600 s because Decode tests with "greater than", so reaching exactly 28800000
// frames already stops it. The test runs after a whole chunk, so with full reads the clip ends at
// 3516 chunks, or 28803072 frames.
constexpr uint64_t kTruncateAfterFrames = 28799999;  // 600 s at 48 kHz
uint64_t gSourceSizeOverride = 0;

const char* RefusalReason(uint8_t refusal) {
    switch (refusal) {
        case 1:
            return "the source file is already (near enough) raw PCM, so holding its bytes would cost a decode per play "
                   "and save nothing worth having -- using Decompress On Load instead";
        case 2:
            return "the source file's size could not be measured, so no memory saving can be promised -- using "
                   "Decompress On Load instead";
        default:
            return "the source bytes plus the per-voice decode rings this clip would need come to more than simply "
                   "decoding it, so the tier would COST memory -- using Decompress On Load instead";
    }
}

uint64_t FileSize(const std::string& path) {
    if (gSourceSizeOverride != 0) return gSourceSizeOverride;
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path, ec);
    // 0 stands for a size that could not be measured, which LoadWithResidency turns into refusal
    // 2.
    return ec ? 0 : uint64_t(n);
}

}  // namespace

void SetClipSourceSizeOverrideForTesting(uint64_t bytes) { gSourceSizeOverride = bytes; }

// On an unknown word the output is left as it was.
bool AudioClip::ParseResidency(const std::string& word, ClipResidency& out) {
    const std::string w = AsciiLower(word);
    if (w == "auto" || w == "default") out = ClipResidency::Auto;
    else if (w == "decompressonload" || w == "preload") out = ClipResidency::DecompressOnLoad;
    else if (w == "compressedinmemory") out = ClipResidency::CompressedInMemory;
    else if (w == "streaming") out = ClipResidency::Streaming;
    else return false;
    return true;
}

ClipImportSettings AudioClip::ReadSidecar(const std::string& text) {
    ClipImportSettings s;
    // The struct's own defaults match the fallbacks below, so an empty sidecar and one without
    // these keys give the same settings.
    if (text.empty()) return s;
    const SidecarTree root = Sidecar::Parse(text);
    s.forceMono = SidecarMap::GetBool(root, "forceMono", true);
    s.loop = SidecarMap::GetBool(root, "loop", false);
    s.stream = SidecarMap::GetBool(root, "stream", false);
    s.gainDb = SidecarMap::GetFloat(root, "gainDb", 0.0f);
    const std::string word = SidecarMap::GetString(root, "residency");
    if (!word.empty() && !ParseResidency(word, s.residency)) {
        s.residency = ClipResidency::Auto;
        LogWarn("[Audio] unknown residency '" + word +
                "' in a clip sidecar -- using the platform default. Expected one of auto | decompressOnLoad | "
                "compressedInMemory | streaming.");
    }
    return s;
}

bool AudioClip::LoadWithResidency(AudioClip& clip, const std::string& path) {
    // Clears what an earlier load left, but not the import settings, which steer the choices
    // below. Swapping with an empty vector releases the memory, which clear alone would not do.
    clip.samples.clear();
    std::vector<uint8_t>().swap(clip.encoded);
    clip.frames = 0;
    clip.channels = 1;
    clip.tier = ClipTier::DecompressOnLoad;
    clip.declared = ClipResidency::Auto;
    clip.refusal = 0;
    clip.automatic = 0;
    clip.decodedBytes = clip.sourceBytes = clip.sourceSize = 0;
    clip.path.clear();

    // This decoder is opened just to read the channel count and length; Decode opens its own with
    // the final channel count.
    std::unique_ptr<Decoder> probe = Decoder::OpenFile(path, 1);
    if (!probe) {
        LogWarn("[Audio] cannot decode clip (unreadable or unsupported format): " + path);
        return false;
    }
    // Files with more than two channels come out as stereo unless forceMono is set.
    clip.channels = clip.import.forceMono || probe->FileChannels() <= 1 ? 1 : 2;
    const uint64_t length = probe->LengthFrames();
    const bool hasLength = length != kNoLength && length != 0;
    // Each sample is a 4-byte float, so 10 s of stereo is 3840000 bytes. An unknown length gives
    // 0, which keeps an automatic clip under the streaming threshold and makes Compressed In
    // Memory refuse a source of known size with reason 1.
    const uint64_t decodedBytes = hasLength ? length * clip.channels * 4 : 0;
    const uint64_t sourceBytes = FileSize(path);
    probe.reset();

    ClipResidency declared;
    uint8_t automatic = 0;
    ClipTier tier;
    // An explicit residency wins over the stream flag, and the size rule applies when neither is
    // set.
    if (clip.import.residency != ClipResidency::Auto) {
        declared = clip.import.residency;
        // The residency values sit one above the tier values because Auto takes 0: Streaming is 3
        // here and 2 as a tier. Auto itself must not reach this line, as it would wrap around.
        tier = ClipTier(uint8_t(declared) - 1);
    } else if (clip.import.stream) {
        declared = ClipResidency::Streaming;
        tier = ClipTier::Streaming;
    } else {
        declared = ClipResidency::Auto;
        automatic = 1;
        tier = decodedBytes > kStreamingThreshold ? ClipTier::Streaming
                                                  : ClipTier(GetPlatformProfile(CurrentPlatform()).defaultClipTier);
    }
    uint8_t refusal = 0;
    if (tier == ClipTier::CompressedInMemory) {
        const uint64_t ringBytes = automatic ? 384000 : 48000;
        // The zero test comes first because the next one divides by the size. Take 1 s of stereo,
        // 384000 bytes decoded, from a 100000-byte source: the ratio 3.84 passes. If declared,
        // 100000 + 2 * 48000 = 196000 is less than 384000 and the tier stands; if automatic,
        // 100000 + 2 * 384000 = 868000 is not, so the refusal is 3.
        if (sourceBytes == 0) refusal = 2;
        else if (double(decodedBytes) / double(sourceBytes) < 2.5) refusal = 1;
        else if (sourceBytes + ringBytes * clip.channels >= decodedBytes) refusal = 3;
        if (refusal != 0) tier = ClipTier::DecompressOnLoad;
    }
    clip.tier = tier;
    clip.declared = declared;
    clip.refusal = refusal;
    clip.automatic = automatic;
    clip.decodedBytes = decodedBytes;
    clip.sourceBytes = clip.sourceSize = sourceBytes;
    if (refusal != 0)
        LogWarn("[Audio] '" + path + "': Compressed In Memory refused -- " + RefusalReason(refusal) + " (decoded " +
                std::to_string(decodedBytes) + " B vs source " + std::to_string(sourceBytes) + " B).");

    // An unknown length is entered as one second, and one beyond 32 bits is capped.
    const uint32_t frames = !hasLength ? 48000 : length > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(length);
    if (tier == ClipTier::Streaming) {
        clip.path = path;
        clip.frames = frames;
        LogInfo("[Audio] streaming clip (" + std::to_string(decodedBytes) + " decoded bytes): " + path);
        return true;
    }
    if (tier == ClipTier::CompressedInMemory) {
        // An empty read counts as a failure. The tier and refusal are then rewritten so the clip
        // describes the decoded form it really gets, while the declared residency stays.
        if (!readAssetFile(path, clip.encoded) || clip.encoded.empty()) {
            LogWarn("[Audio] could not read source bytes for the compressed-in-memory tier, falling back to a full "
                    "decode: " + path);
            std::vector<uint8_t>().swap(clip.encoded);
            clip.tier = ClipTier::DecompressOnLoad;
            clip.refusal = 2;
            return Decode(clip, path);
        }
        clip.encoded.shrink_to_fit();
        clip.path = path;
        clip.frames = frames;
        LogInfo("[Audio] compressed-in-memory clip (" + std::to_string(clip.encoded.size()) + " encoded bytes vs " +
                std::to_string(decodedBytes) + " decoded): " + path);
        return true;
    }
    return Decode(clip, path);
}

// Relies on the channel count already chosen in the clip, and appends to its samples, so these
// must be empty on entry.
bool AudioClip::Decode(AudioClip& clip, const std::string& path) {
    std::unique_ptr<Decoder> decoder = Decoder::OpenFile(path, clip.channels);
    if (!decoder) {
        LogWarn("[Audio] cannot decode clip: " + path);
        return false;
    }
    const size_t ch = clip.channels;
    uint64_t total = 0;
    for (;;) {
        const size_t before = clip.samples.size();
        // Grows by a full chunk for the decoder to write into, then shrinks to the frames it
        // delivered. Read counts frames while the vector counts samples, hence the channel factor.
        clip.samples.resize(before + ch * kDecodeChunkFrames);
        const uint64_t got = decoder->Read(clip.samples.data() + before, kDecodeChunkFrames);
        clip.samples.resize(before + size_t(got) * ch);
        total += got;
        // Tested after the frames are added, so audio decoded before a failure is kept; the load
        // fails only if there were no frames at all.
        if (got == 0 || decoder->Failed()) break;
        if (total > kTruncateAfterFrames) {
            LogWarn("[Audio] clip truncated at 600 s: " + path);
            break;
        }
    }
    decoder.reset();
    if (total == 0) {
        std::vector<float>().swap(clip.samples);
        LogWarn("[Audio] clip decoded to zero frames (empty or corrupt): " + path);
        return false;
    }
    clip.samples.shrink_to_fit();
    clip.frames = uint32_t(total);
    // Decibels become an amplitude factor: -20 dB gives 0.1 and 6 dB about 1.995. The factor is
    // baked into the samples without clamping, so a boost can take them beyond 1.
    const float gain = clip.import.gainDb != 0.0f ? float(std::pow(10.0, double(clip.import.gainDb) / 20.0)) : 1.0f;
    if (gain != 1.0f)
        for (float& s : clip.samples) s *= gain;
    return true;
}

AudioClipRegistry& AudioClipRegistry::Instance() {
    static AudioClipRegistry registry;
    return registry;
}

uint32_t AudioClipRegistry::IdFor(const AudioClip* clip) {
    if (clip == nullptr) return 0;
    AudioClipRegistry& r = Instance();
    auto it = r.index_.find(clip);
    // Registering the same pointer again returns its first id.
    if (it != r.index_.end()) return it->second;
    // Slot 0 holds a null pointer from the start, so the list size is the next free id: the third
    // distinct clip gets 3.
    const uint32_t id = uint32_t(r.clips_.size());
    r.clips_.push_back(clip);
    r.index_.emplace(clip, id);
    return id;
}

const AudioClip* AudioClipRegistry::Get(uint32_t id) {
    const AudioClipRegistry& r = Instance();
    return id == 0 || id >= r.clips_.size() ? nullptr : r.clips_[id];
}

void AudioClipRegistry::Clear() {
    AudioClipRegistry& r = Instance();
    // Puts the null slot back; with an empty list the next clip would get id 0, which means no
    // clip. Ids handed out before this must be dropped, since they may come to name other clips.
    r.clips_.assign(1, nullptr);
    r.index_.clear();
}

}  // namespace Audio
}  // namespace Oskeldar::Quorvane
