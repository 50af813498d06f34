#include "Net/Site/Site.h"
#include "Net/Site/SuffixTableBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "PslHosts.h"
#include "Support/AllocationCounter.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

Origin MakeOrigin(std::string_view url) {
    Core::Result<Origin> o = ParseOrigin(url);
    EXPECT_TRUE(o.has_value()) << url;
    return o.has_value() ? *o : Origin{};
}

TEST(RegistrableDomain, BuiltInListCases) {
    struct Case { const char* host; const char* domain; } cases[] = {
        {"a.b.h.co.uk", "h.co.uk"}, {"h.co.uk.", "h.co.uk"}, {"co.uk", ""}, {"localhost", ""},
        {"10.0.0.1", ""}, {"[::1]", ""}, {"a.b.zzq", "b.zzq"}, {".h.com", ""}, {"h..com", ""},
        {"", ""}, {"h.com..", ""}, {"www.ck", "www.ck"}, {"a.www.ck", "www.ck"}, {"foo.ck", ""},
        {"b.foo.ck", "b.foo.ck"}, {"h.com", "h.com"}, {"x.y.h.com", "h.com"},
    };
    for (const Case& c : cases) EXPECT_EQ(RegistrableDomain(c.host), c.domain) << c.host;
}

TEST(RegistrableDomain, SiteFallsBackToTheHost) {
    EXPECT_EQ(SiteOf(".h.com"), ".h.com");
    EXPECT_EQ(SiteOf("h..com."), "h..com");
    EXPECT_EQ(SiteOf(""), "");
    EXPECT_EQ(SiteOf("localhost."), "localhost");
    EXPECT_EQ(SiteOf("a.b.h.co.uk"), "h.co.uk");
    std::string big;
    while (big.size() < 250) big += "abcde.";
    big += "h.com";  // 257 bytes
    ASSERT_EQ(big.size(), 257u);
    EXPECT_EQ(RegistrableDomain(big), "");
    EXPECT_EQ(SiteOf(big), big);
    std::string fits = big.substr(1);  // 256 bytes still has one
    EXPECT_EQ(RegistrableDomain(fits), "h.com");
}

TEST(RegistrableDomain, OwnTableWildcardsAndExceptions) {
    SuffixTableStorage s;
    BuildSuffixTable({"x", "*.x", "!c.x", "co.uk", "uk", "*.deep.uk", "!keep.deep.uk"}, s);
    struct Case { const char* host; const char* domain; } cases[] = {
        {"a.b.x", "a.b.x"}, {"b.x", ""}, {"d.c.x", "c.x"}, {"c.x", "c.x"}, {"x", ""},
        {"a.h.co.uk", "h.co.uk"}, {"a.b.deep.uk", "a.b.deep.uk"}, {"keep.deep.uk", "keep.deep.uk"},
        {"q.keep.deep.uk", "keep.deep.uk"}, {"a.zzz", "a.zzz"},
        // The name a wildcard hangs from is a suffix itself.
        {"deep.uk", ""}, {"a.deep.uk", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RegistrableDomain(s.table, c.host), c.domain) << c.host;
    EXPECT_EQ(PublicSuffixStart(s.table, "h.co.uk"), 2u);
    EXPECT_EQ(PublicSuffixStart(s.table, "a.zzz"), kNoPublicSuffix);

    SuffixLookup l = SuffixTableLookup(s.table, "x");
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.flags, kSuffixRule | kSuffixWildcard);
    EXPECT_FALSE(SuffixTableLookup(s.table, "ku.o").found);
    EXPECT_FALSE(SuffixTableLookup(s.table, "KU.OC").found);  // exact bytes
}

TEST(RegistrableDomain, LookupsAcrossManyBlocks) {
    // Enough names for many blocks, found and neighbours not found.
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i) names.push_back("n" + std::to_string(i * 7) + ".t");
    std::vector<std::string_view> views(names.begin(), names.end());
    SuffixTableStorage s;
    BuildSuffixTable(views, s);
    ASSERT_GT(s.table.blockCount, 20u);
    for (int i = 0; i < 3500; ++i) {
        std::string n = "n" + std::to_string(i) + ".t";
        std::string r(n.rbegin(), n.rend());
        EXPECT_EQ(SuffixTableLookup(s.table, r).found, i % 7 == 0) << n;
    }
}

TEST(RegistrableDomain, LookupsAllocateNothing) {
    const char* hosts[] = {"a.b.h.co.uk", "www.ck", "b.foo.ck", "a.b.zzq", "10.0.0.1"};
    uint64_t before = QvTest::AllocationCount();
    size_t total = 0;
    for (int round = 0; round < 100; ++round)
        for (const char* h : hosts) total += RegistrableDomain(h).size() + SiteOf(h).size();
    bool same = SameSite(true, "a.h.com", true, "b.h.com");
    EXPECT_EQ(QvTest::AllocationCount(), before);
    EXPECT_TRUE(same);
    EXPECT_GT(total, 0u);
}

TEST(Site, SameSiteIsSchemeful) {
    EXPECT_TRUE(SameSite(true, "a.h.com", true, "b.h.com"));
    EXPECT_FALSE(SameSite(true, "a.h.com", false, "b.h.com"));
    EXPECT_TRUE(SameSite(false, "10.0.0.1", false, "10.0.0.1"));
    EXPECT_FALSE(SameSite(false, "10.0.0.1", false, "10.0.0.2"));
    EXPECT_FALSE(SameSite(true, "a.co.uk", true, "b.co.uk"));
}

TEST(Site, SiteRelation) {
    Origin a = MakeOrigin("https://a.h.com/");
    Origin b = MakeOrigin("https://b.h.com/x");
    Origin c = MakeOrigin("https://g.com/");
    Origin ahttp = MakeOrigin("http://a.h.com/");
    EXPECT_EQ(SiteRelation(a, MakeOrigin("https://a.h.com:443/y")), 0);
    EXPECT_EQ(SiteRelation(a, b), 1);
    EXPECT_EQ(SiteRelation(a, c), 2);
    EXPECT_EQ(SiteRelation(a, ahttp), 2);
    Origin opaque = a;
    opaque.opaque = 1;
    EXPECT_EQ(SiteRelation(a, opaque), 2);
    EXPECT_EQ(SiteRelation(opaque, opaque), 2);
}

TEST(RegistrableDomain, AgreesWithPslOverTheWholeList) {
    ASSERT_EQ(access("/usr/bin/psl", X_OK), 0) << "the psl command (Debian package psl) is missing";
    std::vector<std::string> hosts = SiteTest::ComparisonHosts();
    ASSERT_GT(hosts.size(), 10000u);
    char path[] = "/tmp/br-site-hostsXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        std::string all;
        for (const std::string& h : hosts) all += h + "\n";
        ASSERT_EQ(write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
        close(fd);
    }
    std::string command = std::string("/usr/bin/psl --load-psl-file ") + SiteTest::kListFile +
                          " --print-reg-domain -b < " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> answers;
    char buf[1024];
    while (fgets(buf, sizeof buf, pipe)) {
        std::string a(buf);
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
        answers.push_back(a == "(null)" ? "" : a);
    }
    int rc = pclose(pipe);
    unlink(path);
    ASSERT_EQ(rc, 0) << command;
    ASSERT_EQ(answers.size(), hosts.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        std::string ours(RegistrableDomain(hosts[i]));
        if (ours != answers[i] && ++mismatches <= 20)
            ADD_FAILURE() << hosts[i] << ": ours \"" << ours << "\", psl \"" << answers[i] << "\"";
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(RegistrableDomain, UnicodeRulesAlsoInTheirALabelForm) {
    // "xn--55qx5d.cn" is the list's "公司.cn".
    EXPECT_EQ(RegistrableDomain("a.b.xn--55qx5d.cn"), "b.xn--55qx5d.cn");
    EXPECT_EQ(RegistrableDomain("a.b.\xe5\x85\xac\xe5\x8f\xb8.cn"), "b.\xe5\x85\xac\xe5\x8f\xb8.cn");
}

}  // namespace
