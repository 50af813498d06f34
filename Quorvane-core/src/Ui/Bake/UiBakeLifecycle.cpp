// The life of baked panels around a scene: reset and manifest load, the pump with its
// one-time manifest check and the request scheduler, un-baking on an authored write.
#include "Ui/Bake/UiBake.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Assets/Catalogue.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

// This must agree with kMaxPages in UiBakeAtlas.cpp: a smaller value here would reject pages that
// ClaimAtlasRect hands out.
constexpr uint32_t kMaxAtlasPages = 4;

// Supersampling as the resolution and bake take it; a hostile manifest value stays positive.
int32_t SsArgument(uint32_t ss) { return int32_t(std::min<uint32_t>(ss, uint32_t(std::numeric_limits<int32_t>::max()))); }

// Keeps one record per root, updating it in place; TakeDue stops at the first record it finds for
// a root.
void RecordBaked(UiBakeScheduler& scheduler, uint64_t root, uint64_t planToken, uint64_t frame) {
    for (UiBakedPanel& p : scheduler.baked)
        if (p.root == root) {
            p.planToken = planToken;
            p.frame = frame;
            return;
        }
    scheduler.baked.push_back({root, planToken, frame});
}

// Half-open intervals [a, a + aw) and [b, b + bw) share a texel; sums in 64 bits.
bool Overlaps1D(uint32_t a, uint32_t aw, uint32_t b, uint32_t bw) {
    // Rectangles that merely touch do not overlap: [0, 32) and [32, 64) fail the second test
    // because 32 < 32 is false.
    return uint64_t(a) < uint64_t(b) + bw && uint64_t(b) < uint64_t(a) + aw;
}

// A paged entry whose rectangle leaves its page, names a page past the last, or would
// share texels (or a page of another size) with another paged entry of the same page.
bool AtlasRectBad(const std::vector<UiBakeEntry>& entries, size_t index) {
    const UiBakeAtlasBlock& b = entries[index].block;
    if (!b.paged) return false;
    if (b.pg >= kMaxAtlasPages) return true;
    if (b.apw == 0 || b.aph == 0 || b.aw == 0 || b.ah == 0) return true;
    if (uint64_t(b.ax) + b.aw > b.apw || uint64_t(b.ay) + b.ah > b.aph) return true;
    // Other entries count even if they degrade themselves, so both panels of an overlapping pair
    // are rejected, not just the later one.
    for (size_t j = 0; j < entries.size(); ++j) {
        if (j == index) continue;
        const UiBakeAtlasBlock& o = entries[j].block;
        if (!o.paged || o.pg != b.pg) continue;
        if (o.apw != b.apw || o.aph != b.aph) return true;
        if (o.aw > 0 && o.ah > 0 && Overlaps1D(b.ax, b.aw, o.ax, o.aw) && Overlaps1D(b.ay, b.ah, o.ay, o.ah))
            return true;
    }
    return false;
}

}  // namespace

// Splits the queue into requests to bake now and requests to keep, both in their old order. A
// request whose plan token matches the last bake is in neither list and so disappears, even when
// forced.
std::vector<UiBakeRequest> UiBakeScheduler::TakeDue(uint64_t now) {
    std::vector<UiBakeRequest> due, kept;
    for (const UiBakeRequest& r : queue) {
        if (due.size() >= maxPerPump) {
            kept.push_back(r);
            continue;
        }
        const UiBakedPanel* last = nullptr;
        for (const UiBakedPanel& p : baked)
            if (p.root == r.root) {
                last = &p;
                break;
            }
        if (last && last->planToken == r.planToken) continue;  // the picture is current
        // Force skips just this wait. With a rebakeInterval of 10, a panel baked at frame 100 is
        // held through frame 109 and due at 110. The frame comparison keeps the unsigned
        // subtraction from wrapping when the record is ahead of now.
        if (last && !r.force && last->frame <= now && now - last->frame < rebakeInterval) {
            kept.push_back(r);
            continue;
        }
        due.push_back(r);
    }
    queue = std::move(kept);
    return due;
}

namespace UiBake {

// Forgets all bake state of the scene except its path. The quad entities themselves are not
// destroyed here, just the maps that lead to them.
void ResetForScene() {
    UiBakeState& s = UiBakeState::Instance();
    s.entries.clear();
    s.scheduler.baked.clear();
    s.scheduler.queue.clear();
    s.quadOf.clear();
    s.rootOf.clear();
    s.ssOf.clear();
    s.pages.clear();
    s.pagesClaimed = 0;
    UiBakeQuadUvs::Instance().Clear();
    s.frame = 0;
    s.validationWait = 0;
    s.unbaking = false;
}

// Replaces entries, pages and quad UVs with what the new scene's manifest gives. The quad and root
// maps and the scheduler are left alone; ResetForScene is what clears those.
void LoadForScene(const std::string& scenePath) {
    UiBakeState& s = UiBakeState::Instance();
    s.scenePath = scenePath;
    s.entries.clear();
    s.pages.clear();
    UiBakeQuadUvs::Instance().Clear();
    s.pagesClaimed = 0;
    s.validationWait = 0;
    if (scenePath.empty()) return;
    const std::string path = UiBakeManifest::PathFor(s);
    std::string error;
    if (UiBakeManifest::Load(path, s.entries, error)) {
        // Gives the canvases up to 16 pumps to resolve before the entries are checked; with no
        // entries there is nothing to wait for.
        if (!s.entries.empty()) s.validationWait = 16;
        return;
    }
    s.entries.clear();
    LogWarn("[UiBake] " + path + ": " + error + " -- every panel in it renders live");
}

// Validation comes before the queue, so panels put back from the manifest have their bake records
// when TakeDue looks for them.
void Pump() {
    UiBakeState& s = UiBakeState::Instance();
    ++s.frame;
    if (s.validationWait != 0) {
        bool walked = true;
        for (const UiBakeEntry& e : s.entries) {
            if (ReadCanvasInfo(e.canvas).resolved) continue;
            // The break limits this to one count per pump, however many canvases are unresolved.
            // The sixteenth such pump reaches 0 and validates anyway, so a canvas that never
            // resolves cannot hold the others back.
            --s.validationWait;
            walked = s.validationWait <= 0;
            break;
        }
        if (walked) {
            s.validationWait = 0;
            ValidateManifest();
        }
    }
    if (s.scheduler.queue.empty()) return;
    const std::vector<UiBakeRequest> due = s.scheduler.TakeDue(s.frame);
    for (const UiBakeRequest& r : due) {
        const auto ss = s.ssOf.find(r.root);
        UiBakeResult result;
        BakePanel(result, r.root, ss != s.ssOf.end() ? SsArgument(ss->second) : 1);
        // A failed bake leaves no record, so its root is not held back by the interval when it is
        // requested again; the failed request itself is already out of the queue.
        if (result.ok) RecordBaked(s.scheduler, r.root, result.planToken, s.frame);
    }
}

// Puts a quad on screen for each entry that still matches the scene and turns the others back to
// live rendering, returning how many were turned back. Entries are judged one by one, so a bad one
// does not stop the rest.
uint32_t ValidateManifest() {
    UiBakeState& s = UiBakeState::Instance();
    const std::vector<UiBakeEntry> entries = s.entries;  // the spawn rewrites the state's entries
    uint32_t degraded = 0;
    bool keptPaged = false;
    uint32_t largestPage = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const UiBakeEntry& e = entries[i];
        UiBakePlan plan;
        ResolveRoot(e.eid, SsArgument(e.ss), plan);
        const uint32_t slot = TextureSlotForUuid(e.uuid);
        const bool atlasBad = AtlasRectBad(entries, i);
        // The entry's token covers content and placement together, so the fresh content token
        // needs the recorded block mixed in before the two can be compared.
        const uint64_t token = PlacementToken(plan.token, e.block);
        std::string reason;
        // The first reason that applies is the one logged. The quad is spawned in the last branch,
        // when none of them did, and a failed spawn sets a reason of its own.
        if (plan.elements.empty())
            reason = "the baked subtree is not in the loaded scene";
        else if (e.stale)
            reason = "the manifest entry was marked stale by an edit";
        else if (slot == 0)
            reason = "the baked texture did not resolve";
        else if (atlasBad)
            reason = "the recorded atlas-page rect leaves its page or overlaps another panel's, so the quad would "
                     "present a neighbour's pixels";
        else if (token != e.token)
            reason = "the subtree was authored since the bake";
        else if (!plan.ok)
            reason = plan.message.empty() ? "the panel cannot be baked" : plan.message;
        else {
            UiBakeQuad quad;
            quad.rect = {e.x, e.y, e.w, e.h};
            // An entry without a recorded qp falls back to its canvas.
            quad.qp = e.qp != 0 ? e.qp : e.canvas;
            quad.ox = e.ox;
            quad.oy = e.oy;
            quad.z = e.z;
            UiBakeResult result;
            if (!SpawnBakedQuad(plan, quad, e.uuid, int32_t(slot), e.ss, result, e.block, e.token))
                reason = result.message.empty() ? "the baked quad could not be spawned" : result.message;
        }
        if (!reason.empty()) {
            // An element that a panel already on screen holds stays baked out (a second entry
            // for the same root, or a panel inside one put back earlier): clearing its bit
            // would draw the subtree live under that panel's quad.
            for (const UiBakeElement& el : plan.elements)
                if ((el.flags & kUiFlagBakedOut) && s.rootOf.count(el.entity) == 0)
                    SetElementFlags(el.entity, uint16_t(el.flags & 0xFF7Fu));
            LogWarn("[UiBake] panel " + std::to_string(e.eid) + " degrades to LIVE rendering: " + reason +
                    ". The baked picture is not shown; re-bake to restore it.");
            ++degraded;
            continue;
        }
        // Requests are compared by plan token, so the plain content token is recorded here, not
        // e.token with the placement mixed in.
        RecordBaked(s.scheduler, e.eid, plan.token, s.frame);
        if (e.block.paged) {
            largestPage = keptPaged ? std::max(largestPage, e.block.pg) : e.block.pg;
            keptPaged = true;
        }
    }
    // Page numbers used by kept panels must not be handed out again. With panels kept on pages 0
    // and 2 the count becomes 3, so the next new page is number 3. The count is only raised, never
    // lowered.
    if (keptPaged && largestPage >= s.pagesClaimed) s.pagesClaimed = std::min(largestPage, kMaxAtlasPages) + 1;
    return degraded;
}

// Returns a panel to live drawing and removes its quad, manifest entry and scheduler records.
// Gives false, changing nothing, when the root has neither a quad nor an entry.
bool UnbakePanel(uint64_t root) {
    UiBakeState& s = UiBakeState::Instance();
    const auto quad = s.quadOf.find(root);
    const auto entry = std::find_if(s.entries.begin(), s.entries.end(), [&](const UiBakeEntry& e) { return e.eid == root; });
    if (quad == s.quadOf.end() && entry == s.entries.end()) return false;
    // While this is set OnAuthoredWrite returns at once, so changes made during the un-bake cannot
    // start another one.
    s.unbaking = true;

    std::vector<uint64_t> subtree;
    CollectSubtree(root, subtree);
    for (uint64_t element : subtree) {
        uint16_t flags = 0;
        if (UiStore::ReadCell(UiTables::kElement, element, "ui_flags", &flags, 2))
            SetElementFlags(element, uint16_t(flags & ~kUiFlagBakedOut));
    }
    uint64_t canvas = 0;
    UiHierarchyRecord record;
    // The canvas is looked up now, before the quad goes and the hierarchy is updated, and is
    // marked dirty at the end.
    if (!subtree.empty() && UiHierarchy::FindRecord(subtree.front(), record)) canvas = record.canvas;

    if (quad != s.quadOf.end()) {
        const uint64_t quadEntity = quad->second;
        UiBakeQuadUvs::Instance().Erase(quadEntity);
        Ecs::DestroyEntityAndName(quadEntity);
        s.quadOf.erase(quad);
    }
    s.ssOf.erase(root);
    // Drops every element that pointed to this root; one left behind would make a later write
    // un-bake a panel that is already live.
    for (auto it = s.rootOf.begin(); it != s.rootOf.end();)
        it = it->second == root ? s.rootOf.erase(it) : std::next(it);

    if (entry != s.entries.end()) s.entries.erase(entry);
    // Saved after the entry is erased, so that the next load does not bring the panel back.
    SaveManifest();

    std::vector<UiBakedPanel>& baked = s.scheduler.baked;
    for (size_t i = 0; i < baked.size(); ++i)
        if (baked[i].root == root) {
            // Order does not matter among the records, so the last one fills the gap.
            baked[i] = baked.back();
            baked.pop_back();
            break;
        }
    std::vector<UiBakeRequest>& queue = s.scheduler.queue;
    const auto request = std::find_if(queue.begin(), queue.end(), [&](const UiBakeRequest& r) { return r.root == root; });
    // The first waiting request for this root is removed with the order of the others kept; left
    // in the queue, it could bake the panel again at a coming pump.
    if (request != queue.end()) queue.erase(request);

    UiHierarchy::Update();
    if (canvas != 0) UiDirtyCanvases::Mark(canvas);
    s.unbaking = false;
    LogInfo("[UiBake] un-baked panel " + std::to_string(root) + "; the subtree renders live again");
    return true;
}

// Entities outside a baked subtree leave early, at the cost of one map lookup at most; a write to
// any baked element un-bakes its whole panel.
void OnAuthoredWrite(uint64_t entity) {
    UiBakeState& s = UiBakeState::Instance();
    if (s.unbaking || entity == 0 || s.rootOf.empty()) return;
    const auto it = s.rootOf.find(entity);
    if (it == s.rootOf.end()) return;
    // Copied out because UnbakePanel erases the map entry that the iterator points to.
    const uint64_t root = it->second;
    LogInfo("[UiBake] an authored write reached baked element " + std::to_string(entity) + "; un-baking panel " +
            std::to_string(root));
    UnbakePanel(root);
}

// Slot 0 stands for no texture, and callers treat it as a failure to resolve. The result comes
// from this lookup by id, so an entry need store just the uuid.
uint32_t TextureSlotForUuid(const std::string& uuid) {
    if (uuid.empty()) return 0;
    const uint64_t id = ParseHexU64(uuid);
    if (!Quorvane::AssetsRepository::IsCatalogued(id)) return 0;
    Graphics::Texture* texture = Assets::AssetsRepository::Get<Graphics::Texture>(id);
    // A catalogued image that did not decode stays registered without a view.
    return texture && texture->view ? SpriteTextureTable::Register(texture) : 0;
}

bool SetElementFlags(uint64_t entity, uint16_t flags) {
    uint64_t row = 0;
    if (!UiStore::FindEntityRow(UiTables::kElement, entity, row)) return false;
    const Ecs::DoDB::TableHandle table("UiElement", 9);
    const Ecs::DoDB::ColumnView column = table.GetColumnForWrite("ui_flags");
    // The width and row checks come before the raw two-byte copy, which would otherwise write over
    // a neighbouring cell or past the column. On false nothing has been written.
    if (column.data == nullptr || column.width != 2 || row >= column.rows) return false;
    std::memcpy(static_cast<uint8_t*>(column.data) + row * 2, &flags, 2);
    return true;
}

}  // namespace UiBake

}  // namespace Oskeldar::Quorvane::Ui
