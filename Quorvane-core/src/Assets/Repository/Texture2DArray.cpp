/*
 * A texture array is built from a manifest whose layers list names image files or procedural
 * one-colour layers. ReadManifest turns the list into layer texts; Create decodes the images,
 * makes the procedural layers to fit them, checks that all layers have one size, and uploads them
 * as one immutable RGBA8 texture. The pixels live only inside Create, and the texture, view and
 * sizes of the object are set only once the device has made the texture.
 */
#include "Texture2DArray.h"

#include "Assets/Sidecar.h"
#include "graphics/GraphicsDevice.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"

#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Oskeldar::Quorvane {
namespace {

namespace fs = std::filesystem;
using namespace Graphics;

// Colours are alpha, red, green, blue from the high byte down, so this one is opaque magenta.
constexpr uint32_t kDefaultColor = 0xFFFF00FFu;
constexpr uint32_t kDefaultSize = 16;
const std::string kProcedural = "procedural~";

// "/a.png", "\a.png" and "C:/a.png" count as absolute whatever the platform; "C:a.png" does not
// and is joined to the manifest's folder.
bool IsAbsoluteLayerPath(const std::string& p) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
}

// Pixels of one layer, freed by whoever made them.
struct LayerImage {
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    // Tells the destructor which free to use: pixels from stbi_load go to stbi_image_free, those
    // from malloc to std::free.
    bool fromDecoder = false;

    LayerImage() = default;
    LayerImage(const LayerImage&) = delete;
    LayerImage& operator=(const LayerImage&) = delete;
    LayerImage(LayerImage&& o) noexcept : pixels(o.pixels), width(o.width), height(o.height), fromDecoder(o.fromDecoder) {
        o.pixels = nullptr;
    }
    ~LayerImage() {
        if (!pixels) return;
        if (fromDecoder) stbi_image_free(pixels);
        else std::free(pixels);
    }
};

}  // namespace

std::unique_ptr<Texture2DArray> Texture2DArray::FromManifest(const std::string& manifestPath) {
    return FromManifestWithUuid(manifestPath, RandomU64());
}

std::unique_ptr<Texture2DArray> Texture2DArray::FromManifestWithUuid(const std::string& manifestPath, uint64_t uuid) {
    auto array = std::make_unique<Texture2DArray>();
    array->uuid = uuid;
    // The result of Create is not passed on: after a missing manifest or a failed layer the caller
    // still gets an object, with its uuid and no texture.
    array->Create(ReadManifest(manifestPath));
    return array;
}

std::vector<std::string> Texture2DArray::ReadManifest(const std::string& manifestPath) {
    std::error_code ec;
    // A query that fails for another reason than absence counts as not found.
    if (!fs::exists(manifestPath, ec) || ec) {
        LogError("Texture2DArray manifest not found: " + manifestPath);
        return {};
    }
    const SidecarTree root = Sidecar::Parse(readTextFile(manifestPath));
    const SidecarTree* list = Sidecar::FindChild(root, "layers");
    if (!list || list->items.empty()) {
        LogError("Texture2DArray manifest '" + manifestPath + "' missing or empty `layers:` sequence");
        return {};
    }
    const fs::path folder = fs::path(manifestPath).parent_path();
    std::vector<std::string> out;
    for (const SidecarTree& item : list->items) {
        const std::string& text = item.value;
        if (text.empty()) {
            // A skipped entry leaves no gap, so the layers after it move down by one index.
            LogWarn("Texture2DArray manifest '" + manifestPath + "' contains an empty layer entry, skipping");
        } else if (text.rfind(kProcedural, 0) == 0 || IsAbsoluteLayerPath(text)) {
            out.push_back(text);
        } else {
            out.push_back((folder / text).generic_string());
        }
    }
    return out;
}

bool Texture2DArray::ParseProceduralLayer(const std::string& text, uint32_t& color, uint32_t& size,
                                          const std::string& manifestPath) {
    // The prefix is 11 characters long, so "procedural~" alone passes and gives both defaults. On
    // false, color and size are left untouched.
    if (text.size() <= 10 || text.compare(0, kProcedural.size(), kProcedural) != 0) return false;
    color = kDefaultColor;
    size = kDefaultSize;
    const auto unreadable = [&](const std::string& name, const std::string& value) {
        LogWarn("Texture2DArray manifest '" + manifestPath + "' layer '" + text + "': unreadable " + name + " value '" +
                value + "', using the default");
    };
    size_t start = kProcedural.size();
    // "procedural~color=FF00FF00,size=64" yields the pieces "color=FF00FF00" and "size=64". For
    // the last piece comma is the end of the text, and start then lies one past it, which ends the
    // loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string piece = text.substr(start, comma - start);
        start = comma + 1;
        const size_t eq = piece.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = piece.substr(0, eq), value = piece.substr(eq + 1);
        if (name == "color") {
            try {
                const unsigned long v = std::stoul(value, nullptr, 16);
                // Where unsigned long has 64 bits, stoul accepts "1FF00FF00", so the 32-bit limit
                // is checked here and falls to the same default. Six digits such as "FF0000" leave
                // alpha at 0.
                if (v > 0xFFFFFFFFul) throw std::out_of_range("color");
                color = uint32_t(v);
            } catch (const std::exception&) {
                color = kDefaultColor;
                unreadable(name, value);
            }
        } else if (name == "size") {
            try {
                const int v = std::stoi(value);
                // Out-of-range numbers such as 0 or 4097 become 16 without a warning; only text
                // that stoi rejects is logged.
                size = v < 1 || v > 4096 ? kDefaultSize : uint32_t(v);
            } catch (const std::exception&) {
                size = kDefaultSize;
                unreadable(name, value);
            }
        }
    }
    return true;
}

bool Texture2DArray::Create(const std::vector<std::string>& layerTexts) {
    if (layerTexts.empty()) {
        LogError("Texture2DArray: empty layer list, refusing to create");
        return false;
    }
    std::vector<LayerImage> images(layerTexts.size());
    std::vector<uint32_t> colors(layerTexts.size(), 0);
    std::vector<bool> procedural(layerTexts.size(), false);
    // The first image's width sets the side of the procedural layers; without images, layer 0's
    // size does. Sizes given by other procedural layers are not used: with a procedural layer of
    // 64, a 256x256 image and a procedural layer of 8, both procedural layers come out 256x256.
    uint32_t side = 0;
    bool sideFromImage = false;
    for (size_t i = 0; i < layerTexts.size(); ++i) {
        uint32_t size = 0;
        if (ParseProceduralLayer(layerTexts[i], colors[i], size)) {
            procedural[i] = true;
            if (i == 0) side = size;
            continue;
        }
        int w = 0, h = 0, n = 0;
        // The 4 makes the decoder give four channels whatever the file has, which the format and
        // stride below count on.
        images[i].pixels = stbi_load(layerTexts[i].c_str(), &w, &h, &n, 4);
        if (!images[i].pixels) {
            LogError("Texture2DArray: layer " + std::to_string(i) + " failed to load from '" + layerTexts[i] + "'");
            return false;
        }
        images[i].fromDecoder = true;
        images[i].width = uint32_t(w);
        images[i].height = uint32_t(h);
        if (!sideFromImage) {
            side = uint32_t(w);
            sideFromImage = true;
        }
    }
    for (size_t i = 0; i < layerTexts.size(); ++i) {
        if (!procedural[i]) continue;
        LayerImage& im = images[i];
        im.pixels = static_cast<uint8_t*>(std::malloc(size_t(side) * side * 4));
        if (!im.pixels) return false;
        im.width = im.height = side;
        // Reorders the colour to R, G, B, A bytes: 0xFFFF00FF becomes FF 00 FF FF.
        const uint8_t px[4] = {uint8_t(colors[i] >> 16), uint8_t(colors[i] >> 8), uint8_t(colors[i]),
                               uint8_t(colors[i] >> 24)};
        for (size_t p = 0; p < size_t(side) * side; ++p)
            for (int c = 0; c < 4; ++c) im.pixels[p * 4 + c] = px[c];
    }
    // Procedural layers are square, so a 256x128 image next to one ends here, 256x256 against
    // 256x128.
    for (size_t i = 1; i < images.size(); ++i) {
        if (images[i].width == images[0].width && images[i].height == images[0].height) continue;
        LogError("Texture2DArray: layer " + std::to_string(i) + " ('" + layerTexts[i] + "') is " +
                 std::to_string(images[i].width) + "x" + std::to_string(images[i].height) + ", expected " +
                 std::to_string(images[0].width) + "x" + std::to_string(images[0].height) + " (matches layer 0)");
        return false;
    }
    TextureDesc desc;
    desc.Name = "Texture2DArray";
    desc.Type = RESOURCE_DIM_TEX_2D_ARRAY;
    desc.Width = images[0].width;
    desc.Height = images[0].height;
    desc.ArraySize = uint32_t(images.size());
    desc.Format = TEX_FORMAT_RGBA8_UNORM;
    desc.MipLevels = 1;
    desc.SampleCount = 1;
    desc.BindFlags = BIND_SHADER_RESOURCE;
    desc.Usage = USAGE_IMMUTABLE;
    desc.CPUAccessFlags = CPU_ACCESS_NONE;
    desc.ImmediateContextMask = 1;
    // One entry per layer, as there is one mip level. The entries only point at the pixels, so
    // images must stay alive until CreateTexture returns.
    std::vector<TextureSubResData> subresources(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        subresources[i].pData = images[i].pixels;
        subresources[i].Stride = uint64_t(desc.Width) * 4;
    }
    TextureData data;
    data.pSubResources = subresources.data();
    data.NumSubresources = uint32_t(subresources.size());
    RefCntAutoPtr<ITexture> created;
    if (IRenderDevice* device = RenderDevice()) device->CreateTexture(desc, &data, &created);
    if (!created) {
        LogError("Texture2DArray: Diligent CreateTexture failed");
        return false;
    }
    texture = created;
    view = RefCntAutoPtr<ITextureView>(created->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    layers = layerTexts;
    layerCount = desc.ArraySize;
    width = desc.Width;
    height = desc.Height;
    // The width is widened first so that the product is counted in 64 bits: four 256x256 layers
    // give 1048576.
    byteSize = uint64_t(width) * height * layerCount * 4;
    return true;
}

}  // namespace Oskeldar::Quorvane
