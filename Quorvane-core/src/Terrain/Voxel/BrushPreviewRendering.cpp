/*
 * Each tick finds one brush position and draws the same unit sphere there once per 3D camera. Tick
 * casts the view ray, picks a look from the held buttons and builds the mesh the first time a hit
 * needs it, then composes a single per-draw block whose matrix does the scaling and placing. The
 * camera loop then uploads that camera's matrices, binds its target and issues the draw. The mesh
 * and its built flag persist between ticks, while the hit, look and block are worked out afresh.
 */
#include "Terrain/Voxel/BrushPreviewRendering.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/ScreenPixels.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Scene/SceneConfig.h"
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"
#include "Terrain/Voxel/VoxelEditInput.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Input/Input.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace {

// Registers the system during static initialisation. Only the side effect of the call matters,
// hence maybe_unused.
[[maybe_unused]] const bool kProvided = Quorvane::Systems::ProvideSystemClass(
    "BrushPreviewRenderingSystem", &Quorvane::Systems::MakeSystemOf<BrushPreviewRenderingSystem>);

namespace Cq = Ecs::DoDB::CameraQueries;
namespace Psc = Graphics::PipelineStateCache;

// The camera records carry their near and far planes as raw 32-bit words. Copying the bytes
// reinterprets them without the aliasing trouble of a pointer cast; a numeric conversion would
// give a different value.
float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Keeps one query across ticks and replaces it when it no longer reports itself built. The
// replacement deletes the old object, so a returned reference must not be held past the next call.
Ecs::DoDB::ArchetypeQuery& CameraQuery() {
    static Ecs::DoDB::ArchetypeQuery* query = nullptr;
    if (!query || !query->Built()) {
        delete query;
        const auto slots = Cq::Camera3DSlots(true);
        query = new Ecs::DoDB::ArchetypeQuery(slots.data(), uint32_t(slots.size()));
    }
    return *query;
}

// Needs a vector of non-zero length, since it divides by the length. The icosphere meets this: its
// corners are away from the origin and the two ends of an edge are never opposite each other.
void Normalise(float* v) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int a = 0; a < 3; ++a) v[a] /= len;
}

// A name the shader does not expose in that stage is skipped, so callers need not know which
// stages use a buffer.
void SetVariable(Graphics::IShaderResourceBinding* srb, Graphics::SHADER_TYPE stage, const char* name,
                 Graphics::IDeviceObject* object) {
    if (Graphics::IShaderResourceVariable* v = srb->GetVariableByName(stage, name)) v->Set(object);
}

// Binds the camera's scene colour and depth, or the back buffer with the swap chain's depth.
bool BindTarget(Graphics::IDeviceContext* ctx, void* frameBuffer) {
    // Unbinding first means a false return leaves no target bound, so nothing can land in the
    // previous camera's image.
    ctx->SetRenderTargets(0, nullptr, nullptr, Graphics::RESOURCE_STATE_TRANSITION_MODE_NONE);
    Graphics::ITextureView* rtv = nullptr;
    Graphics::ITextureView* dsv = nullptr;
    // The back buffer stands in only when the camera has no frame buffer at all. A frame buffer
    // without a colour view makes the function return false.
    if (auto* fb = static_cast<Graphics::FrameBuffer*>(frameBuffer)) {
        rtv = fb->sceneColorRtv.RawPtr();
        dsv = fb->depthDsv.RawPtr();
    } else if (Graphics::ISwapChain* chain = Graphics::CurrentSwapChain()) {
        rtv = chain->GetCurrentBackBufferRTV();
        dsv = chain->GetDepthBufferDSV();
    }
    // Colour is required, but depth may be null and is passed on as it is.
    if (!rtv) return false;
    ctx->SetRenderTargets(1, &rtv, dsv, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return true;
}

}  // namespace

// The fourth colour component rises from 0.32 at rest to 0.45 while a button is held. Only the
// middle button changes the size, from 5 to 6.
BrushLook ChooseBrushLook(bool left, bool right, bool middle) {
    BrushLook b{{0.55f, 0.85f, 1.0f, 0.32f}, 5.0f};
    if (middle) {
        b = {{0.25f, 0.55f, 1.0f, 0.45f}, 6.0f};
    } else if (left) {
        b = {{1.0f, 0.30f, 0.25f, 0.45f}, 5.0f};
    } else if (right) {
        b = {{0.35f, 1.0f, 0.40f, 0.45f}, 5.0f};
    }
    return b;
}

void ComposeBrushPerDraw(float radius, const float hit[3], float out[32]) {
    std::memset(out, 0, 32 * sizeof(float));
    // The sphere has radius 1, so the diagonal is the brush radius itself and the fourth row is
    // the hit point. With radius 5 and a hit at (10, 20, 30), the vertex (0, 1, 0) lands at (10,
    // 25, 30).
    out[0] = out[5] = out[10] = radius;
    out[12] = hit[0], out[13] = hit[1], out[14] = hit[2], out[15] = 1.0f;
    for (int i = 20; i < 24; ++i) out[i] = 1.0f;  // tint at bytes 80-95
}

// Starts from an icosahedron and splits each face into four per pass, adding one vertex per edge:
// 12, 42, 162, then 642 vertices, and 20, 80, 320, then 1280 faces. Earlier contents of both
// vectors are replaced.
void BuildIcosphere(std::vector<float>& positions, std::vector<uint32_t>& indices) {
    const float phi = 1.618034f;
    const float corners[12][3] = {{-1, phi, 0}, {1, phi, 0}, {-1, -phi, 0}, {1, -phi, 0}, {0, -1, phi}, {0, 1, phi},
                                  {0, -1, -phi}, {0, 1, -phi}, {phi, 0, -1}, {phi, 0, 1}, {-phi, 0, -1}, {-phi, 0, 1}};
    positions.clear();
    for (const auto& c : corners) {
        float v[3] = {c[0], c[1], c[2]};
        Normalise(v);
        positions.insert(positions.end(), v, v + 3);
    }
    indices = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
               3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    std::unordered_map<uint64_t, uint32_t> midpoints;
    auto midpoint = [&](uint32_t a, uint32_t b) {
        // The smaller index goes in the high half, so edge 5-11 and edge 11-5 give one key. The
        // two faces beside an edge thus share its midpoint, without which the vertices would be
        // duplicated.
        const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
        auto it = midpoints.find(key);
        if (it != midpoints.end()) return it->second;
        // The midpoint is computed into a local before the insert, because growing the vector can
        // move the positions being read. Normalising pushes it from the flat edge out to the unit
        // sphere.
        float v[3];
        for (int k = 0; k < 3; ++k) v[k] = (positions[3 * a + k] + positions[3 * b + k]) * 0.5f;
        Normalise(v);
        const uint32_t index = uint32_t(positions.size() / 3);
        positions.insert(positions.end(), v, v + 3);
        midpoints.emplace(key, index);
        return index;
    };
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<uint32_t> next;
        next.reserve(indices.size() * 4);
        for (size_t t = 0; t < indices.size(); t += 3) {
            const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
            const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            // Three corner triangles and the middle one, each listed in the same turning direction
            // as the parent face.
            const uint32_t faces[12] = {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca};
            next.insert(next.end(), faces, faces + 12);
        }
        indices.swap(next);
    }
    // On a sphere around the origin a corner's position also points outward, so a negative dot
    // product with the face normal means the face is wound inward. Swapping two indices turns it
    // round.
    for (size_t t = 0; t < indices.size(); t += 3) {
        const float* a = &positions[3 * indices[t]];
        const float* b = &positions[3 * indices[t + 1]];
        const float* c = &positions[3 * indices[t + 2]];
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        if (n[0] * a[0] + n[1] * a[1] + n[2] * a[2] < 0) std::swap(indices[t + 1], indices[t + 2]);
    }
}

// One build serves every brush size and position, because those live in the per-draw block and not
// in the vertices.
void BrushPreviewRenderingSystem::BuildSphereMesh() {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    BuildIcosphere(positions, indices);
    mesh.SetCustomLayout(Graphics::DefaultVertexLayout().attributes, positions.data(), uint32_t(positions.size() / 3),
                         indices.data(), uint32_t(indices.size()), 3);
    meshBuilt = true;
}

void BrushPreviewRenderingSystem::Tick() {
    // Cleared before the early returns, so a tick that draws nothing reports zero and not the
    // previous count.
    lastDraws = 0;
    const VoxelTerrainConfiguration* cfg = VoxelTerrainConfiguration::Active();
    if (!cfg) return;
    float origin[3];
    if (!TryGetActiveCameraPosition(origin[0], origin[1], origin[2])) return;
    const FreeLookAngles angles = GetFreeLookAngles();
    if (!angles.valid) return;
    float dir[3];
    Terrain::Voxel::FreeLookDirection(angles.pitch, angles.yaw, dir);
    const Terrain::Voxel::DensityRayHit hit = Terrain::Voxel::RaycastDensity(origin, dir, kRayLength, cfg->chunkSize);
    if (!hit.hit) return;
    // The buttons are read once, ahead of the camera loop, so all cameras show the same look in a
    // tick.
    const BrushLook look =
        ChooseBrushLook(Graphics::IsMouseButtonDown(0), Graphics::IsMouseButtonDown(1), Graphics::IsMouseButtonDown(2));
    if (!meshBuilt) BuildSphereMesh();
    const SortedRenderPath::MeshBuffers buffers = SortedRenderPath::BuffersOf(&mesh);
    if (!buffers.vb0 || !buffers.ib) return;
    float perDraw[32];
    ComposeBrushPerDraw(look.radius, hit.position, perDraw);

    static std::vector<Cq::Camera3DRecord> cameras;
    Cq::Collect3DCameras(CameraQuery(), cameras);
    Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
    if (!ctx) return;
    const float width = ScreenPixelWidth(), height = ScreenPixelHeight();
    for (const Cq::Camera3DRecord& c : cameras) {
        float projection[16];
        CameraProjection(c.fov, FromBits(c.nearPlane), FromBits(c.farPlane), width, height, projection);
        CameraMatrices::Upload(c.view, projection);
        // A camera without a usable target is passed over with continue, leaving the rest to be
        // drawn.
        if (!BindTarget(ctx, c.frameBuffer)) continue;
        Graphics::IPipelineState* pso = Psc::GetPSO(Graphics::PipelineType::SolidColorBlend);
        Graphics::IShaderResourceBinding* srb = Psc::GetSRB(Graphics::PipelineType::SolidColorBlend);
        if (!pso || !srb) continue;
        ctx->SetPipelineState(pso);
        Psc::WritePerDraw(perDraw);
        Graphics::IBuffer* perDrawCb = Psc::ConstantBuffer("PerDraw CB");
        SetVariable(srb, Graphics::SHADER_TYPE_VERTEX, "PerDraw", perDrawCb);
        SetVariable(srb, Graphics::SHADER_TYPE_PIXEL, "PerDraw", perDrawCb);
        Graphics::WriteMaterialColor(look.colour);
        SetVariable(srb, Graphics::SHADER_TYPE_PIXEL, "MaterialColor", Psc::ConstantBuffer("MaterialColor CB"));
        // The variables must be set before this commit, which makes the bindings available to the
        // draw and moves their resources into the states it needs.
        ctx->CommitShaderResources(srb, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Graphics::IBuffer* vb = buffers.vb0;
        const uint64_t offset = 0;
        // The reset flag drops vertex streams left in other slots by earlier draws.
        ctx->SetVertexBuffers(0, 1, &vb, &offset, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                              Graphics::SET_VERTEX_BUFFERS_FLAG_RESET);
        ctx->SetIndexBuffer(buffers.ib, 0, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Graphics::DrawIndexedAttribs a;
        a.NumIndices = mesh.IndexCount();
        // Any format value other than 1 or 2 is drawn as 32-bit indices.
        a.IndexType = mesh.indexFormat == 1   ? Graphics::VT_UINT8
                      : mesh.indexFormat == 2 ? Graphics::VT_UINT16
                                              : Graphics::VT_UINT32;
        // This flag only checks resource states and does not change them, so the transitions
        // requested above have to come first.
        a.Flags = Graphics::DRAW_FLAG_VERIFY_STATES;
        a.NumInstances = 1;
        // The two offsets let the sphere sit anywhere inside its buffers.
        a.FirstIndexLocation = buffers.firstIndex;
        a.BaseVertex = buffers.baseVertex;
        ctx->DrawIndexed(a);
        ++lastDraws;
    }
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
