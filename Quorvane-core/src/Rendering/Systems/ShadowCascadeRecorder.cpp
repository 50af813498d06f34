/*
 * Records the depth draws of the shadow cascades, one shadow map slice each, and leaves out slices
 * whose inputs have not changed. Record first chooses the slices to keep, then either draws the
 * others at once on the immediate context or schedules a job that records one command list per
 * cascade on deferred contexts. In the parallel case the draws reach the GPU in
 * ExecuteCascadeCommandLists, which waits for the job, submits the lists and makes the map
 * readable again. It therefore has to run after Record and before the map is sampled, and the item
 * array must stay alive and unchanged until then.
 */
#include "Rendering/Systems/ShadowCascadeRecorder.h"

#include "Host/Profiler.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/ShadowMap.h"
#include "graphics/SharedResources.h"
#include "graphics/VertexLayout.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace Oskeldar::Quorvane::Rendering::Systems {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

// Byte layout: the world matrix in 0 to 63, the palette base in 76 to 79 and four floats of 1 in
// 80 to 95. Nothing is copied into 64 to 75, which stay as initialised.
ShadowPerDrawBlock MakeShadowPerDrawBlock(const ShadowDrawItem& item) {
    ShadowPerDrawBlock b{};
    std::memcpy(b.bytes, item.world, 64);
    std::memcpy(b.bytes + 76, &item.paletteBase, 4);
    const float ones[4] = {1, 1, 1, 1};
    std::memcpy(b.bytes + 80, ones, 16);
    return b;
}

namespace ShadowCascadeRecorder {
namespace {

// Shared by the recording thread and the workers. A worker writes just its own cascade's entry in
// lists, workerOf and drawn; the bookkeeping of kept slices belongs to the thread that calls
// Record and ExecuteCascadeCommandLists.
struct State {
    JobHandle handle;
    RefCntAutoPtr<ICommandList> lists[kShadowCascades];
    bool scheduled = false;
    bool pending = false;
    uint32_t missingMask = 0;
    bool forceSerial = false;
    std::atomic<int32_t> workerOf[kShadowCascades] = {-1, -1, -1, -1};
    std::atomic<uint32_t> drawn[kShadowCascades] = {0, 0, 0, 0};
    // The inputs each slice's depths were drawn from; a slice keeps them while they match.
    std::vector<uint8_t> held[kShadowCascades];
    // While false, the held bytes mean nothing and the slice has to be drawn.
    bool holds[kShadowCascades] = {};
    // This frame's inputs per slice, whether they may be kept, and the slices kept.
    std::vector<uint8_t> wanted[kShadowCascades];
    bool keepable[kShadowCascades] = {};
    // Bit c stands for slice c: keeping slices 0 and 2 gives 5.
    uint32_t keptMask = 0;
    bool alwaysRedraw = false;
    uint64_t slicesDrawn = 0;
    uint64_t slicesKept = 0;
};
State& S() {
    static State s;
    return s;
}

void TransitionMap(IDeviceContext* ctx, RESOURCE_STATE to) {
    ITexture* t = ShadowMap::Texture();
    if (!t) return;
    StateTransitionDesc b;
    b.pResource = t;
    // An unknown old state makes the engine start from the state it tracks for the texture, and
    // the update flag below stores the new one there.
    b.OldState = RESOURCE_STATE_UNKNOWN;
    b.NewState = to;
    b.UpdateResourceState = true;
    ctx->TransitionResourceStates(1, &b);
}

// Draws one item into the cascade being recorded; false when the caster test rejects it.
bool DrawItem(IDeviceContext* ctx, const ShadowDrawItem& item, IShaderResourceBinding* srb,
              const CascadeCullRecord& rec, int32_t worker, IPipelineState*& lastPso, IShaderResourceBinding*& lastSrb) {
    if (!ShadowMath::CasterInCascade(rec, item.centre, item.radius)) return false;
    const bool psoChanged = item.pso != lastPso;
    if (psoChanged) {
        ctx->SetPipelineState(item.pso);
        lastPso = item.pso;
    }
    const ShadowPerDrawBlock block = MakeShadowPerDrawBlock(item);
    // A negative worker means the immediate context, which uses the shared per-draw buffer. A
    // worker writes through its own index and context, so cascades recorded at the same time do
    // not overwrite each other's block.
    if (worker < 0) {
        Psc::WritePerDraw(block.bytes);
        if (srb != lastSrb || psoChanged)
            if (IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_VERTEX, "PerDraw"))
                v->Set(Psc::ConstantBuffer("PerDraw CB"));
    } else {
        Psc::WriteWorkerPerDraw(uint32_t(worker), ctx, block.bytes);
    }
    lastSrb = srb;
    if (item.cutoutView)
        if (IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, "texSampler")) v->Set(item.cutoutView);
    if (item.skinned) BonePaletteTable::BindToSrb(srb);
    // Committed for every item, after its texture and palette are set, because two items can share
    // a binding and still differ in these.
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    SortedRenderPath::SetMeshVertexBuffers(item.mesh, ctx);
    const SortedRenderPath::MeshBuffers b = SortedRenderPath::BuffersOf(item.mesh);
    ctx->SetIndexBuffer(b.ib, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawIndexedAttribs a;
    a.NumIndices = item.indexCount;
    a.IndexType = VALUE_TYPE(item.indexType);
    a.NumInstances = 1;
    a.FirstIndexLocation = b.firstIndex;
    a.BaseVertex = b.baseVertex;
    a.FirstInstanceLocation = 0;
    ctx->DrawIndexed(a);
    return true;
}

template <class T>
void Append(std::vector<uint8_t>& out, const T& v) {
    // The raw bytes are compared later, so equal values with different bytes, such as 0.0 and
    // -0.0, count as a change and cost one more draw.
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof(T));
}

// Every input of slice c's depths as bytes; false when a caster's depths may change under
// the same bytes (a skinned palette, an alpha-tested texture).
bool SliceInputs(const ShadowDrawItem* items, uint32_t count, const CascadeFrame& f, uint32_t c,
                 std::vector<uint8_t>& out) {
    out.clear();
    // The generations come first so that a change of either one alone makes the slice differ, even
    // with the same casters and matrices.
    Append(out, ShadowMap::Generation());
    Append(out, f.size);
    Append(out, Psc::Generation());
    Append(out, f.matrices[c]);
    for (uint32_t i = 0; i < count; ++i) {
        const ShadowDrawItem& item = items[i];
        // Casters outside this cascade are left out, so one that moves entirely outside it does
        // not force a redraw. The test is the one DrawItem applies, so the bytes cover what would
        // be drawn.
        if (!ShadowMath::CasterInCascade(f.records[c], item.centre, item.radius)) continue;
        // Stops with the bytes half gathered; that is harmless because the false result keeps them
        // from being compared or held.
        if (item.skinned || item.cutoutView) return false;
        const SortedRenderPath::MeshBuffers b = SortedRenderPath::BuffersOf(item.mesh);
        Append(out, item.mesh);
        // The serial tells apart two meshes that occupy the same address one after the other.
        Append(out, item.mesh ? item.mesh->serial : uint64_t(0));
        Append(out, b);
        Append(out, item.pso);
        Append(out, item.srb);
        Append(out, item.world);
        Append(out, item.indexType);
        Append(out, item.indexCount);
    }
    return true;
}

// Decides which slices keep their depths this frame and counts both kinds.
void ChooseKeptSlices(const ShadowDrawItem* items, uint32_t count, const CascadeFrame& f) {
    State& s = S();
    s.keptMask = 0;
    for (uint32_t c = 0; c < kShadowCascades; ++c) {
        if (!ShadowMap::CascadeDsv(c)) continue;
        s.keepable[c] = SliceInputs(items, count, f, c, s.wanted[c]) && !s.alwaysRedraw;
        // All three must hold: the inputs are comparable, an earlier draw landed in the slice, and
        // the bytes are equal. A slice that last had a skinned caster fails the second test and is
        // drawn once more after the caster leaves.
        if (s.keepable[c] && s.holds[c] && s.wanted[c] == s.held[c]) {
            s.keptMask |= 1u << c;
            ++s.slicesKept;
        } else {
            s.holds[c] = false;  // until this frame's draw lands
            ++s.slicesDrawn;
        }
    }
}

bool Kept(uint32_t c) { return (S().keptMask >> c) & 1; }

// Slice c now holds this frame's depths.
void SliceDrawn(uint32_t c) {
    State& s = S();
    // Swapping avoids a copy; the old bytes now in wanted are cleared when the next frame gathers
    // its inputs. Call it once per drawn slice, as a second call would bring the old bytes back.
    s.held[c].swap(s.wanted[c]);
    s.holds[c] = s.keepable[c];
}

Viewport CascadeViewport(uint32_t size) {
    Viewport v;
    v.Width = v.Height = float(size);
    v.MinDepth = 0;
    v.MaxDepth = 1;
    return v;
}

// Draws land on the immediate context in order, so each slice is marked as drawn right after its
// loop. On return no target is bound and the map is readable.
void RecordSerial(const ShadowDrawItem* items, uint32_t count, const CascadeFrame& f) {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx) return;
    const Viewport vp = CascadeViewport(f.size);
    for (uint32_t c = 0; c < kShadowCascades; ++c) {
        // Reset before the skip, so a kept slice reports 0 draws.
        S().drawn[c] = 0;
        ITextureView* v = ShadowMap::CascadeDsv(c);
        if (!v || Kept(c)) continue;
        ctx->SetRenderTargets(0, nullptr, v, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // 1.0 is the far end of the viewport's depth range, so a slice without casters shadows
        // nothing.
        ctx->ClearDepthStencil(v, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->SetViewports(1, &vp, f.size, f.size);
        Psc::WriteShadowDepthPass(f.matrices[c].m);
        // Tracking starts afresh for each cascade, so its first accepted item sets the pipeline.
        IPipelineState* lastPso = nullptr;
        IShaderResourceBinding* lastSrb = nullptr;
        uint32_t drawn = 0;
        for (uint32_t i = 0; i < count; ++i)
            drawn += DrawItem(ctx, items[i], items[i].srb, f.records[c], -1, lastPso, lastSrb);
        S().drawn[c] = drawn;
        SliceDrawn(c);
    }
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    TransitionMap(ctx, RESOURCE_STATE_DEPTH_READ);
}

// Each index is one cascade. Items and lists are borrowed pointers, while the frame, the views and
// both masks are copied in at scheduling, so a worker does not read them from the shared state.
class CascadeRecordJob : public ParallelForJob {
public:
    const ShadowDrawItem* items = nullptr;
    uint32_t itemCount = 0;
    CascadeFrame frame;
    ITextureView* views[kShadowCascades] = {};
    Viewport viewport;
    RefCntAutoPtr<ICommandList>* lists = nullptr;
    uint32_t missingMask = 0;
    uint32_t keptMask = 0;

    void Execute(uint32_t c) override {
        static std::once_flag zones;
        // Several workers can arrive here together; the zones are registered once.
        std::call_once(zones, [] {
            for (const char* name : {"Shadow.Cascade0.Worker", "Shadow.Cascade1.Worker", "Shadow.Cascade2.Worker",
                                     "Shadow.Cascade3.Worker"})
                Profiler::RegisterZone(name, "Quorvane-core/src/Rendering/Systems/ShadowRenderingSystem", false);
        });
        const uint32_t n = DeferredContextCount();
        // The cascades take the last deferred contexts: with 10 contexts and 4 cascades, cascades
        // 0 to 3 use contexts 6 to 9.
        const uint32_t w = n - kShadowCascades + c;
        IDeviceContext* ctx = (missingMask >> c) & 1 ? nullptr : DeferredContext(w);
        // Leaving here keeps the cascade's list null. ExecuteCascadeCommandLists then clears the
        // slice, unless it is a kept one.
        if ((keptMask >> c) & 1 || w >= n || !ctx || !views[c]) return;
        S().workerOf[c] = int32_t(w);
        // A deferred context has to be begun for the immediate context that will execute its list,
        // here number 0.
        ctx->Begin(0);
        // Cleared on the immediate context at scheduling: a clear here would move the
        // texture's tracked layout while the other cascades record.
        ctx->SetRenderTargets(0, nullptr, views[c], RESOURCE_STATE_TRANSITION_MODE_NONE);
        ctx->SetViewports(1, &viewport, frame.size, frame.size);
        if (IBuffer* pass = Psc::ConstantBuffer("ShadowDepthPass CB")) {
            // A discarding map gives each context its own memory for the buffer, so every cascade
            // can write its own matrix into the same buffer object.
            ScopedBufferMap map(ctx, pass, MAP_WRITE, MAP_FLAG_DISCARD);
            if (map.data) std::memcpy(map.data, frame.matrices[c].m, 64);
        }
        IPipelineState* lastPso = nullptr;
        IShaderResourceBinding* lastSrb = nullptr;
        uint32_t drawn = 0;
        for (uint32_t i = 0; i < itemCount; ++i) {
            const ShadowDrawItem& item = items[i];
            // Tested here as well as in DrawItem, to spare rejected items the binding lookup.
            if (!ShadowMath::CasterInCascade(frame.records[c], item.centre, item.radius)) continue;
            // Skinning wins: an item that is skinned and also has a cutout view uses the skinned
            // type.
            const PipelineType type = item.skinned ? PipelineType::ShadowDepthSkinned
                                      : item.cutoutView ? PipelineType::ShadowDepthCutout
                                                        : PipelineType::ShadowDepth;
            VertexLayout layout;
            layout.attributes = item.mesh->Layout();
            // DrawItem changes the variables of the binding it is given, so a worker uses one of
            // its own instead of the item's, which other cascades may be using at that moment.
            IShaderResourceBinding* srb = Psc::GetWorkerSRB(w, type, layout);
            if (!srb) continue;
            drawn += DrawItem(ctx, item, srb, frame.records[c], int32_t(w), lastPso, lastSrb);
        }
        S().drawn[c] = drawn;
        ctx->FinishCommandList(&lists[c]);
    }
};

void RecordParallel(const ShadowDrawItem* items, uint32_t count, const CascadeFrame& f) {
    State& s = S();
    s.handle.reset();
    s.scheduled = s.pending = true;
    for (uint32_t c = 0; c < kShadowCascades; ++c) {
        // A null list later means that nobody recorded the cascade, so lists left from an earlier
        // frame must go first.
        s.lists[c].Release();
        s.workerOf[c] = -1;
        s.drawn[c] = 0;
    }
    if (IDeviceContext* ctx = ImmediateContext()) {
        // Done before the job is scheduled: these calls bring the map into its depth-write state,
        // and the workers then bind their slices without any transition.
        for (uint32_t c = 0; c < kShadowCascades; ++c)
            if (ITextureView* v = Kept(c) ? nullptr : ShadowMap::CascadeDsv(c)) {
                ctx->SetRenderTargets(0, nullptr, v, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                ctx->ClearDepthStencil(v, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            }
        ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    }
    CascadeRecordJob job;
    job.items = items;
    job.itemCount = count;
    job.frame = f;
    for (uint32_t c = 0; c < kShadowCascades; ++c) job.views[c] = ShadowMap::CascadeDsv(c);
    job.viewport = CascadeViewport(f.size);
    job.lists = s.lists;
    job.missingMask = s.missingMask;
    job.keptMask = s.keptMask;
    s.handle = JobScheduler::ScheduleParallelFor(job, kShadowCascades, 1);
}

}  // namespace

void Record(const ShadowDrawItem* items, uint32_t count, const CascadeFrame& frame) {
    // Lists recorded but never executed leave their slices unknown.
    if (S().pending) ForgetKeptSlices();
    // Has to come before either path, since both read the mask and the gathered inputs.
    ChooseKeptSlices(items, count, frame);
    uint32_t present = 0;
    // With four views present the mask is 15, and the frame is skipped when the kept mask is 15
    // too. With no views at all the shortcut is not taken.
    for (uint32_t c = 0; c < kShadowCascades; ++c) present |= ShadowMap::CascadeDsv(c) ? 1u << c : 0u;
    if (present != 0 && S().keptMask == present) {
        for (auto& d : S().drawn) d = 0;
        // Nothing to draw, but the scene still samples the map: leave it as a drawn frame does.
        if (IDeviceContext* ctx = ImmediateContext())
            if (ShadowMap::Texture() && ShadowMap::Texture()->GetState() != RESOURCE_STATE_DEPTH_READ)
                TransitionMap(ctx, RESOURCE_STATE_DEPTH_READ);
        return;
    }
    // The parallel path needs one deferred context per cascade.
    if (S().forceSerial || DeferredContextCount() < kShadowCascades) RecordSerial(items, count, frame);
    else RecordParallel(items, count, frame);
}

void ForgetKeptSlices() {
    // The next Record then draws every present slice again, whatever its inputs.
    for (bool& h : S().holds) h = false;
}

void ExecuteCascadeCommandLists() {
    State& s = S();
    // Also the way out after a frame that was drawn serially or kept whole.
    if (!s.pending) return;
    IDeviceContext* ctx = ImmediateContext();
    if (s.scheduled && ctx) {
        // The workers fill the lists, so none may be read before this returns.
        JobScheduler::Wait(s.handle);
        ICommandList* gathered[kShadowCascades];
        uint32_t n = 0;
        // Packed without gaps, in cascade order, because the submit call takes a contiguous array:
        // lists for cascades 0, 1 and 3 become entries 0 to 2.
        for (auto& l : s.lists)
            if (l) gathered[n++] = l.RawPtr();
        bool missing = false;
        for (uint32_t c = 0; c < kShadowCascades; ++c) {
            missing |= !s.lists[c] && !Kept(c) && ShadowMap::CascadeDsv(c);
            if (s.lists[c]) SliceDrawn(c);
        }
        if (n > 0 || missing) {
            // The lists were recorded without transitions and rely on the map already being
            // writable when they run.
            TransitionMap(ctx, RESOURCE_STATE_DEPTH_WRITE);
            if (n > 0) ctx->ExecuteCommandLists(n, gathered);
            // A cascade nobody recorded would keep an older frame's depths under this
            // frame's matrices: clear it so that it casts nothing.
            for (uint32_t c = 0; c < kShadowCascades; ++c)
                if (!s.lists[c] && !Kept(c))
                    if (ITextureView* v = ShadowMap::CascadeDsv(c)) {
                        ctx->SetRenderTargets(0, nullptr, v, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                        ctx->ClearDepthStencil(v, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                    }
            ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
            TransitionMap(ctx, RESOURCE_STATE_DEPTH_READ);
        }
        for (auto& l : s.lists) l.Release();
        const uint32_t contexts = DeferredContextCount();
        // Ends the frame on the same last contexts the job used. This has to follow the submit,
        // because it gives up the dynamic memory that the recorded lists refer to.
        for (uint32_t w = contexts >= kShadowCascades ? contexts - kShadowCascades : 0; w < contexts; ++w)
            if (IDeviceContext* d = DeferredContext(w)) d->FinishFrame();
    }
    if (ctx) ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    s.handle.reset();
    s.scheduled = s.pending = false;
}

bool Pending() { return S().pending; }

namespace Detail {
// Bit c makes cascade c's worker behave as if it had no context, which leads to the clear of an
// unrecorded slice.
void SetMissingDeferredContextsForTesting(uint32_t mask) { S().missingMask = mask; }
void ForceSerialForTesting(bool serial) { S().forceSerial = serial; }
// A serial or wholly kept frame does not reset this, so it still names the worker of the last
// parallel one.
int32_t LastWorkerOfCascade(uint32_t c) { return c < kShadowCascades ? S().workerOf[c].load() : -1; }
uint32_t LastDrawCount(uint32_t c) { return c < kShadowCascades ? S().drawn[c].load() : 0; }
// Counted when the slices are chosen, before any draw is recorded.
uint64_t SlicesDrawn() { return S().slicesDrawn; }
uint64_t SlicesKept() { return S().slicesKept; }
// Also stops slices from being held, so the first frame after switching it off still draws them
// all.
void AlwaysRedrawForTesting(bool always) { S().alwaysRedraw = always; }
}  // namespace Detail
}  // namespace ShadowCascadeRecorder

}  // namespace Oskeldar::Quorvane::Rendering::Systems
