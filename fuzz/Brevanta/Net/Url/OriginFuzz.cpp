// Origins of fuzzed URLs. A parsed origin serialises to text that parses to the same
// origin; a buffer one byte too small refuses and keeps its length and what it held;
// same-origin is reflexive.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Net/Url/Origin.h"

using namespace Oskeldar::Brevanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    auto origin = Fetch::ParseOrigin(url);
    if (!origin) return 0;
    if (origin->opaque || origin->host_length == 0 || !Fetch::SameOrigin(*origin, *origin)) std::abort();
    std::string buf(600, '\0');
    Fetch::OutBuffer out{buf.data(), buf.size(), 0};
    auto text = Fetch::SerializeOrigin(*origin, out);
    if (!text || text->size() != out.length) std::abort();
    const std::string serialized(*text);
    auto again = Fetch::ParseOrigin(serialized);
    if (!again || !Fetch::SameOrigin(*origin, *again)) std::abort();
    // Too small by one byte: refused, the length back where it was and what it held kept.
    std::string small(serialized.size() + 2, 'x');
    Fetch::OutBuffer tight{small.data(), serialized.size() - 1 + 2, 2};
    if (Fetch::SerializeOrigin(*origin, tight) || tight.length != 2 || small.compare(0, 2, "xx") != 0) std::abort();
    return 0;
}
