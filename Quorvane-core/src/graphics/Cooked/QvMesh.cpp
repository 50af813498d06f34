#include "graphics/Cooked/QvMesh.h"

#include "graphics/Cooked/ByteReader.h"
#include "Host/ByteWriter.h"
#include "Host/Log.h"

#include <cstring>
#include <fstream>

namespace Oskeldar::Quorvane {

using Graphics::MeshletBounds;
using Graphics::MeshletHeader;
using Graphics::MeshletSet;
using Graphics::VertexAttribute;

namespace {

void PutF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    ByteWriter::PutU32(out, bits);
}

}  // namespace

std::vector<uint8_t> QvMesh::Serialize(const QvMesh& mesh) {
    if (mesh.attributes.size() > 255) {
        LogLine::BeginError() << "QvMesh::Serialize: " << mesh.attributes.size()
                              << " attributes exceed the u8 attributeCount field.";
        return {};
    }
    const MeshletSet& set = mesh.meshlets;
    const bool hasMeshlets = !set.meshlets.empty();
    if (hasMeshlets && (set.bounds.size() != set.meshlets.size() || set.triangles.size() % 3 != 0)) {
        LogLine::BeginError() << "QvMesh::Serialize: malformed meshlet set (headers " << set.meshlets.size()
                              << " / metadata " << set.bounds.size() << " / triangleBytes " << set.triangles.size()
                              << ").";
        return {};
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(mesh.vbBytes) + mesh.ibBytes + 64);
    out.insert(out.end(), {'Q', 'V', 'M', 'S'});
    ByteWriter::PutU32(out, kVersion);
    ByteWriter::PutU32(out, (hasMeshlets ? 1u : 0u) | mesh.extraFlags);
    ByteWriter::PutU32(out, mesh.vertexCount);
    ByteWriter::PutU32(out, mesh.indexCount);
    ByteWriter::PutU8(out, mesh.indexFormat);
    for (float f : mesh.bounds) PutF32(out, f);
    ByteWriter::PutU8(out, uint8_t(mesh.attributes.size()));
    for (const VertexAttribute& a : mesh.attributes) {
        ByteWriter::PutU8(out, a.semantic);
        ByteWriter::PutU8(out, a.format);
        ByteWriter::PutU8(out, a.components);
        ByteWriter::PutU8(out, a.slot);
    }
    ByteWriter::PutU32(out, mesh.vbBytes);
    ByteWriter::PutU32(out, mesh.ibBytes);
    ByteWriter::PutU32(out, uint32_t(mesh.submeshes.size()));
    for (const QvMeshSubmesh& s : mesh.submeshes) {
        ByteWriter::PutU32(out, s.first);
        ByteWriter::PutU32(out, s.second);
        ByteWriter::PutU8(out, s.third);
    }
    ByteWriter::PadTo4(out);
    if (mesh.vbBytes) ByteWriter::PutBytes(out, mesh.vertexBytes, mesh.vbBytes);
    ByteWriter::PadTo4(out);
    if (mesh.ibBytes) ByteWriter::PutBytes(out, mesh.indexBytes, mesh.ibBytes);
    if (hasMeshlets) {
        ByteWriter::PadTo4(out);
        ByteWriter::PutU32(out, uint32_t(set.meshlets.size()));
        ByteWriter::PutU32(out, uint32_t(set.vertexIndices.size()));
        ByteWriter::PutU32(out, uint32_t(set.triangles.size() / 3));
        for (const MeshletHeader& h : set.meshlets) {
            ByteWriter::PutU32(out, h.vertexOffset);
            ByteWriter::PutU32(out, h.triangleOffset);
            ByteWriter::PutU32(out, h.vertexCount);
            ByteWriter::PutU32(out, h.triangleCount);
        }
        for (const MeshletBounds& b : set.bounds) {
            for (float c : b.centre) PutF32(out, c);
            ByteWriter::PutU16(out, b.radius);
            ByteWriter::PutU8(out, uint8_t(b.axis[0]));
            ByteWriter::PutU8(out, uint8_t(b.axis[1]));
            ByteWriter::PutU8(out, uint8_t(b.cutoff));
            for (uint8_t r : b.reserved) ByteWriter::PutU8(out, r);
        }
        ByteWriter::PadTo4(out);
        for (uint32_t v : set.vertexIndices) ByteWriter::PutU32(out, v);
        ByteWriter::PutBytes(out, set.triangles.data(), set.triangles.size());
    }
    return out;
}

bool QvMesh::WriteFile(const std::string& path, const QvMesh& mesh) {
    const std::vector<uint8_t> bytes = Serialize(mesh);
    if (bytes.empty()) return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        LogLine::BeginError() << "QvMesh::WriteFile: cannot open " << path;
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

bool QvMesh::CheckIndices(const QvMesh& view, std::string& error) {
    const uint32_t width = Graphics::IndexFormatBytes(view.indexFormat);
    if (width == 0 || !view.indexBytes) return true;
    auto scan = [&](auto probe) {
        for (uint32_t i = 0; i < view.indexCount; ++i) {
            const uint32_t v = probe(i);
            if (v >= view.vertexCount) {
                error = "index " + std::to_string(i) + " is " + std::to_string(v) + ", past vertexCount " +
                        std::to_string(view.vertexCount);
                return false;
            }
        }
        return true;
    };
    const uint8_t* p = view.indexBytes;
    if (width == 1) return scan([&](uint32_t i) { return uint32_t(p[i]); });
    if (width == 2) return scan([&](uint32_t i) { return uint32_t(p[2 * size_t(i)] | (p[2 * size_t(i) + 1] << 8)); });
    return scan([&](uint32_t i) {
        const uint8_t* q = p + 4 * size_t(i);
        return uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16) | (uint32_t(q[3]) << 24);
    });
}

bool QvMesh::Read(const uint8_t* data, size_t size, QvMesh& out, std::string& error) {
    if (size < 4 || std::memcmp(data, "QVMS", 4) != 0) {
        error = "bad magic (not a QVMESH image)";
        return false;
    }
    uint32_t version = 0;
    if (size >= 8) version = uint32_t(data[4]) | (uint32_t(data[5]) << 8) | (uint32_t(data[6]) << 16) |
                             (uint32_t(data[7]) << 24);
    if (version != kVersion) {
        error = "version " + std::to_string(version) + " outside supported " + std::to_string(kVersion) + ".." +
                std::to_string(kVersion);
        return false;
    }
    ByteReader r{data, size, 8, true};
    out.flags = r.ReadU32();
    out.vertexCount = r.ReadU32();
    out.indexCount = r.ReadU32();
    out.indexFormat = r.ReadU8();
    for (float& f : out.bounds) f = r.ReadF32();
    const uint8_t attributeCount = r.ReadU8();
    Graphics::VertexLayout layout;
    for (uint32_t i = 0; i < attributeCount && r.ok; ++i) {
        const uint8_t semantic = r.ReadU8(), format = r.ReadU8(), components = r.ReadU8(), stream = r.ReadU8();
        if (!r.ok) break;
        Graphics::VertexLayoutBuilder::Add(layout, semantic, format, components, stream);
    }
    out.attributes = std::move(layout.attributes);
    out.vbBytes = r.ReadU32();
    out.ibBytes = r.ReadU32();
    const uint32_t submeshCount = r.ReadU32();
    out.submeshes.clear();
    // Each record is 9 bytes, so the count the bytes can hold bounds the list.
    for (uint32_t i = 0; i < submeshCount && r.ok; ++i) {
        QvMeshSubmesh s;
        s.first = r.ReadU32();
        s.second = r.ReadU32();
        s.third = r.ReadU8();
        if (r.ok) out.submeshes.push_back(s);
    }
    out.vertexBytes = nullptr;
    out.indexBytes = nullptr;
    auto blob = [&](uint32_t bytes, const uint8_t*& view) {
        if (!r.ok) return;
        r.AlignTo4();
        if (uint64_t(r.position) + bytes > size) {
            r.position = size;
            r.ok = false;
            return;
        }
        view = data + r.position;
        r.position += bytes;
    };
    blob(out.vbBytes, out.vertexBytes);
    blob(out.ibBytes, out.indexBytes);
    if (!r.ok) {
        error = "truncated image (header/blob sizes exceed file)";
        return false;
    }
    uint64_t stride = 0;
    for (const VertexAttribute& a : out.attributes)
        stride += uint64_t(a.components) * Graphics::VertexComponentBytes(a.format);
    const uint64_t width = Graphics::IndexFormatBytes(out.indexFormat);
    if (uint64_t(out.vbBytes) != uint64_t(out.vertexCount) * stride ||
        uint64_t(out.ibBytes) != uint64_t(out.indexCount) * width) {
        error = "blob-size mismatch: vbBytes " + std::to_string(out.vbBytes) + " / ibBytes " +
                std::to_string(out.ibBytes) + " disagree with vertexCount*stride / indexCount*width";
        return false;
    }
    out.meshlets = MeshletSet{};
    if (!(out.flags & 1u)) return true;

    r.AlignTo4();
    const uint32_t m = r.ReadU32(), v = r.ReadU32(), t = r.ReadU32();
    const uint64_t left = size - r.position;
    if (!r.ok || left < uint64_t(m) * 36 || left < uint64_t(v) * 4 || left < uint64_t(t) * 3) {
        error = "meshlet section counts exceed file size";
        return false;
    }
    MeshletSet set;
    set.meshlets.resize(m);
    set.bounds.resize(m);
    for (MeshletHeader& h : set.meshlets) {
        h.vertexOffset = r.ReadU32();
        h.triangleOffset = r.ReadU32();
        h.vertexCount = r.ReadU32();
        h.triangleCount = r.ReadU32();
    }
    for (MeshletBounds& b : set.bounds) {
        for (float& c : b.centre) c = r.ReadF32();
        b.radius = r.ReadU16();
        b.axis[0] = int8_t(r.ReadU8());
        b.axis[1] = int8_t(r.ReadU8());
        b.cutoff = int8_t(r.ReadU8());
        for (uint8_t& x : b.reserved) x = r.ReadU8();
    }
    r.AlignTo4();
    // The counts test above bounds V by the bytes left, so this allocation is covered too.
    set.vertexIndices.resize(v);
    for (uint32_t& x : set.vertexIndices) x = r.ReadU32();
    if (!r.ok || uint64_t(r.position) + uint64_t(t) * 3 > size) {
        error = "truncated meshlet section";
        return false;
    }
    set.triangles.assign(data + r.position, data + r.position + size_t(t) * 3);
    for (uint32_t i = 0; i < m; ++i) {
        const MeshletHeader& h = set.meshlets[i];
        if (h.vertexCount < 1 || h.vertexCount > 64 || h.triangleCount < 1 || h.triangleCount > 124 ||
            uint64_t(h.vertexOffset) + h.vertexCount > v || uint64_t(h.triangleOffset) + h.triangleCount > t) {
            error = "meshlet " + std::to_string(i) + " header out of range";
            return false;
        }
        const uint8_t* corners = set.triangles.data() + size_t(h.triangleOffset) * 3;
        for (size_t c = 0; c < size_t(h.triangleCount) * 3; ++c)
            if (corners[c] >= h.vertexCount) {
                error = "meshlet " + std::to_string(i) + " local corner out of range";
                return false;
            }
    }
    for (uint32_t j = 0; j < v; ++j)
        if (set.vertexIndices[j] >= out.vertexCount) {
            error = "meshlet vertex ref " + std::to_string(j) + " out of range";
            return false;
        }
    out.meshlets = std::move(set);
    return true;
}

}  // namespace Oskeldar::Quorvane
