// HTTP/2 against real servers on 127.0.0.1: nginx (http2 on a TLS listener) and nghttpd.
#include <gtest/gtest.h>

#include <random>

#include "Http2LoopbackServers.h"

namespace {

using namespace Http2Loopback;

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

class Http2Servers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestPki::Get().ok);
        large_ = RandomBytes(24 << 20, 1);
        site_.Put("large.bin", large_);
        for (int i = 0; i < 200; ++i) {
            small_.push_back(RandomBytes(1 + (i * 997) % 3000, uint32_t(100 + i)));
            site_.Put("s" + std::to_string(i) + ".bin", small_.back());
        }
        server_ = std::string(GetParam()) == "nginx" ? StartNginx(site_) : StartNghttpd(site_);
        ASSERT_TRUE(server_->Ready()) << server_->Failure();
    }
    Site site_;
    std::string large_;
    std::vector<std::string> small_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_P(Http2Servers, TwoRequestsShareOneConnection) {
    Driver d;
    ASSERT_TRUE(d.Ok());
    std::vector<Fetch> f(2);
    f[0].path = "/s1.bin";
    f[1].path = "/s2.bin";
    ASSERT_TRUE(d.Run(server_->Port(), f));
    std::vector<Fetch> g(1);
    g[0].path = "/s3.bin";
    ASSERT_TRUE(d.Run(server_->Port(), g));
    EXPECT_EQ(d.Connections(), 1u);
    EXPECT_EQ(f[0].status, 200);
    EXPECT_EQ(f[0].body, small_[1]);
    EXPECT_EQ(f[1].body, small_[2]);
    EXPECT_EQ(g[0].body, small_[3]);
    EXPECT_EQ(f[1].end.code, 0u);
}

TEST_P(Http2Servers, LargeAndManySmallResponsesArriveIntact) {
    Driver d;
    ASSERT_TRUE(d.Ok());
    std::vector<Fetch> f(1 + small_.size());
    f[0].path = "/large.bin";
    for (size_t i = 0; i < small_.size(); ++i) f[i + 1].path = "/s" + std::to_string(i) + ".bin";
    ASSERT_TRUE(d.Run(server_->Port(), f, 60000));
    EXPECT_EQ(f[0].status, 200);
    EXPECT_EQ(f[0].body.size(), large_.size());
    EXPECT_TRUE(f[0].body == large_);
    for (size_t i = 0; i < small_.size(); ++i) {
        EXPECT_EQ(f[i + 1].status, 200) << i;
        EXPECT_TRUE(f[i + 1].body == small_[i]) << i;
        EXPECT_EQ(f[i + 1].end.code, 0u);
    }
    // The server acknowledged our SETTINGS, which measured the round trip.
    EXPECT_GT(d.Connection().RttMicros(), 0u);
}

TEST_P(Http2Servers, MissingFileAndHeadRequest) {
    Driver d;
    ASSERT_TRUE(d.Ok());
    std::vector<Fetch> f(2);
    f[0].path = "/nothing-here";
    f[1].path = "/s5.bin";
    f[1].method = "HEAD";
    ASSERT_TRUE(d.Run(server_->Port(), f));
    EXPECT_EQ(f[0].status, 404);
    EXPECT_EQ(f[0].end.code, 0u);
    EXPECT_EQ(f[1].status, 200);
    EXPECT_TRUE(f[1].body.empty());
    EXPECT_EQ(f[1].end.code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Loopback, Http2Servers, ::testing::Values("nginx", "nghttpd"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
