/*
 * Turns one chunk's density grid into an indexed surface mesh with the Transvoxel tables.
 * ExtractChunk settles on a level of detail, DecimateAndExtract thins the grid to it, and
 * RegularCells walks the cells while EdgeMap lets adjoining cells share vertices. Normals gather
 * as raw sums during the walk, so FinishNormals must follow the last cell, shell cells included.
 * Where a neighbour is finer, ExtractChunk squeezes the regular vertices off the face and then
 * lets TransitionCells fill the gap; in the other order the squeeze would move the seam's vertices
 * too.
 */
#include "Terrain/Voxel/McExtract.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "Ecs/DoDB/DoDbCore.h"
#include "Terrain/Voxel/DensityLattice.h"
#include "Terrain/Voxel/TransvoxelTables.h"

namespace Oskeldar::Quorvane::Terrain::Voxel::McExtract {

namespace {

using Transvoxel::regularCellClass;
using Transvoxel::regularCellData;
using Transvoxel::regularVertexData;
using Transvoxel::transitionCellClass;
using Transvoxel::transitionCellData;
using Transvoxel::transitionVertexData;

// Water (5) and the see-through types (0, 7, 8) give a vertex the material across the edge.
inline bool PassesMaterialOn(uint8_t t) { return t == 0 || t == 5 || t == 7 || t == 8; }

// Bit 0 of i steps in x, bit 1 in y and bit 2 in z, so corner 5 is (x + 1, y, z + 1). RegularCells
// fills its densities in the same order, and the two must agree for the table lookups to hold.
inline void Corner(int i, int32_t x, int32_t y, int32_t z, int32_t p[3]) {
    p[0] = x + (i & 1);
    p[1] = y + ((i >> 1) & 1);
    p[2] = z + ((i >> 2) & 1);
}

// Vertices before first are already unit length from an earlier call and stay untouched. A sum too
// short to give a direction, as when opposite triangles cancel, becomes straight up instead of
// dividing by almost zero.
inline void FinishNormals(ChunkSurface& out, size_t first) {
    for (size_t v = first; v < out.VertexCount(); ++v) {
        float* n = &out.normals[3 * v];
        const float l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (l2 <= 1e-20f) {
            n[0] = 0.0f, n[1] = 1.0f, n[2] = 0.0f;
        } else {
            const float inv = 1.0f / std::sqrt(l2);
            n[0] *= inv, n[1] *= inv, n[2] *= inv;
        }
    }
}

// One extraction's vertex sharing: grid points -1..c+1 per axis numbered with E = c + 3.
class EdgeMap {
public:
    // Points -1 to c + 1 make c + 3 values per axis, the shell included. The reserve is only a
    // capacity hint; the map still grows past it.
    explicit EdgeMap(uint32_t c) : e_(uint64_t(c) + 3) { map_.reserve(size_t(c) * c * 4 + 16); }
    // The smaller point number goes in the high half, so an edge has one key whichever end comes
    // first. Both numbers must fit 32 bits, which holds while (c + 3)^3 stays below 2^32, that is
    // for c up to 1622.
    uint64_t Key(const int32_t a[3], const int32_t b[3]) const {
        const uint64_t pa = Point(a), pb = Point(b);
        return (std::min(pa, pb) << 32) | std::max(pa, pb);
    }
    const uint32_t* Find(uint64_t key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second;
    }
    void Insert(uint64_t key, uint32_t index) { map_.emplace(key, index); }

private:
    // The + 1 moves the shell's coordinate -1 to 0, so no unsigned value wraps.
    uint64_t Point(const int32_t p[3]) const {
        return uint64_t(p[1] + 1) + e_ * (uint64_t(p[2] + 1) + e_ * uint64_t(p[0] + 1));
    }
    uint64_t e_;
    std::unordered_map<uint64_t, uint32_t> map_;
};

// The result is not normalised: its length is twice the triangle's area, so larger triangles weigh
// more in a shared vertex's normal.
inline void Cross(const float* a, const float* b, const float* c, float n[3]) {
    // (a - b) x (a - c)
    const float u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const float w[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
    n[0] = u[1] * w[2] - u[2] * w[1];
    n[1] = u[2] * w[0] - u[0] * w[2];
    n[2] = u[0] * w[1] - u[1] * w[0];
}

// One regular cell at (x, y, z) with corner densities d. With create set, new edge vertices
// and the triangles are written; otherwise only normals of vertices already in the map grow.
void EmitCell(int32_t x, int32_t y, int32_t z, const float d[8], const uint8_t* cornerTypes, bool create, EdgeMap& edges,
              ChunkSurface& out) {
    // A density of exactly 0 counts as outside here; the same test in RegularCells and
    // VisitBoxCells has to match it.
    unsigned cs = 0;
    for (int i = 0; i < 8; ++i)
        if (d[i] > 0.0f) cs |= 1u << i;
    if (cs == 0 || cs == 255) return;
    const Transvoxel::RegularCell& cell = regularCellData[regularCellClass[cs]];
    // The high nibble counts vertices and the low one triangles: 0x42 would mean 4 vertices and 2
    // triangles.
    const unsigned nv = cell.geometryCounts >> 4, nt = cell.geometryCounts & 15;
    uint32_t idx[12];
    // Without create, a vertex missing from the map leaves its idx unset, and have keeps the code
    // below from reading it.
    bool have[12];
    float pos[12][3];
    for (unsigned v = 0; v < nv; ++v) {
        // The low byte names the edge's two corners, one per nibble. The table's upper byte, meant
        // for reusing vertices of preceding cells, is dropped because EdgeMap does that job.
        const unsigned code = regularVertexData[cs][v] & 0xFF;
        const int A = int(code >> 4), B = int(code & 15);
        int32_t pa[3], pb[3];
        Corner(A, x, y, z, pa);
        Corner(B, x, y, z, pb);
        const uint64_t key = edges.Key(pa, pb);
        // A and B lie on opposite sides of the surface, so the divisor is not zero. Densities 0.25
        // and -0.75 give t = 0.25, a quarter of the way from A to B.
        const float t = d[A] / (d[A] - d[B]);
        for (int k = 0; k < 3; ++k) pos[v][k] = float(pa[k]) + t * float(pb[k] - pa[k]);
        const uint32_t* found = edges.Find(key);
        have[v] = found != nullptr;
        if (found) {
            idx[v] = *found;
            // Triangles that will be drawn take their normal from the stored vertex position, not
            // from this cell's own interpolation.
            if (create)
                for (int k = 0; k < 3; ++k) pos[v][k] = out.positions[3 * size_t(*found) + k];
        } else if (create) {
            // VertexCount counts materials, so the index is read before the push below, and each
            // vertex must push exactly one material byte.
            idx[v] = uint32_t(out.VertexCount());
            out.positions.insert(out.positions.end(), pos[v], pos[v] + 3);
            // Starts at zero because the triangle loop adds into it.
            out.normals.insert(out.normals.end(), 3, 0.0f);
            uint8_t type = 0;
            if (cornerTypes) {
                // Type 5 at A with type 3 at B gives material 2. If both ends pass the material
                // on, B's type is still the one used.
                type = cornerTypes[A];
                if (PassesMaterialOn(type)) type = cornerTypes[B];
            }
            out.materials.push_back(type == 0 ? uint8_t(0) : uint8_t(type - 1));
            edges.Insert(key, idx[v]);
            have[v] = true;
        }
    }
    for (unsigned t = 0; t < nt; ++t) {
        const unsigned P = cell.vertexIndex[3 * t], Q = cell.vertexIndex[3 * t + 1], R = cell.vertexIndex[3 * t + 2];
        // Drops triangles whose corners collapsed onto a shared vertex. Tested only with create
        // set, since idx may otherwise be unset.
        if (create && (idx[P] == idx[Q] || idx[Q] == idx[R] || idx[P] == idx[R])) continue;
        float nrm[3];
        Cross(pos[P], pos[Q], pos[R], nrm);
        for (unsigned q : {P, Q, R}) {
            if (!have[q]) continue;
            float* s = &out.normals[3 * size_t(idx[q])];
            s[0] += nrm[0], s[1] += nrm[1], s[2] += nrm[2];
        }
        // The indices go out as P, R, Q while the normal above was taken over P, Q, R; changing
        // one order without the other flips the lighting against the winding.
        if (create) {
            out.indices.push_back(idx[P]);
            out.indices.push_back(idx[R]);
            out.indices.push_back(idx[Q]);
        }
    }
}

// Cells of a water box worth visiting: those whose eight samples are not all on one side,
// found from per-row sign masks (y in bit y). Above 64 cells a row no longer fits the mask
// and every cell of the box is visited; uniform cells emit nothing either way.
template <class Visit>
void VisitBoxCells(uint32_t c, const float* field, const WaterBox& box, Visit&& visit) {
    const uint32_t m = c + 1;
    // The upper bounds are exclusive for cells. Clamping them to c keeps the samples at bound + 1
    // of the last cell inside the field.
    const int32_t xa = std::max(box.x0, 0), xb = std::min<int32_t>(box.x1, int32_t(c));
    const int32_t ya = std::max(box.y0, 0), yb = std::min<int32_t>(box.y1, int32_t(c));
    const int32_t za = std::max(box.z0, 0), zb = std::min<int32_t>(box.z1, int32_t(c));
    if (xa >= xb || ya >= yb || za >= zb) return;
    if (c > 64) {
        for (int32_t x = xa; x < xb; ++x)
            for (int32_t z = za; z < zb; ++z)
                for (int32_t y = ya; y < yb; ++y) visit(x, y, z);
        return;
    }
    using Mask = unsigned __int128;
    // Kept per thread to reuse its storage between calls, so visit must not call back into
    // VisitBoxCells.
    thread_local std::vector<Mask> rows;
    rows.assign(size_t(m) * m, 0);
    // Runs up to and including xb and zb, because the last cell reads the rows on its far side.
    for (int32_t x = xa; x <= xb; ++x)
        for (int32_t z = za; z <= zb; ++z) {
            Mask r = 0;
            const float* col = field + size_t(m) * (z + size_t(m) * x);
            for (uint32_t y = 0; y < m; ++y)
                if (col[y] > 0.0f) r |= Mask(1) << y;
            rows[size_t(z) + size_t(m) * x] = r;
        }
    // Sets bits ya to yb - 1: for ya = 2 and yb = 5 that is 31 & ~3 = 28, bits 2, 3 and 4. It also
    // removes the false change at the top sample, where the shift brings in a 0.
    const Mask inRange = ((Mask(1) << yb) - 1) & ~((Mask(1) << ya) - 1);
    for (int32_t x = xa; x < xb; ++x)
        for (int32_t z = za; z < zb; ++z) {
            const Mask a = rows[size_t(z) + size_t(m) * x], b = rows[size_t(z) + size_t(m) * (x + 1)];
            const Mask cc = rows[size_t(z + 1) + size_t(m) * x], dd = rows[size_t(z + 1) + size_t(m) * (x + 1)];
            const Mask across = (a ^ b) | (a ^ cc) | (a ^ dd);
            // Bit y is set when the four rows differ at y or at y + 1, or when row a changes
            // between them. With all rows 0b0011 only the last term counts, 0b0011 ^ 0b0001 =
            // 0b0010, so cell 1 is visited.
            Mask mixed = (across | (across >> 1) | (a ^ (a >> 1))) & inRange;
            while (mixed) {
                const uint64_t lo = uint64_t(mixed);
                // The count of trailing zeros is undefined for 0, hence the test of the low half;
                // the loop condition ensures the high half is set when the low one is empty.
                const int y = lo ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(uint64_t(mixed >> 64));
                visit(x, int32_t(y), z);
                // Clears the lowest set bit, so cells come in rising y, the same order as the
                // plain loops.
                mixed &= mixed - 1;
            }
        }
}

}  // namespace

// Lets the header name the lattice type without including DensityLattice.
struct ShellSampler::Lattice : DensityLattice {};

// Keeps pointers to the density grids, which must outlive the sampler; the origin is copied.
ShellSampler::ShellSampler(uint32_t n, const float* densities, const NeighbourDensities* neighbours,
                           const float origin[3])
    : n_(n), densities_(densities), neighbours_(neighbours), origin_{origin[0], origin[1], origin[2]} {}

ShellSampler::~ShellSampler() { delete lattice_; }

// Samples 0 and n both belong to the chunk itself, so a neighbour is asked only for coordinates
// beyond them.
float ShellSampler::ShellDensity(int32_t x, int32_t y, int32_t z) {
    const int32_t n = int32_t(n_);
    const uint64_t m = uint64_t(n_) + 1;
    auto side = [n](int32_t v) { return v < 0 ? -1 : (v > n ? 1 : 0); };
    const int sx = side(x), sy = side(y), sz = side(z);
    if (sx == 0 && sy == 0 && sz == 0) return densities_[uint64_t(y) + m * (uint64_t(z) + m * uint64_t(x))];
    if (neighbours_) {
        if (const uint16_t* grid = (*neighbours_)[size_t(NeighbourSlot(sx, sy, sz))]) {
            // Adjacent grids share their border plane. With n = 32, x = -1 becomes the neighbour's
            // 31 and x = 33 becomes its 1.
            const uint64_t lx = uint64_t(x - sx * n), ly = uint64_t(y - sy * n), lz = uint64_t(z - sz * n);
            return dodb_half_to_float(grid[ly + m * (lz + m * lx)]);
        }
    }
    return Procedural(x, y, z);
}

float ShellSampler::Procedural(int32_t x, int32_t y, int32_t z) {
    if (!lattice_) {
        lattice_ = new Lattice;
        // Sample -1 to sample n + 1 spans n + 2 voxels, hence the corner one below the origin and
        // the size passed to Build.
        const float lo[3] = {origin_[0] - 1.0f, origin_[1] - 1.0f, origin_[2] - 1.0f};
        lattice_->Build(lo, n_ + 2, false);
    }
    const float X = origin_[0] + float(x), Y = origin_[1] + float(y), Z = origin_[2] + float(z);
    if (Y <= 2.0f) return 1.0f;
    const float H = 160.0f * lattice_->Surface(X, Z);
    // Depth below the surface height: positive underground, negative in the air. Beyond 46 or -27
    // the result is fixed and the noise sampling is skipped, so the nb cut applies only between
    // those depths.
    const float d = H + 16.0f - Y;
    if (d > 46.0f) return 1.0f;
    if (d < -27.0f) return -1.0f;
    float na = 0.0f, nb = 0.0f;
    lattice_->SampleColumn(X, Y, Z, 1, &na, &nb);
    float v = d + 26.0f * na;
    // Can only lower the density. At nb = 0.32 it caps v at -0.4, and from nb = 0.35 on it reaches
    // the clamp at -1.
    if (nb > 0.3f) v = std::min(v, -20.0f * (nb - 0.3f));
    v = std::clamp(v, -1.0f, 1.0f);
    // The round trip through half precision gives the value the same precision as a sample read
    // from a neighbour's grid.
    return dodb_half_to_float(dodb_float_to_half_rne(v));
}

// Runs in two passes over one EdgeMap: the first creates vertices and triangles, the optional
// shell pass only adds to the normals of vertices the first one made.
void RegularCells(uint32_t c, const float* field, const uint8_t* types, ChunkSurface& out, bool shell,
                  const NeighbourDensities* neighbours, const float origin[3], const WaterBox* box) {
    const uint64_t m = uint64_t(c) + 1;
    // The caller's surface may already hold vertices; just the ones added from here on get their
    // normals finished.
    const size_t first = out.VertexCount();
    EdgeMap edges(c);
    auto at = [&](int32_t x, int32_t y, int32_t z) { return uint64_t(y) + m * (uint64_t(z) + m * uint64_t(x)); };
    auto cell = [&](int32_t x, int32_t y, int32_t z) {
        float d[8];
        uint64_t s[8];
        unsigned cs = 0;
        for (int i = 0; i < 8; ++i) {
            s[i] = at(x + (i & 1), y + ((i >> 1) & 1), z + ((i >> 2) & 1));
            d[i] = field[s[i]];
            cs |= unsigned(d[i] > 0.0f) << i;
        }
        // Most cells lie wholly on one side and make nothing: no call and no type reads.
        if (cs == 0 || cs == 255) return;
        uint8_t t[8];
        if (types)
            for (int i = 0; i < 8; ++i) t[i] = types[s[i]];
        EmitCell(x, y, z, d, types ? t : nullptr, true, edges, out);
    };
    if (box) {
        VisitBoxCells(c, field, *box, cell);
    } else {
        for (int32_t x = 0; x < int32_t(c); ++x)
            for (int32_t z = 0; z < int32_t(c); ++z)
                for (int32_t y = 0; y < int32_t(c); ++y) cell(x, y, z);
    }
    if (shell && out.VertexCount() > first) {
        static const float kNoOrigin[3] = {0.0f, 0.0f, 0.0f};
        ShellSampler sampler(c, field, neighbours, origin ? origin : kNoOrigin);
        const int32_t n = int32_t(c);
        // Each shell sample is a corner of up to eight shell cells: evaluate it once.
        const uint64_t e = uint64_t(c) + 3;
        // NaN marks a sample not evaluated yet. For c = 32 the memo holds 35^3 = 42875 floats,
        // kept per thread to save allocating them per chunk.
        thread_local std::vector<float> memo;
        memo.assign(e * e * e, std::numeric_limits<float>::quiet_NaN());
        auto sample = [&](int32_t x, int32_t y, int32_t z) {
            float& v = memo[uint64_t(y + 1) + e * (uint64_t(z + 1) + e * uint64_t(x + 1))];
            if (std::isnan(v)) v = sampler.ShellDensity(x, y, z);
            return v;
        };
        auto shellCell = [&](int32_t x, int32_t y, int32_t z) {
            float d[8];
            for (int i = 0; i < 8; ++i) d[i] = sample(x + (i & 1), y + ((i >> 1) & 1), z + ((i >> 2) & 1));
            EmitCell(x, y, z, d, nullptr, false, edges, out);
        };
        for (int32_t x = -1; x <= n; ++x)
            for (int32_t z = -1; z <= n; ++z) {
                // A column over the chunk needs only the cells below and above it, the others
                // their full height. For n = 32 that visits 1024 * 2 + 132 * 34 = 6536 cells.
                const bool inner = x >= 0 && x < n && z >= 0 && z < n;
                if (inner) {
                    shellCell(x, -1, z);
                    shellCell(x, n, z);
                } else {
                    for (int32_t y = -1; y <= n; ++y) shellCell(x, y, z);
                }
            }
    }
    FinishNormals(out, first);
}

void DecimateAndExtract(uint32_t n, uint32_t step, const float* densities, const uint8_t* types, ChunkSurface& out,
                        const NeighbourDensities* neighbours, const float origin[3]) {
    if (step <= 1) {
        RegularCells(n, densities, types, out, true, neighbours, origin, nullptr);
        return;
    }
    // With n = 32 and step 4 this gives 8 cells and 9 samples per axis, the coarse samples lying
    // on every fourth fine one.
    const uint32_t c = n / step;
    const uint64_t m = uint64_t(n) + 1, mc = uint64_t(c) + 1;
    std::vector<float> grid(mc * mc * mc);
    std::vector<uint8_t> kinds(types ? mc * mc * mc : 0);
    for (uint64_t X = 0; X < mc; ++X)
        for (uint64_t Z = 0; Z < mc; ++Z)
            for (uint64_t Y = 0; Y < mc; ++Y) {
                const uint64_t x0 = step * X, y0 = step * Y, z0 = step * Z;
                const uint64_t col = m * (z0 + m * x0);
                const uint64_t dst = Y + mc * (Z + mc * X);
                grid[dst] = densities[y0 + col];
                if (!types) continue;
                uint8_t kind = types[y0 + col];
                // Scans from the next coarse sample down to this one and takes the first type that
                // does not pass its material on. For y0 = 8 and step 4 it reads 12, 11, 10, 9, 8,
                // so a thin top layer still colours the coarse surface. If none qualifies, the
                // sample keeps its own type.
                for (uint64_t y = std::min<uint64_t>(n, y0 + step) + 1; y-- > y0;)
                    if (!PassesMaterialOn(types[y + col])) {
                        kind = types[y + col];
                        break;
                    }
                kinds[dst] = kind;
            }
    const size_t first = out.positions.size();
    RegularCells(c, grid.data(), types ? kinds.data() : nullptr, out, false, nullptr, origin, nullptr);
    // Back from coarse cells to chunk units, for the new vertices only. Scaling all axes alike
    // leaves the unit normals valid.
    for (size_t i = first; i < out.positions.size(); ++i) out.positions[i] *= float(step);
}

void TransitionCells(uint32_t n, uint32_t step, const float* densities, const uint8_t* types,
                     const uint8_t neighbourLods[kFaceCount], uint32_t lod, ChunkSurface& out) {
    if (step <= 1 || n < step) return;
    const int32_t h = int32_t(step / 2), N = int32_t(n), S = int32_t(step);
    const uint64_t m = uint64_t(n) + 1;
    auto at = [&](const int32_t p[3]) { return uint64_t(p[1]) + m * (uint64_t(p[2]) + m * uint64_t(p[0])); };
    // At the chunk border a gradient sample would fall outside the grid; clamping turns the
    // central difference into a one-sided one.
    auto clampN = [N](int32_t v) { return std::clamp(v, 0, N); };
    auto density = [&](int32_t x, int32_t y, int32_t z) {
        const int32_t p[3] = {clampN(x), clampN(y), clampN(z)};
        return densities[at(p)];
    };
    auto gradient = [&](const int32_t p[3], float g[3]) {
        g[0] = density(p[0] + 1, p[1], p[2]) - density(p[0] - 1, p[1], p[2]);
        g[1] = density(p[0], p[1] + 1, p[2]) - density(p[0], p[1] - 1, p[2]);
        g[2] = density(p[0], p[1], p[2] + 1) - density(p[0], p[1], p[2] - 1);
    };
    // Case bit of each of the nine face samples.
    static constexpr uint16_t kBit[9] = {0x001, 0x002, 0x004, 0x080, 0x100, 0x008, 0x040, 0x020, 0x010};
    // The four corners of the 3 x 3 face, repeated as samples 9 to 12 on the coarse side of the
    // seam cell.
    static constexpr int kCopyOf[4] = {0, 2, 6, 8};
    for (int j = 0; j < kFaceCount; ++j) {
        const uint8_t t = neighbourLods[j];
        // The coarser chunk builds the seam, so an equal or coarser neighbour needs nothing here.
        if (t == kNoNeighbour || t >= lod) continue;
        // Follows the face order: j = 3 gives axis 1 on the low side, the -y face at plane 0.
        const int k = j / 2;
        const bool high = (j % 2) == 0;
        const int32_t plane = high ? N : 0;
        const int32_t inward = high ? -h : h;
        const int u = k == 0 ? 1 : 0, v = k == 2 ? 1 : 2;
        for (int32_t su = 0; su + S <= N; su += S)
            for (int32_t sv = 0; sv + S <= N; sv += S) {
                int32_t pos[13][3];
                float d[13];
                uint8_t ty[13];
                unsigned cs = 0;
                for (int s = 0; s < 9; ++s) {
                    pos[s][k] = plane;
                    pos[s][u] = su + h * (s % 3);
                    pos[s][v] = sv + h * (s / 3);
                    const uint64_t i = at(pos[s]);
                    d[s] = densities[i];
                    ty[s] = types ? types[i] : 0;
                    // The bits run round the rim, samples 0, 1, 2, 5, 8, 7, 6, 3, and end with the
                    // middle one, matching the case numbering of the transition tables.
                    if (d[s] > 0.0f) cs |= kBit[s];
                }
                if (cs == 0 || cs == 511) continue;
                for (int q = 0; q < 4; ++q) {
                    const int src = kCopyOf[q];
                    for (int a = 0; a < 3; ++a) pos[9 + q][a] = pos[src][a];
                    // Half a step inward is exactly where ExtractChunk moves regular vertices that
                    // lay on the face, so the two surfaces meet there. Reusing the face densities
                    // makes the crossings line up as well.
                    pos[9 + q][k] = plane + inward;
                    d[9 + q] = d[src];
                    ty[9 + q] = ty[src];
                }
                // The class's top bit marks reversed winding; it can be masked off because each
                // triangle is emitted in both windings below.
                const Transvoxel::TransitionCell& cell = transitionCellData[transitionCellClass[cs] & 0x7F];
                const unsigned nv = cell.geometryCounts >> 4, nt = cell.geometryCounts & 15;
                const uint32_t base = uint32_t(out.VertexCount());
                for (unsigned vi = 0; vi < nv; ++vi) {
                    const unsigned code = transitionVertexData[cs][vi] & 0xFF;
                    const int A = int(code >> 4), B = int(code & 15);
                    // Equal densities fall back to the middle of the edge instead of dividing by
                    // zero. For -1 and 0.25 the result is 1 / 1.25 = 0.8.
                    float tt = d[A] == d[B] ? 0.5f : std::min((0.0f - d[A]) / (d[B] - d[A]), 1.0f);
                    const float s = std::max(tt, 0.0f);
                    float ga[3], gb[3], nrm[3];
                    gradient(pos[A], ga);
                    gradient(pos[B], gb);
                    for (int a = 0; a < 3; ++a) {
                        out.positions.push_back(float(pos[A][a]) + s * float(pos[B][a] - pos[A][a]));
                        // Density rises into the solid, so the interpolated gradient is negated to
                        // point outward.
                        nrm[a] = -(ga[a] + s * (gb[a] - ga[a]));
                    }
                    const float l2 = nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2];
                    if (l2 <= 1e-20f) {
                        nrm[0] = 0.0f, nrm[1] = 1.0f, nrm[2] = 0.0f;
                    } else {
                        const float inv = 1.0f / std::sqrt(l2);
                        nrm[0] *= inv, nrm[1] *= inv, nrm[2] *= inv;
                    }
                    out.normals.insert(out.normals.end(), nrm, nrm + 3);
                    // Takes the larger of the two types, unlike EmitCell: types 0 and 3 give
                    // material 2, and two zeros are held at 0.
                    const int material = int(std::max(ty[A], ty[B])) - 1;
                    out.materials.push_back(uint8_t(std::max(material, 0)));
                }
                for (unsigned ti = 0; ti < nt; ++ti) {
                    const uint32_t a = base + cell.vertexIndex[3 * ti], b = base + cell.vertexIndex[3 * ti + 1],
                                   c = base + cell.vertexIndex[3 * ti + 2];
                    out.indices.insert(out.indices.end(), {a, b, c, a, c, b});
                }
            }
    }
}

void ExtractChunk(uint32_t n, uint32_t lod, const float* densities, const uint8_t* types,
                  const uint8_t neighbourLods[kFaceCount], const NeighbourDensities* neighbours, const float origin[3],
                  ChunkSurface& out) {
    // A finer level is tried when a coarse one comes out empty, since a thin feature can lie
    // wholly between coarse samples. At level 0 an empty result is final. Everything below uses
    // the level that succeeded, not the requested one.
    uint32_t L = std::min<uint32_t>(lod, 2);
    for (;;) {
        out.Clear();
        DecimateAndExtract(n, 1u << L, densities, types, out, neighbours, origin);
        if (out.VertexCount() > 0) break;
        if (L == 0) return;
        --L;
    }
    const uint32_t step = 1u << L;
    for (int j = 0; j < kFaceCount; ++j) {
        const uint8_t t = neighbourLods[j];
        if (t == kNoNeighbour || t >= L) continue;
        const int k = j / 2;
        const bool high = (j % 2) == 0;
        for (size_t v = 0; v < out.VertexCount(); ++v) {
            float& p = out.positions[3 * v + size_t(k)];
            const float w = high ? float(n) - p : p;
            if (w < 0.0f || w > float(step)) continue;
            // Squeezes the first layer of cells into its inner half: for step 4, w = 0, 2, 4
            // become 2, 3, 4. The layer's far side stays in place, so it still joins the next
            // cells.
            const float w2 = w / 2.0f + float(step >> 1);
            p = high ? float(n) - w2 : w2;
        }
    }
    TransitionCells(n, step, densities, types, neighbourLods, L, out);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::McExtract
