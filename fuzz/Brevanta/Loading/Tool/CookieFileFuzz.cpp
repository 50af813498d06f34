// The cookie jar file of brevanta-fetch (curl's format): any text read into a jar and
// written out reads back into a fresh jar as the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Loading/Tool/CookieJarFile.h"
#include "Net/Cookies/CookieJar.h"

using namespace Oskeldar::Brevanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int64_t kNow = 1700000000;
    auto first = Fetch::CookieJar::Create(Fetch::CookieJarLimits{});
    auto second = Fetch::CookieJar::Create(Fetch::CookieJarLimits{});
    if (!first || !second) return 0;
    (void)Tool::ReadCookieFile(std::string_view(reinterpret_cast<const char*>(data), size), **first, kNow);
    const std::string written = Tool::WriteCookieFile(**first, kNow);
    const Tool::CookieFileRead again = Tool::ReadCookieFile(written, **second, kNow);
    if (again.refused != 0 || Tool::WriteCookieFile(**second, kNow) != written) std::abort();
    return 0;
}
