// Reads compiled page files: the header, the payload as a body (decompressed when it is a
// Zstandard frame) and every accessor over what the body check accepts. Each input is read
// as given and once more with its digest made right, so that mutations reach the checks
// behind the digest.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Loading/PageFile/CompiledPageFile.h"
#include "Net/Transport/Digest.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::PageFile;

namespace {

volatile size_t g_sink;

void ReadOne(std::span<const uint8_t> file) {
    Core::Result<CompiledPageHeader> h = ReadCompiledPageHeader(file);
    if (!h.has_value()) return;
    std::vector<uint8_t> storage;
    Core::Result<std::span<const uint8_t>> body = CompiledPagePayloadBody(h.value(), storage);
    if (!body.has_value()) return;
    Core::Result<CompiledPageBody> b = ReadCompiledPageBody(h.value(), body.value());
    if (!b.has_value()) return;
    size_t sum = b.value().document.size();
    for (std::string_view t : b.value().page_texts) sum += t.empty() ? 0 : uint8_t(t.back());
    for (uint32_t i = 0; i < b.value().input_count; ++i) {
        const InputValue v = b.value().Input(i);
        for (std::string_view t : {v.address, v.final_url, v.file_path}) sum += t.empty() ? 0 : uint8_t(t.back());
    }
    for (uint32_t i = 0; i < b.value().link_run_count; ++i) sum += b.value().LinkRun(i).count;
    for (uint32_t i = 0; i < b.value().link_target_count; ++i) {
        std::string_view t = b.value().LinkTarget(i);
        sum += t.empty() ? 0 : uint8_t(t.back());
    }
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFile) return 0;
    ReadOne({data, size});
    if (size >= 40) {
        std::vector<uint8_t> f(data, data + size);
        const Net::Sha256Value d = Net::Sha256::Digest(std::span<const uint8_t>(f).subspan(40));
        std::memcpy(f.data() + 8, d.data(), 32);
        ReadOne(f);
    }
    return 0;
}
