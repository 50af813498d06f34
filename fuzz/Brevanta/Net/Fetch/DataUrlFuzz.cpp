// Reads fuzzed data: URLs. A body never passes the limit or the text it came from, a
// success always has a type/subtype, and a failure is one of the processor's own errors.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Net/Fetch/DataUrl.h"

using namespace Oskeldar::Brevanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string url = "data:" + std::string(reinterpret_cast<const char*>(data), size);
    const uint64_t limit = size % 7 == 0 ? 16 : 1 << 16;
    const Core::Result<Fetch::DataUrlResponse> r = Fetch::ProcessDataUrl(url, limit);
    if (!r) {
        const Core::Error e = r.error();
        if (e != Core::Error::InvalidStructure && e != Core::Error::InvalidBase64Character &&
            e != Core::Error::InvalidBase64Length && e != Core::Error::DecodedContentOverBudget)
            std::abort();
        return 0;
    }
    if (r->body.size() > limit || r->body.size() > url.size()) std::abort();
    if (r->mimeType.find('/') == std::string::npos) std::abort();
    // The processor depends on nothing but its input.
    const Core::Result<Fetch::DataUrlResponse> again = Fetch::ProcessDataUrl(url, limit);
    if (!again || again->body != r->body || again->mimeType != r->mimeType) std::abort();
    return 0;
}
