// The split contact solver on 10,000 contacts (2,500 two-box stacks on their own floors),
// 4 iterations a substep, on the eight-lane block path and on the scalar passes (Time is
// per substep; a 16.7 ms frame holds 8). Before any timing both solver paths settle the
// stacks from the same start: their velocities must agree within 1e-3, and each must have
// brought every stack to rest as the mechanics say it must.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

namespace {

constexpr uint32_t kColumns = 2500;
constexpr float kDt = 1.0f / 240.0f / 8.0f;
constexpr float kGravity = 10.0f;
constexpr float kSlop = 0.005f;
constexpr int kSettleSubsteps = 480;

struct Stacks {
    std::vector<float> m, i, f, px, py, pz, vx, vy, vz, wx, wy, wz, sx, sy, sw;
    std::vector<PhysicsContact2D> c;
    std::vector<float> ln, lt, lb;
    Stacks() {
        uint32_t bodies = 3 * kColumns;
        for (auto* v : {&m, &i, &f, &px, &py, &pz, &vx, &vy, &vz, &wx, &wy, &wz, &sx, &sy, &sw})
            v->assign(bodies, 0.0f);
        for (uint32_t k = 0; k < kColumns; ++k) {
            for (uint32_t b = 3 * k; b < 3 * k + 3; ++b) {
                px[b] = 3.0f * static_cast<float>(k);
                f[b] = 0.5f;
            }
            py[3 * k] = -0.5f;
            py[3 * k + 1] = 0.49f;
            py[3 * k + 2] = 1.48f;
            m[3 * k + 1] = m[3 * k + 2] = 1.0f;
            i[3 * k + 1] = i[3 * k + 2] = 6.0f;
        }
        ln.assign(4 * kColumns, 0.0f);
        lb.assign(4 * kColumns, 0.0f);
        lt.assign(12 * kColumns, 0.0f);
    }
    void Contacts() {
        c.clear();
        for (uint32_t k = 0; k < kColumns; ++k) {
            uint32_t fl = 3 * k, b1 = fl + 1, b2 = fl + 2;
            for (float s : {-0.5f, 0.5f}) {
                float d = -(py[b1] - 0.5f);
                c.push_back({b1, fl, {0, 1, 0}, {px[b1] + s, 0.0f, 0}, std::max(d, 0.0f)});
            }
            for (float s : {-0.5f, 0.5f}) {
                float d = (py[b1] + 0.5f) - (py[b2] - 0.5f);
                c.push_back({b2, b1, {0, 1, 0}, {px[b2] + s, py[b1] + 0.5f, 0}, std::max(d, 0.0f)});
            }
        }
    }
    bool Solve() {
        Vec3Columns pos{px.data(), py.data(), pz.data()}, vel{vx.data(), vy.data(), vz.data()},
            ang{wx.data(), wy.data(), wz.data()};
        float* split[3] = {sx.data(), sy.data(), sw.data()};
        return dodb_solver_iterate_block_per_entity_2d_split(c.data(), static_cast<uint32_t>(c.size()), m.data(),
                                                             i.data(), &pos, &vel, &ang, split, kDt, 4, 0.2f, kSlop,
                                                             0.0005f, f.data(), ln.data(), lt.data(), lb.data(),
                                                             0) == 0;
    }
    bool Step() {
        for (uint32_t b = 0; b < m.size(); ++b)
            if (m[b] > 0.0f) vy[b] += -kGravity * kDt;
        Contacts();
        if (!Solve()) return false;
        for (uint32_t b = 0; b < m.size(); ++b) {
            px[b] += (vx[b] + sx[b]) * kDt;
            py[b] += (vy[b] + sy[b]) * kDt;
            sx[b] = sy[b] = sw[b] = 0.0f;
        }
        return true;
    }
};

// At rest after settling, from the mechanics of a two-box stack of unit masses: every
// velocity is gone (below 1% of what gravity adds in one substep), each contact rests
// within 1 mm of the slop depth the position correction leaves, and the impulses of a
// substep carry the weight: 2 g dt through the floor's two contacts, g dt between the boxes.
bool AtRest(const Stacks& st, std::string* why) {
    const float vBound = 0.01f * kGravity * kDt;
    double worstV = 0, worstDepth = 0, worstImpulse = 0;
    for (size_t b = 0; b < st.m.size(); ++b)
        if (st.m[b] > 0.0f)
            worstV = std::max({worstV, double(std::fabs(st.vx[b])), double(std::fabs(st.vy[b])),
                               double(std::fabs(st.wz[b]))});
    for (uint32_t k = 0; k < kColumns; ++k) {
        uint32_t fl = 3 * k, b1 = fl + 1, b2 = fl + 2;
        double gapFloor = (st.py[b1] - 0.5) - (st.py[fl] + 0.5);
        double gapTop = (st.py[b2] - 0.5) - (st.py[b1] + 0.5);
        worstDepth = std::max({worstDepth, std::fabs(gapFloor + kSlop), std::fabs(gapTop + kSlop)});
        double floorImpulse = double(st.ln[4 * k]) + st.ln[4 * k + 1];
        double topImpulse = double(st.ln[4 * k + 2]) + st.ln[4 * k + 3];
        worstImpulse = std::max({worstImpulse, std::fabs(floorImpulse / (2.0 * kGravity * kDt) - 1.0),
                                 std::fabs(topImpulse / (kGravity * kDt) - 1.0)});
    }
    if (!(worstV < vBound)) {
        *why = "a box still moves at " + std::to_string(worstV) + " m/s";
        return false;
    }
    if (!(worstDepth < 1e-3)) {
        *why = "a contact rests " + std::to_string(worstDepth) + " m away from the slop depth";
        return false;
    }
    if (!(worstImpulse < 0.01)) {
        *why = "the contact impulses miss the weight by " + std::to_string(100.0 * worstImpulse) + "%";
        return false;
    }
    return true;
}

// The two paths from one start; the settled vector-path state for timing.
const Stacks* Checked(benchmark::State& state) {
    static Stacks vec, sca;
    static std::string verdict;  // empty: not run; "ok": agree and at rest; else the fault
    if (verdict.empty()) {
        bool ok = dodb_cpu_force_level(1) == 1;
        for (int s = 0; s < kSettleSubsteps && ok; ++s) ok = vec.Step();
        dodb_cpu_force_level(0);
        for (int s = 0; s < kSettleSubsteps && ok; ++s) ok = sca.Step();
        dodb_cpu_force_level(-1);
        float worst = 0.0f;
        for (size_t b = 0; ok && b < vec.vy.size(); ++b)
            worst = std::max({worst, std::fabs(vec.vx[b] - sca.vx[b]), std::fabs(vec.vy[b] - sca.vy[b]),
                              std::fabs(vec.wz[b] - sca.wz[b])});
        std::string why;
        if (!ok)
            verdict = "the solver refused the contacts (or AVX2 is missing)";
        else if (!(worst < 1e-3f))
            verdict = "vector and scalar solver paths disagree by " + std::to_string(worst);
        else if (!AtRest(vec, &why))
            verdict = "vector path: " + why;
        else if (!AtRest(sca, &why))
            verdict = "scalar path: " + why;
        else
            verdict = "ok";
    }
    if (verdict != "ok") {
        state.SkipWithError((verdict + ": nothing timed").c_str());
        return nullptr;
    }
    return &vec;
}

void BM_SplitSolver(benchmark::State& state) {
    const Stacks* settled = Checked(state);
    if (!settled) return;
    int level = static_cast<int>(state.range(0));
    if (dodb_cpu_force_level(level) != level) {
        state.SkipWithError("CPU path not available on this machine");
        return;
    }
    Stacks s = *settled;
    s.Contacts();
    for (auto _ : state) {
        if (!s.Solve()) state.SkipWithError("solver refused the contacts");
        benchmark::DoNotOptimize(s.vy.data());
    }
    dodb_cpu_force_level(-1);
    state.counters["contacts"] = static_cast<double>(s.c.size());
}
BENCHMARK(BM_SplitSolver)->Arg(1)->Arg(0)->Name("SplitSolver/level")->Unit(benchmark::kMicrosecond);

}  // namespace
