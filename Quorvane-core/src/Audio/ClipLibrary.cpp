#include "Audio/ClipLibrary.h"

#include <map>
#include <memory>
#include <vector>

#include "Assets/Catalogue.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioStreams.h"
#include "Host/FileUtils.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

std::map<std::string, std::unique_ptr<AudioClip>>& ByPath() {
    static std::map<std::string, std::unique_ptr<AudioClip>> clips;
    return clips;
}

}  // namespace

const AudioClip* ClipByPath(const std::string& path) {
    if (path.empty()) return nullptr;
    auto& clips = ByPath();
    auto it = clips.find(path);
    if (it == clips.end()) {
        auto clip = std::make_unique<AudioClip>();
        std::vector<uint8_t> sidecar;
        std::string text;
        if (readAssetFile(path + ".mt", sidecar)) text.assign(sidecar.begin(), sidecar.end());
        clip->import = AudioClip::ReadSidecar(text);
        AudioClip::LoadWithResidency(*clip, path);
        it = clips.emplace(path, std::move(clip)).first;
    }
    AudioClipRegistry::IdFor(it->second.get());
    return it->second.get();
}

const AudioClip* ClipByUuid(uint64_t uuid) {
    if (uuid == 0) return nullptr;
    return ClipByPath(AssetsRepository::CataloguePathOf(uuid));
}

void DropLoadedClips() {
    AudioClipRegistry::Clear();
    for (auto& [path, clip] : ByPath()) RetireClip(std::move(clip));
    ByPath().clear();
}

size_t LoadedClipCount() { return ByPath().size(); }

}  // namespace Oskeldar::Quorvane::Audio
