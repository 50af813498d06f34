/*
 * Turns a uuid or a path into a loaded clip held by the repository, and lets all of them go again.
 * A uuid whose clip is not held yet is resolved to its source path and goes through the same
 * by-path loader as a direct request. Loading installs the type's teardown first. Dropping clears
 * the registry, then the path records, then the object records, handing each clip on as its record
 * goes.
 */
#include "Audio/ClipLibrary.h"

#include <memory>
#include <vector>

#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/Repository/Cooking.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioStreams.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"

namespace Oskeldar::Quorvane::Assets::AssetsRepository {
namespace {

// Teardown runs after the audio host stopped, so no voice reads the clip any more.
void DeleteClip(void* clip) { delete static_cast<Audio::AudioClip*>(clip); }

void InstallTeardown() {
    // The comma expression gives the static a value, so its one-time initialisation makes the call
    // and later loads skip it.
    static const bool once = (SetTypeTeardown(AssetType::AudioClip, &DeleteClip, &Audio::AudioClipRegistry::Clear), true);
    (void)once;
}

}  // namespace

template <> Audio::AudioClip* Get<Audio::AudioClip>(uint64_t uuid) {
    bool found = false;
    // The flag decides, not the pointer: a held null is returned as it is, with no second load.
    if (void* held = HeldObject(uuid, AssetType::AudioClip, found); found) return static_cast<Audio::AudioClip*>(held);
    std::string source;
    if (::Oskeldar::Quorvane::AssetsRepository::TryResolvePath(uuid, source)) return LoadAudioClipFromSource(source);
    LogWarn("Invalid asset UUID " + FormatHex64(uuid));
    return nullptr;
}

Audio::AudioClip* LoadAudioClipFromSource(const std::string& path) {
    InstallTeardown();
    return static_cast<Audio::AudioClip*>(
        LoadOnceByPath(path, AssetType::AudioClip, [&](uint64_t, const std::string& uuidText) -> void* {
            auto clip = std::make_unique<Audio::AudioClip>();
            std::vector<uint8_t> sidecar;
            std::string text;
            // Without a readable sidecar the text stays empty and is parsed all the same.
            if (readAssetFile(path + ".mt", sidecar)) text.assign(sidecar.begin(), sidecar.end());
            clip->import = Audio::AudioClip::ReadSidecar(text);
            ResolveSourceResidency(path, uuidText, 1, "Loading audio clip from source (this type has no library copy)");
            Audio::AudioClip::LoadWithResidency(*clip, path);
            Audio::AudioClipRegistry::IdFor(clip.get());
            // Ownership leaves the unique_ptr only here, so an exception in the steps above frees
            // the clip.
            return clip.release();
        }));
}

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository

namespace Oskeldar::Quorvane::Audio {

namespace Repo = Assets::AssetsRepository;

const AudioClip* ClipByPath(const std::string& path) {
    return path.empty() ? nullptr : Repo::LoadAudioClipFromSource(path);
}

const AudioClip* ClipByUuid(uint64_t uuid) { return uuid == 0 ? nullptr : Repo::Get<AudioClip>(uuid); }

void DropLoadedClips() {
    AudioClipRegistry::Clear();
    auto& byPath = Repo::RecordsByPath();
    for (auto it = byPath.begin(); it != byPath.end();)
        it = it->second.type == Repo::AssetType::AudioClip ? byPath.erase(it) : std::next(it);
    auto& records = Repo::Records();
    for (auto it = records.begin(); it != records.end();) {
        if (it->second.type != Repo::AssetType::AudioClip) {
            ++it;
            continue;
        }
        // The record holds a bare pointer. Once RetireClip has taken the clip over, the record is
        // erased at once, so nothing can reach or delete the clip through it.
        RetireClip(std::unique_ptr<AudioClip>(static_cast<AudioClip*>(it->second.object)));
        it = records.erase(it);
    }
}

size_t LoadedClipCount() {
    size_t n = 0;
    for (const auto& [uuid, record] : Repo::Records()) n += record.type == Repo::AssetType::AudioClip;
    return n;
}

}  // namespace Oskeldar::Quorvane::Audio
