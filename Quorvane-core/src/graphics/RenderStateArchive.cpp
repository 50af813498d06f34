// Reading and writing the render state archive (format in RenderStateCache.h). The reader
// takes outside bytes: every count and length is checked against what is left.
#include "graphics/RenderStateCache.h"

#include <xxhash.h>

#include <cstring>

namespace Oskeldar::Quorvane::Graphics {

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'R', 'S', 'C', 'A', 'C', 'H'};
constexpr size_t kHeaderSize = 68;

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U32(uint32_t& v) { return Raw(&v, 4); }
    bool U64(uint64_t& v) { return Raw(&v, 8); }
    bool Raw(void* dst, size_t k) {
        if (k > n_ - at_) return false;
        std::memcpy(dst, p_ + at_, k);  // the format is little-endian, as is this machine
        at_ += k;
        return true;
    }
    size_t Left() const { return n_ - at_; }
    const uint8_t* Here() const { return p_ + at_; }
    void Skip(size_t k) { at_ += k; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

void PutU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void PutU64(std::string& s, uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }

}  // namespace

bool RenderStateArchiveIdentity::operator==(const RenderStateArchiveIdentity& o) const {
    return contentVersion == o.contentVersion && vendorId == o.vendorId && deviceId == o.deviceId &&
           driverVersion == o.driverVersion && std::memcmp(cacheUuid, o.cacheUuid, 16) == 0;
}

bool ParseRenderStateArchive(const void* data, size_t size, RenderStateArchive& out, std::string* why) {
    auto fail = [&](const char* w) {
        if (why) *why = w;
        return false;
    };
    out = {};
    if (!data || size < kHeaderSize) return fail("shorter than the header");
    const auto* p = static_cast<const uint8_t*>(data);
    if (std::memcmp(p, kMagic, 8) != 0) return fail("not a render state archive");
    Reader r(p + 8, size - 8);
    uint32_t version = 0, shaderCount = 0, pipelineCount = 0;
    uint64_t cacheBytes = 0, bodyHash = 0;
    r.U32(version);
    if (version != kRenderStateArchiveVersion) return fail("unknown archive version");
    r.U32(out.identity.contentVersion);
    r.U32(out.identity.vendorId);
    r.U32(out.identity.deviceId);
    r.U32(out.identity.driverVersion);
    r.Raw(out.identity.cacheUuid, 16);
    r.U32(shaderCount);
    r.U32(pipelineCount);
    r.U64(cacheBytes);
    r.U64(bodyHash);
    if (XXH64(p + kHeaderSize, size - kHeaderSize, 0) != bodyHash) return fail("checksum mismatch");
    // Each shader takes at least 24 bytes and each pipeline 8: counts beyond that are lies.
    if (shaderCount > r.Left() / 24) return fail("shader count exceeds the file");
    out.shaders.reserve(shaderCount);
    for (uint32_t i = 0; i < shaderCount; ++i) {
        ArchivedShader s;
        uint32_t includes = 0, words = 0;
        if (!r.U64(s.key) || !r.U32(s.stage) || !r.U32(includes)) return fail("truncated shader entry");
        if (includes > r.Left() / 12) return fail("include count exceeds the file");
        for (uint32_t k = 0; k < includes; ++k) {
            uint32_t len = 0;
            if (!r.U32(len) || len > r.Left()) return fail("truncated include name");
            ArchivedInclude inc;
            inc.name.assign(reinterpret_cast<const char*>(r.Here()), len);
            r.Skip(len);
            if (!r.U64(inc.hash)) return fail("truncated include hash");
            s.includes.push_back(std::move(inc));
        }
        if (!r.U32(words) || words > r.Left() / 4) return fail("truncated SPIR-V");
        if (words < 5) return fail("SPIR-V too short");
        s.spirv.resize(words);
        r.Raw(s.spirv.data(), size_t(words) * 4);
        if (s.spirv[0] != 0x07230203u) return fail("not SPIR-V");
        out.shaders.push_back(std::move(s));
    }
    if (pipelineCount > r.Left() / 8) return fail("pipeline count exceeds the file");
    out.pipelines.resize(pipelineCount);
    for (auto& k : out.pipelines) r.U64(k);
    if (cacheBytes != r.Left()) return fail("pipeline-cache data size does not match");
    out.pipelineCacheData.assign(reinterpret_cast<const char*>(r.Here()), r.Left());
    return true;
}

std::string SerializeRenderStateArchive(const RenderStateArchive& a) {
    std::string body;
    for (const auto& s : a.shaders) {
        PutU64(body, s.key);
        PutU32(body, s.stage);
        PutU32(body, uint32_t(s.includes.size()));
        for (const auto& inc : s.includes) {
            PutU32(body, uint32_t(inc.name.size()));
            body += inc.name;
            PutU64(body, inc.hash);
        }
        PutU32(body, uint32_t(s.spirv.size()));
        body.append(reinterpret_cast<const char*>(s.spirv.data()), s.spirv.size() * 4);
    }
    for (uint64_t k : a.pipelines) PutU64(body, k);
    body += a.pipelineCacheData;
    std::string out(kMagic, 8);
    PutU32(out, kRenderStateArchiveVersion);
    PutU32(out, a.identity.contentVersion);
    PutU32(out, a.identity.vendorId);
    PutU32(out, a.identity.deviceId);
    PutU32(out, a.identity.driverVersion);
    out.append(reinterpret_cast<const char*>(a.identity.cacheUuid), 16);
    PutU32(out, uint32_t(a.shaders.size()));
    PutU32(out, uint32_t(a.pipelines.size()));
    PutU64(out, a.pipelineCacheData.size());
    PutU64(out, XXH64(body.data(), body.size(), 0));
    return out + body;
}

}  // namespace Oskeldar::Quorvane::Graphics
