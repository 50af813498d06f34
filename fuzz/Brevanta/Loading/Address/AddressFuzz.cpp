// Normalises fuzzed typed text. A web result normalises to itself, an internal result is
// an internal address, and search encoding round-trips.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Loading/Address/Address.h"

using namespace Oskeldar::Brevanta::Browser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view typed(reinterpret_cast<const char*>(data), size);
    NormalizedAddress a = NormalizeAddress(typed);
    switch (a.kind) {
        case AddressKind::Empty:
            if (!a.text.empty()) std::abort();
            break;
        case AddressKind::Web: {
            NormalizedAddress b = NormalizeAddress(a.text);
            if (b.kind != AddressKind::Web || b.text != a.text) std::abort();
            break;
        }
        case AddressKind::Internal:
            if (!IsInternalPageUrl(a.text)) std::abort();
            break;
        case AddressKind::Search:
            if (DecodeSearchQuery(SearchPageUrl(a.text)) != a.text) std::abort();
            break;
        case AddressKind::OtherScheme:
            break;
    }
    (void)DecodeSearchQuery(typed);
    (void)JoinUrlFragment(StripUrlFragment(typed), UrlFragment(typed));
    return 0;
}
