// The engine's 2D physics against Box2D 2.4 in the same run, on the same scene: columns of
// ten unit boxes standing on static floor segments, 1k, 5k and 10k of them, every one awake
// (the timed frames end before the half second a body needs to fall asleep).
//  - Step: one 60 Hz frame, 4 substeps of 1/240 s in both (the engine's 4 solver
//    iterations, Box2D's usual 8 velocity and 3 position iterations), on one thread.
//  - Broadphase: the pairs of the gathered bounds, the engine's Broadphase2D::Run against
//    b2DynamicTree queries of every awake box (exact bounds test, sorted, as Box2D's own
//    broadphase pairs them), both with their trees already built.
// Before timing, the two steps must leave every box awake within 0.2 m of the other
// engine's box, and the two broadphases the same pairs; otherwise nothing is timed. Each
// run prints its ratio engine / Box2D.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/ManifestTables.h"
#include "Engine/Scene.h"
#include "Host/FrameClock.h"
#include "Physics/BodyTables.h"
#include "Physics/Broadphase2D.h"
#include "Physics/Physics2DStepPlan.h"
#include "Physics/PhysicsWorld2D.h"
#include "Systems/Physics2D/Physics2DStages.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr int kColumnHeight = 10;
// Unit boxes at a pitch of 1.5 leave 0.5 between neighbouring columns, so upright columns do not
// touch.
constexpr float kColumnPitch = 1.5f;
constexpr int kColumnsPerFloor = 20;
// 24 frames of 1/60 s are 0.4 s. At 30 frames the half second would be reached, and resting boxes
// could fall asleep and fail the awake check.
constexpr int kTimedFrames = 24;

struct BoxAt {
    float x, y;
};

// Box i goes to column i / 10 at height i % 10: box 23 stands at x = 3.0, y = 3.5. The lowest box
// has its centre at 0.5 and so rests exactly on the floor top at y = 0. The index i identifies the
// same box in both worlds.
std::vector<BoxAt> Layout(uint32_t n) {
    std::vector<BoxAt> boxes;
    for (uint32_t i = 0; i < n; ++i)
        boxes.push_back({kColumnPitch * float(i / kColumnHeight), 0.5f + float(i % kColumnHeight)});
    return boxes;
}
// Rounds the number of columns up to whole floors: 1000 boxes are 100 columns and need (100 + 19)
// / 20 = 5. It counts full columns, so n is expected to be a multiple of kColumnHeight, as the
// registered arguments are.
uint32_t Floors(uint32_t n) { return (n / kColumnHeight + kColumnsPerFloor - 1) / kColumnsPerFloor; }
// Centre of floor f, midway between its first and last column. Floor 0 is centred at 14.25 and
// spans -0.75 to 29.25, floor 1 starts at 29.25. The seams fall in the gaps between columns, so no
// upright box stands across two floors.
float FloorX(uint32_t f) { return kColumnPitch * (float(f) * kColumnsPerFloor + 0.5f * (kColumnsPerFloor - 1)); }
constexpr float kFloorHalf = 0.5f * kColumnPitch * kColumnsPerFloor;

// The engine: the store with the engine's manifest, the scene loaded from a file.
int32_t RunSql(std::string_view sql, uint32_t capacity) { return dodb_exec_table_statement(sql.data(), sql.size(), capacity); }

void DropEveryTable() {
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (dodb_table* t = cat->slots[i]) {
            // The name is copied first, so the drop is not handed a pointer into the table it
            // removes. strnlen stops at 64 in case the name fills its array without a terminator.
            const std::string name(t->name, strnlen(t->name, 64));
            dodb_table_drop(name.data(), name.size());
        }
}

// Builds the scene of n boxes from an empty store on each call: world, substep plan, entity
// registry and tables are cleared, then the manifest's tables are made and the scene text is
// written and loaded. Returns false when the runtime, the manifest or the reservation fails.
bool LoadEngineScene(uint32_t n, Scene& scene) {
    // Done once per process. The working directory moves to a temporary one, where the scene file
    // is written under a relative name. The manifest is read after that move, so a relative
    // QV_REPO_MANIFEST would be looked up in the temporary directory.
    static const bool started = [] {
        const auto dir = std::filesystem::temp_directory_path() / "qv-box2d-peer-bench";
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        return Ecs::DoDB::EnsureRuntime();
    }();
    if (!started) return false;
    Physics2DWorld::Reset();
    Physics2DSubstepPlan::Reset();
    EntityRegistry::Instance().Clear();
    DropEveryTable();
    DeferredTables::Clear();
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunSql});
    const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    if (manifest.archetypes.empty() || DeferredTables::ApplyManifest(manifest, {}).failed != 0) return false;
    std::string text = "entities:\n";
    char line[200];
    for (uint32_t f = 0; f < Floors(n); ++f) {
        // %g keeps six significant digits, and Box2D gets the same positions as floats, so a value
        // needing more digits would start the two worlds apart. The values here fit: the last
        // floor for 10,000 boxes lies at 1484.25.
        std::snprintf(line, sizeof line, "  F%u:\n    Position2D: %g, -0.5\n    Collider2D: box, %g, 0.5\n", f,
                      double(FloorX(f)), double(kFloorHalf));
        text += line;
    }
    const std::vector<BoxAt> boxes = Layout(n);
    for (uint32_t i = 0; i < n; ++i) {
        // The B names are how EngineBoxes finds box i again, so both places must use the same
        // form. An entry must also fit in the 200 characters of line, since snprintf cuts off the
        // rest; at 10,000 boxes it takes about 125.
        std::snprintf(line, sizeof line,
                      "  B%u:\n    Position2D: %g, %g\n    Sprite: 0\n    Velocity2D: 0, 0\n    Collider2D: box, 0.5, 0.5\n"
                      "    PhysicsBody2D: 1\n",
                      i, double(boxes[i].x), double(boxes[i].y));
        text += line;
    }
    if (FILE* file = std::fopen("peer.qvscene", "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    Scene::Load(scene, "peer.qvscene");
    // The floors are bodies too, so they count towards the ceilings along with the boxes.
    return Physics2DWorld::Reserve(Physics2DWorld::Instance(), PhysicsWorldCeilings2D::ForBodies(n + Floors(n)));
}

void EngineFrame(Systems::Physics2DStepSystem& step) {
    static FrameClock clock;
    clock.TickFixed(1.0f / 60.0f);
    step.Tick();
}

// Entry i of at is box i of Layout in both worlds, which lets the step benchmark compare them by
// index.
struct BoxState {
    std::vector<BoxAt> at;
    uint32_t awake = 0;
};

// Table rows need not be in Layout order and may be spread over several tables, so box indices are
// first mapped from entity ids and each body row is then looked up by its id. Rows that are not
// boxes are skipped.
BoxState EngineBoxes(uint32_t n) {
    std::map<uint64_t, uint32_t> index;
    for (uint32_t i = 0; i < n; ++i) index[EntityRegistry::Instance().FindByName(("B" + std::to_string(i)).c_str())] = i;
    BoxState s;
    // A box that turns up in no table keeps NAN, which the caller treats as a failed match.
    s.at.assign(n, {NAN, NAN});
    for (const Ecs::DoDB::ListedTable& t : Ecs::DoDB::ListTables()) {
        if (t.rows == 0 || !Physics2D::TableHasBodies(t.name.c_str())) continue;
        const Ecs::DoDB::TableHandle h(t.name.c_str(), t.name.size());
        const uint64_t* ids = h.Cells<uint64_t>("entity_id");
        const uint8_t* asleep = h.Cells<uint8_t>("asleep");
        const Ecs::DoDB::float2View p = h.GetFloat2("pos");
        for (uint32_t r = 0; r < h.RowCount(); ++r) {
            const auto found = index.find(ids[r]);
            if (found == index.end()) continue;
            s.at[found->second] = {p.lane0[r], p.lane1[r]};
            // A table without an asleep column counts its rows as awake.
            s.awake += asleep && asleep[r] ? 0 : 1;
        }
    }
    return s;
}

// Box2D: the same boxes, mass 1, friction 0.5.
struct PeerWorld {
    b2World world{b2Vec2(0.0f, -9.81f)};
    std::vector<b2Body*> boxes;

    explicit PeerWorld(uint32_t n) {
        // One shape serves all fixtures, because CreateFixture stores its own clone. It can be
        // resized for the boxes after the floors are made.
        b2PolygonShape shape;
        for (uint32_t f = 0; f < Floors(n); ++f) {
            b2BodyDef bd;
            bd.position.Set(FloorX(f), -0.5f);
            shape.SetAsBox(kFloorHalf, 0.5f);
            world.CreateBody(&bd)->CreateFixture(&shape, 0.0f);
        }
        shape.SetAsBox(0.5f, 0.5f);
        for (const BoxAt& at : Layout(n)) {
            b2BodyDef bd;
            bd.type = b2_dynamicBody;
            bd.position.Set(at.x, at.y);
            b2Body* b = world.CreateBody(&bd);
            b2FixtureDef fd;
            fd.shape = &shape;
            // Density 1 over an area of 1 gives the mass of 1.
            fd.density = 1.0f;
            fd.friction = 0.5f;
            b->CreateFixture(&fd);
            // The world owns the bodies; these pointers are valid as long as it lives. Their order
            // is that of Layout.
            boxes.push_back(b);
        }
    }
    void Frame() {
        for (int i = 0; i < 4; ++i) world.Step(1.0f / 240.0f, 8, 3);
    }
    BoxState Boxes() const {
        BoxState s;
        for (const b2Body* b : boxes) {
            s.at.push_back({b->GetPosition().x, b->GetPosition().y});
            s.awake += b->IsAwake() ? 1 : 0;
        }
        return s;
    }
};

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_StepAgainstBox2D(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    // Larger than any real time, so the first measurement replaces it.
    double engineBest = 1e30, peerBest = 1e30;
    for (auto _ : state) {
        // Each iteration starts both worlds afresh from the standing layout. Carrying on from the
        // last iteration would pass the half second after which bodies sleep.
        Scene scene;
        if (!LoadEngineScene(n, scene)) {
            state.SkipWithError("the engine's scene did not load");
            return;
        }
        Systems::Physics2DStepSystem step;
        PeerWorld peer(n);
        auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < kTimedFrames; ++f) EngineFrame(step);
        const double engine = Seconds(t0) / kTimedFrames;
        t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < kTimedFrames; ++f) peer.Frame();
        const double box2d = Seconds(t0) / kTimedFrames;
        // The frames count only when both worlds ended them alike.
        const BoxState e = EngineBoxes(n), p = peer.Boxes();
        float worst = 0;
        // A box missing from the engine becomes INFINITY here, because std::max(worst, NAN) would
        // return worst and hide it.
        for (uint32_t i = 0; i < n; ++i)
            worst = std::max(worst, std::isfinite(e.at[i].x) ? std::hypot(e.at[i].x - p.at[i].x, e.at[i].y - p.at[i].y)
                                                             : INFINITY);
        if (e.awake != n || p.awake != n || !(worst < 0.2f)) {
            std::fprintf(stderr, "%u boxes: engine %u awake, Box2D %u awake, farthest apart %g m\n", n, e.awake, p.awake,
                         double(worst));
            state.SkipWithError("the two worlds disagree");
            return;
        }
        engineBest = std::min(engineBest, engine);
        peerBest = std::min(peerBest, box2d);
        // The reported time is the engine's alone, as the mean of one frame. Loading, building the
        // peer and comparing are left out, and Box2D's time goes into the counters, which hold the
        // best iteration instead of the mean.
        state.SetIterationTime(engine);
    }
    state.counters["engine_ms"] = engineBest * 1e3;
    state.counters["box2d_ms"] = peerBest * 1e3;
    state.counters["ratio"] = engineBest / peerBest;
    std::printf("step, %u awake boxes: engine %.3f ms, Box2D %.3f ms a frame, ratio %.2f\n", n, engineBest * 1e3,
                peerBest * 1e3, engineBest / peerBest);
}
BENCHMARK(BM_StepAgainstBox2D)->ArgName("awake")->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Box2D's pairs of the gathered bounds: each awake body's query of a tree of every body,
// the candidates kept by the same exact test, sorted and unique.
struct PeerPairs {
    b2DynamicTree tree;
    // Borrowed from the gather passed to Build, which must outlive this object.
    const BodyScratch2D* bodies = nullptr;
    // current is set by Run before each query and read by QueryCallback, which is given a proxy
    // and not the body that asked.
    uint32_t awakeFirst = 0, awakeEnd = 0, current = 0;
    std::vector<BroadphasePair2D> pairs;

    // Called by the tree for each candidate. A pair of awake bodies would be found from both
    // sides, so it is kept from the lower index: 5 and 7 are recorded by the query of 5 and
    // skipped by that of 7. A static body makes no query, so its pair is kept whatever its index.
    // Returning false would end the query early.
    bool QueryCallback(int32 proxy) {
        const uint32_t other = uint32_t(reinterpret_cast<uintptr_t>(tree.GetUserData(proxy)));
        const bool otherAwake = other >= awakeFirst && other < awakeEnd;
        if (other == current || (otherAwake && other < current)) return true;
        // The tree stores enlarged boxes, so a candidate may not truly overlap; the exact test
        // removes those.
        if (Broadphase2D::Overlap(*bodies, current, other))
            pairs.push_back({std::min(current, other), std::max(current, other)});
        return true;
    }
    // The body index itself is stored as the proxy's user data, and QueryCallback casts it back.
    void Build(const Gather2D& g) {
        bodies = &g.scratch;
        awakeFirst = g.awakeTier.first;
        awakeEnd = g.awakeTier.first + g.awakeTier.count;
        auto add = [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i)
                tree.CreateProxy(Bounds(i), reinterpret_cast<void*>(uintptr_t(i)));
        };
        add(awakeFirst, g.awakeTier.count);
        for (const GatherRange2D& r : g.staticRanges) add(r.first, r.count);
    }
    b2AABB Bounds(uint32_t i) const {
        b2AABB box;
        box.lowerBound.Set(bodies->aabbMinX[i], bodies->aabbMinY[i]);
        box.upperBound.Set(bodies->aabbMaxX[i], bodies->aabbMaxY[i]);
        return box;
    }
    void Run() {
        pairs.clear();
        for (current = awakeFirst; current < awakeEnd; ++current) tree.Query(this, Bounds(current));
        // unique removes only neighbouring duplicates, so the sort must come first. It also gives
        // the order in which the list is compared with the engine's pairs.
        std::sort(pairs.begin(), pairs.end(), ComparePairs2D);
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    }
};

void BM_BroadphaseAgainstB2DynamicTree(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    Scene scene;
    if (!LoadEngineScene(n, scene)) {
        state.SkipWithError("the engine's scene did not load");
        return;
    }
    Systems::Physics2DStepSystem step;
    EngineFrame(step);  // gathers the scene as the step does
    // A reference into the world, not a copy. No further frame is stepped below, so both sides
    // work on the same bounds throughout.
    const Gather2D& g = Physics2DWorld::Instance().bodies;
    if (g.awakeTier.count != n) {
        state.SkipWithError("not every box was gathered awake");
        return;
    }
    Broadphase2D engine;
    const PhysicsWorldCeilings2D ceilings = PhysicsWorldCeilings2D::ForBodies(n + Floors(n));
    if (!engine.Reserve(ceilings.pairs, ceilings, ceilings.pairsPerCell)) {
        state.SkipWithError("the broadphase could not reserve");
        return;
    }
    engine.Run(g);  // builds its trees
    PeerPairs peer;
    peer.Build(g);
    peer.Run();
    // The lists must match in order as well as content. An empty list is refused too, since two
    // broadphases that found nothing would agree.
    if (engine.pairs != peer.pairs || engine.pairs.empty()) {
        std::fprintf(stderr, "%u boxes: engine %zu pairs, b2DynamicTree %zu\n", n, engine.pairs.size(), peer.pairs.size());
        state.SkipWithError("the pairs differ");
        return;
    }
    // One iteration averages 50 runs of each side, so that reading the clock weighs little.
    constexpr int kRounds = 50;
    double engineBest = 1e30, peerBest = 1e30;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(engine.Run(g));
        const double e = Seconds(t0) / kRounds;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) peer.Run();
        const double p = Seconds(t0) / kRounds;
        engineBest = std::min(engineBest, e);
        peerBest = std::min(peerBest, p);
        state.SetIterationTime(e);
    }
    state.counters["pairs"] = double(engine.pairs.size());
    state.counters["engine_us"] = engineBest * 1e6;
    state.counters["b2tree_us"] = peerBest * 1e6;
    state.counters["ratio"] = engineBest / peerBest;
    std::printf("broadphase, %u awake boxes, %zu pairs: engine %.1f us, b2DynamicTree %.1f us, ratio %.2f\n", n,
                engine.pairs.size(), engineBest * 1e6, peerBest * 1e6, engineBest / peerBest);
}
BENCHMARK(BM_BroadphaseAgainstB2DynamicTree)->ArgName("awake")->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
