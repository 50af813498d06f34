// Base64 text from header fields and integrity metadata: a decode that succeeds must
// re-encode to the same text (padded), and a failed one must leave the buffer alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "Net/Http/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Oskeldar::Brevanta::Http;
    if (size == 0) return 0;
    const bool optional = data[0] & 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<uint8_t> out(size + 8, 0xAB);
    Base64Buffer buf{out.data(), uint64_t(data[0] >> 1) % (size + 8), 0};
    const uint64_t before = buf.used;
    auto s = Base64Decode(text, optional, buf);
    if (!s) {
        if (buf.used != before) std::abort();
        return 0;
    }
    std::vector<uint8_t> enc(Base64EncodedLength(buf.used) + 1);
    Base64Buffer e{enc.data(), enc.size(), 0};
    if (!Base64Encode({out.data(), buf.used}, e)) std::abort();
    std::string_view re(reinterpret_cast<const char*>(enc.data()), e.used);
    std::string_view bare = re.substr(0, re.find('='));
    if (re != text && !(optional && bare == text)) std::abort();
    return 0;
}
