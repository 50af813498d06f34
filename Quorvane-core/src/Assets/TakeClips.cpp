/*
 * Gives animation takes lasting uuids and display names. ClipUuidsForTakeList matches takes to
 * sidecar entries by sanitized take name, mints what is absent, rewrites the sidecar if it minted
 * anything, and then passes the takes to AnimationTakeNames. That function works on its arguments
 * alone and hands problems back as texts, which the caller logs with the sidecar's path.
 */
#include "Assets/TakeClips.h"

#include "Assets/Catalogue.h"
#include "Assets/Sidecar.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Import/Model/ImportedModel.h"

namespace Oskeldar::Quorvane::AssetsRepository {
namespace {

// The pointer goes into the list and is good only until the next push_back, so callers look it up
// anew for each take.
ClipUuid* FirstNamed(std::vector<ClipUuid>& list, const std::string& name) {
    for (ClipUuid& c : list)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

void ClipUuidsForTakeList(std::vector<Import::ImportedClip>& takes, uint64_t assetUuid, const std::string& sourcePath) {
    if (takes.empty()) return;
    const std::string sidecar = sourcePath + ".mt";
    // Through the asset write queue's backend, which the rewrite below goes to as well.
    std::vector<uint8_t> bytes;
    if (!assetFileExists(sidecar) || !readAssetFile(sidecar, bytes)) return;
    SidecarTree tree = Sidecar::Parse(TextModeText(std::string(bytes.begin(), bytes.end())));
    std::vector<ClipUuid> clipUuids = ReadClipUuids(tree);
    std::vector<std::string> takeNames;
    for (const Import::ImportedClip& t : takes) takeNames.push_back(t.takeName);
    if (const std::string d = FirstSanitizedCollision(takeNames); !d.empty())
        LogWarn("AssetsRepository: '" + sidecar + "' -- two takes sanitize to '" + d +
                "', so they share one clips: UUID and a name lookup binds only the first. Rename one take in the "
                "source (#183).");
    bool changed = false;
    for (const Import::ImportedClip& t : takes) {
        const std::string s = SanitizeClipName(t.takeName);
        ClipUuid* entry = FirstNamed(clipUuids, s);
        if (!entry) {
            clipUuids.push_back({s, RandomU64()});
            changed = true;
        } else if (entry->uuid == 0) {
            // 0 counts as no uuid, so an entry listed without one is completed in place.
            entry->uuid = RandomU64();
            changed = true;
        }
    }
    // A second pass, once the list has stopped growing. The lookup cannot give null, as the loop
    // above left an entry for each sanitized name; takes that sanitize alike get the same uuid.
    for (Import::ImportedClip& t : takes) t.uuid = FirstNamed(clipUuids, SanitizeClipName(t.takeName))->uuid;
    // When no uuid had to be minted the file is left alone, so repeated loads do not rewrite it.
    if (changed) {
        WriteClipUuids(tree, clipUuids);
        writeAssetSidecarFileFromEnv(sidecar, Sidecar::ToText(tree), true);
    }
    const AnimImportSettings settings = AnimImportSettingsOf(assetUuid);
    std::vector<std::string> warnings;
    AnimationTakeNames(takes, settings, &warnings);
    for (const std::string& w : warnings) LogWarn("animImport: " + sidecar + ": " + w);
}

void AnimationTakeNames(std::vector<Import::ImportedClip>& takes, const AnimImportSettings& settings,
                        std::vector<std::string>* warnings) {
    auto warn = [&](std::string text) {
        if (warnings) warnings->push_back(std::move(text));
    };
    for (size_t i = 0; i < takes.size(); ++i) {
        Import::ImportedClip& t = takes[i];
        const std::string s = SanitizeClipName(t.takeName);
        const AnimClipEntry* entry = nullptr;
        // Entries are matched by sanitized take name, and the first match counts.
        for (const AnimClipEntry& c : settings.clips)
            if (c.name == s) {
                entry = &c;
                break;
            }
        if (!entry || entry->displayName.empty()) {
            t.name = t.takeName;
            continue;
        }
        bool taken = false;
        // Compares with the other takes' own names even if those are being renamed too, so
        // swapping "walk" and "run" through two entries is refused for both.
        for (size_t j = 0; j < takes.size() && !taken; ++j)
            taken = j != i && SanitizeClipName(takes[j].takeName) == entry->displayName;
        if (taken) {
            warn("clip '" + t.takeName + "' cannot be renamed to '" + entry->displayName +
                 "': another take already carries that name. Keeping '" + t.takeName + "'.");
            t.name = t.takeName;
        } else {
            t.name = entry->displayName;
        }
    }
    // Putting one name back can cause a new clash, so the check repeats. Each further round
    // returns at least one take to its own name, and such a take is not changed again, so the loop
    // ends.
    for (;;) {
        std::vector<std::string> names;
        for (const Import::ImportedClip& t : takes) names.push_back(t.name);
        const std::string d = FirstSanitizedCollision(names);
        if (d.empty()) return;
        bool reverted = false;
        for (Import::ImportedClip& u : takes) {
            if (SanitizeClipName(u.name) != d || u.name == u.takeName) continue;
            warn("clip '" + u.takeName + "' cannot be renamed to '" + d +
                 "': another clip resolves to the same display name. Keeping '" + u.takeName + "'.");
            u.name = u.takeName;
            reverted = true;
        }
        // The clashing takes already carry their own names, so there is no rename left to take
        // back.
        if (!reverted) return;
    }
}

}  // namespace Oskeldar::Quorvane::AssetsRepository
