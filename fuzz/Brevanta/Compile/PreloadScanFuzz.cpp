// The tag scan on arbitrary bytes: fed in steps the first byte picks, it asks for the
// same as when fed whole, and every tag it passes is the tokenizer's at the same offset.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Brevanta/Compile/PreloadReference.h"
#include "Compile/PreloadScanner.h"

using namespace Oskeldar::Brevanta;

namespace {

std::vector<std::string> ScanFuzzRun(std::span<const std::uint8_t> html, std::size_t step,
                                     std::vector<std::pair<std::uint64_t, std::string>>* tags) {
    Compile::PreloadScanner scanner("http://fuzz.test/dir/page.html", Compile::CompileViewport{});
    scanner.NoteTags(tags);
    std::vector<std::string> out;
    const auto take = [&](const std::vector<Compile::PreloadRequest>& found) {
        for (const Compile::PreloadRequest& q : found) out.push_back(std::to_string(int(q.kind)) + q.url);
    };
    for (std::size_t n = step; step != 0 && n < html.size(); n += step) take(scanner.Scan(html.first(n), false));
    take(scanner.Scan(html, true));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    const std::span<const std::uint8_t> html(data + 1, size - 1);
    std::vector<std::pair<std::uint64_t, std::string>> tags;
    const std::vector<std::string> whole = ScanFuzzRun(html, 0, &tags);
    if (ScanFuzzRun(html, std::size_t(data[0] % 16) + 1, nullptr) != whole) std::abort();
    const std::string_view text(reinterpret_cast<const char*>(html.data()), html.size());
    // UTF-16 bytes are not scanned at all.
    if (!(text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) && tags != PreloadReference::TokenizerTags(text))
        std::abort();
    return 0;
}
