#include "Net/Http/ContentLength.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;

Core::Result<uint64_t> ParseContentLength(std::string_view value) {
    size_t i = 0;
    bool haveFirst = false;
    uint64_t first = 0;
    auto ws = [&](size_t at) { return at < value.size() && (value[at] == ' ' || value[at] == '\t'); };
    for (;;) {
        while (ws(i)) ++i;
        size_t digits = 0;
        uint64_t n = 0;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
            if (++digits > 19) return Core::Fail(Error::InvalidContentLength);
            n = n * 10 + uint64_t(value[i] - '0');
            ++i;
        }
        if (digits == 0) return Core::Fail(Error::InvalidContentLength);
        while (ws(i)) ++i;
        if (haveFirst && n != first) return Core::Fail(Error::ConflictingContentLength);
        first = n;
        haveFirst = true;
        if (i == value.size()) return first;
        if (value[i] != ',') return Core::Fail(Error::InvalidContentLength);
        ++i;
    }
}

}  // namespace Oskeldar::Brevanta::Http
