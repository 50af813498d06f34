// Feeds fuzzed set-cookie fields into one live jar from a few URLs and contexts, then
// asks for the cookie field. A refusal must leave the jar's rows as they were, the jar
// never exceeds its limits, and every stored cookie stays within its slots.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Net/Cookies/CookieJar.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

CookieJar& Jar() {
    static std::unique_ptr<CookieJar> jar = std::move(*CookieJar::Create(CookieJarLimits{64, 48, 16, 12, 4096}));
    return *jar;
}

using Row = std::tuple<std::string, std::string, std::string, std::string, std::string, std::int64_t, int, int>;
std::vector<Row> Rows(const CookieJar& j) {
    std::vector<Row> rows;
    for (std::uint32_t i = 0; i < j.Count(); ++i) {
        Cookie c = j.Row(i);
        rows.emplace_back(std::string(c.name), std::string(c.value), std::string(c.domain), std::string(c.path),
                          std::string(c.partition_key), c.expiry, c.flags, c.same_site);
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char* hosts[] = {"h.com", "a.h.com", "co.uk", "10.0.0.1", "localhost", "x.y.co.uk", "127.0.0.1", "[::1]"};
    static const char* paths[] = {"/", "/a/b", "", "/a"};
    const std::uint8_t pick = data[0];
    CookieUrl url{hosts[pick & 7], paths[(pick >> 3) & 3], static_cast<std::uint8_t>((pick >> 5) & 1)};
    CookieContext ctx{(pick & 0x40) ? "h.com" : "g.com", static_cast<std::uint8_t>(data[1] & 1),
                      static_cast<std::uint8_t>((data[1] >> 1) & 1), static_cast<std::uint8_t>((data[1] >> 2) & 1),
                      static_cast<std::uint8_t>(((data[1] >> 3) & 1) ^ 1)};
    std::string_view field(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::int64_t now = 1700000000 + (data[1] >> 4);
    CookieJar& jar = Jar();
    auto before = Rows(jar);
    Core::Status s = jar.SetCookie(url, ctx, field, now);
    if (!s.IsOk() && Rows(jar) != before) std::abort();
    if (jar.Count() > 64) std::abort();
    for (std::uint32_t i = 0; i < jar.Count(); ++i) {
        Cookie c = jar.Row(i);
        if (c.name.size() + c.value.size() > 4096 || c.domain.size() > 253 || c.path.size() > 1024 ||
            c.site_length > c.domain.size())
            std::abort();
    }
    char buf[4096];
    OutBuffer out{buf, sizeof buf, 0};
    auto n = jar.CookieHeader(url, ctx, now, out);
    if (!n.has_value() && out.length != 0) std::abort();
    return 0;
}
