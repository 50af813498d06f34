// The particle draw pass on lavapipe with the validation layer on, drawing into a target
// the test binds: pools whose state and draw arguments the test writes, the rows of the
// "ParticleSystem" table (made from the shipped manifest) pointing at them, and pixels
// read back against a CPU model of the quads (size, roll, round falloff) and of the two
// blends (premultiplied over, and additive). Also the command list, the pipeline each
// command binds, the skipped rows and the binding-set cache.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticleKernels.h"
#include "Particles/ParticlePass.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticleSystemColumns.h"
#include "Rendering/ScenePipelines/SceneDrawSupport.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GpuCompute.h"
#include "graphics/SceneServices.h"

namespace {
using namespace QvSceneTest;
namespace Q = Oskeldar::Quorvane;
namespace Rows = Oskeldar::Quorvane::Ecs::DoDB;

// Given to the fixture as the suite's release hook. The draw cache is emptied first, since its
// binding sets were made from the pools and the particle pipeline that the later calls release.
void ReleaseAll() {
    Q::ParticleDrawCache::Clear();
    Q::ParticleEffects::Clear();
    Q::ParticleGpu::ResetPermutations();
    Q::ParticleGpu::ReleasePools();
    Q::ParticleGpu::Detail::ReleaseKernels();
    Psc::ReleaseEverything();
}

// Drops a table left by an earlier test before creating it again, so a test starts without rows.
// The manifest is a function static and is read once per process. A failed ASSERT returns from
// this helper alone; gtest then skips the test body because SetUp recorded a fatal failure.
void MakeParticleTable() {
    dodb_table_drop("ParticleSystem", std::strlen("ParticleSystem"));
    static const Q::EngineManifest manifest = Q::EngineManifest::ReadFile(QV_REPO_MANIFEST);
    const Q::TableDecl* decl = Q::EngineManifest::FindArchetype(manifest, "ParticleSystem");
    ASSERT_NE(decl, nullptr);
    const std::string sql = Rows::BuildCreateTableSql(*decl);
    ASSERT_EQ(dodb_exec_table_statement(sql.data(), sql.size(), 1024), 0) << sql;
}

// One particle as the tests write it. AddPool packs it into the pool's word layout and Model reads
// the same struct, so the picture drawn and the picture expected come from one source.
struct Particle {
    float pos[3];
    float size[2];
    uint32_t colour;  // RGBA8, R low
    uint32_t rot;     // 65536 a turn
};

// Clamps each channel to 0..1 and rounds it to a byte: 0.5 becomes 127.5 and then 128, so Rgba(1,
// 0, 0, 0.5) is 0x800000FF. Model unpacks this word rather than the original doubles, so the
// rounding is on both sides of the comparison.
uint32_t Rgba(double r, double g, double b, double a) {
    auto q = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return q(r) | (q(g) << 8) | (q(b) << 16) | (q(a) << 24);
}

// Gives each test a new table, a new particle pipeline and a camera at the origin. With an
// identity view, particle positions are already view space, which Model depends on.
class ParticlePassGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        // Set before the device starts, so the hook is in place for the whole life of the suite.
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(1, QV_GRAPHICS_SHADER_ROOT);
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        // The pipeline state is reset before anything is created, and CreateParticle has to run
        // before GetPSO can return the particle pipeline checked below.
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        ResetSceneConstants();
        Psc::CreateParticle();
        ASSERT_NE(Psc::GetPSO(PipelineType::Particle), nullptr);
        // The runtime must exist before MakeParticleTable runs its SQL statements.
        ASSERT_TRUE(Rows::EnsureRuntime());
        MakeParticleTable();
        // Kept in the fixture because Model divides by proj[0] and proj[5] to undo the same
        // projection the camera is given here.
        proj = Perspective(1.0f, 1.0f, 0.1f, 100.0f);
        WriteCamera(Identity(), proj);
    }
    // Releases in the order users first, then what they use: cached binding sets, effects, pools,
    // the table, the pipelines, and the base fixture last.
    void TearDown() override {
        Q::ParticleDrawCache::Clear();
        Q::ParticleEffects::Clear();
        Q::ParticleGpu::ReleasePools();
        dodb_table_drop("ParticleSystem", std::strlen("ParticleSystem"));
        Psc::Detail::ResetForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }

    // A pool holding these particles as its live list, and a row of a fresh entity bound to
    // it and to an effect of the given blend.
    uint32_t AddPool(const std::vector<Particle>& ps, bool blended, bool bindRow = true) {
        // An unsorted pool of 1024, so `ps` must hold no more than 1024 particles.
        const int32_t slot = Q::ParticleGpu::AcquirePool(1024, false);
        EXPECT_GE(slot, 0);
        Q::ParticlePool& pool = *Q::ParticleGpu::GetPool(uint32_t(slot));
        // Sizes are in 32-bit words: 3 a particle for position and 6 for the rest, matching
        // strides of 12 and 24 bytes.
        std::vector<uint32_t> pos(ps.size() * 3), misc(ps.size() * 6), alive(ps.size());
        for (size_t i = 0; i < ps.size(); ++i) {
            // Floats are copied bit for bit into the word arrays; assigning them would convert 0.5
            // to the integer 0.
            std::memcpy(&pos[i * 3], ps[i].pos, 12);
            const float life = 1, age = 0;
            std::memcpy(&misc[i * 6], &life, 4);
            std::memcpy(&misc[i * 6 + 1], &age, 4);
            std::memcpy(&misc[i * 6 + 2], ps[i].size, 8);
            misc[i * 6 + 4] = ps[i].colour;
            // The roll takes the low 16 bits, so a full turn of 65536 wraps to 0 and cannot spill
            // into bit 16, which is set separately.
            misc[i * 6 + 5] = (ps[i].rot & 0xFFFF) | (1u << 16);
            // The live list is the identity, so the order drawn is the order of `ps`, which the
            // blended cases need to match Model.
            alive[i] = uint32_t(i);
        }
        // An empty pool has nothing to upload, but its draw arguments are still written below,
        // with an instance count of 0.
        if (!ps.empty()) {
            GpuCompute::UpdateBuffer(pool.StatePos, pos.data(), pos.size() * 4);
            GpuCompute::UpdateBuffer(pool.StateMisc, misc.data(), misc.size() * 4);
            // Written to the list that the pool's current parity selects; the other list is left
            // as it is.
            GpuCompute::UpdateBuffer(pool.Alive[pool.aliveParity & 1], alive.data(), alive.size() * 4);
        }
        // Vertex count, instance count, first vertex, first instance: a four-vertex strip for each
        // particle.
        const uint32_t args[4] = {4, uint32_t(ps.size()), 0, 0};
        GpuCompute::UpdateBuffer(pool.DrawArgs, args, 16);
        // Incremented before use, so the first entity is 7001. The same number serves as the
        // effect's uuid below, which lets each row ask for an effect of its own.
        const uint64_t entity = ++nextEntity;
        const float at[3] = {0, 0, 0}, rot[4] = {0, 0, 0, 1};
        EXPECT_GE(Q::ParticleSystemColumns::AddRow(entity, at, rot, entity, 1024, 10, 1, 0), 0);
        if (bindRow) {
            const uint32_t effect = Effect(entity, blended);
            // The row stores the pool slot plus one, because 0 in that column means no pool: slot
            // 0 is bound as 1.
            EXPECT_TRUE(Q::ParticleSystemColumns::BindSlots(entity, 0, effect, uint32_t(slot) + 1));
        }
        entities.push_back(entity);
        return uint32_t(slot);
    }
    // An effect record (the default stack for an uncatalogued uuid) with the blend set.
    static uint32_t Effect(uint64_t uuid, bool blended) {
        // Starts at 0 and is assigned inside the captured call; the captured log text is dropped.
        uint32_t id = 0;
        QvTest::CaptureLog([&] { id = uint32_t(Q::ParticleGpu::LoadEffect(uuid)); });
        Q::ParticleEffect* e = Q::ParticleEffects::Get(id);
        EXPECT_TRUE(e && e->ready);
        // Changes the loaded record in place, after the load, so the blend comes from here and not
        // from the default stack.
        if (e) e->blendMode = blended ? 1 : 0;
        return id;
    }

    // The CPU model: each pool's particles in list order over the clear colour, quads of
    // size (w, h) in view space rolled by rot, faded by 1 - |corner|^2. `edge` is set for a
    // pixel centre within a tenth of a quad's edge, where coverage is the rasteriser's call.
    std::array<double, 4> Model(uint32_t ix, uint32_t iy, uint32_t W, uint32_t H,
                                const std::vector<std::pair<std::vector<Particle>, bool>>& pools, bool& edge) const {
        edge = false;
        // The clear colour, transparent black. Particles are folded into it one after another,
        // pool by pool.
        std::array<double, 4> dst = {0, 0, 0, 0};
        // Samples the pixel centre. With W = 64, ix = 32 gives 32.5 / 64 * 2 - 1 = 0.015625. The y
        // axis is turned over because row 0 is the top of the image and +1 is the top in NDC.
        const double ndcX = (ix + 0.5) / W * 2 - 1, ndcY = 1 - (iy + 0.5) / H * 2;
        for (const auto& [ps, blended] : pools)
            for (const Particle& p : ps) {
                // The camera looks down -z, so a particle at z = -3 has depth 3.
                const double depth = -p.pos[2];
                // Undoes the projection at the particle's depth and subtracts its centre, leaving
                // the pixel's offset from the centre in view units.
                const double vx = ndcX * depth / proj[0] - p.pos[0], vy = ndcY * depth / proj[5] - p.pos[1];
                const double a = p.rot * (2 * M_PI / 65536.0), c = std::cos(a), s = std::sin(a);
                // Turns the offset by the opposite of the roll, into the quad's own axes. For rot
                // = 16384, c is 0 and s is 1, so lx = vy and ly = -vx: a 1.2 by 0.4 quad covers
                // 0.4 across and 1.2 up the screen.
                const double lx = vx * c + vy * s, ly = -vx * s + vy * c;
                // Divided by half the size, so the quad's edges lie at -1 and 1.
                const double cx = lx / (p.size[0] * 0.5), cy = ly / (p.size[1] * 0.5);
                const double m = std::max(std::fabs(cx), std::fabs(cy));
                // Tested before the `continue` below, so that pixels just outside the quad are
                // marked as well as those just inside.
                if (m > 0.9 && m < 1.1) edge = true;
                if (std::fabs(cx) > 1 || std::fabs(cy) > 1) continue;
                // The clamp matters near the corners: at (1, 1) the sum is 2 and the unclamped
                // fade would be -1. At (0.5, 0) the fade is 0.75.
                const double fade = std::clamp(1 - (cx * cx + cy * cy), 0.0, 1.0);
                const double col[4] = {(p.colour & 0xFF) / 255.0, ((p.colour >> 8) & 0xFF) / 255.0,
                                       ((p.colour >> 16) & 0xFF) / 255.0, (p.colour >> 24) / 255.0};
                // Colour is multiplied by alpha and fade here, which is why the source factor in
                // both blends is one.
                double src[4] = {col[0] * col[3] * fade, col[1] * col[3] * fade, col[2] * col[3] * fade, col[3] * fade};
                // Sums are not clamped to 1, so the test cases have to keep each channel below the
                // point where a target could saturate.
                for (int k = 0; k < 3; ++k) dst[k] = blended ? src[k] + dst[k] * (1 - src[3]) : src[k] + dst[k];
                // The additive blend leaves the target's alpha alone, as the ZERO and ONE alpha
                // factors checked in the pipeline test do.
                dst[3] = blended ? src[3] + dst[3] * (1 - src[3]) : dst[3];
            }
        return dst;
    }

    Mat proj{};
    // Keeps counting across the cases of one test, so an entity number is not used twice within
    // it.
    uint64_t nextEntity = 7000;
    // Entities in the order their rows were added; a test reaches the row it has just made through
    // back().
    std::vector<uint64_t> entities;
};

// Adds pools with the blends additive, additive, blended, additive, and expects four draws with
// three pipeline changes between them. Two further rows are each broken in one way and must leave
// no command.
TEST_F(ParticlePassGpu, CommandsBindTheVariantOrTheParticlePipelineWhereTheBlendChanges) {
    const Particle one{{0, 0, -3}, {1, 1}, Rgba(1, 1, 1, 1), 0};
    const uint32_t a = AddPool({one}, false), b = AddPool({one}, false), c = AddPool({one}, true),
                   d = AddPool({one}, false);
    // Rows the pass skips: an effect that is not ready, and no pool yet.
    AddPool({one}, true, false);
    const uint64_t unready = entities.back();
    const uint32_t effect = Effect(unready, true);
    // Cleared after Effect has checked that the load made it ready.
    Q::ParticleEffects::Get(effect)->ready = false;
    // Binds 1, which is pool slot 0 and in use, so the effect that is not ready is the sole reason
    // to skip this row.
    EXPECT_TRUE(Q::ParticleSystemColumns::BindSlots(unready, 0, effect, 1));
    AddPool({one}, true, false);
    // The reverse case: the effect is ready and the pool column is 0.
    EXPECT_TRUE(Q::ParticleSystemColumns::BindSlots(entities.back(), 0, Effect(entities.back(), true), 0));

    // The commands are turned into strings so that a mismatch prints the whole sequence at once.
    const std::vector<Q::ParticleDrawItem>& items = Q::ParticlePass::CollectPools();
    std::vector<std::string> got;
    for (const Q::ParticleDrawCommand& cmd : Q::ParticlePass::BuildDrawCommands(items))
        got.push_back(cmd.kind == Q::ParticleDrawCommand::kSetPipeline
                          ? std::string("set ") + (cmd.blended ? "blended" : "additive")
                          : "draw " + std::to_string(cmd.slot) + "@" + std::to_string(cmd.argsOffset));
    // The offset is 0 for each draw because a pool has its own argument buffer holding a single
    // set of arguments.
    auto draw = [](uint32_t s) { return "draw " + std::to_string(s) + "@0"; };
    EXPECT_EQ(got, (std::vector<std::string>{"set additive", draw(a), draw(b), "set blended", draw(c), "set additive",
                                             draw(d)}));
    IPipelineState* particle = Psc::GetPSO(PipelineType::Particle);
    // The blended pipeline is the particle pipeline itself; the additive one is a second object
    // with its own blend state.
    IPipelineState* additive = Q::ParticlePass::PipelineFor(false);
    ASSERT_NE(additive, nullptr);
    EXPECT_EQ(Q::ParticlePass::PipelineFor(true), particle);
    EXPECT_NE(additive, particle);
    const RenderTargetBlendDesc& add = additive->GetGraphicsPipelineDesc().BlendDesc.RenderTargets[0];
    EXPECT_TRUE(add.BlendEnable);
    // ONE and ONE add the shader's colour to the target. The alpha pair ZERO and ONE keeps the
    // target's alpha.
    EXPECT_EQ(add.SrcBlend, BLEND_FACTOR_ONE);
    EXPECT_EQ(add.DestBlend, BLEND_FACTOR_ONE);
    EXPECT_EQ(add.SrcBlendAlpha, BLEND_FACTOR_ZERO);
    EXPECT_EQ(add.DestBlendAlpha, BLEND_FACTOR_ONE);
    // The strip topology has to agree with the vertex count of 4 in the draw arguments.
    EXPECT_EQ(additive->GetGraphicsPipelineDesc().PrimitiveTopology, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    EXPECT_FALSE(additive->GetGraphicsPipelineDesc().DepthStencilDesc.DepthWriteEnable);
    EXPECT_EQ(Q::ParticlePass::PipelineFor(false), additive) << "made once beside the same particle pipeline";
}

// Draws each case into a 64 by 64 target and compares it with Model pixel by pixel. The pools are
// added in the order in which Model walks them, so a pass that drew rows in another order would
// fail the last case, where a blended pool covers an additive one.
TEST_F(ParticlePassGpu, PixelsFollowTheQuadAndBlendModels) {
    const uint32_t W = 64, H = 64;
    struct Case {
        const char* name;
        std::vector<std::pair<std::vector<Particle>, bool>> pools;
    };
    // A dim colour on purpose: red 0.1 is stored as 26/255, so five full layers reach about 0.51
    // and stay clear of saturation.
    const Particle warm{{0, 0, -3}, {1, 1}, Rgba(0.1, 0.05, 0, 1), 0};
    // In the first case the quads are 0.1 apart at equal depth, so most of their area overlaps and
    // the later green must dim the red beneath it. In the last, 8192 is an eighth of a turn, which
    // stands the square on its corner.
    const Case cases[] = {
        {"blended in list order", {{{{{0, 0, -3}, {1, 1}, Rgba(1, 0, 0, 0.5), 0},
                                     {{0.1f, 0, -3}, {1, 1}, Rgba(0, 1, 0, 0.5), 0}}, true}}},
        {"five additive layers add", {{{warm, warm, warm, warm, warm}, false}}},
        {"wide, rolled a quarter turn, off centre", {{{{{0.3f, -0.2f, -4}, {1.2f, 0.4f}, Rgba(0, 0.5, 1, 1), 16384}},
                                                      true}}},
        {"additive pool then blended pool", {{{warm, warm}, false},
                                             {{{{0, 0.1f, -3}, {0.8f, 0.8f}, Rgba(0.2, 0.2, 1, 0.6), 8192}}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [ps, blended] : c.pools) AddPool(ps, blended);
        Target t = TargetFor(Psc::GetPSO(PipelineType::Particle), W, H);
        BindTarget(t);
        WriteCamera(Identity(), proj);  // the camera block lives for one frame
        Q::ParticlePass::Draw();
        const auto px = ReadPixels(t);
        int inked = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                bool edge = false;
                const std::array<double, 4> want = Model(x, y, W, H, c.pools, edge);
                const auto& got = px[size_t(y) * W + x];
                // Whether a pixel near an edge is covered depends on rasterisation rules that
                // Model does not copy, so such pixels are neither compared nor counted.
                if (edge) continue;
                // Counts pixels where something visible is expected. Without it a model that came
                // out black everywhere would agree with an empty target and pass.
                if (want[0] + want[1] + want[2] > 0.02) ++inked;
                // Compares red, green and blue with a tolerance of four 8-bit steps; alpha is not
                // compared.
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(got[size_t(k)], want[size_t(k)], 4.0 / 255) << "pixel " << x << "," << y << " channel " << k;
            }
        EXPECT_GT(inked, 40) << "the model shows ink";
        // Empties the cache, the pools and the rows, so the next case draws its own pools and
        // nothing from this one.
        Q::ParticleDrawCache::Clear();
        Q::ParticleGpu::ReleasePools();
        entities.clear();
        EXPECT_GE(Rows::ClearTable("ParticleSystem"), 0);
    }
}

// Counts how many binding sets are created rather than looking at pixels. The counters run on
// through Clear, so each check is made against a value read earlier.
TEST_F(ParticlePassGpu, BindingSetsAreCachedPerParityAndRenewedWithThePipeline) {
    const Particle one{{0, 0, -3}, {1, 1}, Rgba(1, 1, 1, 1), 0};
    const uint32_t add = AddPool({one}, false), blend = AddPool({one}, true);
    Target t = TargetFor(Psc::GetPSO(PipelineType::Particle), 16, 16);
    // One frame draws both pools and then flips both, so consecutive frames use opposite live
    // lists.
    auto frame = [&] {
        BindTarget(t);
        Q::ParticlePass::Draw();
        Q::ParticleGpu::FlipAlive(add);
        Q::ParticleGpu::FlipAlive(blend);
    };
    const uint64_t sets0 = Q::ParticleDrawCache::Detail::SetsCreated();
    frame();
    frame();
    // The first frame makes two sets at parity 0 and the second two at parity 1: four in all.
    EXPECT_EQ(Q::ParticleDrawCache::Detail::SetsCreated(), sets0 + 4) << "two parities of two pools";
    EXPECT_EQ(Q::ParticleDrawCache::Detail::Entries(), 4u);
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(Q::ParticleDrawCache::Detail::SetsCreated(), sets0 + 4) << "none from the third frame on";

    // A rebuilt particle pipeline followed by the cache clear the MSAA switch runs.
    const uint64_t builds = Q::ParticleDrawCache::Detail::AdditiveBuilds();
    IPipelineState* oldAdditive = Q::ParticlePass::PipelineFor(false);
    Psc::CreateParticle();
    Graphics::ParticleDrawCache::Clear();
    EXPECT_EQ(Q::ParticleDrawCache::Detail::Entries(), 0u);
    frame();
    // Clear dropped all four entries, but a single frame meets each pool at one parity, so the
    // total rises by 2, from 4 to 6.
    EXPECT_EQ(Q::ParticleDrawCache::Detail::SetsCreated(), sets0 + 6) << "each pool's first draw makes a new set";
    EXPECT_EQ(Q::ParticleDrawCache::Detail::AdditiveBuilds(), builds + 1);
    (void)oldAdditive;
    // A particle pipeline replaced without a clear still gets its own additive twin.
    Psc::CreateParticle();
    frame();
    // Here the cache was not cleared, so the rebuild has to come from noticing that the particle
    // pipeline is a different one.
    EXPECT_EQ(Q::ParticleDrawCache::Detail::AdditiveBuilds(), builds + 2);
    (void)t;
}

}  // namespace

namespace {

// The non-indexed indirect draw refuses what the indexed form refuses, each with one
// layer error and nothing recorded.
TEST_F(ParticlePassGpu, IndirectDrawsRefuseBadArguments) {
    const int32_t slot = Q::ParticleGpu::AcquirePool(1024, false);
    ASSERT_GE(slot, 0);
    // A real argument buffer, so that in the later cases the count or the stride is what gets
    // refused.
    IBuffer* args = Q::ParticleGpu::GetPool(uint32_t(slot))->DrawArgs;
    const DeviceLimits& limits = RenderDevice()->GetLimits();
    struct Case {
        const char* name;
        IBuffer* buffer;
        uint32_t count, stride;
    };
    // The stride cases ask for two draws because a stride has meaning only between one set of
    // arguments and the next. One set is four 32-bit words, hence the minimum of 16; 18 is large
    // enough but not a multiple of 4.
    std::vector<Case> cases = {{"no argument buffer", nullptr, 1, 16},
                               {"a stride below 16", args, 2, 8},
                               {"a stride not a multiple of 4", args, 2, 18}};
    // With a limit of 0xFFFFFFFF, adding 1 would wrap to a count of 0, so the case is left out.
    if (limits.MaxDrawIndirectCount < 0xFFFFFFFFu)
        cases.push_back({"past the device's count", args, limits.MaxDrawIndirectCount + 1, 16});
    // Can be tried only on a device without multi-draw; elsewhere two draws at stride 16 are
    // valid.
    if ((limits.DrawCommandCaps & DRAW_COMMAND_CAP_MULTI_INDIRECT) == 0) cases.push_back({"no multi-draw", args, 2, 16});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for each case, so one refusal that logs two errors cannot make up for another
        // that logs none.
        const uint64_t before = GetDebugMessageStats().errors.load();
        DrawIndirectAttribs a;
        a.pAttribsBuffer = c.buffer;
        a.DrawCount = c.count;
        a.DrawArgsStride = c.stride;
        ImmediateContext()->DrawIndirect(a);
        EXPECT_EQ(GetDebugMessageStats().errors.load(), before + 1);
    }
    errors0_ += cases.size();  // the refusals above are the expected errors
}

}  // namespace
