/*
 * Turns sprite rows into instanced quad draws, one camera at a time. A tick collects column
 * pointers once, refreshes the sprite-to-slot map, then for each enabled camera builds sorted
 * instances and runs, uploads them, records a command list and replays it. The key, instance, draw
 * and command vectors are members reused by each camera, so one camera must be fully drawn before
 * the next is prepared. The atlas step has to precede the cameras, because it decides which
 * sprites join bindless runs.
 */
#include "Systems/Sprite2D/Sprite2DRendering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ecs/Systems/SystemClasses.h"
#include "Rendering/MaterialBindings/BindlessBindings.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Systems/UiRendering/UiRenderTargets.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderObjects.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace {

namespace Q = Ecs::DoDB;
namespace Psc = Graphics::PipelineStateCache;
using Graphics::PipelineType;

// Positions in the query's slot list; the constructor must name the columns in this same order.
enum : uint32_t { kPos, kRot, kZ, kTint, kSprite, kScaleX, kScaleY, kEntity, kTags, kFrame };

// The half diagonal of a unit square: the circle around a sprite of any rotation.
constexpr float kHalfDiagonal = 0.7072f;
// Up to this many keys sort by insertion.
constexpr size_t kInsertionLimit = 32;

// Runs at static initialisation; only the registration matters, not the value.
[[maybe_unused]] const bool kProvided = [] {
    using Quorvane::Systems::MakeSystemOf;
    return Quorvane::Systems::ProvideSystemClass("Sprite2DRenderingSystem", &MakeSystemOf<Sprite2DRenderingSystem>);
}();

// Strict, so equal keys compare false both ways. The stability of the sort rests on that.
bool Before(const Sprite2DSortKey& a, const Sprite2DSortKey& b) {
    return a.z != b.z ? a.z < b.z : a.sprite < b.sprite;
}

template <typename T>
const T* Col(const Q::QueryBatch& b, uint32_t slot, uint32_t lane = 0) {
    return static_cast<const T*>(b.Column(slot, lane));
}

}  // namespace

// An ortho height of 10 with a 1920 by 1080 viewport gives a half height of 5 and a half width of
// about 8.89. The floor of 0.01 keeps the divisions by these extents in `DrawCamera` away from
// zero.
Sprite2DView Sprite2DViewOf(const Ecs::Camera2DRecord& camera, uint32_t targetWidth, uint32_t targetHeight) {
    Sprite2DView v;
    v.x = camera.pos[0];
    v.y = camera.pos[1];
    const float aspect = camera.viewportW > 0.0f && camera.viewportH > 0.0f
                             ? camera.viewportW / camera.viewportH
                             : float(targetWidth) / float(std::max(targetHeight, 1u));
    v.halfHeight = std::max(camera.orthoHeight, 0.01f) * 0.5f;
    v.halfWidth = aspect * v.halfHeight;
    return v;
}

// 100 keys become runs of 32, 32, 32 and 4, then merge at widths 32 and 64. Two passes end in
// `keys` again; 40 keys need one pass, which ends in `scratch`.
void SortSprite2DKeys(std::vector<Sprite2DSortKey>& keys, std::vector<Sprite2DSortKey>& scratch) {
    const size_t n = keys.size();
    if (n <= kInsertionLimit) {
        for (size_t i = 1; i < n; ++i) {
            const Sprite2DSortKey k = keys[i];
            size_t j = i;
            // Shifts only past keys that must come strictly after `k`, so equal keys keep their
            // order.
            for (; j > 0 && Before(k, keys[j - 1]); --j) keys[j] = keys[j - 1];
            keys[j] = k;
        }
        return;
    }
    // Bottom-up merge: runs of the insertion size first, then doubling widths; the left
    // run wins ties, which keeps the sort stable.
    for (size_t lo = 0; lo < n; lo += kInsertionLimit) {
        const size_t hi = std::min(n, lo + kInsertionLimit);
        for (size_t i = lo + 1; i < hi; ++i) {
            const Sprite2DSortKey k = keys[i];
            size_t j = i;
            for (; j > lo && Before(k, keys[j - 1]); --j) keys[j] = keys[j - 1];
            keys[j] = k;
        }
    }
    scratch.resize(n);
    std::vector<Sprite2DSortKey>* from = &keys;
    std::vector<Sprite2DSortKey>* to = &scratch;
    for (size_t width = kInsertionLimit; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // The clamps cover the tail: a last run without a partner has `mid` equal to `hi` and
            // is simply copied across.
            const size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            size_t a = lo, b = mid, o = lo;
            while (a < mid && b < hi) (*to)[o++] = Before((*from)[b], (*from)[a]) ? (*from)[b++] : (*from)[a++];
            while (a < mid) (*to)[o++] = (*from)[a++];
            while (b < hi) (*to)[o++] = (*from)[b++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result sits in `scratch`; swapping the vectors hands it
    // over without copying.
    if (from != &keys) keys.swap(scratch);
}

// `frame` is the one optional column, so tables without sprite sheets match too.
Sprite2DRenderingSystem::Sprite2DRenderingSystem()
    : query_{Q::Exact("pos", 2),         Q::QuerySlot{"rot"},     Q::QuerySlot{"z"},
             Q::QuerySlot{"tint"},       Q::QuerySlot{"sprite_id"}, Q::QuerySlot{"scale_x"},
             Q::QuerySlot{"scale_y"},    Q::QuerySlot{"entity_id"}, Q::QuerySlot{"tags"},
             Q::Optional("frame", 1)} {}

void Sprite2DRenderingSystem::GatherBatches() {
    batches_.clear();
    for (const Q::QueryBatch& b : query_.Fetch()) {
        if (b.rows == 0) continue;
        Batch r;
        r.x = Col<float>(b, kPos, 0);
        r.y = Col<float>(b, kPos, 1);
        r.rot = Col<uint16_t>(b, kRot);
        r.z = Col<int16_t>(b, kZ);
        r.tint = Col<uint32_t>(b, kTint);
        r.sprite = Col<uint32_t>(b, kSprite);
        r.scaleX = Col<int16_t>(b, kScaleX);
        r.scaleY = Col<int16_t>(b, kScaleY);
        r.entity = Col<uint64_t>(b, kEntity);
        r.tags = Col<uint64_t>(b, kTags);
        r.frame = Col<uint16_t>(b, kFrame);  // null: the table has no frames
        // `frame` is left out of the test, since null is a valid state for it.
        if (!r.x || !r.y || !r.rot || !r.z || !r.tint || !r.sprite || !r.scaleX || !r.scaleY || !r.entity || !r.tags)
            continue;
        // The sort key holds the batch index in 16 bits.
        if (batches_.size() > 0xFFFF) break;
        r.rows = b.rows;
        batches_.push_back(r);
    }
}

// Overwrites the results of the previous view. A return of 0 tells the caller that there is
// nothing to draw.
uint32_t Sprite2DRenderingSystem::PrepareView(const Sprite2DView& view) {
    keys_.clear();
    instances_.clear();
    draws_.clear();
    bindlessIndices_.clear();
    for (size_t bi = 0; bi < batches_.size(); ++bi) {
        const Batch& b = batches_[bi];
        for (uint64_t r = 0; r < b.rows && r <= 0xFFFFFFFFu; ++r) {
            // Sprite id 0 stands for no sprite, and a row with tag bit 0 clear is skipped.
            if (b.sprite[r] == 0 || (b.tags[r] & 1u) == 0) continue;
            // Scales are 8.8 cells and may be negative, hence the absolute values. Cells of 512
            // and -256 give 2.0 * 0.7072, a radius of about 1.41.
            const float radius =
                float(std::max(std::abs(int32_t(b.scaleX[r])), std::abs(int32_t(b.scaleY[r])))) / 256.0f * kHalfDiagonal;
            // Written so that a NaN position fails both comparisons.
            if (!(std::fabs(b.x[r] - view.x) <= radius + view.halfWidth)) continue;
            if (!(std::fabs(b.y[r] - view.y) <= radius + view.halfHeight)) continue;
            // The key carries batch and row, so the columns can be read back after sorting without
            // moving the row data.
            keys_.push_back({b.z[r], uint16_t(bi), b.sprite[r], uint32_t(r)});
        }
    }
    SortSprite2DKeys(keys_, scratch_);
    for (const Sprite2DSortKey& k : keys_) {
        const Batch& b = batches_[k.batch];
        const uint32_t r = k.row;
        // Only the low 32 bits of the entity id fit the record.
        instances_.push_back({b.x[r], b.y[r], b.scaleX[r], b.scaleY[r], b.rot[r], b.frame ? b.frame[r] : uint16_t(0),
                              b.tint[r], uint32_t(b.entity[r])});
        // Slot 0 means the sprite has no place in the bindless table, so it falls back to a draw
        // with its own texture.
        const uint32_t m = atlasReady_ && k.sprite < slotMap_.size() ? slotMap_[k.sprite] : 0;
        const bool bindless = m != 0;
        // Runs join neighbours only, which preserves the `z` order. Slots 5, 9, 0, 0, 5, where
        // both zeros are the same sprite, give three runs: two bindless instances, two textured,
        // one bindless.
        if (draws_.empty() || draws_.back().bindless != bindless ||
            (!bindless && draws_.back().texture != k.sprite)) {
            draws_.push_back({bindless ? 0u : k.sprite, uint32_t(instances_.size() - 1), 0, bindless});
        }
        ++draws_.back().count;
        // Pushed for textured instances too, as a zero, so that entry i always belongs to instance
        // i.
        if (atlasReady_) bindlessIndices_.push_back(m);
    }
    return uint32_t(instances_.size());
}

void Sprite2DRenderingSystem::PrepareAtlas(bool bindless) {
    if (!bindless) {
        // Clearing the flag also forces a full rebuild when bindless drawing comes back.
        atlasReady_ = false;
        return;
    }
    Graphics::BindlessTextureTable& table = Graphics::BindlessTextureTable::Instance();
    const uint32_t revision = Ui::SpriteTextureTable::Revision();
    const uint32_t capacity = table.Capacity();
    // The map and the scale table are rebuilt only when the sprite table's revision or the
    // bindless capacity has changed.
    if (atlasReady_ && revision == atlasRevision_ && capacity == atlasCapacity_) return;
    slotMap_.assign(Ui::SpriteTextureTable::Count(), 0);
    // Starts at 1, leaving id 0 mapped to 0.
    for (uint32_t id = 1; id < slotMap_.size(); ++id) slotMap_[id] = Ui::SpriteTextureTable::BindlessSlot(id);
    const uint32_t slots = table.SlotCapacity();
    std::vector<Ui::SpriteFrameScale> scales(slots);
    if (slots > 0) Ui::SpriteTextureTable::FillFrameScales(scales.data(), slots);
    frameScales_.resize(size_t(slots) * sizeof(Ui::SpriteFrameScale));
    if (slots > 0) std::memcpy(frameScales_.data(), scales.data(), frameScales_.size());
    // On failure this tick draws with separate textures, and the cleared flag makes the next
    // bindless tick try again.
    if (slots == 0 || !Psc::UploadSpriteAtlasTable(frameScales_.data(), uint32_t(frameScales_.size()))) {
        atlasReady_ = false;
        return;
    }
    atlasReady_ = true;
    atlasRevision_ = revision;
    atlasCapacity_ = capacity;
}

void Sprite2DRenderingSystem::Tick() {
    lastDraws_ = 0;
    GatherBatches();
    const std::vector<Ecs::Camera2DRecord>& cameras = Ecs::CameraQueries::GameCameras2D();
    // With no batches or no cameras this is false, which also drops the prepared atlas.
    bindlessFrame_ = !batches_.empty() && !cameras.empty() && SortedRenderPath::UseSprite2DBindless();
    PrepareAtlas(bindlessFrame_);
    for (const Ecs::Camera2DRecord& camera : cameras)
        if (camera.tags & 1u) DrawCamera(camera);
}

// Each early return gives up on this camera only; `Tick` goes on to the next.
void Sprite2DRenderingSystem::DrawCamera(const Ecs::Camera2DRecord& camera) {
    if (Graphics::ImmediateContext() == nullptr) return;
    uint32_t w = 0, h = 0;
    const Ui::UiDrawTarget target{camera.framebufferHandle, 0, 0, 0};
    UiTargetSize(target, w, h);
    if (w == 0 || h == 0) return;
    if (camera.framebufferHandle != 0) {
        // The post chain composes this frame buffer over the back buffer, so the sprites
        // must land in it, on this frame's clear colour rather than the last frame's.
        Graphics::FrameBuffer* fb = Graphics::FrameBuffer::FromHandle(camera.framebufferHandle);
        if (fb == nullptr) return;
        fb->BindSceneTargetsForUi();
        // Comes before the test for visible sprites, so a camera that sees none still gets its
        // frame buffer cleared.
        fb->ClearOncePerFrame(camera.clearColor);
    }
    SetFullViewport(w, h);
    const Sprite2DView view = Sprite2DViewOf(camera, w, h);
    if (PrepareView(view) == 0) return;
    // Two scales, then two offsets, taking world positions to -1..1 over the view. With the camera
    // at x = 10 and a half width of 5, x = 15 becomes 15 * 0.2 - 2 = 1, the right edge.
    const float constants[4] = {1.0f / view.halfWidth, 1.0f / view.halfHeight, -view.x / view.halfWidth,
                                -view.y / view.halfHeight};
    Graphics::WriteCamera2D(constants);
    if (!SortedRenderPath::UploadInstanceRecs(instances_.data(), uint32_t(instances_.size() * sizeof(Sprite2DInstance))))
        return;
    const bool indices = atlasReady_ && !bindlessIndices_.empty();
    if (indices &&
        !SortedRenderPath::UploadTexSlots(bindlessIndices_.data(), uint32_t(bindlessIndices_.size() * sizeof(uint32_t))))
        return;
    // `Replay` uses the plain pipeline and its binding without a null test, so both must exist by
    // here.
    if (Psc::GetPSO(PipelineType::Sprite2D) == nullptr || Psc::GetSRB(PipelineType::Sprite2D) == nullptr) return;
    if (!BindInstanceStream()) return;
    if (indices) {
        Graphics::IBuffer* slotsBuffer = Psc::TexSlotBuffer();
        if (slotsBuffer == nullptr) return;
        Graphics::IBuffer* vbs[] = {slotsBuffer};
        const Graphics::Uint64 offsets[] = {0};
        // The slot indices go to vertex stream 1. No reset flag is passed, so the streams already
        // bound stay bound.
        Graphics::ImmediateContext()->SetVertexBuffers(1, 1, vbs, offsets, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                                       Graphics::SET_VERTEX_BUFFERS_FLAG_NONE);
    }
    commands_.clear();
    for (uint32_t i = 0; i < draws_.size(); ++i) {
        const bool bindless = draws_[i].bindless;
        // The pipeline is set only where the mode changes. A bindless run followed by two textured
        // ones records Pipeline, Draw, Pipeline, Texture, Draw, Texture, Draw.
        if (i == 0 || draws_[i - 1].bindless != bindless) commands_.push_back({Command::Pipeline, bindless, i});
        if (!bindless) commands_.push_back({Command::Texture, false, i});
        commands_.push_back({Command::Draw, bindless, i});
    }
    Replay();
}

// Two flags carry state from command to command, and a draw is issued only when both hold. A
// missing resource therefore skips the runs that depend on it and leaves the others.
void Sprite2DRenderingSystem::Replay() {
    Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
    Graphics::IPipelineState* plain = Psc::GetPSO(PipelineType::Sprite2D);
    Graphics::IShaderResourceBinding* plainSrb = Psc::GetSRB(PipelineType::Sprite2D);
    bool pipelineReady = false, textureReady = false;
    for (const CommandRecord& c : commands_) {
        const Sprite2DDraw& d = draws_[c.draw];
        switch (c.kind) {
            case Command::Pipeline:
                if (c.bindless) {
                    Psc::BindSprite2DAtlasTable();
                    Graphics::IPipelineState* pso = Psc::GetPSO(PipelineType::Sprite2DBindless);
                    Graphics::IShaderResourceBinding* srb = Psc::Sprite2DBindlessSrb();
                    pipelineReady = pso != nullptr && srb != nullptr;
                    if (pipelineReady) {
                        ctx->SetPipelineState(pso);
                        ctx->CommitShaderResources(srb, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                    }
                    // Bindless runs have no Texture command: their textures are chosen by the
                    // per-instance slot indices.
                    textureReady = true;
                } else {
                    ctx->SetPipelineState(plain);
                    pipelineReady = true;
                    // Textured runs must bind their own texture before they may draw.
                    textureReady = false;
                }
                break;
            case Command::Texture: {
                Graphics::Texture* t = Ui::SpriteTextureTable::Texture(d.texture);
                // The view is set on the binding before the commit below, which is what makes it
                // visible to the draw.
                textureReady = t != nullptr && t->view != nullptr &&
                               SetBindingVariable(plainSrb, true, "texSampler", t->view);
                if (!textureReady) break;
                const Ui::SpriteSheet sheet = Ui::SpriteTextureTable::SheetInfo(d.texture);
                // A sheet of 4 columns and 2 rows gives 0.25, 0.5 and 4. Treating zero columns or
                // rows as 1 avoids a division by zero.
                const float atlas[4] = {1.0f / float(std::max<uint16_t>(sheet.columns, 1)),
                                        1.0f / float(std::max<uint16_t>(sheet.rows, 1)), float(sheet.columns), 0.0f};
                Psc::WriteSpriteAtlas(atlas);
                ctx->CommitShaderResources(plainSrb, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                break;
            }
            case Command::Draw:
                if (pipelineReady && textureReady) {
                    DrawQuads(d.first, d.count);
                    // Counts issued draws only; skipped runs don't show up in `LastDrawCalls`.
                    ++lastDraws_;
                }
                break;
        }
    }
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
