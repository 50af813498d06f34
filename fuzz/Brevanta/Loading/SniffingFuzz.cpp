// Content-type parsing and sniffing over fuzzed headers and bodies: results stay inside
// their input, and the classification agrees with the sniffer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Loading/Sniffing.h"

using namespace Oskeldar::Brevanta::Browser;

namespace {
bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nl = input.find('\n');
    std::string_view type = nl == std::string_view::npos ? input : input.substr(0, nl);
    std::string_view body = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
    if (!Inside(MimeEssence(type), type)) std::abort();
    if (!Inside(ContentTypeCharset(type), type)) std::abort();
    std::string_view sniffed = SniffUnknownType(body);
    if (sniffed.empty()) std::abort();
    DocumentClass c = ClassifyDocument(type, body);
    if (c.sniffed && c.type != sniffed) std::abort();
    if (c.is_html && c.is_text) std::abort();
    (void)IsDocumentType(type);
    return 0;
}
