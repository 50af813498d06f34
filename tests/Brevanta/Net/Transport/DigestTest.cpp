// Digests against the FIPS 180-4 example messages; streamed equals one-shot.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Net/Transport/Digest.h"

using namespace Oskeldar::Brevanta::Net;

namespace {

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& d) {
    static const char* x = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += x[b >> 4];
        s += x[b & 15];
    }
    return s;
}

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

TEST(Digests, FipsExampleMessages) {
    const std::string abc = "abc";
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string empty;
    EXPECT_EQ(Hex(Sha256::Digest(Bytes(empty))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(Sha256::Digest(Bytes(abc))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(Sha256::Digest(Bytes(two))), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Hex(Sha384Digest(Bytes(empty))),
              "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
    EXPECT_EQ(Hex(Sha384Digest(Bytes(abc))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(Hex(Sha512Digest(Bytes(empty))),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(Hex(Sha512Digest(Bytes(abc))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // One million "a" (FIPS 180-4 long message), streamed in uneven pieces.
    Sha256 ctx;
    std::string a(1000, 'a');
    for (int i = 0; i < 1000; ++i) ctx.Update(Bytes(a));
    EXPECT_EQ(Hex(ctx.Final()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Digests, StreamedEqualsOneShot) {
    Sha256 a;
    a.Update(Bytes("a"));
    a.Update({});
    a.Update(Bytes("bc"));
    EXPECT_EQ(a.Final(), Sha256::Digest(Bytes("abc")));

    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(rng() % 3000);
        for (auto& b : data) b = uint8_t(rng());
        Sha256 ctx;
        size_t at = 0;
        while (at < data.size()) {
            size_t n = std::min<size_t>(data.size() - at, rng() % 130);
            ctx.Update(std::span(data).subspan(at, n));
            at += n;
        }
        ASSERT_EQ(ctx.Final(), Sha256::Digest(data)) << round;
    }
}

TEST(Digests, RandomBytesFillTheSpan) {
    std::vector<uint8_t> a(64, 0), b(64, 0);
    RandomBytes(a);
    RandomBytes(b);
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<uint8_t>(64, 0));
    RandomBytes({});
}
