// Outside sidecar text through the vertex layout and animImport readers: attributes within
// their ranges with offsets that follow each stream, one source per component or none, and
// animation settings inside their valid ranges once a value was read; then takes named by
// the input get their clip uuids and display names from that text as the model's sidecar,
// whose rewrite goes to a memory backend of the asset write queue (no file is written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Assets/AnimImport.h"
#include "Assets/Sidecar.h"
#include "Assets/TakeClips.h"
#include "Assets/VertexLayoutText.h"
#include "Host/AssetWriteQueue.h"
#include "Import/Model/ImportedModel.h"

using namespace Oskeldar::Quorvane;

namespace {

class MemoryBackend final : public Assets::IAssetWriteBackend {
public:
    std::map<std::string, std::vector<uint8_t>> files;
    unsigned writes = 0;
    const char* Name() const override { return "memory"; }
    bool IsAvailable() const override { return true; }
    void BeginWrite(Assets::AssetWriteRequest&& r) override {
        files[r.path] = std::move(r.bytes);
        ++writes;
    }
    Assets::AssetWriteStatus PollStatus() override { return Assets::AssetWriteStatus::Succeeded; }
    bool Exists(const std::string& path) override { return files.count(path) != 0; }
    bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) override {
        const auto it = files.find(path);
        if (it == files.end()) return false;
        bytes = it->second;
        return true;
    }
};

MemoryBackend& Backend() {
    static MemoryBackend* backend = [] {
        Assets::AssetWriteQueue::Instance();
        auto* b = new MemoryBackend();
        Assets::AssetWriteQueue::SetBackend(b);
        return b;
    }();
    return *backend;
}

// Take names: the text's clips names, animImport clip names and display names, and its
// lines cut at the first blank (so names with ":", "," and "#" come too).
std::vector<std::string> TakeNames(const SidecarTree& tree, const AnimImportSettings& s, const std::string& text) {
    std::vector<std::string> names;
    for (const ClipUuid& c : AssetsRepository::ReadClipUuids(tree)) names.push_back(c.name);
    for (const AnimClipEntry& c : s.clips) {
        names.push_back(c.name);
        if (!c.displayName.empty()) names.push_back(c.displayName);
    }
    size_t at = 0;
    while (at < text.size() && names.size() < 24) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        names.push_back(line.substr(0, line.find(' ')));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (names.size() > 24) names.resize(24);
    return names;
}

std::vector<Import::ImportedClip> Takes(const std::vector<std::string>& names) {
    std::vector<Import::ImportedClip> takes;
    for (const std::string& n : names) {
        Import::ImportedClip c;
        c.name = c.takeName = n;
        takes.push_back(c);
    }
    return takes;
}

// A name that the clips list keeps as it is (its items lose leading blanks and line ends,
// and the text read stops at a NUL).
bool RoundTrips(const std::string& sanitized) {
    if (sanitized.empty() || sanitized.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    return sanitized.front() != ' ' && sanitized.front() != '\t' && sanitized.front() != '-' &&
           sanitized.back() != ' ' && sanitized.back() != '\t';
}

void CheckTakes(const SidecarTree& tree, const AnimImportSettings& settings, const std::string& text) {
    MemoryBackend& backend = Backend();
    backend.files.clear();
    const std::string model = "m.fbx", sidecar = "m.fbx.mt";
    backend.files[sidecar].assign(text.begin(), text.end());
    const std::vector<std::string> names = TakeNames(tree, settings, text);
    std::vector<Import::ImportedClip> takes = Takes(names);
    AssetsRepository::ClipUuidsForTakeList(takes, 1, model);
    bool allRoundTrip = true;
    for (size_t i = 0; i < takes.size(); ++i) {
        if (takes[i].uuid == 0) std::abort();  // a zero entry is minted like a missing one
        const std::string si = SanitizeClipName(takes[i].takeName);
        allRoundTrip = allRoundTrip && RoundTrips(si);
        for (size_t j = 0; j < i; ++j)
            if (SanitizeClipName(takes[j].takeName) == si && takes[j].uuid != takes[i].uuid) std::abort();
    }
    // A second load over what was written mints nothing and writes nothing.
    if (allRoundTrip) {
        const unsigned writes = backend.writes;
        std::vector<Import::ImportedClip> again = Takes(names);
        AssetsRepository::ClipUuidsForTakeList(again, 1, model);
        if (backend.writes != writes) std::abort();
        for (size_t i = 0; i < takes.size(); ++i)
            if (again[i].uuid != takes[i].uuid) std::abort();
    }
    // Display names from the text's own animImport block: a collision left standing is
    // between names the takes carry themselves.
    std::vector<Import::ImportedClip> named = Takes(names);
    std::vector<std::string> warnings;
    AssetsRepository::AnimationTakeNames(named, settings, &warnings);
    std::vector<std::string> shown;
    for (const Import::ImportedClip& t : named) shown.push_back(t.name);
    const std::string d = AssetsRepository::FirstSanitizedCollision(shown);
    if (!d.empty())
        for (const Import::ImportedClip& t : named)
            if (SanitizeClipName(t.name) == d && t.name != t.takeName) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SidecarTree tree = Sidecar::Parse(text);
    const Graphics::VertexLayoutOverride o = Graphics::VertexLayoutOverride::Parse(tree);
    const std::vector<Graphics::VertexAttribute> layout = ReadVertexLayout(tree);
    if (layout.size() != o.attributes.size()) std::abort();
    uint32_t components = 0;
    uint32_t stride[8] = {};
    for (size_t i = 0; i < layout.size(); ++i) {
        const Graphics::VertexAttribute& a = layout[i];
        if (a.components < 1 || a.components > 4 || a.slot > 7 || a.semantic > 13 || a.format > 11) std::abort();
        if (a.offset != stride[a.slot] || o.attributes[i].offset != a.offset) std::abort();
        stride[a.slot] += a.components * Graphics::VertexComponentBytes(a.format);
        components += a.components;
    }
    if (!o.bindings.empty() && o.bindings.size() != components) std::abort();
    for (const Graphics::ComponentBinding& b : o.bindings)
        if (b.kind > 2 || (b.kind == 1 && (b.sourceSemantic > 13 || b.sourceComponent > 3))) std::abort();
    std::vector<std::string> warnings;
    const AnimImportSettings s = AssetsRepository::ReadAnimImportSettings(tree, AnimImportSettings{}, &warnings);
    if (!(s.resampleHz >= 1 && s.resampleHz <= 240) || !(s.boundsInflate >= 1 && s.boundsInflate <= 8) || s.rootMotion > 1)
        std::abort();
    for (const AnimClipEntry& c : s.clips)
        if (c.endFrame != 0 && c.endFrame < c.startFrame) std::abort();
    AssetsRepository::ReadClipUuids(tree);
    CheckTakes(tree, s, text);
    return 0;
}
