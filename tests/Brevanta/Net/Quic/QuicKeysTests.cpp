#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <openssl/aead.h>
#include <openssl/aes.h>
#include <openssl/chacha.h>
#include <vector>

#include "Net/Quic/QuicKeys.h"
#include "QuicTestSupport.h"
#include "Rfc9001Vectors.h"
#include "Support/HexBytes.h"

namespace Oskeldar::Brevanta::Net {
namespace {

using Core::Error;
using Oskeldar::TestSupport::FromHex;
using QuicKeysBytes = std::vector<uint8_t>;
namespace V = TestVectors;
using TestSupport::NonceFor;

QuicKeysBytes Span(const uint8_t* p, size_t n) { return QuicKeysBytes(p, p + n); }

const QuicKeysBytes kQuicKeysDcid = FromHex("8394c8f03e515708");

// One direction's keys for a packet test.
struct Keys {
    AeadKey aead;
    HeaderProtectionKey hp;
    QuicKeyMaterial m{};
    void Set(uint32_t suite, std::span<const uint8_t> secret) {
        auto r = QuicDeriveKeys(suite, secret);
        ASSERT_TRUE(r.has_value());
        m = *r;
        ASSERT_TRUE(aead.Init(QuicAeadIdOf(suite), std::span<const uint8_t>(m.key, m.keyLength)));
        ASSERT_TRUE(hp.Init(QuicAeadIdOf(suite), std::span<const uint8_t>(m.hp, m.keyLength)));
    }
};

// Queues one packet whose packet number (pnLength bytes) ends the header and masks it
// from the sample 4 bytes after the packet number's start.
void QueuePacket(QuicProtectionBatch& batch, Keys& k, QuicKeysBytes& packet, size_t headerLength, size_t pnLength,
                 uint64_t pn) {
    const auto nonce = NonceFor(k.m.iv, pn);
    ASSERT_TRUE(batch.Queue(nonce, packet.data(), headerLength,
                            std::span<uint8_t>(packet.data() + headerLength, packet.size() - headerLength), &k.aead));
    EXPECT_TRUE(batch.WaitingForMask());
    batch.SetMask(&k.hp, packet.data() + headerLength - pnLength + 4);
    EXPECT_FALSE(batch.WaitingForMask());
}

// Opens a protected packet with the library directly: removes header protection as
// RFC 9001 section 5.4 describes, then opens the payload. Returns the plaintext.
std::optional<QuicKeysBytes> TestOpen(uint32_t suite, const QuicKeyMaterial& m, QuicKeysBytes packet, size_t pnOffset) {
    const uint8_t* sample = packet.data() + pnOffset + 4;
    uint8_t mask[5];
    if (suite == 0x1303) {
        const uint32_t counter = uint32_t(sample[0]) | uint32_t(sample[1]) << 8 | uint32_t(sample[2]) << 16 |
                                 uint32_t(sample[3]) << 24;
        const uint8_t zeros[5] = {};
        CRYPTO_chacha_20(mask, zeros, 5, m.hp, sample + 4, counter);
    } else {
        AES_KEY key;
        AES_set_encrypt_key(m.hp, m.keyLength * 8, &key);
        uint8_t block[16];
        AES_encrypt(sample, block, &key);
        std::memcpy(mask, block, 5);
    }
    packet[0] ^= mask[0] & ((packet[0] & 0x80) ? 0x0f : 0x1f);
    const size_t pnLength = (packet[0] & 3) + 1;
    uint64_t pn = 0;
    for (size_t i = 0; i < pnLength; ++i) {
        packet[pnOffset + i] ^= mask[1 + i];
        pn = pn << 8 | packet[pnOffset + i];
    }
    const size_t headerLength = pnOffset + pnLength;
    const EVP_AEAD* aead = suite == 0x1301   ? EVP_aead_aes_128_gcm()
                           : suite == 0x1302 ? EVP_aead_aes_256_gcm()
                                             : EVP_aead_chacha20_poly1305();
    EVP_AEAD_CTX ctx;
    if (!EVP_AEAD_CTX_init(&ctx, aead, m.key, m.keyLength, 16, nullptr)) return std::nullopt;
    const auto nonce = NonceFor(m.iv, pn);
    QuicKeysBytes out(packet.size() - headerLength);
    size_t outLength = 0;
    const int ok = EVP_AEAD_CTX_open(&ctx, out.data(), &outLength, out.size(), nonce.data(), 12,
                                     packet.data() + headerLength, packet.size() - headerLength, packet.data(),
                                     headerLength);
    EVP_AEAD_CTX_cleanup(&ctx);
    if (!ok) return std::nullopt;
    out.resize(outLength);
    return out;
}

TEST(QuicKeys, InitialKeysOfTheRfcSample) {
    const QuicInitialSecretPair s = QuicInitialSecrets(kQuicVersion1, kQuicKeysDcid);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(Span(s.client, 32), FromHex("c00cf151ca5be075ed0ebfb5c80323c4 2d6b7db67881289af4008f1f6c357aea"));
    EXPECT_EQ(Span(s.server, 32), FromHex("3c199828fd139efd216c155ad844cc81 fb82fa8d7446fa7d78be803acdda951b"));
    struct Case {
        const uint8_t* secret;
        const char* key;
        const char* iv;
        const char* hp;
    } cases[] = {
        {s.client, "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c", "9f50449e04a0e810283a1e9933adedd2"},
        {s.server, "cf3a5331653c364c88f0f379b6067e37", "0ac1493ca1905853b0bba03e", "c206b8d9b9f0f37644430b490eeaa314"},
    };
    for (const Case& c : cases) {
        auto m = QuicDeriveKeys(0x1301, std::span<const uint8_t>(c.secret, 32));
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->keyLength, 16);
        EXPECT_EQ(Span(m->key, 16), FromHex(c.key));
        EXPECT_EQ(Span(m->iv, 12), FromHex(c.iv));
        EXPECT_EQ(Span(m->hp, 16), FromHex(c.hp));
    }
    EXPECT_FALSE(QuicInitialSecrets(0xff00001d, kQuicKeysDcid).ok);
    EXPECT_FALSE(QuicInitialSecrets(0x6b3343cf, kQuicKeysDcid).ok);
}

TEST(QuicKeys, ChaChaKeysAndKeyUpdateOfTheRfcSample) {
    const QuicKeysBytes secret = FromHex(V::kChaChaSecret);
    auto m = QuicDeriveKeys(0x1303, secret);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->keyLength, 32);
    EXPECT_EQ(Span(m->key, 32), FromHex(V::kChaChaKey));
    EXPECT_EQ(Span(m->iv, 12), FromHex(V::kChaChaIv));
    EXPECT_EQ(Span(m->hp, 32), FromHex(V::kChaChaHp));
    auto ku = QuicNextSecret(0x1303, secret);
    ASSERT_TRUE(ku.has_value());
    EXPECT_EQ(Span(ku->bytes, ku->length), FromHex(V::kChaChaKu));
}

TEST(QuicKeys, SuitesSecretsAndLabelsOutsideTheirBounds) {
    EXPECT_FALSE(QuicCipherSupported(0x1304));
    EXPECT_FALSE(QuicCipherSupported(0x1300));
    EXPECT_EQ(QuicAeadIdOf(0x1301), AeadAes128Gcm);
    EXPECT_EQ(QuicAeadIdOf(0x1302), AeadAes256Gcm);
    EXPECT_EQ(QuicAeadIdOf(0x1303), AeadChaCha20Poly1305);
    const QuicKeysBytes s32(32, 7), s48(48, 7);
    auto bad = QuicDeriveKeys(0x1304, s32);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), Error::NotInTable);

    struct NextCase {
        uint32_t suite;
        size_t length;
        bool ok;
    } next[] = {{0x1301, 32, true}, {0x1301, 48, false}, {0x1302, 48, true}, {0x1302, 32, false},
                {0x1303, 32, true}, {0x1303, 31, false}, {0x1304, 32, false}};
    for (const NextCase& c : next) {
        const QuicKeysBytes secret(c.length, 9);
        auto r = QuicNextSecret(c.suite, secret);
        EXPECT_EQ(r.has_value(), c.ok) << std::hex << c.suite << " " << std::dec << c.length;
        if (r) {
            EXPECT_EQ(r->length, c.length);
        }
    }
    // SHA-384 for 0x1302: its key differs from what SHA-256 would expand.
    auto k384 = QuicDeriveKeys(0x1302, s48);
    ASSERT_TRUE(k384.has_value());
    uint8_t k256[32];
    ASSERT_TRUE(QuicExpandLabel(QuicHash::Sha256, s48, "quic key", k256));
    EXPECT_NE(Span(k384->key, 32), Span(k256, 32));

    uint8_t out[300];
    EXPECT_TRUE(QuicExpandLabel(QuicHash::Sha256, s32, "0123456789abcdef", std::span<uint8_t>(out, 16)));
    EXPECT_FALSE(QuicExpandLabel(QuicHash::Sha256, s32, "0123456789abcdefg", std::span<uint8_t>(out, 16)));
    EXPECT_TRUE(QuicExpandLabel(QuicHash::Sha256, s32, "quic key", std::span<uint8_t>(out, 255)));
    EXPECT_FALSE(QuicExpandLabel(QuicHash::Sha256, s32, "quic key", std::span<uint8_t>(out, 256)));
}

TEST(QuicKeys, HeaderProtectionKeysAndMasks) {
    HeaderProtectionKey hp;
    struct InitCase {
        uint8_t aead;
        size_t length;
        Error code;  // NoError: accepted
    } inits[] = {{AeadAes128Gcm, 15, Error::AeadKeyLength}, {AeadAes128Gcm, 32, Error::AeadKeyLength},
                 {AeadAes256Gcm, 16, Error::AeadKeyLength}, {AeadChaCha20Poly1305, 16, Error::AeadKeyLength},
                 {3, 16, Error::NotInTable},                {AeadAes128Gcm, 16, Error::NoError},
                 {AeadAes256Gcm, 32, Error::NoError}, {AeadChaCha20Poly1305, 32, Error::NoError}};
    for (const InitCase& c : inits) {
        const QuicKeysBytes key(c.length, 1);
        const Core::Status s = hp.Init(c.aead, key);
        if (c.code == Error::NoError) {
            EXPECT_TRUE(s) << int(c.aead) << " " << c.length;
        } else {
            EXPECT_FALSE(s);
            EXPECT_EQ(s.Code(), c.code) << int(c.aead) << " " << c.length;
        }
    }

    // A.2's AES mask.
    ASSERT_TRUE(hp.Init(AeadAes128Gcm, FromHex("9f50449e04a0e810283a1e9933adedd2")));
    uint8_t mask[5];
    ASSERT_TRUE(hp.Mask(FromHex("d1b1c98dd7689fb8ec11d242b123dc9b"), mask));
    EXPECT_EQ(Span(mask, 5), FromHex("437b9aec36"));
    EXPECT_FALSE(hp.Mask(QuicKeysBytes(15, 0), mask));
    EXPECT_FALSE(hp.Mask(QuicKeysBytes(16, 0), std::span<uint8_t>(mask, 4)));

    // ChaCha20: the sample's first four bytes are the block counter, little-endian.
    const QuicKeysBytes key = FromHex(V::kChaChaHp);
    ASSERT_TRUE(hp.Init(AeadChaCha20Poly1305, key));
    QuicKeysBytes sample = FromHex("01000000 000102030405060708090a0b");
    ASSERT_TRUE(hp.Mask(sample, mask));
    const uint8_t zeros[5] = {};
    uint8_t one[5], zero[5];
    CRYPTO_chacha_20(one, zeros, 5, key.data(), sample.data() + 4, 1);
    CRYPTO_chacha_20(zero, zeros, 5, key.data(), sample.data() + 4, 0);
    EXPECT_EQ(Span(mask, 5), Span(one, 5));
    EXPECT_NE(Span(mask, 5), Span(zero, 5));
    // A.5's ChaCha mask.
    ASSERT_TRUE(hp.Mask(FromHex("5e5cd55c41f69080575d7999c25a5bfb"), mask));
    EXPECT_EQ(Span(mask, 5), FromHex(V::kChaChaMask));
}

struct SamplePacket {
    const char* name;
    uint32_t suite;
    bool server;       // Initial keys of the server, else the client's
    const char* secret;  // for a packet not protected with Initial keys
    const char* header;
    const char* payload;
    size_t padTo;
    size_t pnLength;
    uint64_t pn;
    const char* protectedPacket;
};

const SamplePacket kSamples[] = {
    {"client Initial", 0x1301, false, nullptr, V::kClientHeader, V::kClientCrypto, 1162, 4, 2, V::kClientProtected},
    {"server Initial", 0x1301, true, nullptr, V::kServerHeader, V::kServerPayload, 0, 2, 1, V::kServerProtected},
    {"ChaCha20 short header", 0x1303, false, V::kChaChaSecret, V::kChaChaHeader, "01", 0, 3, 654360564,
     V::kChaChaPacket},
};

TEST(QuicProtection, TheRfcSamplePacketsProtectByteForByte) {
    const QuicInitialSecretPair initial = QuicInitialSecrets(kQuicVersion1, kQuicKeysDcid);
    for (const SamplePacket& c : kSamples) {
        SCOPED_TRACE(c.name);
        Keys k;
        if (c.secret) {
            k.Set(c.suite, FromHex(c.secret));
        } else {
            k.Set(c.suite, std::span<const uint8_t>(c.server ? initial.server : initial.client, 32));
        }
        if (c.suite == 0x1303) {
            EXPECT_EQ(Span(NonceFor(k.m.iv, c.pn).data(), 12), FromHex(V::kChaChaNonce));
        }
        const QuicKeysBytes header = FromHex(c.header);
        QuicKeysBytes payload = FromHex(c.payload);
        if (payload.size() < c.padTo) payload.resize(c.padTo, 0);
        QuicKeysBytes packet = header;
        packet.insert(packet.end(), payload.begin(), payload.end());
        packet.resize(packet.size() + 16, 0);
        const QuicKeysBytes plaintext = packet;

        QuicProtectionBatch batch;
        QueuePacket(batch, k, packet, header.size(), c.pnLength, c.pn);
        EXPECT_EQ(packet, plaintext) << "queued bytes changed before the flush";
        ASSERT_TRUE(batch.Flush());
        EXPECT_EQ(batch.Count(), 0u);
        EXPECT_EQ(packet, FromHex(c.protectedPacket));
    }
}

TEST(QuicProtection, RetryIntegrityTagOfTheRfcSample) {
    const QuicKeysBytes retry = FromHex(V::kRetry);
    uint8_t tag[16];
    ASSERT_TRUE(QuicRetryIntegrityTag(kQuicKeysDcid, std::span<const uint8_t>(retry.data(), retry.size() - 16), tag));
    EXPECT_EQ(Span(tag, 16), QuicKeysBytes(retry.end() - 16, retry.end()));
    // Another original connection ID gives another tag.
    const QuicKeysBytes other = FromHex("8394c8f03e515709");
    ASSERT_TRUE(QuicRetryIntegrityTag(other, std::span<const uint8_t>(retry.data(), retry.size() - 16), tag));
    EXPECT_NE(Span(tag, 16), QuicKeysBytes(retry.end() - 16, retry.end()));
}

// 33 packets over three runs of two keys (the last run on the first key again).
TEST(QuicProtection, ABatchOfThirtyThreeFlushesWhenFullAndAtTheEnd) {
    const QuicInitialSecretPair initial = QuicInitialSecrets(kQuicVersion1, kQuicKeysDcid);
    Keys a, b;
    a.Set(0x1301, std::span<const uint8_t>(initial.client, 32));
    b.Set(0x1303, FromHex(V::kChaChaSecret));
    constexpr size_t kCount = 33, kHeader = 9, kPn = 2;
    auto keysOf = [&](size_t i) -> Keys& { return (i >= 10 && i < 20) ? b : a; };
    std::vector<QuicKeysBytes> batched(kCount), single(kCount), plain(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        QuicKeysBytes p(kHeader + 1452 - kHeader - 16 - (i % 5) * 100 + 16, 0);
        p[0] = 0x41;  // short header, 2-byte packet number
        for (size_t j = 1; j < kHeader - kPn; ++j) p[j] = uint8_t(0xa0 + j);
        p[kHeader - 2] = uint8_t(i >> 8);
        p[kHeader - 1] = uint8_t(i);
        for (size_t j = kHeader; j + 16 < p.size(); ++j) p[j] = uint8_t(i * 31 + j);
        plain[i] = batched[i] = single[i] = p;
    }

    QuicProtectionBatch batch;
    for (size_t i = 0; i < 32; ++i) QueuePacket(batch, keysOf(i), batched[i], kHeader, kPn, i);
    EXPECT_EQ(batch.Flushes(), 0u);
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(batched[i], plain[i]) << i;
    QueuePacket(batch, keysOf(32), batched[32], kHeader, kPn, 32);
    EXPECT_EQ(batch.Flushes(), 1u);
    EXPECT_EQ(batch.Count(), 1u);
    EXPECT_EQ(batched[32], plain[32]);
    ASSERT_TRUE(batch.Flush());
    EXPECT_EQ(batch.Flushes(), 2u);
    EXPECT_FALSE(batch.Failed());

    QuicProtectionBatch oneByOne;
    for (size_t i = 0; i < kCount; ++i) {
        QueuePacket(oneByOne, keysOf(i), single[i], kHeader, kPn, i);
        ASSERT_TRUE(oneByOne.Flush());
    }
    for (size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(batched[i], single[i]);
        EXPECT_NE(batched[i], plain[i]);
        const uint32_t suite = (i >= 10 && i < 20) ? 0x1303 : 0x1301;
        auto opened = TestOpen(suite, keysOf(i).m, batched[i], kHeader - kPn);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, QuicKeysBytes(plain[i].begin() + kHeader, plain[i].end() - 16));
    }
}

TEST(QuicProtection, AFailedFlushIsRecordedUntilCleared) {
    struct Case {
        const char* name;
        bool initKey;
        bool setMask;
        Error code;
    } cases[] = {
        {"key never initialised", false, true, Error::AeadKeyLength},
        {"no header-protection key", true, false, Error::QuicTransportError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keys k;
        const QuicInitialSecretPair initial = QuicInitialSecrets(kQuicVersion1, kQuicKeysDcid);
        k.Set(0x1301, std::span<const uint8_t>(initial.client, 32));
        AeadKey blank;
        QuicKeysBytes p(64, 0);
        p[0] = 0x40;
        const auto nonce = NonceFor(k.m.iv, 0);
        QuicProtectionBatch batch;
        ASSERT_TRUE(batch.Queue(nonce, p.data(), 2, std::span<uint8_t>(p.data() + 2, 62), c.initKey ? &k.aead : &blank));
        if (c.setMask) batch.SetMask(&k.hp, p.data() + 5);
        const Core::Status s = batch.Flush();
        EXPECT_FALSE(s);
        EXPECT_TRUE(batch.Failed());
        EXPECT_EQ(batch.FailureCode(), c.code);
        EXPECT_EQ(batch.Count(), 0u);
        batch.ClearFailure();
        EXPECT_FALSE(batch.Failed());
    }
    // A sample that runs past the packet is refused, not read.
    Keys k;
    k.Set(0x1303, FromHex(V::kChaChaSecret));
    QuicKeysBytes p(4 + 17, 0);
    p[0] = 0x42;
    QuicProtectionBatch batch;
    const auto nonce = NonceFor(k.m.iv, 0);
    ASSERT_TRUE(batch.Queue(nonce, p.data(), 4, std::span<uint8_t>(p.data() + 4, 17), &k.aead));
    batch.SetMask(&k.hp, p.data() + 8);
    EXPECT_FALSE(batch.Flush());
    EXPECT_EQ(batch.FailureCode(), Error::BufferTooSmall);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Net
