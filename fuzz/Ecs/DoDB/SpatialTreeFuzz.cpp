// Spatial tree builders, readers and single-item changes on boxes taken from the input
// (any float bits: NaN, infinities, huge and flat boxes), in both layouts and forms.
// Byte 0: bit 0 layout, bit 1 slotted form; then 24 bytes of planes; then the boxes
// (24 bytes each for layout 0, 18 for layout 1). Finite boxes must be found by the cull.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDbSpatialTree.h"

namespace {

bool Finite(float v) { return std::isfinite(v) && std::fabs(v) < 1e15f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 25) return 0;
    const uint32_t layout = data[0] & 1;
    const bool slotted = (data[0] & 2) != 0;
    float planes[24];
    for (int i = 0; i < 24; ++i) planes[i] = float(int8_t(data[1 + i])) / 16.0f;
    const uint8_t* p = data + 25;
    size_t left = size - 25, stride = layout ? 18 : 24, n = left / stride;
    if (n > 3000) n = 3000;
    std::vector<float> a[3], b[3];
    std::vector<uint16_t> h[3];
    for (int k = 0; k < 3; ++k) {
        a[k].resize(n);
        b[k].resize(n);
        h[k].resize(n);
    }
    for (size_t i = 0; i < n; ++i, p += stride)
        for (int k = 0; k < 3; ++k) {
            std::memcpy(&a[k][i], p + 4 * k, 4);
            if (layout) std::memcpy(&h[k][i], p + 12 + 2 * k, 2);
            else std::memcpy(&b[k][i], p + 12 + 4 * k, 4);
        }
    dodb_vec3_arrays va{a[0].data(), a[1].data(), a[2].data()}, vb{b[0].data(), b[1].data(), b[2].data()};
    dodb_half3_arrays vh{h[0].data(), h[1].data(), h[2].data()};
    const uint64_t capacity = n + 40;
    std::vector<uint8_t> buf(slotted ? dodb_spatial_bytes(capacity) : dodb_spatial_bytes_bare(n));
    int64_t rc;
    if (slotted)
        rc = layout ? dodb_spatial_index_build_half(buf.data(), buf.size(), &va, &vh, n, capacity)
                    : dodb_spatial_index_build(buf.data(), buf.size(), &va, &vb, n, capacity);
    else
        rc = layout ? dodb_spatial_build_half(buf.data(), buf.size(), &va, &vh, n)
                    : dodb_spatial_build(buf.data(), buf.size(), &va, &vb, n);
    if (rc != 0) return 0;
    std::vector<uint8_t> vis(n + 1);  // never empty: a null array is refused
    if (dodb_spatial_cull(vis.data(), buf.data(), planes, n) != 0) abort();
    if (n == 0) return 0;  // empty arrays have null data, which the refits refuse
    if (layout == 0) {
        for (size_t i = 0; i < n; ++i) {
            bool finite = true, inside = true;
            for (int k = 0; k < 3; ++k) finite &= Finite(a[k][i]) && Finite(b[k][i]);
            if (!finite) continue;
            for (int q = 0; q < 6 && inside; ++q) {
                const float* pl = planes + 4 * q;
                float x = pl[0] >= 0 ? b[0][i] : a[0][i], y = pl[1] >= 0 ? b[1][i] : a[1][i],
                      z = pl[2] >= 0 ? b[2][i] : a[2][i];
                inside = std::fmaf(pl[2], z, std::fmaf(pl[1], y, pl[0] * x)) + pl[3] >= 0;
            }
            if (inside && !vis[i]) abort();
        }
    }
    std::vector<dodb_spatial_pair> pairs(4096);
    uint32_t count = 0;
    if (dodb_spatial_pairs_within(buf.data(), n, pairs.data(), uint32_t(pairs.size()), &count) != 0) abort();
    if (dodb_spatial_pairs_between(buf.data(), n, buf.data(), n, pairs.data(), uint32_t(pairs.size()), &count) != 0)
        abort();
    rc = layout ? dodb_spatial_refit_half(buf.data(), &va, &vh, n) : dodb_spatial_refit(buf.data(), &va, &vb, n);
    if (rc != 0) abort();
    if (!slotted || n < 2) return 0;
    // remove the last item, append it again, update the first
    dodb_spatial_source src{};
    for (int k = 0; k < 3; ++k) {
        src.a[k] = a[k].data();
        src.b[k] = layout ? static_cast<const void*>(h[k].data()) : static_cast<const void*>(b[k].data());
    }
    src.layout = layout;
    if (dodb_spatial_index_remove(&src, buf.data(), n - 1, uint32_t(n - 1)) != 0) abort();
    rc = dodb_spatial_index_append(&src, buf.data(), n, uint32_t(n - 1));
    if (rc != 0 && rc != -10) abort();
    if (rc == 0) {
        uint32_t first = 0;
        if (dodb_spatial_index_update(&src, buf.data(), n, &first, 1) != 0) abort();
        if (dodb_spatial_cull(vis.data(), buf.data(), planes, n) != 0) abort();
    }
    return 0;
}
