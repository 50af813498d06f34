#pragma once
// System font families: a UI element's family, weight and slant mapped to one installed face
// file, as CSS names fonts. A built-in table lists the families and their file names; each
// file's weight, slant and (for variable fonts) named weight instances are read from a
// sparse image of its head, hhea, OS/2 and fvar tables. With QUORVANE_SYSTEM_FONTS_DIR set,
// the table's file names are looked up in that folder; otherwise fontconfig names the files
// of the installed family each row matches, so a family resolves to the font Chromium uses
// on the same machine.
//
// Main thread only: the family scan cache is process-wide, unlocked and never cleared.
// ReadFaceStyles, StylesOfFace, the distances and BestStyleMatch are pure and thread-safe.
#include "Ui/Fonts/Charset.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane::Ui::FontLoad {

struct FaceStyle {
    uint16_t weight = 400;
    uint8_t italic = 0;
    float wght = 0;  // the weight-axis value of a variable-font instance; 0 for a static face
};

struct FamilyFace {
    std::string path;
    FaceStyle style;
};

struct SystemFaceChoice {
    std::string path;    // UTF-8
    std::string family;  // the table row's name
    uint16_t weight = 400;
    uint8_t italic = 0;
    float wght = 0;
};

struct SystemFamilyRow {
    const char* family;
    const char* files[12];  // ends at the first null
};

// The nine generic and legacy names (serif, sans-serif, ...) and the 19 family rows.
std::string_view ResolveFamilyAlias(std::string_view family);
const SystemFamilyRow* FindFamilyRow(std::string_view family);

// QUORVANE_SYSTEM_FONTS_DIR when set and not empty; else Debian's system font folder.
std::string SystemFontsDir();

// Blanks, double quotes and single quotes trimmed from both ends.
std::string_view TrimFamilyName(std::string_view family);

// False with "font family \"<name>\" is not a known system family" or "... has no face in <dir>".
bool FindSystemFamily(const std::string& dir, std::string_view family, uint16_t weight, bool italic,
                      SystemFaceChoice& out, std::string& error);

// The row's faces in file order and instance order; scanned once per folder and family.
const std::vector<FamilyFace>& ScanFamilyFaces(const std::string& dir, const SystemFamilyRow& row);

// The files fontconfig lists for the installed family it matches `family` to (face index 0
// only), sorted; empty when fontconfig matches nothing.
std::vector<std::string> FontconfigFamilyFiles(const char* family);
// How often this process loaded fontconfig's configuration and font list: once, shared by the
// family files, the installed families and the code point lookups.
uint32_t FontconfigConfigLoads();

// An installed family as fontconfig names it, with the faces of its normal width (face index
// 0 of each file; a variable file gives one face per named weight instance).
struct InstalledFace {
    std::string path;
    FaceStyle style;
    float chRatio = 0.5f;  // advance of "0" over the em
    float xRatio = 0;      // x height over the em, 0 when the file cannot tell
    float capRatio = 0;    // cap height over the em, 0 when the file cannot tell
    // The heights are those of the "x" and "H" outlines (no OS/2 heights), which a hinted
    // raster snaps to whole pixels at each size.
    bool outlineHeights = false;
};
struct InstalledFamily {
    std::string family;
    std::vector<InstalledFace> faces;
};

// The installed family fontconfig finds for `name`: a family of that name or one fontconfig
// binds to it strongly (a metric-compatible stand-in such as Liberation Sans for Arial); null
// when fontconfig offers only a weak substitute. With `generic`, the name is fontconfig's
// generic family (monospace, system-ui, ...) and its first choice is taken. Thread-safe; the
// answers are kept for the process, so the pointers stay valid.
const InstalledFamily* FindInstalledFamily(std::string_view name, bool generic = false);

// The installed face fontconfig picks to draw the code point, in the language when one is
// given: the first in fontconfig's order whose character set maps it, with outlines, as face
// 0 of a file that is no collection. False when none. Thread-safe; answers are kept.
bool FindFaceForCodePoint(uint32_t codepoint, std::string_view language, std::string& path, std::string& family);

// Reads `length` bytes at `offset` of the file into `out`; false when they cannot be read.
using ReadAt = std::function<bool(uint64_t offset, uint64_t length, uint8_t* out)>;

// The styles of a face file of `size` bytes read through `read`: one per named instance of
// its weight axis, else one from its OS/2 weight class. Empty for files that are no face.
std::vector<FaceStyle> ReadFaceStyles(uint64_t size, const ReadAt& read);
std::vector<FaceStyle> ReadFaceStyles(const std::string& path);
// The styles of face bytes (a whole file or a sparse image of one).
std::vector<FaceStyle> StylesOfFace(const uint8_t* data, uint64_t size);

using WeightDistance = uint32_t (*)(uint32_t wanted, uint32_t candidate);
uint32_t SystemWeightDistance(uint32_t wanted, uint32_t candidate);
uint32_t CssWeightDistance(uint32_t wanted, uint32_t candidate);
// Index of the best style, or -1 for none: same slant first, then the smallest distance,
// the earliest on ties.
int BestStyleMatch(const std::vector<FaceStyle>& styles, uint32_t weight, bool italic, WeightDistance distance);

// The path, plus "#wght=" and the rounded weight-axis value for a variable instance.
std::string SystemFaceKey(const SystemFaceChoice& choice);

// The code points of the charset that the font file maps to a glyph, ascending.
bool CoveredCodepoints(const std::string& path, std::string_view charset, std::vector<uint32_t>& out,
                       std::string& error);

}  // namespace Oskeldar::Quorvane::Ui::FontLoad
