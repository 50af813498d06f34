// A UI document asset: found by uuid in the catalogue, read as bytes into its text and
// applied by canvas name.
#include <filesystem>
#include <iterator>

#include "Assets/Catalogue.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/DocApply/UiDocAsset.h"
#include "Ui/Documents/AssetText.h"
#include "Ui/Documents/CanvasSources.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

UiDocAssetLoad Fail(UiDocAssetLoad r, std::string message) {
    LogLine::BeginError() << "[UiDoc] " << message;
    r.message = std::move(message);
    return r;
}

}  // namespace

bool ResolveAssetPath(const std::string& uuidText, std::string& path) {
    if (uuidText.empty()) return false;
    std::string catalogued;
    if (!AssetsRepository::TryResolvePath(ParseHexU64(uuidText), catalogued)) return false;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::u8path(catalogued);
    const std::filesystem::file_status st = std::filesystem::status(p, ec);
    // A broken symbolic link still names an object: its own status counts.
    if (ec || !std::filesystem::exists(st)) {
        std::error_code ec2;
        const std::filesystem::file_status own = std::filesystem::symlink_status(p, ec2);
        if (ec2 || !std::filesystem::exists(own)) return false;
    }
    const std::u8string generic = p.generic_u8string();
    path.assign(generic.begin(), generic.end());
    return true;
}

UiDocAssetLoad LoadAsset(const std::string& uuidText) {
    UiDocAssetLoad r;
    if (!ResolveAssetPath(uuidText, r.path))
        return Fail(std::move(r), "no catalogued asset for uuid " + uuidText +
                                      " -- is the .uidoc and its .mt sidecar present?");
    std::string bytes;
    ReadWholeFile(r.path, bytes);
    std::string text;
    uint32_t nulLine = 0;
    if (!AssetText(bytes, text, nulLine))
        return Fail(std::move(r), r.path + " holds a NUL byte at line " + std::to_string(nulLine) +
                                      " -- a UIDOC is text");
    if (text.empty()) return Fail(std::move(r), r.path + " is empty or unreadable");
    const UiDocApplyResult applied = Apply(text, false, false);
    if (!applied.ok)
        return Fail(std::move(r), r.path + ": line " + std::to_string(applied.line) + ": " + applied.message);
    for (const UiDocWarning& w : applied.warnings) LogWarning(r.path, w);
    r.ok = true;
    r.canvas = applied.canvas;
    r.entities = static_cast<uint32_t>(applied.spawnedNames.size());
    RecordCanvasSource(r.canvas, r.path);
    LogLine::BeginInfo() << "[UiDoc] " << r.path << " -> canvas " << r.canvas << " (" << r.entities << " entities)";
    return r;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
