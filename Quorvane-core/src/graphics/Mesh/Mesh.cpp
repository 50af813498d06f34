#include "graphics/Mesh/Mesh.h"

#include "graphics/Cooked/QvMesh.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Mesh/HalfFloat.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Graphics {
namespace {

std::atomic<uint64_t> g_serial{0};

constexpr uint8_t kPosition = uint8_t(VertexSemantic::Position);
constexpr uint8_t kFloat32 = uint8_t(VertexFormat::Float32);

std::vector<VertexAttributeTriple> TriplesOf(const std::vector<VertexAttribute>& layout) {
    std::vector<VertexAttributeTriple> out;
    out.reserve(layout.size());
    for (const VertexAttribute& a : layout) out.push_back({a.semantic, a.format, a.components});
    return out;
}

uint32_t StrideOf(const std::vector<VertexAttribute>& layout, uint32_t slot) {
    uint32_t stride = 0;
    for (const VertexAttribute& a : layout)
        if (a.slot == slot) stride += uint32_t(a.components) * VertexComponentBytes(a.format);
    return stride;
}

// Index width rule of the split, packed and custom uploads.
uint8_t IndexFormatFor(uint32_t vertexCount) { return vertexCount <= 65535 ? 2 : 3; }

std::vector<uint8_t> IndexBytes(std::span<const uint32_t> indices, uint8_t format) {
    std::vector<uint8_t> out;
    if (format == 2) {
        out.resize(indices.size() * 2);
        for (size_t i = 0; i < indices.size(); ++i) {
            const uint16_t v = uint16_t(indices[i]);
            std::memcpy(out.data() + i * 2, &v, 2);
        }
    } else {
        out.resize(indices.size() * 4);
        if (!indices.empty()) std::memcpy(out.data(), indices.data(), out.size());
    }
    return out;
}

// NaN skipped; min takes a value at or below it, max a value at or above it (or replaces a
// NaN max).
void Include(Aabb& box, int axis, float v) {
    if (std::isnan(v)) return;
    if (v <= box.min[axis]) box.min[axis] = v;
    if (std::isnan(box.max[axis]) || box.max[axis] <= v) box.max[axis] = v;
}

uint8_t Quantise255(float a) {
    if (!(a > 0)) return 0;  // NaN too
    if (a >= 255) return 255;
    return uint8_t(a + 0.5f);
}

uint8_t FaceCode(float nx, float ny, float nz) {
    if (nx > 0.5f) return 0;
    if (nx < -0.5f) return 1;
    if (ny > 0.5f) return 2;
    if (ny < -0.5f) return 3;
    if (nz > 0.5f) return 4;
    return 5;
}

// Releases what the field holds, then makes the buffer from the bytes (none on failure).
void CreateImmutable(RefCntAutoPtr<IBuffer>& field, const char* name, BIND_FLAGS bind, const void* bytes,
                     uint64_t size) {
    field.Release();
    IRenderDevice* device = RenderDevice();
    if (!device || !bytes || size == 0) return;
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = USAGE_IMMUTABLE;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    d.ImmediateContextMask = 1;
    BufferData data{bytes, size};
    device->CreateBuffer(d, &data, &field);
}

void SplitPositions(std::span<const float> positions, uint32_t n, std::vector<float>& x, std::vector<float>& y,
                    std::vector<float>& z) {
    x.resize(n);
    y.resize(n);
    z.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        x[i] = positions[i * 3];
        y[i] = positions[i * 3 + 1];
        z[i] = positions[i * 3 + 2];
    }
}

}  // namespace

uint64_t NextMeshSerial() { return g_serial.fetch_add(1, std::memory_order_relaxed) + 1; }

float MaxAxisScale(const float m[16]) {
    float len[3], dot[3];
    for (int c = 0; c < 3; ++c) len[c] = m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2];
    auto d = [&](int a, int b) { return m[4 * a] * m[4 * b] + m[4 * a + 1] * m[4 * b + 1] + m[4 * a + 2] * m[4 * b + 2]; };
    dot[0] = d(0, 1);
    dot[1] = d(0, 2);
    dot[2] = d(1, 2);
    const float s = len[0] + len[1] + len[2];
    for (float v : dot)
        if (!(std::fabs(v) <= 1e-4f * s)) return std::sqrt(s);
    return std::sqrt(std::max(len[0], std::max(len[1], len[2])));
}

BoundingSphere TransformSphere(const float m[16], const BoundingSphere& sphere) {
    BoundingSphere out;
    const float* c = sphere.centre;
    for (int r = 0; r < 3; ++r) out.centre[r] = m[r] * c[0] + m[4 + r] * c[1] + m[8 + r] * c[2] + m[12 + r];
    out.radius = sphere.radius * MaxAxisScale(m);
    return out;
}

BoundingSphere BoundingSphereFromAabb(const Aabb& box) {
    BoundingSphere s;
    if (box.IsEmpty()) return s;
    float d2 = 0;
    for (int a = 0; a < 3; ++a) {
        s.centre[a] = (box.min[a] + box.max[a]) * 0.5f;
        const float d = box.max[a] - box.min[a];
        d2 += d * d;
    }
    s.radius = std::sqrt(d2) * 0.5f;
    return s;
}

Aabb ComputeBounds(const uint8_t* bytes, uint32_t byteStride, uint32_t count) {
    Aabb box;
    if (!bytes) return box;
    for (uint32_t i = 0; i < count; ++i) {
        float p[3];
        std::memcpy(p, bytes + size_t(i) * byteStride, 12);
        for (int a = 0; a < 3; ++a) Include(box, a, p[a]);
    }
    return box;
}

void EncodeOctahedral(float x, float y, float z, int16_t out[2]) {
    const float s = std::fabs(x) + std::fabs(y) + std::fabs(z);
    const float k = s > 0 ? 1.0f / s : 0.0f;
    float u = x * k, v = y * k;
    if (z * k < 0) {
        const float su = u >= 0 ? 1.0f : -1.0f, sv = v >= 0 ? 1.0f : -1.0f;
        const float fu = (1 - std::fabs(v)) * su, fv = (1 - std::fabs(u)) * sv;
        u = fu;
        v = fv;
    }
    auto snorm = [](float a) {
        if (std::isnan(a)) a = 0;
        a = a < -1 ? -1 : a > 1 ? 1 : a;
        return int16_t(std::round(a * 32767.0f));
    };
    out[0] = snorm(u);
    out[1] = snorm(v);
}

Mesh::Mesh() : Mesh(RandomU64()) {}

Mesh::Mesh(uint64_t assetUuid) : uuid(assetUuid), serial(NextMeshSerial()) {
    life = std::make_shared<Assets::AssetLife<Mesh>>(this);
    meshletRadiusRatio = std::numeric_limits<float>::infinity();
}

Mesh::~Mesh() {
    Reset();
    if (life) life->asset = nullptr;
    life.reset();
}

void Mesh::ReleaseArena() {
    MeshBufferArena::Release(arenaPlacement);
    arenaPlacement = MeshArenaPlacement{};
}

void Mesh::BeginUpload() {
    // Every build of buffers gets a new serial, the first one too: holders of a mesh
    // registered before its upload see it change.
    if (uploaded) Reset();
    else serial = NextMeshSerial();
}

void Mesh::CreateVertexBuffer(RefCntAutoPtr<IBuffer>& field, const char* name, const void* bytes, uint64_t size) {
    CreateImmutable(field, name, BIND_VERTEX_BUFFER, bytes, size);
}

void Mesh::CreateIndexBuffer(const char* name, const void* bytes, uint64_t size) {
    CreateImmutable(indexBuffer, name, BIND_INDEX_BUFFER, bytes, size);
}

void Mesh::SetSplitStreams(std::span<const float> positions, std::span<const float> uvs,
                           std::span<const uint32_t> indices, std::span<const float> normals) {
    BeginUpload();
    attributes = {{kPosition, kFloat32, 3}, {uint8_t(VertexSemantic::Normal), kFloat32, 3},
                  {uint8_t(VertexSemantic::TexCoord0), kFloat32, 2}};
    layout = {{kPosition, kFloat32, 3, 0, 0}, {uint8_t(VertexSemantic::Normal), kFloat32, 3, 1, 0},
              {uint8_t(VertexSemantic::TexCoord0), kFloat32, 2, 1, 12}};
    layoutBuilt = 1;

    const uint32_t n = uint32_t(positions.size() / 3);
    SplitPositions(positions, n, cpuX, cpuY, cpuZ);
    cpuUv.assign(uvs.begin(), uvs.end());
    cpuIndices.assign(indices.begin(), indices.end());
    vertexCount = n;
    indexCount = uint32_t(indices.size());
    indexFormat = IndexFormatFor(n);
    uploaded = 1;

    std::vector<float> attr(size_t(n) * 5);
    for (uint32_t i = 0; i < n; ++i) {
        float* o = attr.data() + size_t(i) * 5;
        if (size_t(i) * 3 + 2 < normals.size()) {
            o[0] = normals[i * 3];
            o[1] = normals[i * 3 + 1];
            o[2] = normals[i * 3 + 2];
        } else {
            o[0] = 0, o[1] = 1, o[2] = 0;
        }
        if (size_t(i) * 2 + 1 < uvs.size()) {
            o[3] = uvs[i * 2];
            o[4] = uvs[i * 2 + 1];
        } else {
            o[3] = 0, o[4] = 0;
        }
    }
    const std::vector<uint8_t> idx = IndexBytes(indices, indexFormat);

    ReleaseArena();
    vertexBuffer1.Release();
    arenaPlacement = MeshBufferArena::Allocate(12, 20, indexFormat, positions.data(), attr.data(), n, idx.data(),
                                               indexCount);
    if (!arenaPlacement.placed) {
        CreateVertexBuffer(vertexBuffer0, "Mesh VB pos (f32x3)", positions.data(), uint64_t(n) * 12);
        CreateVertexBuffer(vertexBuffer1, "Mesh VB attr (norm+uv)", attr.data(), attr.size() * 4);
        CreateIndexBuffer("Mesh IB", idx.data(), idx.size());
    }
    bounds = ComputeBounds(reinterpret_cast<const uint8_t*>(positions.data()), 12, n);
    UpdateBounds();
}

void Mesh::SetPackedStreams(std::span<const float> positions, std::span<const uint32_t> indices,
                            std::span<const float> normals, std::span<const uint8_t> materialIds) {
    BeginUpload();
    attributes = {{kPosition, uint8_t(VertexFormat::Float16), 4},
                  {uint8_t(VertexSemantic::Normal), uint8_t(VertexFormat::SNorm16), 2}};
    layout = {{kPosition, uint8_t(VertexFormat::Float16), 4, 0, 0},
              {uint8_t(VertexSemantic::Normal), uint8_t(VertexFormat::SNorm16), 2, 1, 0}};
    layoutBuilt = 1;

    const uint32_t n = uint32_t(positions.size() / 3);
    cpuIndices.assign(indices.begin(), indices.end());
    vertexCount = n;
    indexCount = uint32_t(indices.size());
    indexFormat = IndexFormatFor(n);
    uploaded = 1;

    std::vector<uint16_t> pos(size_t(n) * 4);
    std::vector<int16_t> nrm(size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t* p = pos.data() + size_t(i) * 4;
        p[0] = FloatToHalf(positions[i * 3]);
        p[1] = FloatToHalf(positions[i * 3 + 1]);
        p[2] = FloatToHalf(positions[i * 3 + 2]);
        p[3] = FloatToHalf(i < materialIds.size() ? float(materialIds[i]) : 0.0f);
        if (size_t(i) * 3 + 2 < normals.size())
            EncodeOctahedral(normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2], nrm.data() + size_t(i) * 2);
        else
            EncodeOctahedral(0, 0, 0, nrm.data() + size_t(i) * 2);
    }
    const std::vector<uint8_t> idx = IndexBytes(indices, indexFormat);

    ReleaseArena();
    vertexBuffer1.Release();
    arenaPlacement = MeshBufferArena::Allocate(8, 4, indexFormat, pos.data(), nrm.data(), n, idx.data(), indexCount);
    if (!arenaPlacement.placed) {
        CreateVertexBuffer(vertexBuffer0, "Mesh VB pos (f16x3+matId)", pos.data(), pos.size() * 2);
        CreateVertexBuffer(vertexBuffer1, "Mesh VB attr (octN)", nrm.data(), nrm.size() * 2);
        CreateIndexBuffer("Mesh IB", idx.data(), idx.size());
    }
    bounds = ComputeBounds(reinterpret_cast<const uint8_t*>(positions.data()), 12, n);
    UpdateBounds();
    SplitPositions(positions, n, cpuX, cpuY, cpuZ);
}

void Mesh::CopyPositionsAndIndices(const std::vector<VertexAttribute>& list, const void* stream0, uint32_t stride,
                                   const void* indexBytes, uint32_t count, uint8_t format) {
    for (const VertexAttribute& a : list) {
        if (a.semantic != kPosition) continue;
        if (a.format == kFloat32 && a.components == 3 && a.slot == 0 && stream0) {
            const uint8_t* base = static_cast<const uint8_t*>(stream0) + a.offset;
            cpuX.resize(vertexCount);
            cpuY.resize(vertexCount);
            cpuZ.resize(vertexCount);
            for (uint32_t i = 0; i < vertexCount; ++i) {
                float p[3];
                std::memcpy(p, base + size_t(i) * stride, 12);
                cpuX[i] = p[0], cpuY[i] = p[1], cpuZ[i] = p[2];
            }
        }
        break;
    }
    const uint32_t size = IndexFormatBytes(format);
    cpuIndices.resize(indexBytes && size ? count : 0);
    const uint8_t* ib = static_cast<const uint8_t*>(indexBytes);
    for (uint32_t i = 0; i < cpuIndices.size(); ++i) {
        if (size == 1) {
            cpuIndices[i] = ib[i];
        } else if (size == 2) {
            uint16_t v;
            std::memcpy(&v, ib + size_t(i) * 2, 2);
            cpuIndices[i] = v;
        } else {
            std::memcpy(&cpuIndices[i], ib + size_t(i) * 4, 4);
        }
    }
}

void Mesh::SetTwoStream(const std::vector<VertexAttribute>& list, const void* stream0, const void* stream1,
                        uint32_t count, const void* indexBytes, uint32_t indices, uint8_t format) {
    BeginUpload();
    layout = list;
    attributes = TriplesOf(list);
    layoutBuilt = 1;
    const uint32_t s0 = StrideOf(list, 0), s1 = StrideOf(list, 1);
    stride0 = uint8_t(s0);
    vertexCount = count;
    indexCount = indices;
    indexFormat = format;
    uploaded = 1;
    explicitLayout = 1;

    const uint32_t indexSize = IndexFormatBytes(format);
    ReleaseArena();
    // An unknown index format has no width to copy: it never goes to the pages.
    if (indexSize != 0)
        arenaPlacement = MeshBufferArena::Allocate(s0, s1, format, stream0, stream1, count, indexBytes, indices);
    if (!arenaPlacement.placed) {
        CreateVertexBuffer(vertexBuffer0, "Mesh VB s0 (2-stream)", stream0, uint64_t(count) * s0);
        CreateVertexBuffer(vertexBuffer1, "Mesh VB s1 (2-stream)", stream1, uint64_t(count) * s1);
        CreateIndexBuffer("Mesh IB (2-stream)", indexBytes, uint64_t(indices) * indexSize);
    }
    if (!list.empty() && list[0].semantic == kPosition && list[0].format == kFloat32 && list[0].components == 3 &&
        list[0].slot == 0 && s0 == 12) {
        bounds = ComputeBounds(static_cast<const uint8_t*>(stream0) + list[0].offset, 12, count);
        UpdateBounds();
    }
    CopyPositionsAndIndices(list, stream0, s0, indexBytes, indices, format);
}

void Mesh::SetCustomLayout(const std::vector<VertexAttribute>& list, const void* vertexBytes, uint32_t count,
                           const void* indexBytes, uint32_t indices, uint8_t format) {
    BeginUpload();
    layout = list;
    attributes = TriplesOf(list);
    layoutBuilt = 1;
    const uint32_t s0 = StrideOf(list, 0);
    stride0 = uint8_t(s0);
    vertexCount = count;
    indexCount = indices;
    indexFormat = format == 0 ? (count > 65535 ? 3 : 2) : format;
    uploaded = 1;
    explicitLayout = 1;

    CreateVertexBuffer(vertexBuffer0, "Mesh VB (custom layout)", vertexBytes, uint64_t(count) * s0);
    CreateIndexBuffer("Mesh IB (custom layout)", indexBytes, uint64_t(indices) * IndexFormatBytes(indexFormat));

    bounds = Aabb{};
    for (const VertexAttribute& a : list) {
        if (a.semantic != kPosition) continue;
        if (a.format == kFloat32 && a.components >= 3 && vertexBytes) {
            // Single-stream data: every attribute is read with the stride of its own stream.
            const uint32_t stride = StrideOf(list, a.slot);
            if (a.slot == 0) bounds = ComputeBounds(static_cast<const uint8_t*>(vertexBytes) + a.offset, stride, count);
        }
        break;
    }
    UpdateBounds();
    CopyPositionsAndIndices(list, vertexBytes, s0, indexBytes, indices, indexFormat);
}

void Mesh::addBlockArrayData(std::span<const float> positions, std::span<const float> uvs,
                             std::span<const uint32_t> indices, std::span<const float> normals,
                             std::span<const float> values) {
    BeginUpload();
    attributes = {{kPosition, uint8_t(VertexFormat::UInt8), 4},
                  {uint8_t(VertexSemantic::TexCoord0), uint8_t(VertexFormat::UInt8), 4}};
    layout = {{kPosition, uint8_t(VertexFormat::UInt8), 4, 0, 0},
              {uint8_t(VertexSemantic::TexCoord0), uint8_t(VertexFormat::UInt8), 4, 0, 4}};
    layoutBuilt = 1;
    const uint32_t n = uint32_t(positions.size() / 3);
    cpuUv.assign(uvs.begin(), uvs.end());
    cpuIndices.assign(indices.begin(), indices.end());
    vertexCount = n;
    indexCount = uint32_t(indices.size());
    uploaded = 1;

    std::vector<uint8_t> vb(size_t(n) * 8);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* o = vb.data() + size_t(i) * 8;
        o[0] = Quantise255(positions[i * 3]);
        // y keeps its fraction in the eighth byte (water tops sit between whole voxels); a
        // whole number packs as before, with a zero there.
        const float y = positions[i * 3 + 1];
        uint8_t yFraction = 0;
        if (y > 0 && y < 255) {
            const float whole = std::floor(y);
            o[1] = uint8_t(whole);
            yFraction = uint8_t(255.0f * (y - whole) + 0.5f);
        } else {
            o[1] = Quantise255(y);
        }
        o[2] = Quantise255(positions[i * 3 + 2]);
        const bool hasNormal = size_t(i) * 3 + 2 < normals.size();
        o[3] = hasNormal ? FaceCode(normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2]) : FaceCode(0, 0, 0);
        o[4] = size_t(i) * 2 + 1 < uvs.size() ? Quantise255(uvs[i * 2]) : 0;
        o[5] = size_t(i) * 2 + 1 < uvs.size() ? Quantise255(uvs[i * 2 + 1]) : 0;
        o[6] = i < values.size() ? Quantise255(values[i]) : 0;
        o[7] = yFraction;
    }
    CreateVertexBuffer(vertexBuffer0, "Mesh VB (block-array u8 packed)", vb.data(), vb.size());

    // From 65535 vertices on, 16-bit indices cannot reach them all (and 0xFFFF restarts a
    // strip): the indices go up 32 bits wide instead of leaving the chunk undrawn.
    const bool wide = n >= 65535;
    indexFormat = wide ? 3 : 2;
    const std::vector<uint8_t> idx = IndexBytes(indices, indexFormat);
    CreateIndexBuffer(wide ? "Mesh IB (block-array u32)" : "Mesh IB (block-array u16)", idx.data(), idx.size());
    bounds = ComputeBounds(reinterpret_cast<const uint8_t*>(positions.data()), 12, n);
    UpdateBounds();
}

bool Mesh::LocateCookedPositions(const CookedMeshData& data, const uint8_t*& first, uint32_t& stride) {
    const VertexLayout list{data.attributes};
    for (const VertexAttribute& a : data.attributes) {
        if (a.semantic != kPosition) continue;
        if (a.format != kFloat32 || a.components < 3) return false;
        size_t base = 0;
        for (uint32_t slot = 0; slot < a.slot; ++slot)
            base += size_t(data.vertexCount) * VertexLayout::StreamStride(list, slot);
        stride = VertexLayout::StreamStride(list, a.slot);
        // Data shorter than its layout says has no usable position.
        if (data.vertexCount == 0 || base + a.offset + size_t(data.vertexCount - 1) * stride + 12 > data.vertexBytes.size())
            return false;
        first = data.vertexBytes.data() + base + a.offset;
        return true;
    }
    return false;
}

bool Mesh::LoadCookedFile(const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFileChecked(path, bytes, error)) return false;
    return LoadCookedImage(bytes.data(), bytes.size(), error);
}

bool Mesh::LoadCookedImage(const uint8_t* bytes, size_t size, std::string& error) {
    QvMesh image;
    if (!QvMesh::Read(bytes, size, image, error)) return false;
    // An index past the vertices would have draws fetch past the vertex buffer.
    if (!QvMesh::CheckIndices(image, error)) return false;
    const uint32_t width = IndexFormatBytes(image.indexFormat);
    // Without an index width there are no index bytes to upload, whatever the count says.
    const uint32_t indices = width == 0 ? 0 : image.indexCount;
    const uint8_t* indexBytes = image.indexBytes;
    uint8_t format = image.indexFormat;
    std::vector<uint16_t> widened;
    IRenderDevice* device = RenderDevice();
    if (format == 1 && !(device && device->GetEnabledFeatures().IndexUInt8 == DEVICE_FEATURE_STATE_ENABLED)) {
        widened.assign(image.indexBytes, image.indexBytes + indices);
        indexBytes = reinterpret_cast<const uint8_t*>(widened.data());
        format = 2;
    }
    VertexLayout list{image.attributes};
    if (VertexLayout::StreamCount(list) >= 2) {
        const uint8_t* second = image.vertexBytes
                                    ? image.vertexBytes + size_t(VertexLayout::StreamStride(list, 0)) * image.vertexCount
                                    : nullptr;
        SetTwoStream(image.attributes, image.vertexBytes, second, image.vertexCount, indexBytes, indices, format);
    } else {
        SetCustomLayout(image.attributes, image.vertexBytes, image.vertexCount, indexBytes, indices, format);
    }
    std::memcpy(bounds.min, image.bounds, 12);
    std::memcpy(bounds.max, image.bounds + 3, 12);
    UpdateBounds();
    submeshes.clear();
    for (const QvMeshSubmesh& s : image.submeshes) {
        std::vector<uint8_t> record(9);
        std::memcpy(record.data(), &s.first, 4);
        std::memcpy(record.data() + 4, &s.second, 4);
        record[8] = s.third;
        submeshes.push_back(std::move(record));
    }
    SetMeshlets(std::move(image.meshlets));
    return true;
}

void Mesh::SetMeshlets(MeshletSet&& set) {
    meshlets.reset();
    if (!set.meshlets.empty()) meshlets = std::make_unique<MeshletSet>(std::move(set));
    RefreshMeshletRatio();
}

void Mesh::BuildMeshlets(std::span<const float> positions, std::span<const uint32_t> indices) {
    if (positions.empty() || indices.empty()) return;
    MeshletSet set;
    if (!MeshletBuilder::Build(positions.data(), 12, uint32_t(positions.size() / 3), indices.data(),
                               uint32_t(indices.size()), set))
        return;
    SetMeshlets(std::move(set));
}

void Mesh::RefreshMeshletRatio() {
    const float inf = std::numeric_limits<float>::infinity();
    if (!meshlets) {
        meshletRadiusRatio = inf;
        meshletRatioState = 1;
        return;
    }
    meshletRadiusRatio = meshlets->MaxRadiusRatio(BoundingSphereFromAabb(bounds).radius);
    meshletRatioState = std::isfinite(meshletRadiusRatio) ? 0 : 2;
}

void Mesh::UpdateRenderBounds() {
    if (!skin) {
        renderBounds = bounds;
        return;
    }
    Aabb u = bounds;
    for (const AnimationClip& clip : skin->clips) {
        if (clip.bounds.IsEmpty()) continue;
        for (int a = 0; a < 3; ++a) {
            Include(u, a, clip.bounds.min[a]);
            Include(u, a, clip.bounds.max[a]);
        }
    }
    Aabb result = u;
    if (!(u.max[0] < u.min[0])) {
        for (int a = 0; a < 3; ++a) {
            const float c = (u.min[a] + u.max[a]) * 0.5f, h = (u.max[a] - u.min[a]) * 0.5f * boundsInflate;
            result.min[a] = c - h;
            result.max[a] = c + h;
        }
    }
    renderBounds = result.IsEmpty() ? bounds : result;
}

void Mesh::Reset() {
    ++resetCount;
    vertexBuffer0.Release();
    indexBuffer.Release();
    vertexBuffer1.Release();
    ReleaseArena();
    uploaded = 0;
    explicitLayout = 0;
    indexCount = 0;
    cpuX.clear();
    cpuY.clear();
    cpuZ.clear();
    cpuUv.clear();
    cpuIndices.clear();
    layout.clear();
    layoutBuilt = 0;
    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(localTransform, kIdentity, sizeof kIdentity);
    hasLocalTransform = 0;
    meshlets.reset();
    UpdateBounds();
    serial = NextMeshSerial();
}

const std::vector<VertexAttribute>& Mesh::Layout() {
    if (!layoutBuilt) {
        layout.clear();
        uint32_t offset = 0;
        for (const VertexAttributeTriple& t : attributes) {
            layout.push_back({t.semantic, t.format, t.components, 0, offset});
            offset += uint32_t(t.components) * VertexComponentBytes(t.format);
        }
        layoutBuilt = 1;
    }
    return layout;
}

}  // namespace Oskeldar::Quorvane::Graphics
