#pragma once
// Run-time font faces: the faces UI documents declare (fontface lines), the system families
// elements name and the faces fallback chains bake. A load reserves a pending font id at
// once and reads, decodes, instances and builds the face in a background job (lane 1); the
// main thread completes finished loads once per frame in UiFonts::Pump, all of a batch in
// the same frame. With a render device a face bakes only the seed and the document's wanted
// code points and grows when readers flag glyphs without atlas cells; without one faces
// carry metrics only.
//
// Main thread only, except FontLoadJob::Execute on a worker (its own slot) and the want
// flags, which readers set with atomic exchanges. Without workers every load completes
// before the call that started it returns.
#include "Ui/Fonts/FaceBuild.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct FontFaceRequest {
    std::string family;
    std::string sourceKey;
    uint8_t italic = 0;
    uint8_t hasStyle = 0;  // 1: italic and weight override the values read from the file
    int16_t weight = 400;
    float wght = 0;        // weight-axis value of a variable-font instance; 0 = none
    uint8_t synthesis = 0; // kSynthesisOblique: an upright face loaded for an italic request
};

namespace FontLoad {

inline constexpr const char* kRuntimeCharset =
    "ascii+latin1+latin-ext-a+latin-ext-b+latin-ext-additional+punctuation+currency+letterlike+greek+cyrillic";

// 32 to 126, U+2026 and U+FFFD, merged with the wanted code points.
std::vector<uint32_t> SeedCodePoints();
// The ascending list of `want` that `have` lacks (both ascending).
std::vector<uint32_t> MissingCodePoints(const std::vector<uint32_t>& want, const std::vector<uint32_t>& have);
// False when one of the code points has a glyph with a box but no atlas cell.
bool CoversCodePoints(const FontFace& face, const std::vector<uint32_t>& codepoints);

uint32_t LoadFaceFile(const std::string& path, bool decodeContainer, const FontFaceRequest& request);
uint32_t LoadFaceWithCharset(const std::string& path, bool decodeContainer, const FontFaceRequest& request,
                             const FontCharsetSpec& spec);
uint32_t BakeFromFile(const std::string& path, const std::string& family, const FontCharsetSpec& spec,
                      const std::string& sourceKey, std::string& error);

uint32_t LoadDocumentFace(const std::string& path, const std::string& family, int16_t weight, bool italic,
                          const std::string& nodeName, const std::string& sourceKey, std::string& error);
bool IsDocumentFaceAlive(uint32_t id, const std::string& family, const std::string& sourceKey);
// The best document face of the family (CSS weight order), or 0.
uint32_t FindDocumentFace(const std::string& family, uint16_t weight, bool italic);

// A document face of the family, else the closest system face (loaded once per key). An
// italic asked of a family without one is its upright face loaded once more, marked to be
// drawn slanted.
uint32_t LoadSystemFamilyFace(const std::string& family, uint16_t weight, bool italic, std::string& error);
uint32_t FindSystemFace(const std::string& sourceKey);

void SetWantedCodePoints(std::vector<uint32_t> codepoints);
uint32_t EnsureGlyphs(uint32_t id);
uint32_t EnsureGlyphsOrDefault(uint32_t id);

// The file behind a run-time face that is no variable instance, the fallback chains' faces too.
bool FaceSource(uint32_t id, std::string& path, bool& decodeContainer, bool& documentFace);

// Releases a baked face no one draws with any more (FontRegistry::Release) and deletes its
// atlas. Main thread, at the font pump.
void ReleaseBakedFace(uint32_t id);

// Called on the worker with the path before a load reads it (tests hold loads with it).
void SetLoadStartHookForTesting(std::function<void(const std::string&)> hook);
// Deletes the run-time faces' atlas textures (their faces keep their glyphs and draw no
// more): each holds a reference to the render device, which must go when the host's does.
void ReleaseAtlases();
// Forgets every list and cache and releases the atlases (tests only, each standing for a
// process).
void ResetForTesting();

}  // namespace FontLoad

namespace UiFonts {

// Completes finished loads; the number completed.
uint32_t Pump();
// Pending font loads plus the glyph-mask store's busy slots.
uint32_t PendingJobCount();
// Pending font loads whose job has not finished yet (the next Pump completes the rest).
uint32_t UnfinishedLoadCount();
// The glyph-mask store registers its busy-slot count here (it sits above this library).
void SetMaskWorkCount(uint32_t (*count)());
// Adds PendingJobCount to the engine host's count of pending UI work (keeping what the slot
// already counts), so frames keep coming while faces load. Once per process, before boot.
void InstallPendingWorkCount();
// Has the host's teardown release the atlases before the device (FontLoad::ReleaseAtlases),
// then run what the slot held before. Before boot.
void InstallAtlasRelease();
// Requests grows for glyphs readers flagged in ready faces.
void CollectNewGlyphs();
// What a reader does on meeting a glyph with a box and no atlas cell, from any thread: sets
// its flag; the first to set the face's `any` calls the redraw hook so that a frame pumps.
void WantGlyph(TextGlyphWants& wants, uint32_t glyphIndex);

}  // namespace UiFonts
}  // namespace Oskeldar::Quorvane::Ui
