/*
 * Loads font files on background jobs and turns the results into registry faces when the font pump
 * runs. A load reserves a registry id at once, submits a job that reads, decodes and bakes the
 * file into a slot, and queues a pending entry; completing that entry creates the atlas and
 * fulfils or fails the id. With a render device a recorded face starts with cells for a seed of
 * code points and is rebuilt under the same id when drawing or documents want more. The state
 * behind S() has no lock, so the thread that pumps must own it; workers touch just their slot.
 * SetWantedCodePoints has to run before the loads and EnsureGlyphs calls that should see the new
 * text.
 */
#include "Ui/FontLoad/RuntimeFonts.h"

#include "Host/AsciiText.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/Fonts/AtlasUpload.h"
#include "Ui/Fonts/Charset.h"
#include "Ui/Fonts/FontLoad.h"
#include "Ui/Fonts/SystemFonts.h"
#include "Ui/Media/Keys/FontFallback.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

namespace Oskeldar::Quorvane::Ui {
namespace {

// Shared by the job and its pending entry. The inputs are filled before submission, the job writes
// face, texels, error and result, and no lock guards them: completion reads them after
// JobScheduler::Wait.
struct FontLoadSlot {
    std::string path;
    bool decodeContainer = false;
    bool bakeSdf = false;
    FontFaceRequest request;
    FontCharsetSpec spec;
    FontFace face;
    std::vector<uint8_t> texels;
    std::string error;
    // 1 once the face was built; 0 means failure, and is also the value before the job has run.
    uint8_t result = 0;
};

// RunSlot reads the hook on the worker without a lock, so it has to be set while no load is
// running.
std::function<void(const std::string&)>& StartHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

bool RunSlot(FontLoadSlot& s) {
    if (StartHook()) StartHook()(s.path);
    std::vector<uint8_t> file;
    if (!FontLoad::ReadSource(s.path, file, s.error)) return false;
    const uint8_t* data = file.data();
    size_t size = file.size();
    // These buffers sit at function scope because data may end up pointing into one of them and
    // must stay valid until BuildFace returns.
    std::vector<uint8_t> decoded, instance;
    if (s.decodeContainer) {
        FontLoad::FaceView view;
        if (!FontLoad::DecodeContainer(file.data(), file.size(), decoded, view, s.error)) return false;
        data = view.data;
        size = view.size;
    }
    if (!FontLoad::InstanceVariable(s.request.wght, data, size, instance, s.error)) return false;
    return FontLoad::BuildFace(data, size, s.bakeSdf, s.spec, s.face, s.texels, s.error);
}

// The job holds its own reference to the slot, so the slot outlives a pending entry that is
// dropped early.
class FontLoadJob : public Jobs::Job {
public:
    explicit FontLoadJob(std::shared_ptr<FontLoadSlot> slot) : slot_(std::move(slot)) {}
    void Execute() override { slot_->result = RunSlot(*slot_) ? 1 : 0; }

private:
    std::shared_ptr<FontLoadSlot> slot_;
};

struct PendingFontLoad {
    uint32_t id = 0;
    std::shared_ptr<FontLoadSlot> slot;
    JobHandle job;
    // Sends completion to CompleteGrow, which replaces a ready face instead of fulfilling a
    // reserved id.
    bool isGrow = false;
    // Pump completes such an entry at its next run, blocking on the job, rather than holding it
    // back for the rest of the batch.
    bool finishNow = false;
};

// What is needed to build a face again from its file. Faces loaded through LoadFaceWithCharset
// alone have no such record, so they are not grown.
struct LoadedFontFace {
    uint32_t id = 0;
    std::string path;
    bool decodeContainer = false;
    FontFaceRequest request;
    // What the face should hold. It can run ahead of the spec the job in flight was given;
    // CompleteLoad compares the two.
    FontCharsetSpec spec;
    // Limits a face to one grow at a time: CollectNewGlyphs skips the face while it is set, and
    // EnsureGlyphs finishes the running grow first.
    bool growInFlight = false;
    // The State::generation last compared with this face; when equal, EnsureGlyphs returns without
    // looking at the code points.
    uint32_t wantGeneration = 0;
    bool documentFace = false;
    std::vector<uint32_t> beyond;  // ascending: wanted code points past the run-time charset
};

// The wanted code points the run-time charset does not hold, ascending.
std::vector<uint32_t> BeyondRuntimeCharset(const std::vector<uint32_t>& codepoints) {
    static const std::vector<std::pair<uint32_t, uint32_t>> ranges = [] {
        ParsedCharset parsed;
        std::string error;
        FontLoad::ParseCharset(FontLoad::kRuntimeCharset, parsed, error);
        std::vector<std::pair<uint32_t, uint32_t>> r(parsed.ranges.begin(), parsed.ranges.end());
        std::sort(r.begin(), r.end());
        return r;
    }();
    std::vector<uint32_t> out;
    for (uint32_t cp : codepoints) {
        // Pairing cp with the largest second value puts a range that starts at cp before the found
        // position, so prev(it) is the last range starting at or below cp. With ranges 32-126 and
        // 160-255, 160 finds 160-255 and is inside, while 130 finds 32-126 and is outside.
        auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(cp, 0xFFFFFFFFu));
        const bool inside = it != ranges.begin() && std::prev(it)->first <= cp && cp <= std::prev(it)->second;
        // Control characters below 0x20 are dropped. Input order is kept, so the result is
        // ascending just when the input is.
        if (!inside && cp >= 0x20) out.push_back(cp);
    }
    return out;
}

// The run-time charset grown by the code points past it that documents asked for.
std::string CharsetWith(const std::vector<uint32_t>& beyond) {
    // For {2600, 2601, 2602, 2764} in hex this appends "+u+2600-2602+u+2764". An empty list gives
    // the plain run-time charset, so equal lists give equal strings, which CompleteLoad's charset
    // comparison relies on.
    std::string charset = FontLoad::kRuntimeCharset;
    if (!beyond.empty()) charset += "+" + FontFallback::CharsetText(beyond);
    return charset;
}

// The id may have gone to another face since the entry was made, so lookups check it with
// IsDocumentFaceAlive before using it.
struct DocumentFontFace {
    std::string family, sourceKey;
    int16_t weight = 400;
    uint8_t italic = 0;
    uint32_t id = 0;
    std::string path, nodeName;
};

struct State {
    std::vector<PendingFontLoad> pending;
    std::vector<LoadedFontFace> loaded;
    std::vector<DocumentFontFace> documents;
    // Source key to id; slanted copies of document faces are kept here too, under their "#oblique"
    // keys.
    std::vector<std::pair<std::string, uint32_t>> systemFaces;
    // The files behind the faces baked for a fixed charset (the fallback chains' faces).
    std::vector<std::pair<uint32_t, std::string>> bakedFiles;
    // Must be ascending: it is passed to set_difference through MissingCodePoints.
    std::vector<uint32_t> wanted;
    uint32_t generation = 0;
    // The textures created here and not yet destroyed. Being in this list is what entitles code to
    // destroy one, so each removal goes with a Destroy.
    std::vector<Graphics::Texture*> atlases;
};

State& S() {
    static State s;
    return s;
}

// Null until LoadFaceFile has run with a render device; until then WantGlyph records wants but
// asks for no frame.
std::atomic<void (*)(uint32_t)> g_redrawHook{nullptr};

// The pointer goes into the loaded vector, so it does not survive a LoadFaceFile call, which
// appends to it.
LoadedFontFace* Loaded(uint32_t id) {
    for (LoadedFontFace& l : S().loaded)
        if (l.id == id) return &l;
    return nullptr;
}

FontFace FaceFromRequest(const FontFaceRequest& r) {
    FontFace f;
    f.family = r.family;
    f.sourceKey = r.sourceKey;
    f.italic = r.italic;
    f.weight = r.weight;
    f.synthesis = r.synthesis;
    return f;
}

// Without hasStyle the weight and italic that the build put on the face stay. Document faces set
// hasStyle, so their declared style wins over the file's.
void ApplyRequest(FontFace& f, const FontFaceRequest& r) {
    f.family = r.family;
    f.sourceKey = r.sourceKey;
    f.synthesis = r.synthesis;
    if (r.hasStyle) {
        f.italic = r.italic;
        f.weight = r.weight;
    }
}

// Runs at completion, not in the job, because it appends to the unlocked atlas list. Returns null
// when there are no texels or no render device, and the face then has no atlas.
Graphics::Texture* CreateAtlasTexture(const FontLoadSlot& s) {
    if (s.texels.empty() || !AtlasUpload::HasRenderDevice()) return nullptr;
    Graphics::Texture* t = AtlasUpload::Create(s.face.atlasWidth, s.face.atlasHeight, s.texels);
    if (t) S().atlases.push_back(t);
    return t;
}

PendingFontLoad Submit(uint32_t id, const std::string& path, bool decodeContainer, const FontFaceRequest& request,
                       const FontCharsetSpec& spec, bool isGrow, bool finishNow) {
    auto slot = std::make_shared<FontLoadSlot>();
    slot->path = path;
    slot->decodeContainer = decodeContainer;
    slot->bakeSdf = AtlasUpload::HasRenderDevice();
    slot->request = request;
    slot->spec = spec;
    PendingFontLoad p{id, slot, {}, isGrow, finishNow};
    p.job = JobScheduler::SubmitJobImpl<FontLoadJob>(FontLoadJob(slot), {}, {}, JobLane::Background);
    return p;
}

void CompleteLoad(PendingFontLoad& p);

// Without workers the load completes before this returns. Callers must therefore have stored
// whatever completion reads, such as the LoadedFontFace record or growInFlight, beforehand.
void EnqueueOrFinish(PendingFontLoad p) {
    if (JobScheduler::WorkerCount() > 0) {
        S().pending.push_back(std::move(p));
        return;
    }
    CompleteLoad(p);
}

void CompleteGrow(PendingFontLoad& p) {
    LoadedFontFace* rec = Loaded(p.id);
    if (rec) rec->growInFlight = false;
    // Whether it lands or fails, what the face lacks from here on is missing for good.
    FontRegistry::SetWidening(p.id, false);
    FontLoadSlot& s = *p.slot;
    const FontFace* old = FontRegistry::Get(p.id);
    if (s.result && rec && old) {
        ApplyRequest(s.face, rec->request);
        s.face.atlas = CreateAtlasTexture(s);
        s.face.wants = old->wants;
        std::vector<uint32_t> merged;
        // The record may have gained code points while the build ran, so the two lists are united.
        // Points from CollectNewGlyphs enter the record only here, so a failed grow does not count
        // them as held.
        FontFallback::MergeCodePointLists(rec->spec.codepoints, s.spec.codepoints, merged);
        rec->spec.codepoints = std::move(merged);
        // Taken before Replace, after which old may no longer describe the previous face. The
        // texture is destroyed only once the new face has taken its place.
        Graphics::Texture* oldAtlas = old->atlas;
        if (FontRegistry::Replace(p.id, std::move(s.face)) && oldAtlas) {
            auto& list = S().atlases;
            auto it = std::find(list.begin(), list.end(), oldAtlas);
            if (it != list.end()) {
                list.erase(it);
                AtlasUpload::Destroy(oldAtlas);
            }
        }
        return;
    }
    // The old face stays in the registry and keeps drawing the glyphs it has.
    LogLine::BeginWarn() << "[Font] " << s.path << " could not render more glyphs (" << s.error << ")";
}

void CompleteLoad(PendingFontLoad& p) {
    JobScheduler::Wait(p.job);
    if (p.isGrow) {
        CompleteGrow(p);
        return;
    }
    FontLoadSlot& s = *p.slot;
    LoadedFontFace* rec = Loaded(p.id);
    // The record may have been widened by EnsureGlyphs during the load. If it gained a glyph that
    // has an outline but no cell, or its charset changed, the file is built again under the same
    // id, which is not fulfilled until a build matches. For example, a job submitted without
    // U+00E9 whose record now lists it gathers {U+00E9} and goes round once more, unless the font
    // lacks that glyph.
    if (s.result && rec) {
        const std::vector<uint32_t> gathered = FontLoad::MissingCodePoints(rec->spec.codepoints, s.spec.codepoints);
        if ((!gathered.empty() && !FontLoad::CoversCodePoints(s.face, gathered)) || rec->spec.charset != s.spec.charset) {
            PendingFontLoad again = Submit(p.id, rec->path, rec->decodeContainer, rec->request, rec->spec, false, false);
            EnqueueOrFinish(std::move(again));
            return;
        }
    }
    if (s.result) {
        ApplyRequest(s.face, s.request);
        s.face.atlas = CreateAtlasTexture(s);
        // Wants exist just for faces baked from a code point list, since others have nothing left
        // to bake on demand. The flags start at zero, one per glyph, with at least one element
        // allocated.
        if (!s.spec.codepoints.empty()) {
            auto wants = std::make_shared<TextGlyphWants>();
            wants->count = uint32_t(s.face.glyphs.size());
            wants->flags.reset(new uint8_t[wants->count ? wants->count : 1]());
            s.face.wants = std::move(wants);
        }
        FontRegistry::Fulfil(p.id, std::move(s.face));
        return;
    }
    FontRegistry::MarkFailed(p.id);
    LogLine::BeginWarn() << "[Font] " << s.path << " could not be loaded (" << s.error
                         << "), so its text keeps the fallback face";
}

// Completes and removes the first pending load of the id.
bool FinishLoadNow(uint32_t id) {
    auto& list = S().pending;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id != id) continue;
        // Moved out and erased before completing, because CompleteLoad may push a new load onto
        // this same vector.
        PendingFontLoad p = std::move(list[i]);
        list.erase(list.begin() + long(i));
        CompleteLoad(p);
        return true;
    }
    return false;
}

void RequestGrow(LoadedFontFace& rec, const FontCharsetSpec& spec, bool finishNow) {
    PendingFontLoad p = Submit(rec.id, rec.path, rec.decodeContainer, rec.request, spec, true, finishNow);
    // Set before EnqueueOrFinish: without workers CompleteGrow runs inside that call and clears
    // the flag, and setting it afterwards would block later grows of the face.
    rec.growInFlight = true;
    EnqueueOrFinish(std::move(p));
}

void PostRedraw(uint32_t) { RequestRedraw(Redraw::kBackgroundDone); }

}  // namespace

namespace FontLoad {

// Printable ASCII, the ellipsis and the replacement character, 97 code points built in ascending
// order, merged with what documents want.
std::vector<uint32_t> SeedCodePoints() {
    std::vector<uint32_t> seed;
    for (uint32_t cp = 32; cp <= 126; ++cp) seed.push_back(cp);
    seed.push_back(0x2026);
    seed.push_back(0xFFFD);
    std::vector<uint32_t> out;
    FontFallback::MergeCodePointLists(seed, S().wanted, out);
    return out;
}

// Both lists must be ascending. Wanting {65, 233, 8364} with {65, 8364} at hand gives {233}.
std::vector<uint32_t> MissingCodePoints(const std::vector<uint32_t>& want, const std::vector<uint32_t>& have) {
    std::vector<uint32_t> out;
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(out));
    return out;
}

// False when a listed glyph has an outline box but no atlas cell, meaning it still has to be
// baked. A code point the font lacks, or one with an empty box such as a space, counts as covered,
// since another bake would not change it. The face's glyphs must be ascending by code point.
bool CoversCodePoints(const FontFace& face, const std::vector<uint32_t>& codepoints) {
    for (uint32_t cp : codepoints) {
        auto it = std::lower_bound(face.glyphs.begin(), face.glyphs.end(), cp,
                                   [](const FontGlyph& g, uint32_t c) { return g.codepoint < c; });
        if (it == face.glyphs.end() || it->codepoint != cp) continue;
        const bool box = it->x1 > it->x0 && it->y1 > it->y0;
        const bool cell = it->uMax > it->uMin && it->vMax > it->vMin;
        if (box && !cell) return false;
    }
    return true;
}

// Returns 0 when the registry refuses the reservation, before a job is submitted. A file that
// cannot be read shows later, as a failed face under the returned id.
uint32_t LoadFaceWithCharset(const std::string& path, bool decodeContainer, const FontFaceRequest& request,
                             const FontCharsetSpec& spec) {
    const uint32_t id = FontRegistry::Reserve(FaceFromRequest(request));
    if (!id) return 0;
    EnqueueOrFinish(Submit(id, path, decodeContainer, request, spec, false, false));
    return id;
}

uint32_t LoadFaceFile(const std::string& path, bool decodeContainer, const FontFaceRequest& request) {
    FontCharsetSpec spec;
    // Beyond the default set, the glyphs the documents' text needs (scripts, marks, CJK).
    std::vector<uint32_t> beyond = BeyondRuntimeCharset(S().wanted);
    spec.charset = CharsetWith(beyond);
    // Without a device the code point list stays empty, which EnsureGlyphs later takes to mean
    // that there are no cells to add.
    if (AtlasUpload::HasRenderDevice()) {
        spec.codepoints = SeedCodePoints();
        g_redrawHook.store(&PostRedraw);
    }
    const uint32_t id = FontRegistry::Reserve(FaceFromRequest(request));
    if (!id) return 0;
    // Recorded before the load is queued, because a load completed inline looks its record up. The
    // current generation is stored since the spec already includes the wanted code points.
    S().loaded.push_back(
        {id, path, decodeContainer, request, spec, false, S().generation, decodeContainer, std::move(beyond)});
    EnqueueOrFinish(Submit(id, path, decodeContainer, request, spec, false, false));
    return id;
}

uint32_t BakeFromFile(const std::string& path, const std::string& family, const FontCharsetSpec& spec,
                      const std::string& sourceKey, std::string& error) {
    FontFaceRequest r;
    r.family = family;
    r.sourceKey = sourceKey;
    const uint32_t id = LoadFaceWithCharset(path, false, r, spec);
    if (!id) {
        error = sourceKey + ": the font registry refused the face";
        return 0;
    }
    // A rebake may reuse an id a face left.
    auto& files = S().bakedFiles;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const auto& f) { return f.first == id; }), files.end());
    files.emplace_back(id, path);
    return id;
}

// Comparing family and key as well as the id catches an id that now belongs to another face.
bool IsDocumentFaceAlive(uint32_t id, const std::string& family, const std::string& sourceKey) {
    const FontFace* f = FontRegistry::Get(id);
    return f && f->family == family && f->sourceKey == sourceKey;
}

uint32_t LoadDocumentFace(const std::string& path, const std::string& familyIn, int16_t weight, bool italic,
                          const std::string& nodeName, const std::string& sourceKeyIn, std::string& error) {
    const std::string family(FontLoad::TrimFamilyName(familyIn));
    if (family.empty()) {
        error = "a font face needs a family name";
        return 0;
    }
    const std::string sourceKey = sourceKeyIn.empty() ? path : sourceKeyIn;
    for (DocumentFontFace& d : S().documents) {
        if (d.sourceKey != sourceKey || d.family != family || d.weight != weight || d.italic != uint8_t(italic)) continue;
        // An entry whose face is gone is passed over, and the file is loaded again under a new id.
        if (!IsDocumentFaceAlive(d.id, family, sourceKey)) continue;
        if (!nodeName.empty()) d.nodeName = nodeName;
        if (d.path.empty()) d.path = path;
        return EnsureGlyphs(d.id);
    }
    std::error_code ec;
    // Checked here so that a missing file is reported to the caller at once instead of surfacing
    // as a failed background load.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = path + ": cannot read " + path;
        return 0;
    }
    FontFaceRequest r;
    r.family = family;
    r.sourceKey = sourceKey;
    r.italic = italic;
    r.hasStyle = 1;
    r.weight = weight;
    const uint32_t id = LoadFaceFile(path, true, r);
    if (!id) {
        error = path + ": the font registry refused the face";
        return 0;
    }
    S().documents.push_back({family, sourceKey, weight, uint8_t(italic), id, path, nodeName});
    return id;
}

uint32_t FindDocumentFace(const std::string& familyIn, uint16_t weight, bool italic) {
    const std::string_view family = TrimFamilyName(familyIn);
    std::vector<FaceStyle> styles;
    std::vector<uint32_t> ids;
    for (const DocumentFontFace& d : S().documents) {
        if (!EqualsIgnoreAsciiCase(d.family, family) || !IsDocumentFaceAlive(d.id, d.family, d.sourceKey)) continue;
        // Negative weights are raised to 0 first; cast directly, -1 would become 65535. styles and
        // ids grow in step, so the index of the best style also picks the id.
        styles.push_back({uint16_t(std::max<int16_t>(d.weight, 0)), d.italic, 0});
        ids.push_back(d.id);
    }
    const int best = BestStyleMatch(styles, weight, italic, CssWeightDistance);
    return best < 0 ? 0 : ids[size_t(best)];
}

uint32_t FindSystemFace(const std::string& key) {
    for (const auto& [k, id] : S().systemFaces) {
        const FontFace* f = FontRegistry::Get(id);
        if (k == key && f && f->sourceKey == key) return id;
    }
    return 0;
}

namespace {

// A document family's italic where it declares only upright faces: the chosen upright face
// once more under a key of its own, marked to be slanted, as Chromium slants it.
uint32_t ObliqueDocumentFace(uint32_t upright) {
    for (const DocumentFontFace& d : S().documents) {
        if (d.id != upright) continue;
        // A face that is already italic, or whose file is unknown, is returned as it is. A refused
        // reservation below also falls back to the upright face.
        if (d.italic || d.path.empty()) return upright;
        const std::string key = d.sourceKey + "#oblique";
        if (const uint32_t id = FindSystemFace(key)) return EnsureGlyphs(id);
        FontFaceRequest r;
        r.family = d.family;
        r.sourceKey = key;
        r.hasStyle = 1;
        r.weight = d.weight;
        r.synthesis = kSynthesisOblique;
        const uint32_t id = LoadFaceFile(d.path, true, r);
        if (!id) return upright;
        S().systemFaces.push_back({key, id});
        return id;
    }
    return upright;
}

}  // namespace

// A live document face of the family wins over installed fonts. Otherwise the best installed face
// is loaded once per key; if italic was asked for and the choice is upright, "#oblique" in the key
// keeps the slanted face apart from the upright one.
uint32_t LoadSystemFamilyFace(const std::string& family, uint16_t weight, bool italic, std::string& error) {
    if (const uint32_t doc = FindDocumentFace(family, weight, italic)) return EnsureGlyphs(italic ? ObliqueDocumentFace(doc) : doc);
    SystemFaceChoice choice;
    if (!FindSystemFamily(SystemFontsDir(), family, weight, italic, choice, error)) return 0;
    const bool oblique = italic && choice.italic == 0;
    const std::string key = SystemFaceKey(choice) + (oblique ? "#oblique" : "");
    if (const uint32_t id = FindSystemFace(key)) return EnsureGlyphs(id);
    FontFaceRequest r;
    r.family = choice.family;
    r.sourceKey = key;
    r.italic = choice.italic;
    r.weight = int16_t(choice.weight);
    r.wght = choice.wght;
    r.synthesis = oblique ? kSynthesisOblique : 0;
    const uint32_t id = LoadFaceFile(choice.path, false, r);
    if (!id) {
        error = key + ": the font registry refused the face";
        return 0;
    }
    S().systemFaces.push_back({key, id});
    return id;
}

// Takes the list in ascending order. The generation rises even when the list is unchanged, so each
// recorded face is compared again at its next EnsureGlyphs.
void SetWantedCodePoints(std::vector<uint32_t> codepoints) {
    S().wanted = std::move(codepoints);
    ++S().generation;
}

// Brings a recorded face up to the wanted code points and returns the same id, whether or not a
// rebuild was started. The record is widened first; a ready face is then rebuilt if its charset
// grew or a missing glyph has no cell.
uint32_t EnsureGlyphs(uint32_t id) {
    LoadedFontFace* rec = Loaded(id);
    if (!rec || rec->wantGeneration == S().generation) return id;
    // Stored before the early returns, so a face is compared once per generation even when nothing
    // has to be built.
    rec->wantGeneration = S().generation;
    // Code points past the face's charset widen it: the face is built again with them.
    const std::vector<uint32_t> newBeyond = MissingCodePoints(BeyondRuntimeCharset(S().wanted), rec->beyond);
    if (!newBeyond.empty()) {
        std::vector<uint32_t> merged;
        FontFallback::MergeCodePointLists(rec->beyond, newBeyond, merged);
        rec->beyond = std::move(merged);
        rec->spec.charset = CharsetWith(rec->beyond);
    }
    const bool device = !rec->spec.codepoints.empty();
    const std::vector<uint32_t> missing = device ? MissingCodePoints(S().wanted, rec->spec.codepoints) : std::vector<uint32_t>{};
    if (missing.empty() && newBeyond.empty()) return id;
    if (!missing.empty()) {
        std::vector<uint32_t> merged;
        FontFallback::MergeCodePointLists(rec->spec.codepoints, missing, merged);
        rec->spec.codepoints = std::move(merged);
    }
    auto ready = [&] {
        const FontFace* f = FontRegistry::Get(id);
        return f && f->state == uint8_t(FaceState::Ready) ? f : nullptr;
    };
    // A load in flight is compared with the wanted code points when it completes.
    const FontFace* f = ready();
    if (!f || (newBeyond.empty() && CoversCodePoints(*f, missing))) return id;
    // The running grow was built from an older spec. It is finished here, blocking, and the face
    // fetched again, since the grow may already have brought the missing cells.
    if (rec->growInFlight) {
        FinishLoadNow(id);
        rec = Loaded(id);
        f = ready();
        if (!rec || !f || (newBeyond.empty() && CoversCodePoints(*f, missing))) return id;
    }
    // Text laid out before the wider build lands must not send its code points to fallback
    // faces for good. (Set first: without workers the build lands inside RequestGrow.)
    if (!newBeyond.empty()) FontRegistry::SetWidening(id, true);
    RequestGrow(*rec, rec->spec, true);
    return id;
}

uint32_t EnsureGlyphsOrDefault(uint32_t id) { return EnsureGlyphs(id ? id : FontRegistry::DefaultId()); }

bool FaceSource(uint32_t id, std::string& path, bool& decodeContainer, bool& documentFace) {
    const LoadedFontFace* rec = Loaded(id);
    if (!rec) {
        for (const auto& [baked, file] : S().bakedFiles)
            if (baked == id) {
                path = file;
                decodeContainer = false;
                documentFace = false;
                return true;
            }
        return false;
    }
    // A face instanced at a chosen weight is not described by its file alone, so no source is
    // given and the outputs stay untouched.
    if (rec->request.wght > 0) return false;
    path = rec->path;
    decodeContainer = rec->decodeContainer;
    documentFace = rec->documentFace;
    return true;
}

void ReleaseBakedFace(uint32_t id) {
    const FontFace* f = FontRegistry::Get(id);
    // A pending face is left alone because its load has yet to complete under this id. The atlas
    // is read before Release, after which f must not be used.
    if (!f || f->state == uint8_t(FaceState::Pending)) return;
    Graphics::Texture* atlas = f->atlas;
    if (!FontRegistry::Release(id)) return;
    auto& files = S().bakedFiles;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const auto& b) { return b.first == id; }), files.end());
    if (!atlas) return;
    auto& list = S().atlases;
    if (auto it = std::find(list.begin(), list.end(), atlas); it != list.end()) {
        list.erase(it);
        // The registry drops its references before the texture is destroyed, so no face is left
        // pointing at it.
        FontRegistry::ForgetAtlas(atlas);
        AtlasUpload::Destroy(atlas);
    }
}

void SetLoadStartHookForTesting(std::function<void(const std::string&)> hook) { StartHook() = std::move(hook); }

void ReleaseAtlases() {
    for (Graphics::Texture* t : S().atlases) {
        FontRegistry::ForgetAtlas(t);
        AtlasUpload::Destroy(t);
    }
    S().atlases.clear();
}

void ResetForTesting() {
    // The jobs are waited for but not completed, so their results are dropped with the state.
    for (PendingFontLoad& p : S().pending) JobScheduler::Wait(p.job);
    ReleaseAtlases();
    S() = State{};
}

}  // namespace FontLoad

namespace UiFonts {

// Turns the glyphs that drawing flagged through WantGlyph into one grow per ready face.
void CollectNewGlyphs() {
    for (size_t i = 0; i < S().loaded.size(); ++i) {
        LoadedFontFace& rec = S().loaded[i];
        if (rec.growInFlight) continue;
        const FontFace* f = FontRegistry::Get(rec.id);
        if (!f || f->state != uint8_t(FaceState::Ready) || !f->wants) continue;
        TextGlyphWants& w = *f->wants;
        // Cleared before the flags are scanned, while WantGlyph sets the flag before any. A glyph
        // flagged during the scan thus raises any again for the next pass; clearing any last could
        // leave a flag set that is never collected, and WantGlyph ignores a glyph whose flag is
        // already set.
        if (!std::atomic_ref<uint8_t>(w.any).exchange(0)) continue;
        std::vector<uint32_t> flagged;
        const uint32_t n = std::min<uint32_t>(w.count, uint32_t(f->glyphs.size()));
        for (uint32_t g = 0; g < n; ++g) {
            if (!std::atomic_ref<uint8_t>(w.flags[g]).exchange(0)) continue;
            const FontGlyph& glyph = f->glyphs[g];
            const bool box = glyph.x1 > glyph.x0 && glyph.y1 > glyph.y0;
            const bool cell = glyph.uMax > glyph.uMin && glyph.vMax > glyph.vMin;
            // Checked again because a grow may have given the glyph its cell since it was flagged.
            if (box && !cell) flagged.push_back(glyph.codepoint);
        }
        if (flagged.empty()) continue;
        std::sort(flagged.begin(), flagged.end());
        FontCharsetSpec spec = rec.spec;
        FontFallback::MergeCodePointLists(rec.spec.codepoints, flagged, spec.codepoints);
        RequestGrow(rec, spec, false);
    }
}

// Sets two atomic flags and calls the hook, without touching S(). The first want of a glyph passes
// the first test, and the first since the last collection passes the second, so a burst of wants
// asks for one frame.
void WantGlyph(TextGlyphWants& w, uint32_t index) {
    if (index >= w.count || std::atomic_ref<uint8_t>(w.flags[index]).exchange(1)) return;
    if (std::atomic_ref<uint8_t>(w.any).exchange(1)) return;
    if (auto hook = g_redrawHook.load()) hook(Redraw::kBackgroundDone);
}

uint32_t Pump() {
    // Both calls can start loads, so they come before the pending list is examined.
    FontFallback::ResolvePending();
    CollectNewGlyphs();
    uint32_t done = 0;
    auto& list = S().pending;
    for (size_t i = 0; i < list.size();) {
        if (!list[i].finishNow) {
            ++i;
            continue;
        }
        PendingFontLoad p = std::move(list[i]);
        list.erase(list.begin() + long(i));
        CompleteLoad(p);
        ++done;
    }
    // The remaining loads land together: while one job is still running, none of them is
    // completed.
    for (const PendingFontLoad& p : list)
        if (p.job && !p.job->IsDone()) return done;
    std::vector<PendingFontLoad> batch;
    // Swapped out first because CompleteLoad may queue a rebuild; it then goes into the fresh
    // list, not the one being walked. A load that is resubmitted still counts in the returned
    // number.
    batch.swap(list);
    for (PendingFontLoad& p : batch) CompleteLoad(p);
    return done + uint32_t(batch.size());
}

namespace {
std::atomic<uint32_t (*)()> g_maskWorkCount{nullptr};
}

void SetMaskWorkCount(uint32_t (*count)()) { g_maskWorkCount.store(count, std::memory_order_relaxed); }

// Counts running jobs only. PendingJobCount also includes finished ones that still wait for a
// pump, plus the mask work.
uint32_t UnfinishedLoadCount() {
    uint32_t n = 0;
    for (const PendingFontLoad& p : S().pending) n += p.job && !p.job->IsDone() ? 1 : 0;
    return n;
}

uint32_t PendingJobCount() {
    uint32_t (*mask)() = g_maskWorkCount.load(std::memory_order_relaxed);
    return uint32_t(S().pending.size()) + (mask ? mask() : 0);
}

void InstallPendingWorkCount() {
    static bool installed = false;
    // Installing twice would wrap the counter around itself and count the pending loads double.
    if (installed) return;
    installed = true;
    EngineServices& s = MutableEngineServices();
    const auto others = s.uiPendingWork;
    s.uiPendingWork = [others] { return (others ? others() : 0) + int32_t(PendingJobCount()); };
}

void InstallAtlasRelease() {
    EngineServices& s = MutableEngineServices();
    const Slot<void()> previous = s.releaseSceneRendererGpu;
    // The atlases are released first, then the handler that was installed before, if there is one.
    s.releaseSceneRendererGpu = [previous] {
        FontLoad::ReleaseAtlases();
        if (previous) previous();
    };
}

}  // namespace UiFonts
}  // namespace Oskeldar::Quorvane::Ui
