/*
 * Runs the font pass and makes the textures it needs. Run guards a single pass and hands CookAll
 * an upload step; CookAll lists the sources, probes the library folder and passes both to
 * ProcessSources. There each source is cooked or taken as shipped, read back from its cooked file,
 * uploaded and registered, with every outcome counted in one FontBootResult. A static PassState
 * keeps the result, the textures made by CreateAtlasTexture and the probe override. The texture
 * helpers also serve run-time fonts through the hooks installed at static initialisation.
 */
#include "Ui/FontBoot/FontBoot.h"

#include "Assets/AssetCatalogueFile.h"
#include "Assets/CookStamps.h"
#include "Host/EngineServices.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Ui/Fonts/AtlasUpload.h"
#include "Ui/Fonts/FontCook.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/QvFont.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/Texture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_set>

namespace fs = std::filesystem;

namespace Oskeldar::Quorvane::Ui::FontBoot {
namespace {

struct PassState {
    bool ran = false;
    FontBootResult result;
    // Owned until the process ends; held through a heap list that is never freed, so
    // the textures are never released after the device.
    std::vector<Graphics::Texture*>* textures = new std::vector<Graphics::Texture*>();
    WritableProbeFn probe = nullptr;
};

PassState& State() {
    static PassState state;
    return state;
}

// The one mode stored as three bytes per texel; every other mode value is handled as one byte per
// texel.
constexpr uint8_t kRgbFieldMode = 1;

}  // namespace

bool HasRenderDevice() { return Graphics::RenderDevice() != nullptr; }

namespace {
// Run-time fonts reach the device through these (their library links no device layer).
[[maybe_unused]] const bool g_atlasHooks = [] {
    // Textures made through this hook are not added to BootTextures, so their owner must free them
    // with the deleter given here.
    AtlasUpload::Install({&HasRenderDevice, &CreateFieldTexture, [](Graphics::Texture* t) { delete t; }});
    return true;
}();
}  // namespace
bool IsSingleChannel(uint8_t fieldMode) { return fieldMode != kRgbFieldMode; }
const std::vector<Graphics::Texture*>& BootTextures() { return *State().textures; }

// A folder made only to be probed is removed again; the cook makes it when it writes.
bool LibraryAcceptsWrites(const std::string& libraryDir) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and is not
    // removed by the cleanup below.
    const bool existed = fs::exists(fs::symlink_status(libraryDir, ec));
    fs::create_directories(libraryDir, ec);
    // The error from create_directories is not consulted; what counts is whether a folder is there
    // now.
    if (!fs::is_directory(libraryDir, ec)) return false;
    struct RemoveIfMade {
        const std::string& dir;
        bool made;
        ~RemoveIfMade() {
            std::error_code e;
            if (made) fs::remove(dir, e);  // only an empty folder goes
        }
    } cleanup{libraryDir, !existed};
    const std::string probe = libraryDir + "/.qvfont-write-probe";
    bool good = false;
    {
        // The inner scope closes the stream before the probe file is removed, because Windows
        // refuses to delete a file that is still open. The folder cleanup runs later still, on
        // return, when the folder is empty again.
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            out.put('w');
            good = out.good();
        }
    }
    fs::remove(probe, ec);
    return good;
}

void SetWritableProbeForTesting(WritableProbeFn fn) { State().probe = fn; }

// Inserting into the set drops later duplicates, and the sort makes the order independent of the
// catalogue's. With ttf uuids 9, 4 and otf uuids 4, 2 the result is 2, 4, 9, where 4 is the ttf
// entry. Registration follows this order, so it also decides which face comes first.
std::vector<CatalogueEntry> ListSources(const std::vector<CatalogueEntry>& ttf,
                                        const std::vector<CatalogueEntry>& otf) {
    std::vector<CatalogueEntry> out;
    std::unordered_set<uint64_t> seen;
    for (const auto* list : {&ttf, &otf})
        for (const CatalogueEntry& e : *list)
            if (seen.insert(e.uuid).second) out.push_back(e);
    std::stable_sort(out.begin(), out.end(),
                     [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.uuid < b.uuid; });
    return out;
}

std::vector<CatalogueEntry> ListSources() {
    return ListSources(AssetCatalogue::SourcesWithExtension(".ttf"), AssetCatalogue::SourcesWithExtension(".otf"));
}

bool EnsureCooked(const CatalogueEntry& source, FontBootResult& result) {
    std::string error;
    // Both successes return from inside the switch; only a failure reaches the reporting below,
    // and the caller then skips the source.
    switch (FontCook::Ensure(source.uuid, source.path, kLibraryDir, error)) {
    case CookOutcome::Fresh:
        ++result.fresh;
        return true;
    case CookOutcome::Cooked:
        ++result.cooked;
        return true;
    case CookOutcome::Failed:
        break;
    }
    result.messages.push_back(source.path + ": " + error);
    LogError("[FontBoot] could not cook " + source.path + " -- " + error + " -- every UI text row will shape to nothing.");
    return false;
}

// Nothing is cooked here: the file must already exist under the path that the source's uuid gives.
// Only its presence is checked; a damaged file shows up later, when RegisterCooked reads it.
bool TakeShipped(const CatalogueEntry& source, FontBootResult& result) {
    if (PathExistsQuiet(FontCook::CookedPath(kLibraryDir, source.uuid))) {
        ++result.shipped;
        return true;
    }
    const std::string m = std::string(kLibraryDir) + " accepts no writes and holds no cooked .qvfont for this source";
    result.messages.push_back(source.path + ": " + m);
    LogError("[FontBoot] " + source.path + " -- " + m + " -- every UI text row will shape to nothing.");
    return false;
}

void RegisterParsed(const QvFont& font, const std::string& cookedPath, const UploadFn& upload,
                    FontBootResult& result) {
    // The upload comes first because Register takes the texture along with the face. An empty
    // upload must not be called, as std::function would throw; it gives a null texture, and the
    // face is still registered, without a message.
    Graphics::Texture* texture = upload ? upload(font) : nullptr;
    if (FontRegistry::Register(font, texture) == 0) {
        result.messages.push_back(cookedPath + ": FontRegistry refused the parsed face");
        return;
    }
    ++result.registered;
    if (texture)
        ++result.atlases;
    else if (upload)
        result.messages.push_back(cookedPath +
                                  ": the glyph atlas upload failed -- this face shapes but every glyph pass will "
                                  "early-return on a null atlas");
}

void RegisterCooked(const std::string& cookedPath, const UploadFn& upload, FontBootResult& result) {
    QvFont font;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!QvFont::ReadFile(font, bytes, cookedPath, error)) {
        result.messages.push_back(cookedPath + ": " + error);
        LogError("[FontBoot] could not read " + cookedPath + " -- " + error);
        return;
    }
    // The byte buffer stays alive until this call returns, so the upload can still read any font
    // data that points into it.
    RegisterParsed(font, cookedPath, upload, result);
}

void LogSummary(const FontBootResult& r) {
    LogLine::BeginInfo() << "[FontBoot] registered " << r.registered << " font(s) (" << r.cooked << " cooked, "
                         << r.fresh << " already fresh, " << r.shipped << " taken as shipped, " << r.atlases
                         << " atlas texture(s)) from " << r.sources << " source(s) in " << kLibraryDir
                         << "; default id " << r.defaultId;
    // A refused registration reaches the log only through this loop; cook and read failures were
    // also logged where they happened.
    for (const std::string& m : r.messages) LogError("[FontBoot] " + m);
}

FontBootResult ProcessSources(const std::vector<CatalogueEntry>& sources, bool writable, const UploadFn& upload) {
    FontBootResult result;
    for (const CatalogueEntry& source : sources) {
        ++result.sources;
        // One bad source costs only itself. With three sources of which one fails to cook, sources
        // is 3 while cooked and fresh together make 2.
        if (!(writable ? EnsureCooked(source, result) : TakeShipped(source, result))) continue;
        RegisterCooked(FontCook::CookedPath(kLibraryDir, source.uuid), upload, result);
    }
    result.defaultId = FontRegistry::DefaultId();
    LogSummary(result);
    return result;
}

FontBootResult CookAll(const UploadFn& upload) {
    const std::vector<CatalogueEntry> sources = ListSources();
    if (sources.empty())
        LogInfo("[FontBoot] the boot catalogue has no cooked fonts: text is shaped from the system's fonts at run time.");
    const WritableProbeFn probe = State().probe ? State().probe : &LibraryAcceptsWrites;
    // The empty check comes first so that the folder is not probed, or briefly created, when there
    // is nothing to cook.
    const bool writable = !sources.empty() && probe(kLibraryDir);
    return ProcessSources(sources, writable, upload);
}

const FontBootResult& Run() {
    PassState& s = State();
    if (s.ran) return s.result;
    // Set before the work, so a nested call returns the still empty result instead of starting a
    // second pass.
    s.ran = true;
    UploadFn upload;
    // Without a device the function stays empty, which RegisterParsed reads as no upload wanted
    // rather than a failed one.
    if (HasRenderDevice()) upload = [](const QvFont& font) { return CreateAtlasTexture(font); };
    s.result = CookAll(upload);
    return s.result;
}

Graphics::Texture* CreateRgbaTexture(uint16_t width, uint16_t height, const std::vector<uint8_t>& bytes) {
    // Widened before multiplying, since 65535 x 65535 does not fit a 32-bit int. At 512x512 the
    // buffer must hold exactly 1048576 bytes.
    const uint64_t texels = uint64_t(width) * height;
    if (!HasRenderDevice() || texels == 0 || bytes.size() != texels * 4) return nullptr;
    auto texture = std::make_unique<Graphics::Texture>();
    const Graphics::Texture::MipSpan level{bytes.data(), bytes.size()};
    if (!texture->CreateCooked(width, height, 0, &level, 1)) {
        LogError("[FontBoot] the glyph atlas texture could not be created -- text will shape but never draw.");
        return nullptr;
    }
    // Ownership passes to the caller; on the failure path above the unique_ptr frees the texture.
    return texture.release();
}

namespace {
// The bare pointer carries no size, so callers must first check that width x height bytes are
// there and that a device exists.
Graphics::Texture* CreateR8(uint16_t width, uint16_t height, const uint8_t* texels) {
    auto texture = std::make_unique<Graphics::Texture>();
    if (!texture->CreateR8(width, height, texels)) {
        LogError("[FontBoot] the glyph field texture could not be created -- text will shape but never draw.");
        return nullptr;
    }
    return texture.release();
}
}  // namespace

// The byte count alone picks the format. For 64x64, 4096 bytes make a single-channel texture,
// 16384 bytes an RGBA one, and any other size returns null.
Graphics::Texture* CreateFieldTexture(uint16_t width, uint16_t height, const std::vector<uint8_t>& bytes) {
    const uint64_t texels = uint64_t(width) * height;
    if (texels != 0 && bytes.size() == texels) return HasRenderDevice() ? CreateR8(width, height, bytes.data()) : nullptr;
    return CreateRgbaTexture(width, height, bytes);
}

bool ExpandAtlasToRgba(const QvFont& font, std::vector<uint8_t>& out) {
    out.clear();
    const uint64_t texels = uint64_t(font.atlasWidth) * font.atlasHeight;
    const uint8_t mode = uint8_t(font.fieldMode);
    const uint64_t per = mode == kRgbFieldMode ? 3 : 1;
    if (!font.atlas || texels == 0 || font.atlasByteCount != texels * per) return false;
    out.resize(texels * 4);
    for (uint64_t i = 0; i < texels; ++i) {
        // A single-channel value is repeated, so 200 becomes 200, 200, 200, 255, while 10, 20, 30
        // becomes 10, 20, 30, 255.
        for (int c = 0; c < 3; ++c) out[i * 4 + c] = font.atlas[i * per + (per == 3 ? c : 0)];
        out[i * 4 + 3] = 255;
    }
    return true;
}

Graphics::Texture* CreateAtlasTexture(const QvFont& font) {
    if (!HasRenderDevice()) return nullptr;
    const uint16_t w = font.atlasWidth, h = font.atlasHeight;
    const uint64_t texels = uint64_t(w) * h;
    const uint8_t mode = uint8_t(font.fieldMode);
    Graphics::Texture* texture = nullptr;
    if (mode != kRgbFieldMode && font.atlas && texels != 0 && font.atlasByteCount == texels) {
        const std::vector<uint8_t> copy(font.atlas, font.atlas + texels);
        texture = CreateR8(w, h, copy.data());
    } else {
        const uint64_t per = mode == kRgbFieldMode ? 3 : 1;
        // The same test as in ExpandAtlasToRgba, made here first to log the mismatch; that is why
        // the result of the expansion below can be ignored.
        if (!font.atlas || texels == 0 || font.atlasByteCount != texels * per) {
            LogLine::BeginError() << "[FontBoot] the cooked atlas is " << font.atlasByteCount << " bytes, which is not "
                                  << w << "x" << h << " -- refusing to upload it.";
            return nullptr;
        }
        std::vector<uint8_t> rgba;
        ExpandAtlasToRgba(font, rgba);
        texture = CreateRgbaTexture(w, h, rgba);
    }
    // The list owns the texture from here on, so callers of CreateAtlasTexture must not delete
    // what they get.
    if (texture) State().textures->push_back(texture);
    return texture;
}

void ResetForTesting() {
    PassState& s = State();
    // Pointers taken from BootTextures dangle after this. FontRegistry is not touched here, so
    // faces registered with these textures need their own reset.
    for (Graphics::Texture* t : *s.textures) delete t;
    s.textures->clear();
    s.ran = false;
    s.result = FontBootResult{};
    s.probe = nullptr;
}

}  // namespace Oskeldar::Quorvane::Ui::FontBoot

namespace Oskeldar::Quorvane::Ui {

// Slots that are already filled keep their function, so a host can set its own beforehand and a
// repeated call changes nothing.
void InstallFontBootServices() {
    EngineServices& s = MutableEngineServices();
    if (!s.scanAssetRoots) s.scanAssetRoots = [](bool allRoots) { AssetsRepository::ScanAssetRoots(allRoots); };
    if (!s.bootFonts) s.bootFonts = [] { FontBoot::Run(); };
}

}  // namespace Oskeldar::Quorvane::Ui

// Named by the library's link options, so that every program linking the font boot pulls in
// this file and its hook installer above, whether or not it calls the boot itself.
extern "C" const bool qv_ui_font_boot_atlas_hooks = true;
