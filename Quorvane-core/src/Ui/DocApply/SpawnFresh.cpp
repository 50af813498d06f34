// Fresh spawn: every element of the document becomes a new entity, every row is staged
// in memory in chunks of up to 1024 elements (on the job workers when there are more
// chunks than one) and committed table by table in bulk; the canvas's previous elements
// are removed once the new rows are known to be complete. The main thread reserves ids
// and registers every name in one call while the chunks are staged. Nothing is written
// to the UI tables before the old elements go, except a canvas this apply creates; the
// one refusal that leaves a changed store is a refused bulk commit.
#include <algorithm>
#include <unordered_map>

#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/DocValues.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/DocText/WantedCodePoints.h"
#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RichRows/UiInline.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

constexpr uint32_t kChunkElements = 1024;

bool IsKind(const UiDocDecl& d, UiElementKind k) { return d.kind == static_cast<uint8_t>(k); }
bool SpawnFreshHasImage(const UiDocDecl& d) { return d.has_src && !IsKind(d, UiElementKind::Vector) && !IsKind(d, UiElementKind::Model); }
bool SpawnFreshHasModel(const UiDocDecl& d) { return IsKind(d, UiElementKind::Model) && (d.has_model_src || d.stage || d.playback); }
bool SpawnFreshHasVector(const UiDocDecl& d) { return IsKind(d, UiElementKind::Vector) && d.is_vector; }
bool SpawnFreshIsInput(const UiDocDecl& d) { return IsKind(d, UiElementKind::Input) || d.is_input; }
bool SpawnFreshNeedsText(const UiDocDecl& d) { return !SpawnFreshIsInput(d) && (IsKind(d, UiElementKind::Text) || d.has_text || d.style_given); }

}  // namespace

struct UiDocChunk {
    UiRowStage::TableStage element{"UiElement"}, text{"UiText"}, span{"UiTextSpan"}, inlines{"UiInline"},
        flex{"UiFlex"}, box{"UiBox"};
    std::vector<UiTextBatchRecord> texts;  // set after the commit
    std::vector<uint32_t> fallback;        // declarations whose text= may need fallback faces
    std::vector<uint32_t> grids;           // containers with grid track lists
    struct Fixup {
        uint32_t index = 0;
        int32_t elementRow = -1;
        int32_t textRow = -1;
        int32_t spanRow = -1;
    };
    std::vector<Fixup> fixups;
    uint32_t first = 0, end = 0;  // declaration range
    std::vector<uint32_t> list;   // or, when not empty, these declarations
    bool ok = true;
};

struct UiDocStage {
    std::vector<uint64_t> ids;     // per declaration; [0] is the canvas
    std::vector<uint64_t> newIds;  // the elements', in declaration order
    UiDocFacts facts;
    JobHandle shape;
    std::vector<UiDocChunk> chunks;
    UiRowStage::TableStage viewport{"UiViewport"}, image{"UiImage"}, vector{"UiVector"}, paint{"UiPaint"},
        model{"UiModel"};
    std::vector<std::pair<uint64_t, std::string>> images, models;
    std::vector<std::pair<uint64_t, ImageTileSize>> tileSizes;
    struct VectorData {
        uint64_t entity;
        std::shared_ptr<const UiVectorData> data;
        std::string source;
    };
    std::vector<VectorData> vectors;
    std::vector<std::pair<uint64_t, std::shared_ptr<const UiPaintData>>> paints;
    std::vector<uint32_t> inputs;
    std::vector<FamilyCacheEntry> families;
    std::unordered_map<std::string_view, uint64_t> docNames;
    bool ok = true;
};

namespace {

struct FreshChunkJob : ParallelForJob {
    const UiDocParse* doc = nullptr;
    UiDocStage* stage = nullptr;
    void Execute(uint32_t chunk) override;
};

void StageText(const UiDocParse& doc, UiDocStage& s, UiDocChunk& c, uint32_t i, UiDocChunk::Fixup& fix) {
    const UiDocDecl& d = doc.declarations[i];
    const uint64_t e = s.ids[i];
    bool content = false;
    if (s.facts.hasParagraphText[i]) {
        c.texts.push_back({e, 0, s.facts.paragraphText[i], 1, d.lang});
        content = true;
    } else if (d.has_text) {
        DecodedText t = DecodeTextValue(d.text);
        c.texts.push_back({e, uint8_t(t.localized ? 1 : 0), std::move(t.text), 1, d.lang});
        content = true;
    }
    fix.textRow = int32_t(c.text.Rows());
    if (!UiStore::StageTextRow(c.text, e, TextValues(d), content ? 1 : 0)) c.ok = false;
}

void StageElement(const UiDocParse& doc, UiDocStage& s, UiDocChunk& c, uint32_t i) {
    const UiDocDecl& d = doc.declarations[i];
    const uint64_t e = s.ids[i];
    UiElementValues v = PlacementValues(d);
    v.parent = s.ids[d.parent];
    UiDocChunk::Fixup fix;
    fix.index = i;
    fix.elementRow = int32_t(c.element.Rows());
    if (!UiStore::StageElementRow(c.element, e, v, 1, s.facts.depth[i], s.ids[0])) c.ok = false;
    if (d.has_text && FontFallback::MayNeedFallback(d.text.data(), d.text.size())) c.fallback.push_back(i);
    if (d.is_span) {
        UiTextSpanDesc span = SpanDesc(d.span);
        span.at = s.facts.offset[i];
        span.len = s.facts.length[i];
        fix.spanRow = int32_t(c.span.Rows());
        if (!UiStore::StageTextSpan(c.span, e, span)) c.ok = false;
    } else {
        if (d.is_inline) {
            UiInlineDesc item = InlineDesc(d);
            item.at = s.facts.offset[i];
            item.len = s.facts.length[i];
            if (!UiStore::StageInline(c.inlines, e, item)) c.ok = false;
        }
        if (SpawnFreshNeedsText(d)) StageText(doc, s, c, i, fix);
        if (d.container_given) {
            if (!UiStore::StageFlexRow(c.flex, e, FlexValues(d.container))) c.ok = false;
            bool tracks = false;
            for (const auto& list : d.container.tracks.lists) tracks = tracks || !list.tracks.empty();
            if (tracks) c.grids.push_back(i);
        }
        if (d.box_given && !UiStore::StageBoxRow(c.box, e, BoxValues(d.box))) c.ok = false;
    }
    if (!d.family.empty() || (d.is_span && !d.span.target.empty()) || SpawnFreshHasImage(d) || IsKind(d, UiElementKind::Vector) ||
        d.is_viewport || d.has_paint || SpawnFreshIsInput(d) || SpawnFreshHasModel(d))
        c.fixups.push_back(fix);
}

void FreshChunkJob::Execute(uint32_t chunk) { StageChunk(*doc, *stage, chunk); }

template <class T>
bool Patch(UiRowStage::TableStage& stage, int32_t row, const char* column, T value) {
    return row >= 0 && stage.PatchCell(uint32_t(row), column, &value, sizeof(T));
}

uint64_t ResolveDocName(UiDocStage& s, const UiDocParse& doc, const std::string& name) {
    if (s.docNames.empty())
        for (uint32_t i = 1; i < doc.declarations.size(); ++i) s.docNames.emplace(doc.declarations[i].name, s.ids[i]);
    const auto it = s.docNames.find(name);
    return it != s.docNames.end() ? it->second : EntityRegistry::Instance().FindByName(name);
}

bool StageSpanFixup(const UiDocParse& doc, UiDocStage& s, UiDocChunk& c, const UiDocChunk::Fixup& f,
                    std::vector<UiDocWarning>& warnings) {
    const UiDocDecl& d = doc.declarations[f.index];
    bool ok = true;
    if (!d.family.empty()) {
        uint16_t weight = 400;
        if (d.span.given & 0x10) {
            weight = d.span.weight;
        } else {
            const uint32_t p = ParagraphOf(doc, f.index);
            if (p != kNoParagraph) weight = doc.declarations[p].weight;
        }
        uint8_t font = d.span.font;
        uint8_t set = uint8_t(d.span.given & kUiSpanSetMask);
        if (!ResolveFamilyCached(d, weight, font, s.families, warnings)) set = uint8_t(set & ~0x01);
        ok = Patch(c.span, f.spanRow, "ui_span_font", font) && ok;
        ok = Patch(c.span, f.spanRow, "ui_span_set", set) && ok;
    }
    if (!d.span.target.empty()) ok = Patch(c.span, f.spanRow, "ui_span_target", ResolveDocName(s, doc, d.span.target)) && ok;
    return ok;
}

bool FixupChunks(const UiDocParse& doc, UiDocStage& s, std::vector<UiDocWarning>& warnings) {
    bool ok = true;
    for (UiDocChunk& c : s.chunks) {
        for (const UiDocChunk::Fixup& f : c.fixups) {
            const UiDocDecl& d = doc.declarations[f.index];
            const uint64_t e = s.ids[f.index];
            if (SpawnFreshHasImage(d) || IsKind(d, UiElementKind::Vector))
                ok = Patch(c.element, f.elementRow, "ui_sprite", ElementValues(d, 0).sprite) && ok;
            if (d.is_span) {
                ok = StageSpanFixup(doc, s, c, f, warnings) && ok;
                continue;
            }
            CheckViewportCamera(d, warnings);
            CheckImage(d, warnings);
            CheckModel(d, warnings);
            if (f.textRow >= 0 && !d.family.empty()) {
                uint8_t font = d.font;
                if (ResolveFamilyCached(d, d.weight, font, s.families, warnings))
                    ok = Patch(c.text, f.textRow, "ui_font", font) && ok;
            }
            if (SpawnFreshIsInput(d)) s.inputs.push_back(f.index);
            if (d.is_viewport) {
                const uint64_t camera = d.cam.empty() ? 0 : EntityRegistry::Instance().FindByName(d.cam);
                ok = UiStore::StageViewportRow(s.viewport, e, UiViewportValues{camera, d.rate}) && ok;
            }
            if (SpawnFreshHasImage(d)) {
                s.images.emplace_back(e, d.src);
                if (d.tilesize.Given) s.tileSizes.emplace_back(e, d.tilesize);
                ok = UiStore::StageImageRow(s.image, e, ImageValues(d)) && ok;
            }
            if (SpawnFreshHasModel(d)) {
                s.models.emplace_back(e, d.model_src);
                ok = UiStore::StageModelRow(s.model, e, ModelValues(d)) && ok;
            }
            if (SpawnFreshHasVector(d)) {
                std::shared_ptr<const UiVectorData> data = d.vector_src.empty() ? d.vector : LoadVectorFile(d, warnings);
                s.vectors.push_back({e, std::move(data), d.vector_src});
                ok = UiStore::StageVectorRow(s.vector, e, UiVectorValues{UiEncode::VectorAspect(d.vfit)}) && ok;
            }
            if (d.has_paint) {
                static const UiPaintData kEmpty;
                const uint8_t has = (d.paint ? *d.paint : kEmpty).Flags(d.transform);
                s.paints.emplace_back(e, d.paint);
                ok = UiStore::StagePaintRow(s.paint, e, PaintValues(d), has) && ok;
            }
        }
    }
    return ok;
}

bool ValidateStage(const UiDocParse& doc, UiDocStage& s, std::vector<UiDocWarning>& warnings) {
    bool ok = s.ok;
    for (const UiDocChunk& c : s.chunks) ok = ok && c.ok;
    ok = FixupChunks(doc, s, warnings) && ok;
    std::vector<uint32_t> words;
    for (const UiDocChunk& c : s.chunks)
        for (uint32_t i : c.fallback)
            FontFallback::CollectCodepoints(doc.declarations[i].text, words,
                                            LanguageBits(doc.declarations[i].lang));
    if (!words.empty()) FontFallback::NoteMissingGlyphs(words.data(), words.size());
    for (const UiDocChunk& c : s.chunks)
        for (const UiRowStage::TableStage* t : {&c.element, &c.text, &c.span, &c.inlines, &c.flex, &c.box})
            ok = ok && !t->Failed();
    for (const UiRowStage::TableStage* t : {&s.viewport, &s.image, &s.vector, &s.paint, &s.model}) ok = ok && !t->Failed();
    s.ok = ok;
    return ok;
}

bool CommitStage(UiDocStage& s) {
    UiRowStage stage;
    const auto group = [&](const char* table, auto member) {
        UiRowStage::TableGroup g;
        g.table = table;
        for (UiDocChunk& c : s.chunks) g.stages.push_back(std::move(c.*member));
        stage.groups.push_back(std::move(g));
    };
    group("UiElement", &UiDocChunk::element);
    group("UiText", &UiDocChunk::text);
    group("UiTextSpan", &UiDocChunk::span);
    group("UiInline", &UiDocChunk::inlines);
    group("UiFlex", &UiDocChunk::flex);
    group("UiBox", &UiDocChunk::box);
    for (UiRowStage::TableStage* t : {&s.viewport, &s.image, &s.vector, &s.paint, &s.model}) {
        UiRowStage::TableGroup g;
        g.table = t->table;
        g.stages.push_back(std::move(*t));
        stage.groups.push_back(std::move(g));
    }
    return UiRowStage::Commit(stage);
}

void PostCommit(const UiDocParse& doc, UiDocStage& s, std::vector<UiDocWarning>& warnings) {
    const UiDocStateSlots& slots = StateSlots();
    std::vector<UiTextBatchRecord> texts;
    for (UiDocChunk& c : s.chunks) {
        for (uint32_t i : c.grids) UiGridTrackTable::Set(s.ids[i], doc.declarations[i].container.tracks);
        for (UiTextBatchRecord& t : c.texts) texts.push_back(std::move(t));
    }
    if (!texts.empty()) UiTextStore::MergeBatch(texts);
    for (const auto& [e, size] : s.tileSizes) UiImageState::Instance().SetTileSize(e, size);
    for (const auto& [e, source] : s.images) UiImageState::Instance().SetSource(e, source);
    if (slots.setModelSource)
        for (const auto& [e, source] : s.models) slots.setModelSource(e, source);
    if (slots.setVectorData)
        for (const auto& v : s.vectors) slots.setVectorData(v.entity, v.data, v.source);
    if (slots.setPaintData)
        for (const auto& [e, data] : s.paints) slots.setPaintData(e, data);
    for (uint32_t i : s.inputs) WriteTextInput(s.ids[i], doc.declarations[i], warnings);
    UiHierarchy::NoteParentWrite();
}

void RefreshHierarchyCache(const UiDocParse& doc, const UiDocStage& s, bool wasCurrent, uint64_t expected) {
    if (!wasCurrent || !s.facts.shapeOk || !s.inputs.empty()) {
        UiHierarchy::NoteParentWrite();
        return;
    }
    std::vector<UiHierarchyRecord> records;
    records.reserve(s.newIds.size());
    for (uint32_t i = 1; i < doc.declarations.size(); ++i) records.push_back({s.ids[i], s.facts.depth[i], s.ids[0]});
    if (!UiHierarchy::AdoptCanvasRecords(s.ids[0], expected, records)) UiHierarchy::NoteParentWrite();
}

UiDocApplyResult FailApply(UiDocStage& s, UiDocApplyResult result, std::string message, uint32_t line) {
    JobScheduler::Wait(s.shape);
    result.ok = false;
    result.canvas = 0;
    result.message = std::move(message);
    result.line = line;
    result.spawnedNames.clear();
    result.updatedNames.clear();
    result.deletedNames.clear();
    result.spawnedCount = 0;
    result.deletedCount = 0;
    result.after.clear();
    return result;
}

UiDocApplyResult FailApplyAndDropCanvas(UiDocStage& s, uint64_t createdCanvas, UiDocApplyResult result,
                                        std::string message, uint32_t line) {
    JobScheduler::Wait(s.shape);
    if (createdCanvas != 0) UiStore::ReleaseEntities({createdCanvas}, false);
    return FailApply(s, std::move(result), std::move(message), line);
}

}  // namespace

uint32_t PlanChunkCount(uint32_t declarations, uint32_t workers) {
    const uint32_t elements = declarations > 0 ? declarations - 1 : 0;
    const uint32_t wanted = (elements + kChunkElements - 1) / kChunkElements;
    return std::max<uint32_t>(1, std::min<uint32_t>(workers + 1, wanted));
}

void StageChunk(const UiDocParse& doc, UiDocStage& s, uint32_t k) {
    UiDocChunk& c = s.chunks[k];
    const uint32_t count = c.list.empty() ? c.end - c.first : uint32_t(c.list.size());
    for (UiRowStage::TableStage* t : {&c.element, &c.text, &c.span, &c.inlines, &c.flex, &c.box}) t->initialCapacity = count;
    if (!c.list.empty()) {
        for (uint32_t i : c.list) StageElement(doc, s, c, i);
        return;
    }
    for (uint32_t i = c.first; i < c.end; ++i) StageElement(doc, s, c, i);
}

bool SpawnStaged(const UiDocParse& doc, UiDocFacts&& facts, const std::vector<uint64_t>& ids,
                 const std::vector<uint32_t>& spawn, std::vector<UiDocWarning>& warnings) {
    if (spawn.empty()) return true;
    UiDocStage s;
    s.ids = ids;
    s.facts = std::move(facts);
    s.newIds.reserve(spawn.size());
    for (uint32_t i : spawn) s.newIds.push_back(ids[i]);
    const uint32_t chunks = PlanChunkCount(uint32_t(spawn.size()) + 1, JobScheduler::WorkerCount());
    const size_t per = (spawn.size() + chunks - 1) / chunks;
    s.chunks.resize(chunks);
    for (uint32_t k = 0; k < chunks; ++k) {
        const size_t a = std::min(spawn.size(), k * per), b = std::min(spawn.size(), (k + 1) * per);
        s.chunks[k].list.assign(spawn.begin() + ptrdiff_t(a), spawn.begin() + ptrdiff_t(b));
    }
    std::erase_if(s.chunks, [](const UiDocChunk& c) { return c.list.empty(); });
    JobHandle staging;
    if (s.chunks.size() == 1) {
        StageChunk(doc, s, 0);
    } else {
        FreshChunkJob job;
        job.doc = &doc;
        job.stage = &s;
        staging = JobScheduler::ScheduleParallelFor(job, uint32_t(s.chunks.size()), 1);
    }
    std::vector<NameBinding> bindings;
    bindings.reserve(spawn.size());
    for (uint32_t i : spawn) {
        const std::string& name = doc.declarations[i].name;
        bindings.push_back({ids[i], name.data(), name.size(), s.facts.nameHash[i]});
    }
    DetachRecord parked;
    const uint64_t holder = EntityRegistry::Instance().RegisterBatch(bindings, parked);
    JobScheduler::Wait(staging);
    if (holder != 0) return false;
    if (!ValidateStage(doc, s, warnings)) {
        EntityRegistry::Instance().RollbackBatch(bindings, parked);
        return false;
    }
    EntityRegistry::Instance().CommitDetached(parked);
    if (!CommitStage(s)) {
        UiStore::ReleaseEntities(s.newIds, false);
        return false;
    }
    PostCommit(doc, s, warnings);
    return true;
}

UiDocApplyResult SpawnFresh(const UiDocParse& doc, uint64_t canvas, bool capture, UiDocApplyResult result) {
    const UiDocDecl& canvasDecl = doc.declarations[0];
    const uint32_t n = uint32_t(doc.declarations.size());
    std::vector<uint64_t> present;
    if (canvas != 0) UiStore::CollectCanvasElements(canvas, present);
    const bool wasCurrent = UiHierarchy::IsCurrent();

    UiDocStage s;
    s.shape = SubmitShape(doc, s.facts);
    LoadFontFaces(doc, result.warnings);

    const bool existed = canvas != 0;
    uint64_t created = 0;
    if (!existed) {
        canvas = created = SpawnCanvas(canvasDecl);
        if (canvas == 0)
            return FailApply(s, std::move(result), "the store refused a UiCanvas row for '" + canvasDecl.name + "'",
                             canvasDecl.line);
        result.spawnedNames.push_back(canvasDecl.name);
    }
    // Ids: one block for every element.
    s.ids.assign(n, 0);
    s.ids[0] = canvas;
    if (n > 1) {
        const uint64_t first = AllocateEntityId(n - 1);
        if (first == 0)
            return FailApplyAndDropCanvas(s, created, std::move(result), "the store refused an entity id for the document",
                                          canvasDecl.line);
        for (uint32_t i = 1; i < n; ++i) s.ids[i] = first + (i - 1);
        s.newIds.assign(s.ids.begin() + 1, s.ids.end());
    }
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t p = s.facts.parent[i];
        if (p >= n || p == i || doc.declarations[i].is_canvas)
            return FailApplyAndDropCanvas(s, created, std::move(result),
                                          "'" + doc.declarations[i].name + "' has no live parent to attach to",
                                          doc.declarations[i].line);
    }
    if (capture && existed) CaptureCanvas(canvas, result.before);
    DetachRecord parked;
    EntityRegistry::Instance().DetachMany(present, parked);
    JobScheduler::Wait(s.shape);
    s.shape.reset();

    const uint32_t chunks = PlanChunkCount(n, JobScheduler::WorkerCount());
    const uint32_t per = n > 1 ? (n - 1 + chunks - 1) / chunks : 0;
    s.chunks.resize(chunks);
    for (uint32_t k = 0; k < chunks; ++k) {
        s.chunks[k].first = std::min(n, 1 + k * per);
        s.chunks[k].end = std::min(n, 1 + (k + 1) * per);
    }
    JobHandle staging;
    if (chunks == 1) {
        StageChunk(doc, s, 0);
    } else {
        FreshChunkJob job;
        job.doc = &doc;
        job.stage = &s;
        staging = JobScheduler::ScheduleParallelFor(job, chunks, 1);
    }

    // While the chunks are staged: every element name at once.
    std::vector<NameBinding> bindings;
    bindings.reserve(n);
    for (uint32_t i = 1; i < n; ++i) {
        const std::string& name = doc.declarations[i].name;
        bindings.push_back({s.ids[i], name.data(), name.size(), s.facts.nameHash[i]});
    }
    const uint64_t holder = EntityRegistry::Instance().RegisterBatch(bindings, parked);
    if (holder != 0) {
        JobScheduler::Wait(staging);
        const std::string held = EntityRegistry::Instance().NameOf(holder);
        uint32_t line = canvasDecl.line;
        for (uint32_t i = 1; i < n; ++i)
            if (doc.declarations[i].name == held) line = doc.declarations[i].line;
        const std::string message =
            holder == canvas ? "'" + held + "' is a canvas in the scene and an element in the document; a name is one kind "
                                            "of thing, so the whole document is refused rather than half applied"
                             : "'" + held + "' already names an entity in the scene that this canvas does not own";
        result.before.clear();
        return FailApplyAndDropCanvas(s, created, std::move(result), message, line);
    }
    JobScheduler::Wait(staging);
    if (!ValidateStage(doc, s, result.warnings)) {
        EntityRegistry::Instance().RollbackBatch(bindings, parked);
        result.before.clear();
        return FailApplyAndDropCanvas(s, created, std::move(result), "the document's rows could not be staged",
                                      canvasDecl.line);
    }
    EntityRegistry::Instance().CommitDetached(parked);
    result.spawnedCount = int32_t(n - 1);
    result.deletedCount = uint32_t(present.size());
    if (!present.empty()) UiStore::ReleaseEntities(present, true);
    if (existed) {
        UiStore::WriteCanvasRow(canvas, canvasDecl.canvas);
        result.updatedNames.push_back(canvasDecl.name);
    }
    if (!CommitStage(s)) {
        if (!s.newIds.empty()) UiStore::ReleaseEntities(s.newIds, false);
        UiHierarchy::Update();
        UiDirtyCanvases::Mark(canvas);
        result.spawnedNames.clear();
        result.spawnedCount = 0;
        result.message = "the store refused the document's rows after the canvas was cleared";
        result.line = canvasDecl.line;
        return result;
    }
    PostCommit(doc, s, result.warnings);
    RefreshHierarchyCache(doc, s, wasCurrent, present.size());
    FinishApply(doc, s.ids, canvas, capture, result);
    return result;
}

uint32_t RequestFaces(std::string_view text) {
    const UiDocParse doc = Parse(text);
    if (!doc.ok) return 0;
    std::vector<UiDocWarning> ignored;
    LoadFontFaces(doc, ignored);
    // The same {family, weight, italic} keys the apply's fix-ups resolve, in its order.
    std::vector<FamilyCacheEntry> cache;
    for (uint32_t i = 0; i < doc.declarations.size(); ++i) {
        const UiDocDecl& d = doc.declarations[i];
        if (d.family.empty()) continue;
        uint16_t weight = d.weight;
        if (d.is_span) {
            weight = 400;
            if (d.span.given & 0x10) {
                weight = d.span.weight;
            } else if (const uint32_t p = ParagraphOf(doc, i); p != kNoParagraph) {
                weight = doc.declarations[p].weight;
            }
        } else if (!SpawnFreshNeedsText(d)) {
            continue;
        }
        uint8_t font = 0;
        ResolveFamilyCached(d, weight, font, cache, ignored);
    }
    return uint32_t(cache.size());
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
