// Model import: the loader's result into the GPU layout, textures through the image
// decode pipeline under the side cap and the texel budget, bounds from the first pose.
#include "Ui/Media/Model/UiModelData.h"

#include "Ui/Media/Decode/ImageDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Oskeldar::Quorvane::Ui {

// Pairs with AlignedBytes: memory from std::aligned_alloc is released with std::free, not
// delete[].
void AlignedFree::operator()(uint8_t* p) const { std::free(p); }

namespace {

uint8_t* AlignedBytes(uint64_t size) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // 64: 0 gives 64 and 65 gives 128. The result is null when allocation fails, which the caller
    // has to check.
    uint64_t rounded = (std::max<uint64_t>(size, 1) + 63) / 64 * 64;
    return static_cast<uint8_t*>(std::aligned_alloc(64, size_t(rounded)));
}

}  // namespace

// Positions decide the vertex count; the other streams are optional. Missing normals and UVs
// become 0 component by component, while colours are taken only if the stream covers all vertices,
// otherwise they are opaque white.
void UiModelImport::PackVertices(const Import::GltfModelResult& in, UiModelData& model) {
    size_t n = in.Positions.size() / 3;
    model.Vertices.resize(n);
    bool colors = in.Colors.size() >= n * 4;
    for (size_t i = 0; i < n; ++i) {
        UiModelVertex& v = model.Vertices[i];
        for (int c = 0; c < 3; ++c) {
            v.Position[c] = in.Positions[i * 3 + size_t(c)];
            float nc = i * 3 + size_t(c) < in.Normals.size() ? in.Normals[i * 3 + size_t(c)] : 0.0f;
            // Clamping before scaling keeps the value inside int16_t: 0.5 becomes 16384, and 1.7
            // becomes 32767 instead of overflowing.
            v.Normal[c] = int16_t(std::lround(std::clamp(nc, -1.0f, 1.0f) * 32767.0f));
        }
        v.Pad = 0;
        for (int c = 0; c < 2; ++c) v.Uv[c] = i * 2 + size_t(c) < in.Uvs.size() ? in.Uvs[i * 2 + size_t(c)] : 0.0f;
        for (int c = 0; c < 4; ++c) v.Color[c] = colors ? in.Colors[i * 4 + size_t(c)] : 255;
    }
    model.VertexCount = uint32_t(n);
}

// Fills one of the two index arrays; the other keeps what it held, which is empty after Import's
// reset of the model.
void UiModelImport::CopyIndices(const Import::GltfModelResult& in, UiModelData& model) {
    model.IndexCount = uint32_t(in.Indices.size());
    // The width depends on the largest single primitive, not the whole model, which relies on
    // indices counting from their primitive's FirstVertex. A primitive of 65536 vertices still
    // fits, as its highest index is 65535.
    bool wide = std::any_of(in.Primitives.begin(), in.Primitives.end(),
                            [](const Import::GltfModelPrimitive& p) { return p.VertexCount > 65536; });
    if (wide) {
        model.Indices32 = in.Indices;
    } else {
        model.Indices16.resize(in.Indices.size());
        for (size_t i = 0; i < in.Indices.size(); ++i) model.Indices16[i] = uint16_t(in.Indices[i] & 0xffffu);
    }
}

void UiModelImport::BuildPrimitives(const Import::GltfModelResult& in, UiModelData& model) {
    uint32_t materials = uint32_t(in.Materials.size());
    model.Primitives.clear();
    model.Primitives.reserve(in.Primitives.size());
    for (const auto& p : in.Primitives) {
        UiModelPrimitive out;
        out.FirstIndex = p.FirstIndex;
        out.IndexCount = p.IndexCount;
        out.FirstVertex = p.FirstVertex;
        out.VertexCount = p.VertexCount;
        // A missing or out-of-range material maps to index in.Materials.size(), the slot where
        // LoadMaterials appends the default material. Both methods have to agree on this position.
        out.Material = p.Material >= 0 && uint32_t(p.Material) < materials ? uint32_t(p.Material) : materials;
        // The 64-bit counter keeps FirstVertex + VertexCount from wrapping, and the second
        // condition stops at the end of the stored positions.
        for (uint64_t v = p.FirstVertex; v < uint64_t(p.FirstVertex) + p.VertexCount && v * 3 + 2 < in.Positions.size(); ++v)
            for (int c = 0; c < 3; ++c) {
                float x = in.Positions[size_t(v) * 3 + size_t(c)];
                out.Min[c] = std::min(out.Min[c], x);
                out.Max[c] = std::max(out.Max[c], x);
            }
        model.Primitives.push_back(out);
    }
    model.Meshes.clear();
    for (const auto& m : in.Meshes) model.Meshes.push_back({m.FirstPrimitive, m.PrimitiveCount});
}

// Probes the native size, derives a capped request, probes again for the real output layout, then
// allocates and decodes. The texture's size and pixel fields and the budget are written after the
// decode has succeeded, so a false return leaves both as they were.
bool UiModelImport::DecodeTexture(const uint8_t* bytes, size_t size, uint32_t sideCap, uint64_t& budget,
                                  UiModelTexture& texture) {
    SourceSpan source{bytes, size};
    ImageProbeInfo native;
    std::string error;
    if (!ImageDecoder::ProbeNativeSize(source, native, error)) return false;
    uint32_t w = native.Width, h = native.Height, longer = std::max(w, h);
    ImageDecodeRequest request;
    if (longer > sideCap && sideCap > 0) {
        // Both sides shrink by the same factor, rounded up and kept at 1 or more. With a cap of
        // 1024, 4096 x 1002 gives s = 0.25 and a request of 1024 x 251. A cap of 0 means no cap.
        double s = double(sideCap) / double(longer);
        request.Width = std::max<uint32_t>(1, uint32_t(std::ceil(double(w) * s)));
        request.Height = std::max<uint32_t>(1, uint32_t(std::ceil(double(h) * s)));
    }
    ImageProbeInfo info;
    if (!ImageDecoder::Probe(source, request, DecodeAlignment{16, 16}, info, error)) return false;
    if (info.PixelFormat != 0 || info.PlaneCount < 1) return false;
    // The budget is checked against the planned output, not the native size, and before any pixel
    // memory is allocated.
    uint64_t texels = uint64_t(info.Planes[0].Samples) * info.Planes[0].Rows;
    if (texels > budget) return false;
    std::unique_ptr<uint8_t[], AlignedFree> pixels(AlignedBytes(info.OutputBytes));
    // Scratch may legitimately be null when the decoder needs none, so the check below treats a
    // null as failure only if bytes were asked for.
    std::unique_ptr<uint8_t[], AlignedFree> scratch(info.ScratchBytes ? AlignedBytes(info.ScratchBytes) : nullptr);
    if (!pixels || (info.ScratchBytes && !scratch)) return false;
    DecodePlan plan;
    if (!ImageDecoder::Plan(source, info, pixels.get(), scratch.get(), info.ScratchBytes, plan, error)) return false;
    if (!ImageDecoder::RunAll(plan, error)) return false;
    budget -= texels;
    texture.Width = info.Planes[0].Samples;
    texture.Height = info.Planes[0].Rows;
    texture.RowStride = info.Planes[0].Pitch;
    texture.PixelOffset = info.Planes[0].Offset;
    texture.Pixels = std::move(pixels);
    texture.PixelBytes = info.OutputBytes;
    return true;
}

// Converts the materials in order and decodes images when a slot first needs them. All textures
// draw on one budget, so earlier materials are served first and later ones may end up without a
// texture.
void UiModelImport::LoadMaterials(const Import::GltfModelResult& in, const uint8_t* bytes, size_t size, uint32_t sideCap,
                                  uint64_t texelBudget, UiModelData& model) {
    size_t images = in.Images.size();
    // Texture index per image, held apart for sRGB and linear use; -1 means not decoded yet. An
    // image used both ways is stored twice and charged to the budget twice.
    std::vector<int32_t> srgb(images, -1), linear(images, -1);
    std::vector<uint8_t> failed(images, 0);
    model.Materials.clear();
    model.Materials.reserve(in.Materials.size() + 1);
    uint64_t budget = texelBudget;
    for (const auto& src : in.Materials) {
        UiModelMaterial mat;
        std::copy(src.BaseColor, src.BaseColor + 4, mat.BaseColor);
        std::copy(src.Emissive, src.Emissive + 3, mat.Emissive);
        mat.Metallic = src.Metallic;
        mat.Roughness = src.Roughness;
        mat.NormalScale = src.NormalScale;
        mat.OcclusionStrength = src.OcclusionStrength;
        mat.AlphaCutoff = src.AlphaCutoff;
        mat.AlphaMode = src.AlphaMode;
        mat.DoubleSided = src.DoubleSided;
        mat.Unlit = src.Unlit;
        for (int slot = 0; slot < 5; ++slot) {
            int32_t m = src.Images[slot];
            // The image index is kept even if no texture results, so Images[slot] >= 0 with
            // Textures[slot] == -1 marks an image that could not be used.
            mat.Images[slot] = m;
            if (m < 0 || size_t(m) >= images) continue;
            bool isSrgb = slot == 0 || slot == 4;
            std::vector<int32_t>& cache = isSrgb ? srgb : linear;
            if (cache[size_t(m)] >= 0) {
                mat.Textures[slot] = cache[size_t(m)];
                continue;
            }
            // A failed image is not tried again for either colour space, so it adds to
            // FailedTextures once at most.
            if (failed[size_t(m)]) continue;
            const Import::GltfModelImage& image = in.Images[size_t(m)];
            const uint8_t* data = nullptr;
            size_t length = 0;
            if (!image.Bytes.empty()) {
                data = image.Bytes.data();
                length = image.Bytes.size();
            } else if (image.Offset < size) {
                data = bytes + image.Offset;
                // An image without bytes of its own is a slice of the source file, cut at the
                // file's end: in a 1000-byte file, offset 900 with size 200 yields 100 bytes.
                length = image.Size == Import::kImageToEnd ? size - size_t(image.Offset)
                                                          : size_t(std::min<uint64_t>(image.Size, size - image.Offset));
            }
            UiModelTexture texture;
            texture.Image = uint32_t(m);
            texture.Srgb = isSrgb ? 1 : 0;
            if (data && length && DecodeTexture(data, length, sideCap, budget, texture)) {
                model.Textures.push_back(std::move(texture));
                cache[size_t(m)] = int32_t(model.Textures.size() - 1);
                mat.Textures[slot] = cache[size_t(m)];
            } else {
                failed[size_t(m)] = 1;
                ++model.FailedTextures;
            }
        }
        model.Materials.push_back(mat);
    }
    // The default material goes last, at the index BuildPrimitives gave to primitives without a
    // valid material. It is present even if the file has no materials.
    model.Materials.push_back(UiModelMaterial{});
}

// Needs Nodes, Meshes and Primitives in place and world matrices from the same nodes. Without a
// drawable node the bounds stay inverted, which Import uses to detect an empty scene.
void UiModelImport::SceneBounds(UiModelData& model, const UiModelMatrices& world) {
    float lo[3] = {3e38f, 3e38f, 3e38f}, hi[3] = {-3e38f, -3e38f, -3e38f};
    for (size_t j = 0; j < model.Nodes.size() && j < world.Items.size(); ++j) {
        const UiModelNode& node = model.Nodes[j];
        if (!node.InScene || node.Mesh < 0 || size_t(node.Mesh) >= model.Meshes.size()) continue;
        const UiModelMeshRange& range = model.Meshes[size_t(node.Mesh)];
        const float* m = world.Items[j].M;
        for (uint32_t k = 0; k < range.PrimitiveCount; ++k) {
            size_t pi = size_t(range.FirstPrimitive) + k;
            if (pi >= model.Primitives.size()) break;
            const UiModelPrimitive& p = model.Primitives[pi];
            // All eight corners are transformed, since a rotation can make any of them the extreme
            // one. The bits of corner choose min or max per axis: 5 is max x, min y, max z.
            for (int corner = 0; corner < 8; ++corner) {
                float x = corner & 1 ? p.Max[0] : p.Min[0];
                float y = corner & 2 ? p.Max[1] : p.Min[1];
                float z = corner & 4 ? p.Max[2] : p.Min[2];
                for (int c = 0; c < 3; ++c) {
                    float r = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
                    lo[c] = std::min(lo[c], r);
                    hi[c] = std::max(hi[c], r);
                }
            }
        }
    }
    std::copy(lo, lo + 3, model.BoundsMin);
    std::copy(hi, hi + 3, model.BoundsMax);
}

// Resets the model first, so both failure paths leave it empty. The geometry and material steps
// read the loader's result before its node and clip arrays are moved out, and the pose can be
// evaluated only after that move.
bool UiModelImport::Import(const uint8_t* bytes, size_t size, const UiModelLimits& limits, UiModelData& model,
                           std::string& error) {
    model = UiModelData{};
    Import::GltfModelResult in;
    if (!Import::GltfModelLoader::Load(bytes, size, limits, in, error)) return false;
    PackVertices(in, model);
    CopyIndices(in, model);
    BuildPrimitives(in, model);
    LoadMaterials(in, bytes, size, limits.TextureSideCap, limits.TexelBudget, model);
    model.Nodes = std::move(in.Nodes);
    model.Clips = std::move(in.Clips);
    model.Channels = std::move(in.Channels);
    model.KeyTimes = std::move(in.KeyTimes);
    model.KeyValues = std::move(in.KeyValues);
    model.SkinnedMeshNodes = in.SkinnedMeshNodes;
    model.MorphWeightMeshes = in.MorphTargetMeshes;
    UiModelPose pose;
    UiModelMatrices world;
    // The bounds come from the first clip at time 0, or from the rest pose if there are no clips.
    // They are not widened for later times in the clip.
    model.EvaluatePose(model.Clips.empty() ? -1 : 0, 0.0f, pose, world);
    SceneBounds(model, world);
    for (int c = 0; c < 3; ++c)
        if (!(model.BoundsMin[c] <= model.BoundsMax[c])) {
            error = "no node of the file's scene holds a mesh";
            model = UiModelData{};
            return false;
        }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui
