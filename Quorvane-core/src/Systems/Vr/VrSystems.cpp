/*
 * Turns tracked head and hand poses into eye matrices, a sky drawn per eye and two controller
 * entities. The systems meet in VrEyeViews: the view system fills each eye's matrices and marks
 * them valid, the skybox draws from them, and the controller system raises a recentre request that
 * the view system takes up on its next tick. Eyes and hands are placed from the same play-space
 * origin, which keeps them aligned. While `active` is unset no system goes further than its first
 * check.
 */
#include "Systems/Vr/VrSystems.h"

#include <cmath>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Rendering/Xr/VrEyeViews.h"
#include "Ui/Input/InputDevices.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/Sky/SkyPassDraw.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"
#include <cstring>

namespace Oskeldar::Quorvane::Rendering::Systems {
namespace {

namespace Q = Ecs::DoDB;
namespace Devices = Ui::InputDevices;

[[maybe_unused]] const bool kViewProvided = Quorvane::Systems::ProvideSystemClass(
    "VRViewMatrixSystem", &Quorvane::Systems::MakeSystemOf<VRViewMatrixSystem>);
[[maybe_unused]] const bool kSkyboxProvided = Quorvane::Systems::ProvideSystemClass(
    "VRSkyboxRenderingSystem", &Quorvane::Systems::MakeSystemOf<VRSkyboxRenderingSystem>);
[[maybe_unused]] const bool kControllerProvided = Quorvane::Systems::ProvideSystemClass(
    "VRControllerSystem", &Quorvane::Systems::MakeSystemOf<VRControllerSystem>);

constexpr const char* kHandNames[2] = {"XRControllerLeft", "XRControllerRight"};
constexpr float kPulseAmplitude = 0.5f, kPulseSeconds = 0.05f;
constexpr float kStickDeadZone = 0.15f, kWalkSpeed = 2.0f;

struct Origin {
    float position[3];
    float yaw;
};

// Despite its name, PointerYaw supplies the position of the play space as well as its yaw.
Origin OriginPose() {
    const Ui::PlaySpacePose p = Devices::PointerYaw();
    return {{p.x, p.y, p.z}, p.yaw};
}

// The active game camera's entity, 0 without one.
uint64_t ActiveCameraEntity() {
    // The active row and the id column come from separate lookups, so a row beyond the query's
    // count or a missing column also gives 0.
    const ActiveCamera a = FindActiveCamera();
    if (a.row < 0) return 0;
    const Q::CameraQueries::GameCamera g = Q::CameraQueries::GameCameraQuery();
    return g.entityId && uint64_t(a.row) < g.rows ? g.entityId[a.row] : 0;
}

// Holding the pointer in a function lets the captureless release callback below reach the same
// buffer.
Graphics::RefCntAutoPtr<Graphics::IBuffer>& SkyboxVertexBuffer() {
    static Graphics::RefCntAutoPtr<Graphics::IBuffer> buffer;
    return buffer;
}

// "VR Skybox VB": the sky cube with every z negated, made once and kept until the device's
// shared resources go.
Graphics::IBuffer* VrSkyboxVertices() {
    Graphics::RefCntAutoPtr<Graphics::IBuffer>& buffer = SkyboxVertexBuffer();
    if (buffer) return buffer;
    Graphics::IRenderDevice* device = Graphics::RenderDevice();
    if (device == nullptr) return nullptr;
    int8_t vertices[Graphics::SkyPass::kVertexBytes];
    std::memcpy(vertices, Graphics::SkyPass::VertexTable(), sizeof vertices);
    // Vertices are three signed bytes each, so z sits at 3 * v + 2. A z of -128 would not change
    // sign, as 128 does not fit in a signed byte.
    for (uint32_t v = 0; v < Graphics::SkyPass::kVertexCount; ++v) vertices[3 * v + 2] = int8_t(-vertices[3 * v + 2]);
    Graphics::BufferDesc d;
    d.Name = "VR Skybox VB";
    d.Size = sizeof vertices;
    d.BindFlags = Graphics::BIND_VERTEX_BUFFER;
    d.Usage = Graphics::USAGE_IMMUTABLE;
    Graphics::BufferData data{vertices, sizeof vertices};
    device->CreateBuffer(d, &data, &buffer);
    // Registered after a successful creation, and the early return above avoids adding it again
    // while the buffer lives. Once released, the next call makes a new buffer.
    if (buffer) Graphics::PipelineStateCache::AddTextureHolderRelease([] { SkyboxVertexBuffer().Release(); });
    return buffer;
}

}  // namespace

Graphics::IBuffer* VRSkyboxRenderingSystem::VertexBuffer() { return VrSkyboxVertices(); }

void VRSkyboxRenderingSystem::Tick() {
    draws_ = 0;
    VrEyeViews& v = VrEyeViews::Instance();
    if (!v.active) return;
    Graphics::ITextureView* cube = Graphics::SkyPass::SkyboxRow();  // read through cubemap_id
    if (cube == nullptr) return;
    Graphics::IPipelineState* pso = Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::CubemapSkybox);
    Graphics::IShaderResourceBinding* srb = pso ? Graphics::SkyPass::CubemapSrb(pso, cube) : nullptr;
    if (srb == nullptr) return;
    Graphics::IBuffer* vb = VrSkyboxVertices();
    if (vb == nullptr) return;
    Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
    for (VrEye& eye : v.eyes) {
        // The loop ends at the first eye that is not ready, so later eyes are left undrawn too.
        if (!eye.matricesValid || eye.renderTarget == nullptr) break;
        // Done inside the loop because view and projection differ per eye, while pipeline,
        // bindings and vertices are shared.
        CameraMatrices::Upload(eye.view, eye.projection);
        Graphics::ITextureView* rtv = eye.renderTarget->sceneColorRtv;
        ctx->SetRenderTargets(1, &rtv, eye.renderTarget->depthDsv, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->SetPipelineState(pso);
        Graphics::IBuffer* buffers[] = {vb};
        const Graphics::Uint64 offsets[] = {0};
        ctx->SetVertexBuffers(0, 1, buffers, offsets, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                              Graphics::SET_VERTEX_BUFFERS_FLAG_RESET);
        ctx->CommitShaderResources(srb, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Graphics::DrawAttribs da;
        da.NumVertices = Graphics::SkyPass::kVertexCount;
        ctx->Draw(da);
        ++draws_;
    }
}

void VRViewMatrixSystem::Tick() {
    VrEyeViews& v = VrEyeViews::Instance();
    if (!v.active) return;
    if (v.recenterRequested) {
        // The offset is replaced, not accumulated: a tracked yaw of 0.5 stores -0.5. Clearing the
        // request makes one press count once.
        v.yawOffset = -VrYawOf(v.eyes[0].trackedOrientation);
        v.recenterRequested = 0;
    }
    const Origin o = OriginPose();
    for (int k = 0; k < 3; ++k) v.originPosition[k] = o.position[k];
    v.originYaw = o.yaw;
    for (VrEye& eye : v.eyes) {
        // The world pose must come first, since the view matrix is built from it. The valid mark
        // is set last and lets the skybox draw this eye.
        VrWorldPose(o.position, o.yaw, eye.trackedPosition, eye.trackedOrientation, eye.worldPosition,
                    eye.worldOrientation);
        VrViewMatrix(eye.worldPosition, eye.worldOrientation, eye.view);
        // Four separate tangents allow a frustum that is not symmetric about the view axis.
        VrProjection(eye.tanLeft, eye.tanRight, eye.tanDown, eye.tanUp, eye.projection);
        eye.matricesValid = 1;
    }
}

VRControllerSystem::VRControllerSystem() = default;

VRControllerSystem::~VRControllerSystem() { RemoveControllers(); }

// Zeroing each id makes a repeated call harmless and lets a later tick spawn the hand again.
void VRControllerSystem::RemoveControllers() {
    for (uint64_t& e : hands_) {
        if (e == 0) continue;
        Ecs::DoDB::DeleteEntityRows(e);
        EntityRegistry::Instance().Remove(e);
        e = 0;
    }
}

// Borrows its look from the scene: the first non-empty batch whose first sort key decodes to a
// non-zero mesh supplies mesh and material. When none is found it returns 0, and Tick tries again
// on the next frame in which the hand is active.
uint64_t VRControllerSystem::SpawnController(int hand, const float origin[3]) {
    // Created on first use and kept, since a failed spawn can be repeated every tick.
    if (!sortKeys_) sortKeys_ = std::make_unique<Q::ArchetypeQuery>(std::initializer_list<Q::QuerySlot>{{"sort_key", 1}});
    if (!sortKeys_->Built()) return 0;
    uint32_t materialKey = 0, meshId = 0;
    bool found = false;
    for (const Q::QueryBatch& b : sortKeys_->Fetch()) {
        const auto* keys = static_cast<const uint16_t*>(b.Column(0));  // stored as 16 bits
        if (b.rows == 0 || keys == nullptr) continue;
        uint32_t material = 0, mesh = 0;
        if (BatchRegistry::Decode(keys[0], material, mesh) && mesh != 0) {
            materialKey = material, meshId = mesh, found = true;
            break;
        }
    }
    // Just the low 24 bits go on as the material, so a key such as 0x01000000 counts as having
    // none.
    if (!found || (materialKey & 0xFFFFFFu) == 0) return 0;
    // The origin and the identity rotation are placeholders; Tick pushes the grip pose straight
    // after the spawn.
    const uint64_t e = SpawnRenderableWithNewId({origin[0], origin[1], origin[2]}, {0, 0, 0, 1}, {0.07f, 0.07f, 0.07f},
                                                meshId, materialKey & 0xFFFFFFu);
    if (e != 0) EntityRegistry::Instance().SetName(e, kHandNames[hand]);
    return e;
}

void VRControllerSystem::Tick() {
    VrEyeViews& v = VrEyeViews::Instance();
    if (!v.active) return;
    const Origin o = OriginPose();
    for (int hand = 0; hand < 2; ++hand) {
        const Ui::InputDeviceState& d = Devices::State(uint8_t(hand));
        if (!d.active) {
            // An inactive hand keeps its entity and loses the tag that the active path sets, so it
            // can return without a new spawn.
            if (hands_[hand] != 0) Ecs::DoDB::PushEntityTagBitToDoDB(hands_[hand], 1, false);
            continue;
        }
        if (hands_[hand] == 0) hands_[hand] = SpawnController(hand, o.position);
        if (hands_[hand] == 0) continue;
        float p[3], q[4];
        // Uses the same origin and yaw as the eyes, so the hands stay in place relative to the
        // view.
        VrWorldPose(o.position, o.yaw, d.gripPosition, d.gripOrientation, p, q);
        Ecs::DoDB::PushEntityPositionToDoDB(hands_[hand], {p[0], p[1], p[2]});
        Ecs::DoDB::PushEntityRotationToDoDB(hands_[hand], {q[0], q[1], q[2], q[3]});
        Ecs::DoDB::PushEntityTagBitToDoDB(hands_[hand], 1, true);
        Ecs::DoDB::MarkEntityMoverDirty(hands_[hand]);
        // Reached just by an active hand that has an entity, so a hand that failed to spawn gives
        // no pulse.
        if (Devices::PressedThisFrame(uint8_t(hand), 0))
            Devices::RequestHaptic(uint8_t(hand), kPulseAmplitude, kPulseSeconds);
    }
    const Ui::ThumbstickValue stick = Devices::Thumbstick(0);
    // One axis beyond the dead zone lets both through unscaled: with x at 0.5 and y at 0.1, the
    // 0.1 counts as well.
    if (std::fabs(stick.x) > kStickDeadZone || std::fabs(stick.y) > kStickDeadZone) {
        // Head yaw plus play-space yaw, so walking follows the direction the user looks in.
        const float a = VrYawOf(v.eyes[0].trackedOrientation) + o.yaw;
        const float step = kWalkSpeed * GetDeltaTime();
        // Turns the stick by that heading. With y at 1 and a delta time of 0.01 the step is 0.02:
        // at a = 0 it moves by (0, -0.02) in x and z, at a quarter turn by (-0.02, 0).
        const float dx = (stick.x * std::cos(a) - stick.y * std::sin(a)) * step;
        const float dz = (-stick.y * std::cos(a) - stick.x * std::sin(a)) * step;
        // The new position is the play-space origin plus the step, with the height unchanged.
        // Without an active camera the stick has no effect.
        if (const uint64_t camera = ActiveCameraEntity())
            Ecs::DoDB::PushEntityPositionToDoDB(camera, {o.position[0] + dx, o.position[1], o.position[2] + dz});
    }
    // Checked outside the hand loop, so recentring does not depend on the second controller having
    // an entity.
    if (Devices::PressedThisFrame(1, 1)) {
        v.recenterRequested = 1;
        Devices::RequestHaptic(1, kPulseAmplitude, kPulseSeconds);
    }
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
