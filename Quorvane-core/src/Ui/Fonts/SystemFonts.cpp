#include "Ui/Fonts/SystemFonts.h"

#include "Host/AsciiText.h"
#include "Host/FileUtils.h"
#include "Ui/Fonts/FaceMetrics.h"
#include "Ui/Fonts/FontLoad.h"
#include "Ui/Fonts/SdfBake.h"
#include "Ui/Fonts/VariableFont.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace Oskeldar::Quorvane::Ui::FontLoad {
namespace {

struct Alias {
    const char* name;
    const char* family;
};
constexpr Alias kAliases[] = {{"serif", "Times New Roman"}, {"sans-serif", "Arial"},     {"monospace", "Consolas"},
                              {"system-ui", "Segoe UI"},    {"cursive", "Comic Sans MS"}, {"fantasy", "Impact"},
                              {"helvetica", "Arial"},       {"times", "Times New Roman"}, {"courier", "Courier New"}};

constexpr SystemFamilyRow kFamilies[] = {
    {"Arial", {"arial.ttf", "arialbd.ttf", "ariali.ttf", "arialbi.ttf"}},
    {"Arial Black", {"ariblk.ttf"}},
    {"Times New Roman", {"times.ttf", "timesbd.ttf", "timesi.ttf", "timesbi.ttf"}},
    {"Segoe UI",
     {"segoeuil.ttf", "seguili.ttf", "segoeuisl.ttf", "seguisli.ttf", "segoeui.ttf", "segoeuii.ttf", "seguisb.ttf",
      "seguisbi.ttf", "segoeuib.ttf", "segoeuiz.ttf", "seguibl.ttf", "seguibli.ttf"}},
    {"Consolas", {"consola.ttf", "consolab.ttf", "consolai.ttf", "consolaz.ttf"}},
    {"Cascadia Code", {"CascadiaCode.ttf", "CascadiaCodeItalic.ttf"}},
    {"Cascadia Mono", {"CascadiaMono.ttf", "CascadiaMonoItalic.ttf"}},
    {"Courier New", {"cour.ttf", "courbd.ttf", "couri.ttf", "courbi.ttf"}},
    {"Georgia", {"georgia.ttf", "georgiab.ttf", "georgiai.ttf", "georgiaz.ttf"}},
    {"Verdana", {"verdana.ttf", "verdanab.ttf", "verdanai.ttf", "verdanaz.ttf"}},
    {"Tahoma", {"tahoma.ttf", "tahomabd.ttf"}},
    {"Trebuchet MS", {"trebuc.ttf", "trebucbd.ttf", "trebucit.ttf", "trebucbi.ttf"}},
    {"Calibri", {"calibril.ttf", "calibrili.ttf", "calibri.ttf", "calibrii.ttf", "calibrib.ttf", "calibriz.ttf"}},
    {"Comic Sans MS", {"comic.ttf", "comicbd.ttf", "comici.ttf", "comicz.ttf"}},
    {"Impact", {"impact.ttf"}},
    {"Lucida Console", {"lucon.ttf"}},
    {"Palatino Linotype", {"pala.ttf", "palab.ttf", "palai.ttf", "palabi.ttf"}},
    {"Segoe UI Symbol", {"seguisym.ttf"}},
    {"Segoe UI Emoji", {"seguiemj.ttf"}},
};

// Debian's system font folder: the fontconfig path's cache key and has-no-face text.
constexpr const char* kDebianFontsDir = "/usr/share/fonts";

// A sparse image larger than the face budget is refused: the four tables it holds are a
// few kilobytes in any real face.
constexpr uint64_t kImageBudget = kFaceBudget;

bool Absolute(const std::string& name) {
    return (name.size() >= 2 && name[1] == ':' &&
            ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) ||
           (!name.empty() && (name[0] == '/' || name[0] == '\\'));
}

std::map<std::string, std::vector<FamilyFace>>& ScanCache() {
    static std::map<std::string, std::vector<FamilyFace>> cache;
    return cache;
}

}  // namespace

std::string_view TrimFamilyName(std::string_view f) {
    auto trim = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '"' || c == '\''; };
    while (!f.empty() && trim(f.front())) f.remove_prefix(1);
    while (!f.empty() && trim(f.back())) f.remove_suffix(1);
    return f;
}

std::string_view ResolveFamilyAlias(std::string_view family) {
    for (const Alias& a : kAliases)
        if (EqualsIgnoreAsciiCase(family, a.name)) return a.family;
    return family;
}

const SystemFamilyRow* FindFamilyRow(std::string_view family) {
    for (const SystemFamilyRow& r : kFamilies)
        if (EqualsIgnoreAsciiCase(family, r.family)) return &r;
    return nullptr;
}

std::string SystemFontsDir() {
    const char* dir = std::getenv("QUORVANE_SYSTEM_FONTS_DIR");
    if (dir && *dir) return dir;
    return kDebianFontsDir;
}

namespace {

std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The advance of "0", the x height and the cap height over the em: the heights from OS/2
// (sxHeight, sCapHeight) where its version has them, else from the outlines of "x" and "H".
// Each stays at its default when the file cannot tell.
struct FaceRatios {
    float ch = 0.5f, x = 0, cap = 0;
    bool outlines = false;  // the heights are the outlines'
};
FaceRatios MeasuredFaceRatios(const std::string& path) {
    FaceRatios out;
    std::string bytes;
    if (!ReadWholeFile(path, bytes) || bytes.size() > kFaceBudget) return out;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    FaceMetrics m;
    if (!FaceMetrics::Read(data, bytes.size(), m) || m.units_per_em == 0) return out;
    SdfBake::GlyphLookup lookup;
    std::string error;
    if (!lookup.Open(data, bytes.size(), error)) return out;
    const float em = float(m.units_per_em);
    if (const uint32_t zero = lookup.Index('0')) out.ch = float(lookup.Advance(zero)) / em;
    const auto top = [&](uint32_t codepoint) {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        const uint32_t g = lookup.Index(codepoint);
        return g && lookup.Box(g, x0, y0, x1, y1) && y1 > 0 ? float(y1) / em : 0.0f;
    };
    out.outlines = m.x_height <= 0;
    out.x = out.outlines ? top('x') : float(m.x_height) / em;
    out.cap = m.cap_height > 0 ? float(m.cap_height) / em : top('H');
    return out;
}

struct InstalledCache {
    // A loaded configuration keeps blocks no pointer of ours reaches (the leak check at exit
    // reports them), and it is not fontconfig's current one, so FcFini would not free it: it
    // goes with the cache.
    ~InstalledCache() {
        std::lock_guard<std::mutex> hold(lock);
        if (config) FcConfigDestroy(config);
        config = nullptr;
    }
    std::mutex lock;
    FcConfig* config = nullptr;
    bool tried = false;
    std::map<std::string, const InstalledFamily*> byName;    // folded query (generic marked) -> answer
    std::map<std::string, const InstalledFamily*> byFamily;  // folded family -> its record
    std::deque<InstalledFamily> families;
    std::map<std::string, std::pair<std::string, std::string>> byCodePoint;  // code point|language -> path, family
};

InstalledCache& Installed() {
    static InstalledCache cache;
    return cache;
}

std::atomic<uint32_t> g_configLoads{0};

// Fontconfig's configuration and font list, loaded once for the process (each load parses the
// whole configuration and reads every font cache, 5 to 9 ms); the caller holds the lock.
FcConfig* ProcessConfig(InstalledCache& c) {
    if (!c.tried) {
        c.tried = true;
        c.config = FcInitLoadConfigAndFonts();
        g_configLoads.fetch_add(1, std::memory_order_relaxed);
    }
    return c.config;
}

// The family files under the process's configuration; the caller holds the cache's lock.
std::vector<std::string> FamilyFilesIn(FcConfig* config, const char* family) {
    std::vector<std::string> files;
    if (!config) return files;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* matched = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch) {
        FcPattern* query = FcPatternCreate();
        FcPatternAddString(query, FC_FAMILY, matched);
        FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
        if (FcFontSet* set = FcFontList(config, query, objects)) {
            for (int i = 0; i < set->nfont; ++i) {
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
                if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
                files.emplace_back(reinterpret_cast<const char*>(file));
            }
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(query);
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// The faces of fontconfig's family in file order, the normal width (or the nearest) only.
InstalledFamily ListInstalledFamily(FcConfig* config, const FcChar8* family) {
    InstalledFamily out;
    out.family = reinterpret_cast<const char*>(family);
    FcPattern* query = FcPatternCreate();
    FcPatternAddString(query, FC_FAMILY, family);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WIDTH, nullptr);
    std::vector<std::pair<int, std::string>> files;
    if (FcFontSet* set = FcFontList(config, query, objects)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            int index = 0, width = FC_WIDTH_NORMAL;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
            FcPatternGetInteger(set->fonts[i], FC_WIDTH, 0, &width);
            files.emplace_back(std::abs(width - FC_WIDTH_NORMAL), reinterpret_cast<const char*>(file));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(query);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    for (const auto& [off, path] : files) {
        if (off != files.front().first) break;
        const FaceRatios r = MeasuredFaceRatios(path);
        for (const FaceStyle& s : ReadFaceStyles(path)) out.faces.push_back({path, s, r.ch, r.x, r.cap, r.outlines});
    }
    return out;
}

// Fontconfig's family for the name, or null. A named family counts only when the match is
// the name itself or one of the strongly bound names fontconfig puts first (its metric
// aliases); what follows them are weak defaults, which Chromium does not take either.
const FcChar8* MatchFamily(FcConfig* config, std::string_view name, bool generic, FcPattern*& match) {
    const std::string n(name);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(n.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    match = FcFontMatch(config, pattern, &result);
    FcChar8* matched = nullptr;
    if (!match || FcPatternGetString(match, FC_FAMILY, 0, &matched) != FcResultMatch) matched = nullptr;
    bool strong = generic;
    for (int i = 0; matched && !strong; ++i) {
        FcValue v;
        FcValueBinding binding = FcValueBindingWeak;
        if (FcPatternGetWithBinding(pattern, FC_FAMILY, i, &v, &binding) != FcResultMatch) break;
        if (binding == FcValueBindingWeak || v.type != FcTypeString) break;
        strong = EqualsIgnoreAsciiCase(reinterpret_cast<const char*>(v.u.s), reinterpret_cast<const char*>(matched));
    }
    FcPatternDestroy(pattern);
    return strong ? matched : nullptr;
}

}  // namespace

std::vector<std::string> FontconfigFamilyFiles(const char* family) {
    InstalledCache& c = Installed();
    std::lock_guard<std::mutex> hold(c.lock);
    return FamilyFilesIn(ProcessConfig(c), family);
}

uint32_t FontconfigConfigLoads() { return g_configLoads.load(std::memory_order_relaxed); }

const InstalledFamily* FindInstalledFamily(std::string_view nameIn, bool generic) {
    const std::string_view name = TrimFamilyName(nameIn);
    // A name longer than any real family is not worth a fontconfig match and a cache entry.
    if (name.empty() || name.size() > 256) return nullptr;
    InstalledCache& c = Installed();
    const std::string key = (generic ? "\x01" : "") + Folded(name);
    std::lock_guard<std::mutex> hold(c.lock);
    if (auto it = c.byName.find(key); it != c.byName.end()) return it->second;
    ProcessConfig(c);
    const InstalledFamily* answer = nullptr;
    if (c.config) {
        FcPattern* match = nullptr;
        if (const FcChar8* family = MatchFamily(c.config, name, generic, match)) {
            const std::string folded = Folded(reinterpret_cast<const char*>(family));
            if (auto it = c.byFamily.find(folded); it != c.byFamily.end()) {
                answer = it->second;
            } else {
                InstalledFamily listed = ListInstalledFamily(c.config, family);
                if (!listed.faces.empty()) {
                    answer = &c.families.emplace_back(std::move(listed));
                    c.byFamily.emplace(folded, answer);
                }
            }
        }
        if (match) FcPatternDestroy(match);
    }
    c.byName.emplace(key, answer);
    return answer;
}

bool FindFaceForCodePoint(uint32_t codepoint, std::string_view language, std::string& path, std::string& family) {
    InstalledCache& c = Installed();
    const std::string key = std::to_string(codepoint) + "|" + Folded(language);
    std::lock_guard<std::mutex> hold(c.lock);
    auto known = c.byCodePoint.find(key);
    if (known == c.byCodePoint.end()) {
        ProcessConfig(c);
        std::pair<std::string, std::string> answer;
        if (c.config) {
            FcPattern* pattern = FcPatternCreate();
            FcCharSet* wanted = FcCharSetCreate();
            FcCharSetAddChar(wanted, codepoint);
            FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
            const std::string lang(language);
            if (!lang.empty()) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
            FcConfigSubstitute(c.config, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            const auto take = [&](FcPattern* f) {
                    FcCharSet* has = nullptr;
                    FcChar8* file = nullptr;
                    FcChar8* name = nullptr;
                    int index = 0;
                    FcBool outline = FcTrue, color = FcFalse;
                    if (FcPatternGetCharSet(f, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, codepoint))
                        return;
                    if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) return;
                    FcPatternGetInteger(f, FC_INDEX, 0, &index);
                    FcPatternGetBool(f, FC_OUTLINE, 0, &outline);
                    FcPatternGetBool(f, FC_COLOR, 0, &color);
                    const std::string_view p = reinterpret_cast<const char*>(file);
                    const bool collection = p.size() > 4 && (EqualsIgnoreAsciiCase(p.substr(p.size() - 4), ".ttc") ||
                                                             EqualsIgnoreAsciiCase(p.substr(p.size() - 4), ".otc"));
                    // The bake reads outlines of a single face; colour bitmaps and collections it cannot.
                    if (index != 0 || collection || !outline || color) return;
                    answer.first = std::string(p);
                    if (FcPatternGetString(f, FC_FAMILY, 0, &name) == FcResultMatch)
                        answer.second = reinterpret_cast<const char*>(name);
            };
            // In a language: the first face made for the language (its language set has the
            // tag's language, in any territory: fontconfig lists Droid Sans Fallback for zh-tw
            // only) in fontconfig's order for the language alone that maps it, as Chromium
            // picks: fc-match weighs the character set first and can take a face of another
            // language that also covers this one's, such as a Japanese face for Simplified
            // Chinese. Then fc-match's answer when it serves; else the first that does in
            // fontconfig's order.
            FcResult result = FcResultNoMatch;
            if (!lang.empty()) {
                FcPattern* byLanguage = FcPatternCreate();
                FcPatternAddString(byLanguage, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
                FcConfigSubstitute(c.config, byLanguage, FcMatchPattern);
                FcDefaultSubstitute(byLanguage);
                if (FcFontSet* set = FcFontSort(c.config, byLanguage, FcFalse, nullptr, &result)) {
                    for (int i = 0; i < set->nfont && answer.first.empty(); ++i) {
                        FcLangSet* languages = nullptr;
                        if (FcPatternGetLangSet(set->fonts[i], FC_LANG, 0, &languages) == FcResultMatch &&
                            FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>(lang.c_str())) != FcLangDifferentLang)
                            take(set->fonts[i]);
                    }
                    FcFontSetDestroy(set);
                }
                FcPatternDestroy(byLanguage);
            }
            if (answer.first.empty())
                if (FcPattern* match = FcFontMatch(c.config, pattern, &result)) {
                    take(match);
                    FcPatternDestroy(match);
                }
            if (answer.first.empty())
                if (FcFontSet* set = FcFontSort(c.config, pattern, FcFalse, nullptr, &result)) {
                    for (int i = 0; i < set->nfont && answer.first.empty(); ++i) take(set->fonts[i]);
                    FcFontSetDestroy(set);
                }
            FcCharSetDestroy(wanted);
            FcPatternDestroy(pattern);
        }
        known = c.byCodePoint.emplace(key, std::move(answer)).first;
    }
    if (known->second.first.empty()) return false;
    path = known->second.first;
    family = known->second.second;
    return true;
}

std::vector<FaceStyle> StylesOfFace(const uint8_t* data, uint64_t size) {
    FaceMetrics m;
    if (!FaceMetrics::Read(data, size, m)) return {};
    WeightAxisInfo axis;
    std::vector<FaceStyle> out;
    if (VariableFont::QueryWeightAxis(data, size, axis) && !axis.instances.empty()) {
        for (float w : axis.instances) {
            FaceStyle s;
            const double rounded = std::floor(double(w) + 0.5);
            s.weight = uint16_t(std::clamp(rounded, 0.0, 65535.0));
            s.italic = m.italic;
            s.wght = w;
            out.push_back(s);
        }
        return out;
    }
    FaceStyle s;
    s.weight = m.weight_class ? m.weight_class : 400;
    s.italic = m.italic;
    out.push_back(s);
    return out;
}

std::vector<FaceStyle> ReadFaceStyles(uint64_t size, const ReadAt& read) {
    if (size < 12) return {};
    uint8_t header[12];
    if (!read(0, 12, header)) return {};
    const uint32_t count = uint32_t(header[4]) << 8 | header[5];
    const uint64_t dirEnd = 12 + 16ull * count;
    if (count < 1 || count > 64 || size < dirEnd) return {};
    std::vector<uint8_t> dir(dirEnd);
    std::copy(header, header + 12, dir.begin());
    if (!read(12, dirEnd - 12, dir.data() + 12)) return {};
    const Sfnt::Reader r{dir.data(), dir.size()};
    struct Piece {
        uint64_t offset, length;
    };
    std::vector<Piece> pieces;
    uint64_t imageSize = dirEnd;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t rec = 12 + 16ull * i;
        const uint32_t tag = r.U32(rec);
        if (tag != 0x68656164u && tag != 0x68686561u && tag != 0x4F532F32u && tag != 0x66766172u) continue;  // head hhea OS/2 fvar
        const uint64_t off = r.U32(rec + 8), len = r.U32(rec + 12);
        if (off + len > size) return {};
        pieces.push_back({off, len});
        imageSize = std::max(imageSize, off + len);
    }
    if (imageSize > kImageBudget) return {};
    std::vector<uint8_t> image(imageSize, 0);
    std::copy(dir.begin(), dir.end(), image.begin());
    for (const Piece& p : pieces)
        if (p.length && !read(p.offset, p.length, image.data() + p.offset)) return {};
    return StylesOfFace(image.data(), image.size());
}

std::vector<FaceStyle> ReadFaceStyles(const std::string& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return {};
    struct stat st {};
    std::vector<FaceStyle> styles;
    if (::fstat(fd, &st) == 0)
        styles = ReadFaceStyles(uint64_t(st.st_size), [&](uint64_t offset, uint64_t length, uint8_t* out) {
            for (uint64_t got = 0; got < length;) {
                const ssize_t n = ::pread(fd, out + got, size_t(length - got), off_t(offset + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                got += uint64_t(n);
            }
            return true;
        });
    ::close(fd);
    return styles;
}

uint32_t SystemWeightDistance(uint32_t w, uint32_t c) {
    const uint32_t d = 2 * (w > c ? w - c : c - w);
    const bool preferred = (w < 400 && c < w) || (w > 400 && c > w);
    return d + (w == 400 || preferred ? 0 : 1);
}

uint32_t CssWeightDistance(uint32_t w, uint32_t c) {
    if (w < 400) return c <= w ? w - c : c - w + 10000;
    if (c < w) return w - c + 10000;
    if (w <= 500 && c > 500) return c + 19500;
    return c - w;
}

int BestStyleMatch(const std::vector<FaceStyle>& styles, uint32_t weight, bool italic, WeightDistance distance) {
    const bool sameSlant = std::any_of(styles.begin(), styles.end(), [&](const FaceStyle& s) { return bool(s.italic) == italic; });
    int best = -1;
    uint32_t bestScore = 0;
    for (size_t i = 0; i < styles.size(); ++i) {
        if (sameSlant && bool(styles[i].italic) != italic) continue;
        const uint32_t score = distance(weight, styles[i].weight);
        if (best < 0 || score < bestScore) {
            best = int(i);
            bestScore = score;
        }
    }
    return best;
}

const std::vector<FamilyFace>& ScanFamilyFaces(const std::string& dir, const SystemFamilyRow& row) {
    const std::string key = dir + "|" + row.family;
    // The browser's loader thread matches installed families while its main thread measures
    // the chrome's text here: fontconfig and this cache are used under one lock.
    std::lock_guard<std::mutex> hold(Installed().lock);
    auto& cache = ScanCache();
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::vector<std::string> paths;
    const char* env = std::getenv("QUORVANE_SYSTEM_FONTS_DIR");
    if (dir == kDebianFontsDir && !(env && *env)) {
        // The emoji chain needs outlines the SDF bake can read; colour-bitmap emoji faces
        // have none, so it is matched to Symbola.
        const bool emoji = std::string_view(row.family) == "Segoe UI Emoji";
        paths = FamilyFilesIn(ProcessConfig(Installed()), emoji ? "Symbola" : row.family);
    } else {
        for (const char* name : row.files) {
            if (!name) break;
            const std::string n = name;
            paths.push_back(Absolute(n) ? n : dir + "/" + n);
        }
    }
    std::vector<FamilyFace> faces;
    for (const std::string& p : paths)
        for (const FaceStyle& s : ReadFaceStyles(p)) faces.push_back({p, s});
    return cache.emplace(key, std::move(faces)).first->second;
}

bool FindSystemFamily(const std::string& dir, std::string_view family, uint16_t weight, bool italic,
                      SystemFaceChoice& out, std::string& error) {
    const std::string_view name = ResolveFamilyAlias(TrimFamilyName(family));
    const SystemFamilyRow* row = FindFamilyRow(name);
    if (!row) {
        // Any other family is one fontconfig has installed, its faces matched in CSS weight order.
        if (const InstalledFamily* installed = FindInstalledFamily(name)) {
            std::vector<FaceStyle> styles;
            for (const InstalledFace& f : installed->faces) styles.push_back(f.style);
            const int best = BestStyleMatch(styles, weight, italic, CssWeightDistance);
            if (best >= 0) {
                const InstalledFace& f = installed->faces[size_t(best)];
                out.path = f.path;
                out.family = installed->family;
                out.weight = f.style.weight;
                out.italic = f.style.italic;
                out.wght = f.style.wght;
                return true;
            }
        }
        error = "font family \"" + std::string(name) + "\" is not a known system family";
        return false;
    }
    const std::vector<FamilyFace>& faces = ScanFamilyFaces(dir, *row);
    std::vector<FaceStyle> styles;
    for (const FamilyFace& f : faces) styles.push_back(f.style);
    const int best = BestStyleMatch(styles, weight, italic, SystemWeightDistance);
    if (best < 0) {
        error = "font family \"" + std::string(row->family) + "\" has no face in " + dir;
        return false;
    }
    const FamilyFace& f = faces[size_t(best)];
    out.path = f.path;
    out.family = row->family;
    out.weight = f.style.weight;
    out.italic = f.style.italic;
    out.wght = f.style.wght;
    return true;
}

std::string SystemFaceKey(const SystemFaceChoice& c) {
    if (!(c.wght > 0)) return c.path;
    return c.path + "#wght=" + std::to_string(int64_t(std::floor(double(c.wght) + 0.5)));
}

bool CoveredCodepoints(const std::string& path, std::string_view charset, std::vector<uint32_t>& out,
                       std::string& error) {
    out.clear();
    ParsedCharset parsed;
    if (!ParseCharset(charset, parsed, error)) return false;
    std::string bytes;
    if (!ReadWholeFile(path, bytes) || bytes.size() > kFaceBudget) {
        error = "cannot read " + path;
        return false;
    }
    if (!SdfBake::MappedCodepoints(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), parsed, out)) {
        error = path + ": stb_truetype could not parse the font";
        return false;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::FontLoad
