// Resolves fuzzed references with and without a base. A result must parse to itself
// again, split cleanly, fit the documented bound, and a failure must leave the buffer
// as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Net/Url/HttpUrl.h"

using namespace Oskeldar::Brevanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // First line: base candidate; the rest: the reference.
    size_t nl = input.find('\n');
    std::string_view base_text = nl == std::string_view::npos ? std::string_view{} : input.substr(0, nl);
    std::string_view ref = nl == std::string_view::npos ? input : input.substr(nl + 1);

    std::string buf(ref.size() * 3 + 16, '\0');
    Fetch::OutBuffer out{buf.data(), buf.size(), 0};
    Core::Status s = Fetch::ParseHttpUrl(nullptr, ref, out);
    if (!s) {
        if (out.length != 0 || s.code == Core::Error::BufferTooSmall) std::abort();
    } else {
        std::string first(out.View());
        if (first.find('#') != std::string::npos) std::abort();
        auto split = Fetch::SplitHttpUrl(first);
        if (!split) std::abort();
        std::string again(first.size() * 3 + 16, '\0');
        Fetch::OutBuffer out2{again.data(), again.size(), 0};
        if (!Fetch::ParseHttpUrl(nullptr, first, out2)) std::abort();
        if (out2.View() != first) std::abort();
    }

    auto base = Fetch::SplitHttpUrl(base_text);
    if (base) {
        std::string rbuf(base_text.size() + ref.size() * 3 + 32, '\0');
        Fetch::OutBuffer rout{rbuf.data(), 7, 3};  // small first: must fail cleanly or fit
        Core::Status small = Fetch::ParseHttpUrl(&*base, ref, rout);
        if (!small && rout.length != 3) std::abort();
        Fetch::OutBuffer full{rbuf.data(), rbuf.size(), 0};
        Core::Status r = Fetch::ParseHttpUrl(&*base, ref, full);
        if (!r && full.length != 0) std::abort();
    }
    return 0;
}
