#include "Ui/GlyphMasks/GlyphMasks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Host/EngineServices.h"
#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Ui/FontBoot/FontBoot.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/MaskRaster.h"
#include "Ui/GlyphMasks/MaskRule.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui::GlyphMasks {
namespace {

constexpr uint32_t kRedraw = 0x4;
constexpr uint32_t kLookupSize = 512;

struct RasterSlot {
    FontSourceRef source;
    MaskRasterOptions options;
    RasterizeFn rasterize = nullptr;
    std::vector<uint32_t> glyphs;
    std::vector<uint32_t> codepoints;
    std::vector<GlyphMask> masks;
    std::string error;
    uint8_t ok = 0;
};

class RasterJob : public Jobs::Job {
public:
    explicit RasterJob(std::shared_ptr<RasterSlot> slot) : slot_(std::move(slot)) {}
    void Execute() override {
        RasterSlot& s = *slot_;
        s.ok = s.rasterize(s.source, s.options, s.codepoints.data(), uint32_t(s.codepoints.size()), s.masks, s.error)
                   ? 1
                   : 0;
        JobScheduler::RequestRedraw(kRedraw);
    }

private:
    std::shared_ptr<RasterSlot> slot_;
};

struct MaskFace {
    uint32_t id = 0;  // generation << 8 | slot; 0 free
    uint32_t fontId = 0;
    float sizePx = 0;
    uint8_t style = 0;
    std::string path;
    uint8_t decodeContainer = 0;
    std::vector<GlyphMaskEntry*> blocks;
    uint32_t glyphCount = 0;
    std::vector<uint32_t> pending;
    std::shared_ptr<RasterSlot> slot;
    JobHandle job;
    uint8_t keepsField = 0;
};

struct Store {
    std::vector<MaskFace> faces;
    std::vector<uint16_t> freeSlots;
    uint32_t live = 0;
    uint32_t nextGeneration = 1;
    std::vector<uint16_t> lookup;  // slot + 1, 0 empty
    std::vector<std::unique_ptr<GlyphMaskEntry[]>> chunks;
    std::vector<GlyphMaskEntry*> freeBlocks;
    uint32_t blocksInUse = 0;
    std::vector<uint64_t> queue, retry, laidOut;
    uint32_t epoch = 1;
    uint8_t full = 0, tried = 0, noRoom = 0;
    uint32_t pumpsSinceEviction = 0, requestsAtEviction = 0, revisionAtEviction = 0;
    uint32_t refusals = 0, requests = 0;
    uint32_t evictionPasses = 0;
};

struct GlyphMasksProcess {
    Store* store = nullptr;
    int mode = -1;
    RasterizeFn rasterize = nullptr;
};

GlyphMasksProcess& P() {
    static GlyphMasksProcess p;
    return p;
}

uint32_t BusySlotsCount() { return P().store ? BusySlots() : 0; }

Store& S() {
    GlyphMasksProcess& p = P();
    if (!p.store) {
        p.store = new Store();
        UiFonts::SetMaskWorkCount(&BusySlotsCount);
    }
    return *p.store;
}

uint32_t KeyStart(uint32_t font, float size, uint8_t style) {
    uint32_t bits = 0;
    std::memcpy(&bits, &size, 4);
    const uint32_t h = (0xCA516EC7u - font * 0x7A143595u) ^ ((uint32_t(style) + 1u) * 0xC2B2AE35u) ^ (bits * 0x9E3779B1u);
    return (h ^ (h >> 15)) & (kLookupSize - 1);
}

void LookupInsert(Store& s, uint16_t slot) {
    if (s.lookup.empty()) s.lookup.assign(kLookupSize, 0);
    const MaskFace& f = s.faces[slot];
    uint32_t i = KeyStart(f.fontId, f.sizePx, f.style);
    while (s.lookup[i] != 0) i = (i + 1) & (kLookupSize - 1);
    s.lookup[i] = uint16_t(slot + 1);
}

MaskFace* LookupFind(Store& s, uint32_t font, float size, uint8_t style) {
    if (s.lookup.empty()) return nullptr;
    uint32_t i = KeyStart(font, size, style);
    for (uint32_t n = 0; n < kLookupSize && s.lookup[i] != 0; ++n, i = (i + 1) & (kLookupSize - 1)) {
        MaskFace& f = s.faces[s.lookup[i] - 1u];
        if (f.id != 0 && f.fontId == font && f.sizePx == size && f.style == style) return &f;
    }
    return nullptr;
}

MaskFace* Valid(Store& s, uint32_t id) {
    if (id == 0) return nullptr;
    const uint32_t slot = id & 0xFFu;
    if (slot >= s.faces.size() || s.faces[slot].id != id) return nullptr;
    return &s.faces[slot];
}

void MarkFull(Store& s) {
    if (s.full == 0) {
        s.full = 1;
        s.tried = 0;
    }
}

void WaitJob(MaskFace& f) {
    if (f.job) JobScheduler::Wait(f.job);
}

void FreeBlock(Store& s, GlyphMaskEntry* block) {
    std::memset(static_cast<void*>(block), 0, sizeof(GlyphMaskEntry) * kBlockGlyphs);
    s.freeBlocks.push_back(block);
    --s.blocksInUse;
}

void Cancel(Store& s, MaskFace& f, uint16_t slot) {
    WaitJob(f);
    f.slot.reset();
    f.job.reset();
    f.pending.clear();
    for (GlyphMaskEntry*& b : f.blocks)
        if (b) {
            FreeBlock(s, b);
            b = nullptr;
        }
    GlyphMaskPages::FreeRows(uint16_t(slot + 1));
}

GlyphMaskEntry* AllocBlock(Store& s) {
    if (s.freeBlocks.empty()) {
        if (s.chunks.size() >= kMaxChunks) return nullptr;
        s.chunks.emplace_back(new GlyphMaskEntry[kChunkBlocks * kBlockGlyphs]());
        GlyphMaskEntry* base = s.chunks.back().get();
        for (uint32_t b = kChunkBlocks; b-- > 0;) s.freeBlocks.push_back(base + b * kBlockGlyphs);
    }
    GlyphMaskEntry* block = s.freeBlocks.back();
    s.freeBlocks.pop_back();
    ++s.blocksInUse;
    return block;
}

const FontFace* ReadyFace(uint32_t font) {
    const FontFace* face = FontRegistry::Get(font);
    return face && face->state == uint8_t(FaceState::Ready) ? face : nullptr;
}

void SubmitRaster(Store& s, MaskFace& f) {
    const FontFace* face = ReadyFace(f.fontId);
    if (!face || face->glyphs.size() != f.glyphCount) {
        for (uint32_t g : f.pending) {
            GlyphMaskEntry* b = f.blocks[g / kBlockGlyphs];
            if (b) b[g % kBlockGlyphs].state = uint8_t(GlyphMaskState::None);
        }
        f.pending.clear();
        return;
    }
    auto slot = std::make_shared<RasterSlot>();
    slot->source.path = f.path;
    slot->source.decodeContainer = f.decodeContainer;
    slot->options = RasterOptionsFor(f.sizePx, f.style);
    slot->rasterize = P().rasterize ? P().rasterize : &DirectWriteFonts::RasterizeGlyphs;
    slot->glyphs.swap(f.pending);
    slot->codepoints.reserve(slot->glyphs.size());
    for (uint32_t g : slot->glyphs) slot->codepoints.push_back(face->glyphs[g].codepoint);
    f.slot = slot;
    f.job = JobScheduler::SubmitJobImpl<RasterJob>(RasterJob(slot), {}, {}, JobLane::Background);
    (void)s;
}

bool MaskFits(const GlyphMask& m) {
    return m.ok == 1 && 4u * m.width <= GlyphMaskPages::kPageSize && m.height <= GlyphMaskPages::kPageSize &&
           m.width <= 255 && m.height <= 255 && m.texels.size() == size_t(m.width) * m.height * 16;
}

uint32_t Collect(Store& s, MaskFace& f, uint16_t slotIndex) {
    WaitJob(f);
    std::shared_ptr<RasterSlot> slot = std::move(f.slot);
    f.job.reset();
    if (!slot) return 0;
    auto entryOf = [&](uint32_t g) -> GlyphMaskEntry* {
        GlyphMaskEntry* b = g < f.glyphCount ? f.blocks[g / kBlockGlyphs] : nullptr;
        return b ? &b[g % kBlockGlyphs] : nullptr;
    };
    if (slot->ok != 1 || slot->masks.size() != slot->glyphs.size()) {
        LogWarn("[GlyphMasks] " + f.path + " keeps its distance field (" + slot->error + ")");
        for (uint32_t g : slot->glyphs)
            if (GlyphMaskEntry* e = entryOf(g)) e->state = uint8_t(GlyphMaskState::Failed);
        f.keepsField = 1;
        return 0;
    }
    uint32_t accepted = 0;
    std::vector<GlyphMaskEntry*> entries(slot->masks.size(), nullptr);
    std::vector<uint32_t> toPack;
    for (size_t i = 0; i < slot->masks.size(); ++i) {
        GlyphMaskEntry* e = entryOf(slot->glyphs[i]);
        if (!e) continue;
        const GlyphMask& m = slot->masks[i];
        if (!MaskFits(m)) {
            e->state = uint8_t(GlyphMaskState::Failed);
        } else if (m.width == 0 || m.height == 0) {
            *e = GlyphMaskEntry{};
            e->left = m.left;
            e->top = m.top;
            e->state = uint8_t(GlyphMaskState::Ready);
            ++accepted;
        } else {
            entries[i] = e;
            toPack.push_back(uint32_t(i));
        }
    }
    if (!toPack.empty()) {
        bool noRoom = false;
        accepted += GlyphMaskPages::Pack(entries.data(), slot->masks, std::move(toPack), uint16_t(slotIndex + 1), noRoom);
        if (noRoom) {
            s.noRoom = 1;
            MarkFull(s);
        }
    }
    return accepted;
}

void DropStore() {
    GlyphMasksProcess& p = P();
    if (!p.store) return;
    for (MaskFace& f : p.store->faces) WaitJob(f);
    delete p.store;
    p.store = nullptr;
}

}  // namespace

uint8_t ModeFromEnv() {
    const char* v = std::getenv("QUORVANE_UI_GLYPH_MASKS");
    if (!v) return 1;
    if (std::strcmp(v, "off") == 0) return 0;
    if (std::strcmp(v, "document-faces") == 0) return 2;
    return 1;
}

uint8_t Mode() {
    GlyphMasksProcess& p = P();
    if (p.mode < 0) p.mode = ModeFromEnv();
    return uint8_t(p.mode);
}

bool Enabled() { return Mode() != 0 && FontBoot::HasRenderDevice(); }

bool ResolveRuns(uint32_t font, TextLayout& layout, bool create) {
    for (RunSize& r : layout.runSizes) r.maskFace = 0;
    Store& s = S();
    layout.maskGeneration = s.epoch;
    if (!Enabled()) return true;
    ++s.requests;
    const uint32_t refusalsBefore = s.refusals;
    auto resolve = [](uint32_t id) { return id != 0 && ReadyFace(id) ? id : FontRegistry::DefaultId(); };
    const size_t runs = std::min(layout.runSizes.size(), layout.maskSmoothing.size());
    bool unmasked = false;
    for (size_t i = 0; i < runs; ++i) {
        RunSize& run = layout.runSizes[i];
        uint32_t runFont = 0;
        if (i == 0)
            runFont = resolve(font);
        else if (i - 1 < layout.spanFonts.size())
            runFont = resolve(layout.spanFonts[i - 1]);
        // A run without a span record has font 0, which no mask face matches.
        const uint8_t synthesis = i < layout.runSynthesis.size() ? layout.runSynthesis[i] : 0;
        const uint8_t style = uint8_t(layout.maskSmoothing[i] | (synthesis & kSynthesisBold ? kStyleBold : 0) |
                                      (synthesis & kSynthesisOblique ? kStyleOblique : 0));
        run.maskFace = runFont != 0 ? FaceFor(runFont, run.pixelSize, style, create) : 0;
        if (run.maskFace == 0 && run.pixelSize > 0 && run.pixelSize <= 64) unmasked = true;
    }
    if (!create && unmasked) layout.maskGeneration = 0;
    return s.refusals == refusalsBefore;
}

MaskRasterOptions RasterOptionsFor(float sizePx, uint8_t style) {
    MaskRasterOptions o;
    o.sizePx = sizePx;
    o.symmetric = (style & 1) ? 1 : 0;
    o.embolden = (style & kStyleBold) ? 1 : 0;
    o.oblique = (style & kStyleOblique) ? 1 : 0;
    const MaskRule::TextRaster& rule = MaskRule::Process();
    o.grey = rule.lcd ? 0 : 1;
    o.greyHinting = uint8_t(rule.hinting);
    return o;
}

uint32_t FaceFor(uint32_t font, float sizePx, uint8_t style, bool create) {
    if (!Enabled() || !(sizePx > 0 && sizePx <= 64)) return 0;
    const FontFace* face = ReadyFace(font);
    if (!face) return 0;
    Store& s = S();
    if (MaskFace* f = LookupFind(s, font, sizePx, style)) {
        const uint32_t count = uint32_t(face->glyphs.size());
        if (f->glyphCount != count) {
            // The face was replaced with another glyph table: start over under the same id.
            Cancel(s, *f, uint16_t(f->id & 0xFFu));
            f->glyphCount = count;
            f->blocks.assign((count + kBlockGlyphs - 1) / kBlockGlyphs, nullptr);
            f->keepsField = 0;
        }
        return f->id;
    }
    return create ? CreateFace(font, sizePx, style, *face) : 0;
}

uint32_t CreateFace(uint32_t font, float sizePx, uint8_t style, const FontFace& face) {
    std::string path;
    bool decode = false, document = false;
    if (!FontLoad::FaceSource(font, path, decode, document)) return 0;
    if (document && Mode() != 2) return 0;
    Store& s = S();
    if (s.live >= kMaxLiveFaces) {
        ++s.refusals;
        MarkFull(s);
        return 0;
    }
    uint16_t slot;
    if (!s.freeSlots.empty()) {
        slot = s.freeSlots.back();
        s.freeSlots.pop_back();
    } else {
        slot = uint16_t(s.faces.size());
        s.faces.emplace_back();
    }
    const uint32_t generation = s.nextGeneration >= 0x1000000u ? 1u : s.nextGeneration;
    s.nextGeneration = generation + 1;
    MaskFace& f = s.faces[slot];
    f = MaskFace{};
    f.id = generation << 8 | slot;
    f.fontId = font;
    f.sizePx = sizePx;
    f.style = style;
    f.path = path;
    f.decodeContainer = decode ? 1 : 0;
    f.glyphCount = uint32_t(face.glyphs.size());
    f.blocks.assign((f.glyphCount + kBlockGlyphs - 1) / kBlockGlyphs, nullptr);
    LookupInsert(s, slot);
    ++s.live;
    return f.id;
}

void RequestGlyph(uint32_t maskFace, uint32_t glyph) {
    Store& s = S();
    MaskFace* f = Valid(s, maskFace);
    if (!f || f->keepsField == 1 || glyph >= f->glyphCount) return;
    GlyphMaskEntry*& block = f->blocks[glyph / kBlockGlyphs];
    if (!block) {
        block = AllocBlock(s);
        if (!block) {
            MarkFull(s);
            return;
        }
    }
    GlyphMaskEntry& e = block[glyph % kBlockGlyphs];
    if (e.state != uint8_t(GlyphMaskState::None)) return;
    e.state = uint8_t(GlyphMaskState::Queued);
    f->pending.push_back(glyph);
    if (f->pending.size() == 1) JobScheduler::RequestRedraw(kRedraw);
}

void QueueEntity(uint64_t entity) {
    Store& s = S();
    if (s.queue.size() >= kMaxListEntities) return;
    if (s.queue.empty()) JobScheduler::RequestRedraw(kRedraw);
    s.queue.push_back(entity);
}

void NoteLaidOut(uint64_t entity) {
    if (!Enabled()) return;
    Store& s = S();
    if (s.laidOut.size() < kMaxListEntities) s.laidOut.push_back(entity);
}

void TakeLaidOut(std::vector<uint64_t>& out) {
    out.clear();
    out.swap(S().laidOut);
}

uint32_t Epoch() { return S().epoch; }

GlyphTableView GlyphTable(uint32_t maskFace) {
    MaskFace* f = Valid(S(), maskFace);
    if (!f) return {};
    return {f->blocks.data(), f->glyphCount};
}

const GlyphMaskEntry* FindEntry(uint32_t maskFace, uint32_t glyph) {
    const GlyphTableView t = GlyphTable(maskFace);
    if (glyph >= t.glyphCount || !t.blocks[glyph / kBlockGlyphs]) return nullptr;
    return &t.blocks[glyph / kBlockGlyphs][glyph % kBlockGlyphs];
}

void ResolveQueued() {
    Store& s = S();
    std::vector<uint64_t> queue;
    queue.swap(s.queue);
    std::sort(queue.begin(), queue.end());
    queue.erase(std::unique(queue.begin(), queue.end()), queue.end());
    for (uint64_t entity : queue) {
        UiTextEntry* entry = UiTextStore::FindWithLayout(entity);
        if (!entry) continue;
        TextLayout& layout = entry->layout;
        const bool r = ResolveRuns(entry->layoutKey.font, layout, true);
        for (const GlyphQuad& q : layout.quads) {
            if (q.skip || q.codePoint == 0 || q.glyph < 0 || q.run >= layout.runSizes.size()) continue;
            const uint32_t id = layout.runSizes[q.run].maskFace;
            if (Valid(s, id)) RequestGlyph(id, uint32_t(q.glyph));
        }
        if (!r && s.retry.size() < kMaxListEntities) s.retry.push_back(entity);
    }
}

uint32_t Pump() {
    Store& s = S();
    ResolveQueued();
    uint32_t accepted = 0;
    for (size_t i = 0; i < s.faces.size(); ++i) {
        MaskFace& f = s.faces[i];
        if (f.id == 0) continue;
        if (!f.slot && !f.pending.empty()) SubmitRaster(s, f);
        if (f.slot && (!f.job || f.job->IsDone())) accepted += Collect(s, f, uint16_t(i));
    }
    ++s.pumpsSinceEviction;
    if (s.full == 0) return accepted;
    const uint32_t revision = UiTextStore::Revision();
    if (s.tried == 1) {
        if (s.pumpsSinceEviction < kEvictionPumps) return accepted;
        if (s.requests == s.requestsAtEviction && revision == s.revisionAtEviction) return accepted;
    }
    s.tried = 1;
    s.pumpsSinceEviction = 0;
    s.requestsAtEviction = s.requests;
    s.revisionAtEviction = revision;
    ++s.evictionPasses;
    Evict();
    return accepted;
}

uint32_t Evict() {
    Store& s = S();
    std::vector<uint8_t> used(s.faces.size(), 0);
    const uint32_t entries = UiTextStore::Count();
    for (uint32_t i = 0; i < entries; ++i) {
        const UiTextEntry* e = UiTextStore::EntryAt(i);
        if (!e || !e->layoutValid) continue;
        for (const RunSize& r : e->layout.runSizes)
            if (Valid(s, r.maskFace)) used[r.maskFace & 0xFFu] = 1;
    }
    uint32_t released = 0;
    for (size_t i = 0; i < s.faces.size(); ++i) {
        MaskFace& f = s.faces[i];
        if (f.id == 0 || used[i] || f.slot) continue;
        Cancel(s, f, uint16_t(i));
        f = MaskFace{};
        s.freeSlots.push_back(uint16_t(i));
        --s.live;
        ++released;
    }
    if (released == 0) return 0;
    s.lookup.assign(kLookupSize, 0);
    for (size_t i = 0; i < s.faces.size(); ++i)
        if (s.faces[i].id != 0) LookupInsert(s, uint16_t(i));
    s.full = 0;
    if (s.noRoom == 1) {
        s.noRoom = 0;
        for (MaskFace& f : s.faces)
            for (GlyphMaskEntry* b : f.blocks)
                if (b)
                    for (uint32_t g = 0; g < kBlockGlyphs; ++g)
                        if (b[g].state == uint8_t(GlyphMaskState::NoRoom)) b[g].state = uint8_t(GlyphMaskState::None);
    }
    s.queue.insert(s.queue.end(), s.retry.begin(), s.retry.end());
    s.retry.clear();
    JobScheduler::RequestRedraw(kRedraw);
    return released;
}

uint32_t BusySlots() {
    Store& s = S();
    uint32_t n = s.queue.empty() ? 0 : 1;
    for (const MaskFace& f : s.faces)
        if (f.id != 0 && (f.slot || !f.pending.empty())) ++n;
    return n;
}

void Trim() {
    Store& s = S();
    Evict();
    if (s.blocksInUse == 0) {
        s.freeBlocks.clear();
        s.chunks.clear();
    }
    if (s.live == 0) {
        s.faces.clear();
        s.freeSlots.clear();
        s.lookup.clear();
        GlyphMaskPages::DropAll();
        DirectWriteFonts::ClearFaceCache();
    }
}

void ResetAll() {
    Store& s = S();
    for (MaskFace& f : s.faces) WaitJob(f);
    s.faces.clear();
    s.freeSlots.clear();
    s.lookup.clear();
    s.freeBlocks.clear();
    s.chunks.clear();
    s.blocksInUse = 0;
    s.live = 0;
    GlyphMaskPages::DropAll();
    s.queue.clear();
    s.retry.clear();
    s.laidOut.clear();
    ++s.epoch;
    s.full = s.tried = s.noRoom = 0;
    s.pumpsSinceEviction = s.requestsAtEviction = s.revisionAtEviction = 0;
    DirectWriteFonts::ClearFaceCache();
}

void InstallServices() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    UiFonts::SetMaskWorkCount(&BusySlotsCount);
    EngineServices& services = MutableEngineServices();
    services.glyphMasksEnabled = [] { return Enabled(); };
}

void SetRasterizeForTesting(RasterizeFn fn) { P().rasterize = fn; }

uint32_t ActiveCount() { return S().live; }

StoreCounts CountsForTesting() {
    Store& s = S();
    StoreCounts c;
    c.live = s.live;
    c.refusals = s.refusals;
    c.requests = s.requests;
    c.blocksInUse = s.blocksInUse;
    c.chunks = uint32_t(s.chunks.size());
    c.queued = uint32_t(s.queue.size());
    c.retry = uint32_t(s.retry.size());
    c.laidOut = uint32_t(s.laidOut.size());
    c.slots = uint32_t(s.faces.size());
    c.full = s.full;
    c.tried = s.tried;
    c.noRoom = s.noRoom;
    c.evictionPasses = s.evictionPasses;
    return c;
}

void ResetForTesting() {
    DropStore();
    GlyphMaskPages::DropAll();
    DirectWriteFonts::ClearFaceCache();
    P().mode = -1;
}

}  // namespace Oskeldar::Quorvane::Ui::GlyphMasks
