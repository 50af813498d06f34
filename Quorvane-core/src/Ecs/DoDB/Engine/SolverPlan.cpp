#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

// The block solver's batch plan, built in one scratch buffer per thread. Sizes are rounded
// up to 1 MiB with a quarter of headroom so a steady contact count reuses one buffer.

namespace {

constexpr uint64_t kMaxContacts = 59652322;
constexpr uint32_t kChunk = 1024;
constexpr uint32_t kDeep = 0x40000000u;
constexpr uint32_t kSolverPlanMark = 0x80000000u;

uint64_t Round64(uint64_t n) { return (n + 63) & ~uint64_t{63}; }
uint64_t RoundMiB(uint64_t n) { return (n + 0xFFFFF) & ~uint64_t{0xFFFFF}; }
uint64_t SizeOf(void* b) { return *static_cast<uint64_t*>(b); }

void* Allocate(uint64_t need) {
    uint64_t bytes = RoundMiB(need + need / 4);
    void* b = dodb_mem_alloc(bytes);
    if (b) *static_cast<uint64_t*>(b) = bytes;
    return b;
}

void Free(void* b) {
    if (b) dodb_mem_free(b, SizeOf(b));
}

// Grows to hold `need` bytes, keeping the first `keep`; the old buffer goes back to the
// cache when the allocation fails.
bool Grow(void*& buffer, uint64_t need, uint64_t keep) {
    if (need <= SizeOf(buffer)) return true;
    void* bigger = Allocate(need);
    if (!bigger) {
        dodb_solver_scratch_put(buffer);
        buffer = nullptr;
        return false;
    }
    std::memcpy(static_cast<char*>(bigger) + 64, static_cast<char*>(buffer) + 64, keep - 64);
    Free(buffer);
    buffer = bigger;
    return true;
}

struct Layout {
    uint64_t blocks, order, levels, batches;
};

// One step of the walk: `n` blocks of the order array from `first`.
struct Step {
    uint32_t kind, records, first, n;
    bool newGroup;
};

template <typename F>
void Walk(const SolverBlockRecord* blocks, const uint32_t* order, uint32_t live, F&& step) {
    uint32_t prevKind = 0, prevRecords = 0;
    bool first = true;
    for (uint32_t chunk = 0; chunk < live; chunk += kChunk) {
        uint32_t end = chunk + kChunk < live ? chunk + kChunk : live;
        for (uint32_t r = chunk; r < end;) {
            uint32_t w = blocks[order[r]].word;
            uint32_t key = w & ~kDeep;  // same level and size
            uint32_t runEnd = r + 1;
            while (runEnd < end && (blocks[order[runEnd]].word & ~kDeep) == key) ++runEnd;
            while (r < runEnd) {
                uint32_t left = runEnd - r;
                uint32_t n = left < 16 ? left : 16;
                Step s{w & 3u, left <= 8 ? 1u : 2u, r, n, false};
                s.newGroup = first || s.kind != prevKind || s.records != prevRecords;
                first = false;
                prevKind = s.kind;
                prevRecords = s.records;
                step(s);
                r += n;
            }
        }
    }
}

uint32_t Stride(uint32_t kind) { return kind * 416 + 256; }

}  // namespace

extern "C" {

int32_t dodb_solver_plan_build(const dodb_solver_state* state, float skipDepth, dodb_solver_plan* plan) {
    if (!state || !plan || !state->contacts || !state->invMass || !state->invInertia) return 0;
    std::memset(plan, 0, sizeof *plan);
    const uint64_t count = state->count;
    if (count >= kMaxContacts) return 0;
    Layout L{};
    L.blocks = 64;
    L.order = L.blocks + Round64(count * 16);
    L.levels = L.order + Round64(count * 4);
    void* buffer = dodb_solver_scratch_take();
    if (buffer && SizeOf(buffer) < L.levels) {
        Free(buffer);
        buffer = nullptr;
    }
    if (!buffer && !(buffer = Allocate(L.levels))) return 0;

    // blocks: one contact, or two of the same pair
    const PhysicsContact2D* c = state->contacts;
    const float* m = state->invMass;
    const float* inv = state->invInertia;
    auto* blocks = reinterpret_cast<SolverBlockRecord*>(static_cast<char*>(buffer) + L.blocks);
    uint32_t live = 0, statics = 0, bodies = 0;
    for (uint32_t j = 0; j < count;) {
        uint32_t a = c[j].bodyA, b = c[j].bodyB;
        uint32_t size = (j + 1 < count && c[j + 1].bodyA == a && c[j + 1].bodyB == b) ? 2u : 1u;
        if (m[a] + m[b] + inv[a] + inv[b] <= 0.0f) {
            ++statics;
            blocks[count - statics] = {j, 0, 0, size};
        } else {
            if (a == b || a > 0x7FFFFFFFu || b > 0x7FFFFFFFu) {
                dodb_solver_scratch_put(buffer);
                return 0;
            }
            bool deep = c[j].depth > skipDepth || (size == 2 && c[j + 1].depth > skipDepth);
            blocks[live++] = {j, a, b, size | (deep ? kDeep : 0u)};
            uint32_t hi = (a > b ? a : b) + 1;
            if (hi > bodies) bodies = hi;
        }
        j += size;
    }

    L.batches = L.levels + Round64(uint64_t{bodies} * 4);
    if (!Grow(buffer, L.batches, L.levels)) return 0;
    blocks = reinterpret_cast<SolverBlockRecord*>(static_cast<char*>(buffer) + L.blocks);
    auto* order = reinterpret_cast<uint32_t*>(static_cast<char*>(buffer) + L.order);
    auto* words = reinterpret_cast<uint32_t*>(static_cast<char*>(buffer) + L.levels);

    // levels per chunk, then a stable counting sort by (level, class)
    std::memset(words, 0, uint64_t{bodies} * 4);
    static thread_local uint32_t tally[(kChunk + 2) * 4 + 1];
    for (uint32_t chunk = 0; chunk < live; chunk += kChunk) {
        uint32_t end = chunk + kChunk < live ? chunk + kChunk : live;
        uint32_t stamp = 2048u * (chunk / kChunk + 1);
        uint32_t top = 0;
        for (uint32_t k = chunk; k < end; ++k) {
            SolverBlockRecord& r = blocks[k];
            uint32_t la = (words[r.bodyA] & ~2047u) == stamp ? words[r.bodyA] & 2047u : 0;
            uint32_t lb = (words[r.bodyB] & ~2047u) == stamp ? words[r.bodyB] & 2047u : 0;
            uint32_t level = (la > lb ? la : lb) + 1;
            words[r.bodyA] = words[r.bodyB] = stamp | level;
            r.word = (r.word & (kDeep | 3u)) | level << 2;
            if (level > top) top = level;
        }
        auto key = [&](uint32_t k) {
            uint32_t w = blocks[k].word;
            uint32_t cls = ((w & 3u) == 2 ? 0u : 2u) + ((w & kDeep) ? 0u : 1u);
            return ((w >> 2) & 2047u) * 4 + cls;
        };
        uint32_t keys = (top + 1) * 4;
        std::memset(tally, 0, (keys + 1) * sizeof(uint32_t));
        for (uint32_t k = chunk; k < end; ++k) ++tally[key(k) + 1];
        for (uint32_t q = 1; q <= keys; ++q) tally[q] += tally[q - 1];
        for (uint32_t k = chunk; k < end; ++k) order[chunk + tally[key(k)]++] = k;
    }

    // sizing, then filling
    uint64_t total = 0;
    Walk(blocks, order, live, [&](const Step& s) {
        if (s.newGroup) total += sizeof(SolverBatchGroup);
        total += uint64_t{Stride(s.kind)} * s.records;
    });
    if (!Grow(buffer, L.batches + total + 64, L.batches)) return 0;
    blocks = reinterpret_cast<SolverBlockRecord*>(static_cast<char*>(buffer) + L.blocks);
    order = reinterpret_cast<uint32_t*>(static_cast<char*>(buffer) + L.order);
    unsigned char* area = static_cast<unsigned char*>(buffer) + L.batches;
    unsigned char* at = area;
    SolverBatchGroup* group = nullptr;
    uint32_t groups = 0;
    Walk(blocks, order, live, [&](const Step& s) {
        if (s.newGroup) {
            group = reinterpret_cast<SolverBatchGroup*>(at);
            *group = {s.kind, 0, s.records, Stride(s.kind), {0, 0, 0, 0}};
            at += sizeof(SolverBatchGroup);
            ++groups;
        }
        bool deep = false;
        for (uint32_t q = 0; q < s.n; ++q) deep = deep || (blocks[order[s.first + q]].word & kDeep);
        for (uint32_t rec = 0; rec < s.records; ++rec) {
            auto* r = reinterpret_cast<SolverBatchRecord*>(at);
            std::memset(at, 0, Stride(s.kind));
            for (uint32_t lane = 0; lane < 8; ++lane) {
                uint32_t q = rec * 8 + lane < s.n ? rec * 8 + lane : rec * 8;
                const SolverBlockRecord& b = blocks[order[s.first + q]];
                r->bodyA[lane] = b.bodyA;
                r->bodyB[lane] = b.bodyB;
                r->firstContact[lane] = b.firstContact;
            }
            if (rec == 0 && deep) r->firstContact[0] |= kSolverPlanMark;
            at += Stride(s.kind);
        }
        ++group->steps;
    });

    plan->buffer = buffer;
    plan->blocks = blocks;
    plan->order = order;
    plan->liveBlocks = live;
    plan->staticBlocks = statics;
    plan->bodies = bodies;
    plan->groups = groups;
    plan->batches = area;
    return 1;
}

void dodb_solver_plan_release(dodb_solver_plan* plan) {
    if (!plan || !plan->buffer) return;
    dodb_solver_scratch_put(plan->buffer);
    plan->buffer = nullptr;
}

}  // extern "C"
