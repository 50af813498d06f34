// RegistrableDomain per host against libpsl's psl_registrable_domain over the same list
// file and hosts (both answers compared before timing); CookieHeader of a jar holding
// 3,300 cookies; CspPolicySet::Check on a policy of 40 directives.
#include <benchmark/benchmark.h>
#include <libpsl.h>

#include <memory>
#include <string>
#include <vector>

#include "Net/Cookies/CookieJar.h"
#include "Net/Policy/Csp.h"
#include "Net/Site/Site.h"
#include "PslHosts.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

const std::vector<std::string>& Hosts() {
    static const std::vector<std::string> hosts = SiteTest::ComparisonHosts();
    return hosts;
}

psl_ctx_t* Psl() {
    static psl_ctx_t* psl = psl_load_file(SiteTest::kListFile);
    return psl;
}

bool SameAsPsl(benchmark::State& state) {
    if (!Psl()) {
        state.SkipWithError("libpsl could not load the public suffix list");
        return false;
    }
    for (const std::string& h : Hosts()) {
        const char* theirs = psl_registrable_domain(Psl(), h.c_str());
        if (RegistrableDomain(h) != std::string_view(theirs ? theirs : "")) {
            state.SkipWithError(("answers differ for " + h).c_str());
            return false;
        }
    }
    return true;
}

void BM_RegistrableDomain(benchmark::State& state) {
    if (!SameAsPsl(state)) return;
    const auto& hosts = Hosts();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RegistrableDomain(hosts[i]));
        if (++i == hosts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistrableDomain);

void BM_PslRegistrableDomain(benchmark::State& state) {
    if (!SameAsPsl(state)) return;
    const auto& hosts = Hosts();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psl_registrable_domain(Psl(), hosts[i].c_str()));
        if (++i == hosts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PslRegistrableDomain);

void BM_CookieHeaderOfAFullJar(benchmark::State& state) {
    auto jar = std::move(*CookieJar::Create(CookieJarLimits{}));
    // 3,300 cookies over 30 sites, 110 each; a request to one site matches its 110.
    for (int i = 0; i < 3300; ++i) {
        std::string host = "s" + std::to_string(i % 30) + ".com";
        std::string field = "c" + std::to_string(i) + "=value" + std::to_string(i) + "; Path=/" + (i % 2 ? "a" : "");
        CookieContext ctx{host, 1, 1, 1, 1};
        if (!jar->SetCookie(CookieUrl{host, "/a/b", 1}, ctx, field, 1700000000).IsOk()) {
            state.SkipWithError("a cookie was refused");
            return;
        }
    }
    if (jar->Count() != 3300) {
        state.SkipWithError("the jar does not hold 3,300 cookies");
        return;
    }
    std::string buf(32768, '\0');
    CookieContext ctx{"s7.com", 1, 1, 1, 1};
    CookieUrl url{"s7.com", "/a/b", 1};
    OutBuffer check{buf.data(), buf.size(), 0};
    auto n = jar->CookieHeader(url, ctx, 1700000001, check);
    if (!n.has_value() || *n != 110) {
        state.SkipWithError("the request does not match its site's 110 cookies");
        return;
    }
    for (auto _ : state) {
        OutBuffer out{buf.data(), buf.size(), 0};
        benchmark::DoNotOptimize(jar->CookieHeader(url, ctx, 1700000001, out));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CookieHeaderOfAFullJar)->Unit(benchmark::kMicrosecond);

void BM_CspCheck(benchmark::State& state) {
    // Five policies of eight directives each, every source list of a few hosts.
    const char* names[] = {"default-src", "script-src", "script-src-elem", "style-src",
                           "style-src-elem", "img-src", "font-src", "connect-src"};
    std::string header;
    for (int p = 0; p < 5; ++p) {
        if (p) header += ", ";
        for (int d = 0; d < 8; ++d)
            header += std::string(names[d]) + " 'self' https://cdn" + std::to_string(p) + ".example *.img.example " +
                      "h.example/assets/ https:; ";
    }
    CspPolicySet set;
    if (!set.AddHeader(header, 0).IsOk() || set.DirectiveCount() != 40) {
        state.SkipWithError("the policy did not parse into 40 directives");
        return;
    }
    Origin self = *ParseOrigin("https://h.example/");
    const std::string_view urls[] = {"https://a.img.example/x.png", "https://h.example/assets/i.png",
                                     "https://cdn3.example/y.png", "https://other.example/z.png"};
    CspViolationRecord v;
    for (std::string_view u : urls)
        if (set.Check(kCspImgSrc, u, self, v) != 0) {
            state.SkipWithError("an allowed URL was blocked");
            return;
        }
    if (set.Check(kCspImgSrc, "http://other.example/z.png", self, v) != 1) {
        state.SkipWithError("a blocked URL was allowed");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.Check(kCspImgSrc, urls[i & 3], self, v));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CspCheck);

}  // namespace
