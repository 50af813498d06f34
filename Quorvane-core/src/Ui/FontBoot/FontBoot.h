#pragma once
// The boot-time font pass: once per process, every catalogued ".ttf"/".otf" source is
// cooked (or, when the library folder accepts no writes, its shipped cooked file taken),
// read, given its atlas texture and registered; the first registered face becomes the
// default. Nothing here stops the boot: failures are logged and counted. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Assets/Catalogue.h"

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Ui {
struct QvFont;

struct FontBootResult {
    uint64_t sources = 0;
    uint64_t cooked = 0;
    uint64_t fresh = 0;
    uint64_t shipped = 0;
    uint64_t registered = 0;
    uint64_t atlases = 0;
    uint32_t defaultId = 0;
    std::vector<std::string> messages;
};

namespace FontBoot {

inline constexpr const char* kLibraryDir = "lib";

// The step that uploads a font's atlas; empty when there is no render device.
using UploadFn = std::function<Graphics::Texture*(const QvFont&)>;

const FontBootResult& Run();
FontBootResult CookAll(const UploadFn& upload);
// ".ttf" entries, then ".otf" ones; the first entry of a uuid wins; by uuid ascending.
std::vector<CatalogueEntry> ListSources();
std::vector<CatalogueEntry> ListSources(const std::vector<CatalogueEntry>& ttf, const std::vector<CatalogueEntry>& otf);
FontBootResult ProcessSources(const std::vector<CatalogueEntry>& sources, bool writable, const UploadFn& upload);
bool EnsureCooked(const CatalogueEntry& source, FontBootResult& result);
bool TakeShipped(const CatalogueEntry& source, FontBootResult& result);
void RegisterCooked(const std::string& cookedPath, const UploadFn& upload, FontBootResult& result);
// The registration half of RegisterCooked, for a font already read.
void RegisterParsed(const QvFont& font, const std::string& cookedPath, const UploadFn& upload,
                    FontBootResult& result);
void LogSummary(const FontBootResult& result);

// True when "lib" can be created and a probe file in it written.
bool LibraryAcceptsWrites(const std::string& libraryDir);
using WritableProbeFn = bool (*)(const std::string& libraryDir);
void SetWritableProbeForTesting(WritableProbeFn fn);  // null: the real probe

// Atlas textures. Those made by CreateAtlasTexture live until the process ends.
Graphics::Texture* CreateAtlasTexture(const QvFont& font);
Graphics::Texture* CreateRgbaTexture(uint16_t width, uint16_t height, const std::vector<uint8_t>& bytes);
Graphics::Texture* CreateFieldTexture(uint16_t width, uint16_t height, const std::vector<uint8_t>& bytes);
bool ExpandAtlasToRgba(const QvFont& font, std::vector<uint8_t>& out);
bool IsSingleChannel(uint8_t fieldMode);
bool HasRenderDevice();
const std::vector<Graphics::Texture*>& BootTextures();

// Forgets that the pass ran and destroys its textures (tests only: a process never does).
void ResetForTesting();

}  // namespace FontBoot

// Fills the engine host's asset-scan and boot-font slots when they are empty.
void InstallFontBootServices();

}  // namespace Oskeldar::Quorvane::Ui
