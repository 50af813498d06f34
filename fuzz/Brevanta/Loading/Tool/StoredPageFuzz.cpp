// Stored page files through the store's checks and decoding (the file read aside): the
// compiler and cache identities and the viewport are taken from the header itself, so that
// mutations reach the body, and each input is read once more with its digest made right.
// Every view of an accepted page is walked, and the link lookup runs over it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Loading/Tool/PageStore.h"
#include "Net/Transport/Digest.h"

using namespace Oskeldar::Brevanta;

namespace {

volatile size_t g_sink;
constexpr std::string_view kIdentity = "http://127.0.0.1:1/page.html";

void ReadOne(std::vector<uint8_t> file) {
    std::array<uint8_t, 32> compiler{};
    std::array<uint8_t, 16> cache{};
    Target::QuorvaneUi::Viewport viewport;
    if (auto h = PageFile::ReadCompiledPageHeader(file); h.has_value()) {
        compiler = h.value().compiler_identity;
        cache = h.value().cache_identity;
        viewport.width = h.value().width;
        viewport.height = h.value().height;
        viewport.mobile = uint8_t(h.value().flags & 1);
        viewport.modern_image_formats = uint8_t(h.value().flags >> 1 & 1);
        viewport.compile_pass = uint8_t(h.value().flags >> 2 & 1);
        std::memcpy(&viewport.device_pixel_ratio, &h.value().scale_bits, 4);
        std::memcpy(&viewport.font_size, &h.value().font_size_bits, 4);
    }
    uint8_t code = 0;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(file));
    std::optional<Tool::StoredPage> page = Tool::StoredPageOfFile(bytes, kIdentity, viewport, cache, compiler, code);
    if (!page) return;
    size_t sum = page->document.size() + page->title.size() + page->baseAddress.size();
    for (const Tool::StoredInput& in : page->inputs)
        for (std::string_view t : {in.address, in.first, in.second}) sum += t.empty() ? 0 : uint8_t(t.back());
    for (std::string_view t : page->linkAddresses) sum += t.empty() ? 0 : uint8_t(t.front());
    for (uint32_t n = 0; n < 64; ++n)
        if (auto link = Tool::LinkOfNode(*page, n)) sum += link->size();
    for (const auto& r : page->linkRows) {
        if (auto link = Tool::LinkOfNode(*page, r.first + r.count - 1)) sum += link->size();
    }
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > PageFile::kMaxFile) return 0;
    ReadOne(std::vector<uint8_t>(data, data + size));
    if (size >= 40) {
        std::vector<uint8_t> f(data, data + size);
        const Net::Sha256Value d = Net::Sha256::Digest(std::span<const uint8_t>(f).subspan(40));
        std::memcpy(f.data() + 8, d.data(), 32);
        ReadOne(std::move(f));
    }
    return 0;
}
