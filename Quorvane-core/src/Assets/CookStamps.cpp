#include "Assets/CookStamps.h"

#include "Assets/Sidecar.h"
#include "Host/FileUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace Oskeldar::Quorvane {

std::string FormatHex64(uint64_t value) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
    return buf;
}

std::string MeshCookSalt(const std::vector<Graphics::VertexAttribute>* layout,
                         const Graphics::VertexLayoutOverride* override) {
    auto attributesText = [](const std::vector<Graphics::VertexAttribute>& list) {
        std::string out;
        for (const Graphics::VertexAttribute& a : list)
            out += std::to_string(a.semantic) + "," + std::to_string(a.format) + "," + std::to_string(a.components) +
                   "," + std::to_string(a.slot) + ";";
        return out;
    };
    if (override && !override->attributes.empty()) {
        std::string out = "R:" + attributesText(override->attributes);
        for (const Graphics::ComponentBinding& b : override->bindings) {
            char numbers[160];
            std::snprintf(numbers, sizeof numbers, "%f,%f,%f", double(b.constant), double(b.scale), double(b.bias));
            out += std::to_string(b.kind) + "," + std::to_string(b.sourceSemantic) + "," +
                   std::to_string(b.sourceComponent) + "," + numbers + ";";
        }
        return out;
    }
    if (layout && !layout->empty()) return "L:" + attributesText(*layout);
    return {};
}

namespace CookedHeader {

void Write(SidecarTree& tree, uint64_t sourceHash, uint32_t version) {
    SidecarTree& cook = tree.Child("cook");
    cook.value = "cook";
    cook.items.clear();
    cook.Child("version").value = std::to_string(version);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(sourceHash));
    cook.Child("sourceHash").value = buf;
}

bool Read(const SidecarTree& tree, uint32_t& version, uint64_t& sourceHash) {
    const auto cook = tree.children.find("cook");
    if (cook == tree.children.end()) return false;
    const auto v = cook->second.children.find("version");
    const auto h = cook->second.children.find("sourceHash");
    if (v == cook->second.children.end() || h == cook->second.children.end()) return false;
    const char* vText = v->second.value.c_str();
    const char* hText = h->second.value.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long vn = std::strtoul(vText, &end, 10);
    if (end == vText || errno == ERANGE || vn > 0xFFFFFFFFul) return false;
    errno = 0;
    const unsigned long long hn = std::strtoull(hText, &end, 16);
    if (end == hText || errno == ERANGE) return false;
    version = uint32_t(vn);
    sourceHash = hn;
    return true;
}

}  // namespace CookedHeader

namespace AssetCooking {
namespace {
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

void Mix(uint64_t& h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
}

void MixU64(uint64_t& h, uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    Mix(h, b, 8);
}
}  // namespace

uint64_t SourceHash(const std::string& sourcePath, const std::string& key, bool& ok) {
    uint64_t h = kFnvBasis;
    struct stat st {};
    ok = ::stat(sourcePath.c_str(), &st) == 0;
    if (ok) {
        MixU64(h, uint64_t(st.st_size));
        MixU64(h, uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec));
    }
    Mix(h, key.data(), key.size());
    return h;
}

bool IsCookedFresh(const std::string& cookedPath, const std::string& sidecarPath, const std::string& sourcePath,
                   const std::string& key, uint32_t version) {
    if (!PathExistsQuiet(cookedPath) || !PathExistsQuiet(sidecarPath)) return false;
    uint32_t stored = 0;
    uint64_t hash = 0;
    if (!CookedHeader::Read(Sidecar::ReadFile(sidecarPath), stored, hash) || stored != version) return false;
    bool present = false;
    const uint64_t now = SourceHash(sourcePath, key, present);
    return !present || now == hash;
}

}  // namespace AssetCooking
}  // namespace Oskeldar::Quorvane
