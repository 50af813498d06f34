// Outside text through the asset catalogue file parser: an accepted file gives entries with
// a 16-digit lower-case hash and at least one url each; a refused one leaves no entry and
// names at least one error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Assets/AssetCatalogueFile.h"
#include "Assets/VertexLayoutText.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    AssetCatalogue catalogue;
    std::vector<std::string> errors;
    const bool ok = AssetCatalogue::Parse(text, catalogue, errors);
    if (ok != errors.empty()) std::abort();
    if (!ok && !catalogue.Entries().empty()) std::abort();
    for (const auto& [id, entry] : catalogue.Entries()) {
        if (id.empty() || id.size() > 16 || !IsLowerHex16(entry.contentHash) || entry.urls.empty()) std::abort();
        for (const std::string& url : entry.urls)
            for (const char c : url)
                if (static_cast<unsigned char>(c) <= 0x20) std::abort();
    }
    return 0;
}
