#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "Net/Quic/Ngtcp2Adapter.h"
#include "Net/Quic/QuicCrypto.h"
#include "QuicTestSupport.h"
#include "Rfc9001Vectors.h"
#include "Support/HexBytes.h"

namespace Oskeldar::Brevanta::Net {
namespace {

using Core::Error;
using Oskeldar::TestSupport::FromHex;
using Bytes = std::vector<uint8_t>;
namespace V = TestVectors;
using TestSupport::NonceFor;

const Bytes kDcid = FromHex("8394c8f03e515708");

// What a connection hands ngtcp2 for one direction of one level.
struct Direction {
    AeadKey key;
    HeaderProtectionKey hp;
    QuicKeyMaterial m{};
    ngtcp2_crypto_aead aead{};
    ngtcp2_crypto_aead_ctx aeadCtx{};
    ngtcp2_crypto_cipher cipher{};
    ngtcp2_crypto_cipher_ctx cipherCtx{};

    void Set(QuicCryptoOwner* owner, uint32_t suite, std::span<const uint8_t> secret) {
        auto r = QuicDeriveKeys(suite, secret);
        ASSERT_TRUE(r.has_value());
        m = *r;
        ASSERT_TRUE(key.Init(QuicAeadIdOf(suite), std::span<const uint8_t>(m.key, m.keyLength)));
        ASSERT_TRUE(hp.Init(QuicAeadIdOf(suite), std::span<const uint8_t>(m.hp, m.keyLength)));
        aead = {owner, kAeadTagLength};
        aeadCtx = {&key};
        cipher = {owner};
        cipherCtx = {&hp};
    }
};

// Does what the library does for one outgoing packet: encrypt in place, ask for the
// mask from the sample and apply what it is given.
int WriteLikeTheLibrary(Direction& d, Bytes& packet, size_t headerLength, size_t pnLength, uint64_t pn) {
    const auto nonce = NonceFor(d.m.iv, pn);
    uint8_t* payload = packet.data() + headerLength;
    int rv = QuicEncryptCallback(payload, &d.aead, &d.aeadCtx, payload, packet.size() - headerLength - 16,
                                 nonce.data(), 12, packet.data(), headerLength);
    if (rv != 0) return rv;
    uint8_t mask[16];
    rv = QuicHpMaskCallback(mask, &d.cipher, &d.cipherCtx, packet.data() + headerLength - pnLength + 4);
    if (rv != 0) return rv;
    QuicApplyMask(packet.data(), headerLength, packet.data() + headerLength - pnLength + 4, mask);
    return 0;
}

Bytes Packet(const char* header, const char* payload, size_t padTo) {
    Bytes p = FromHex(header);
    Bytes body = FromHex(payload);
    if (body.size() < padTo) body.resize(padTo, 0);
    p.insert(p.end(), body.begin(), body.end());
    p.resize(p.size() + 16, 0);
    return p;
}

TEST(QuicCryptoCallbacks, TheRfcInitialsThroughTheCallbacksAndTheFlush) {
    const QuicInitialSecretPair initial = QuicInitialSecrets(kQuicVersion1, kDcid);
    QuicCryptoOwner owner;
    Direction client, server;
    client.Set(&owner, 0x1301, std::span<const uint8_t>(initial.client, 32));
    server.Set(&owner, 0x1301, std::span<const uint8_t>(initial.server, 32));
    Bytes a2 = Packet(V::kClientHeader, V::kClientCrypto, 1162);
    Bytes a3 = Packet(V::kServerHeader, V::kServerPayload, 0);
    const Bytes a2Plain = a2, a3Plain = a3;
    ASSERT_EQ(WriteLikeTheLibrary(client, a2, 22, 4, 2), 0);
    ASSERT_EQ(WriteLikeTheLibrary(server, a3, 20, 2, 1), 0);
    EXPECT_EQ(a2, a2Plain);
    EXPECT_EQ(a3, a3Plain);
    EXPECT_EQ(owner.batch.Count(), 2u);
    ASSERT_TRUE(owner.batch.Flush());
    EXPECT_EQ(a2, FromHex(V::kClientProtected));
    EXPECT_EQ(a3, FromHex(V::kServerProtected));
}

TEST(QuicCryptoCallbacks, TheChaChaSampleAndAnOwnerlessAeadSealAtOnce) {
    QuicCryptoOwner owner;
    Direction d;
    d.Set(&owner, 0x1303, FromHex(V::kChaChaSecret));
    d.aead.native_handle = nullptr;  // no owner: sealed and masked at once
    d.cipher.native_handle = nullptr;
    Bytes p = Packet(V::kChaChaHeader, "01", 0);
    ASSERT_EQ(WriteLikeTheLibrary(d, p, 4, 3, 654360564), 0);
    EXPECT_EQ(owner.batch.Count(), 0u);
    EXPECT_EQ(p, FromHex(V::kChaChaPacket));
}

TEST(QuicCryptoCallbacks, DecryptOpensAndRefusesAForgery) {
    const QuicInitialSecretPair initial = QuicInitialSecrets(kQuicVersion1, kDcid);
    QuicCryptoOwner owner;
    Direction server;
    server.Set(&owner, 0x1301, std::span<const uint8_t>(initial.server, 32));
    const Bytes payload = FromHex(V::kServerPayload);
    for (bool forged : {false, true}) {
        SCOPED_TRACE(forged ? "forged" : "genuine");
        Bytes p = FromHex(V::kServerProtected);
        // Header protection off through the callback's at-once path.
        uint8_t mask[16];
        ngtcp2_crypto_cipher noOwner{nullptr};
        ASSERT_EQ(QuicHpMaskCallback(mask, &noOwner, &server.cipherCtx, p.data() + 22), 0);
        QuicApplyMask(p.data(), 20, p.data() + 22, mask);
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 20), FromHex(V::kServerHeader));
        if (forged) p[40] ^= 1;
        const auto nonce = NonceFor(server.m.iv, 1);
        Bytes out(p.size() - 20, 0);
        const int rv = QuicDecryptCallback(out.data(), &server.aead, &server.aeadCtx, p.data() + 20, p.size() - 20,
                                           nonce.data(), 12, p.data(), 20);
        if (forged) {
            EXPECT_EQ(rv, NGTCP2_ERR_DECRYPT);
        } else {
            ASSERT_EQ(rv, 0);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + payload.size()), payload);
        }
    }
    uint8_t out[64];
    const uint8_t nonce[12] = {};
    EXPECT_EQ(QuicDecryptCallback(out, &server.aead, &server.aeadCtx, out, 15, nonce, 12, out, 1),
              NGTCP2_ERR_CALLBACK_FAILURE);
    EXPECT_EQ(QuicDecryptCallback(out, &server.aead, &server.aeadCtx, out, 32, nonce, 8, out, 1),
              NGTCP2_ERR_CALLBACK_FAILURE);
    EXPECT_EQ(QuicEncryptCallback(out, &server.aead, &server.aeadCtx, out, 16, nonce, 11, out, 1),
              NGTCP2_ERR_CALLBACK_FAILURE);
}

TEST(QuicCryptoCallbacks, DeletingAContextFlushesFirstAndRecyclesTheKey) {
    const QuicInitialSecretPair initial = QuicInitialSecrets(kQuicVersion1, kDcid);
    QuicCryptoOwner owner;
    Direction client;
    client.Set(&owner, 0x1301, std::span<const uint8_t>(initial.client, 32));
    Bytes a2 = Packet(V::kClientHeader, V::kClientCrypto, 1162);
    ASSERT_EQ(WriteLikeTheLibrary(client, a2, 22, 4, 2), 0);
    ngtcp2_crypto_aead_ctx ctx{&client.key};
    QuicDeleteAeadCtxCallback(nullptr, &ctx, &owner);
    EXPECT_EQ(a2, FromHex(V::kClientProtected));
    EXPECT_EQ(ctx.native_handle, nullptr);
    EXPECT_FALSE(client.key.Initialised());
    ASSERT_EQ(owner.freeKeyCount, 1u);
    EXPECT_EQ(owner.TakeKey(), &client.key);

    Bytes again = Packet(V::kClientHeader, V::kClientCrypto, 1162);
    ASSERT_TRUE(client.key.Init(AeadAes128Gcm, std::span<const uint8_t>(client.m.key, 16)));
    ASSERT_EQ(WriteLikeTheLibrary(client, again, 22, 4, 2), 0);
    ngtcp2_crypto_cipher_ctx hctx{&client.hp};
    QuicDeleteCipherCtxCallback(nullptr, &hctx, &owner);
    EXPECT_EQ(again, FromHex(V::kClientProtected));
    EXPECT_FALSE(client.hp.Ready());
    EXPECT_EQ(owner.freeHpCount, 1u);
}

TEST(QuicCryptoCallbacks, KeyUpdateDerivesTheNextSecretsAndKeys) {
    QuicCryptoOwner owner;
    AeadKey spare[2];
    for (AeadKey& k : spare) owner.ReturnKey(&k);
    owner.suite = 0x1303;
    const Bytes secret = FromHex(V::kChaChaSecret);
    uint8_t rxSecret[48], txSecret[48], rxIv[12], txIv[12];
    ngtcp2_crypto_aead_ctx rxCtx{}, txCtx{};
    ASSERT_EQ(QuicUpdateKeyCallback(nullptr, rxSecret, txSecret, &rxCtx, rxIv, &txCtx, txIv, secret.data(),
                                    secret.data(), 32, &owner),
              0);
    EXPECT_EQ(Bytes(rxSecret, rxSecret + 32), FromHex(V::kChaChaKu));
    EXPECT_EQ(Bytes(txSecret, txSecret + 32), FromHex(V::kChaChaKu));
    auto next = QuicDeriveKeys(0x1303, FromHex(V::kChaChaKu));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(Bytes(rxIv, rxIv + 12), Bytes(next->iv, next->iv + 12));
    ASSERT_NE(rxCtx.native_handle, nullptr);
    ASSERT_NE(txCtx.native_handle, nullptr);
    EXPECT_NE(rxCtx.native_handle, txCtx.native_handle);
    EXPECT_TRUE(static_cast<AeadKey*>(rxCtx.native_handle)->Initialised());
    EXPECT_EQ(owner.freeKeyCount, 0u);

    struct Case {
        const char* name;
        uint32_t suite;
        size_t length;
        uint32_t spareKeys;
        Error code;
    } cases[] = {
        {"48-byte secret for 0x1301", 0x1301, 48, 2, Error::AeadKeyLength},
        {"32-byte secret for 0x1302", 0x1302, 32, 2, Error::AeadKeyLength},
        {"no key objects left", 0x1301, 32, 1, Error::ArenaFull},
        {"unsupported suite", 0x1304, 32, 2, Error::NotInTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuicCryptoOwner o;
        AeadKey keys[2];
        for (uint32_t i = 0; i < c.spareKeys; ++i) o.ReturnKey(&keys[i]);
        o.suite = c.suite;
        const Bytes current(c.length, 3);
        ngtcp2_crypto_aead_ctx r{}, t{};
        EXPECT_EQ(QuicUpdateKeyCallback(nullptr, rxSecret, txSecret, &r, rxIv, &t, txIv, current.data(),
                                        current.data(), c.length, &o),
                  NGTCP2_ERR_CALLBACK_FAILURE);
        EXPECT_EQ(o.recorded, c.code);
        EXPECT_EQ(o.freeKeyCount, c.spareKeys) << "key objects returned on failure";
        EXPECT_EQ(r.native_handle, nullptr);
    }
}

TEST(QuicCryptoCallbacks, CryptoContextsCarryTheOwnerAndTheAeadLimits) {
    QuicCryptoOwner owner;
    struct Case {
        uint8_t aead;
        bool limits;
        uint64_t encryption;
        uint64_t failures;
    } cases[] = {
        {AeadAes128Gcm, false, 0, 0},
        {AeadAes128Gcm, true, uint64_t(1) << 23, uint64_t(1) << 52},
        {AeadAes256Gcm, true, uint64_t(1) << 23, uint64_t(1) << 52},
        {AeadChaCha20Poly1305, true, uint64_t(1) << 62, uint64_t(1) << 36},
    };
    for (const Case& c : cases) {
        ngtcp2_crypto_ctx ctx;
        std::memset(&ctx, 0xee, sizeof ctx);
        QuicFillCryptoContext(&ctx, &owner, c.aead, c.limits);
        EXPECT_EQ(ctx.aead.native_handle, &owner);
        EXPECT_EQ(ctx.hp.native_handle, &owner);
        EXPECT_EQ(ctx.aead.max_overhead, 16u);
        EXPECT_EQ(ctx.max_encryption, c.encryption) << int(c.aead);
        EXPECT_EQ(ctx.max_decryption_failure, c.failures) << int(c.aead);
    }
}

TEST(QuicCryptoCallbacks, LibraryErrorsMapToCodes) {
    struct Row {
        int library;
        Error code;
    } rows[] = {
        {NGTCP2_ERR_IDLE_CLOSE, Error::TimedOut},
        {NGTCP2_ERR_HANDSHAKE_TIMEOUT, Error::TimedOut},
        {NGTCP2_ERR_RECV_VERSION_NEGOTIATION, Error::QuicVersionUnsupported},
        {NGTCP2_ERR_VERSION_NEGOTIATION, Error::QuicVersionUnsupported},
        {NGTCP2_ERR_VERSION_NEGOTIATION_FAILURE, Error::QuicVersionUnsupported},
        {NGTCP2_ERR_DROP_CONN, Error::ConnectionReset},
        {NGTCP2_ERR_CLOSING, Error::ConnectionClosed},
        {NGTCP2_ERR_DRAINING, Error::ConnectionClosed},
        {NGTCP2_ERR_STREAM_NOT_FOUND, Error::NotInTable},
        {NGTCP2_ERR_STREAM_SHUT_WR, Error::QuicStreamClosed},
        {NGTCP2_ERR_DECRYPT, Error::AeadAuthenticationFailed},
        {NGTCP2_ERR_CRYPTO, Error::QuicCryptoFailed},
        {NGTCP2_ERR_STREAM_DATA_BLOCKED, Error::CountOverBudget},
        {NGTCP2_ERR_STREAM_ID_BLOCKED, Error::CountOverBudget},
        {NGTCP2_ERR_NOMEM, Error::ArenaFull},
        {NGTCP2_ERR_CALLBACK_FAILURE, Error::QuicTransportError},
        {NGTCP2_ERR_PROTO, Error::QuicTransportError},
        {NGTCP2_ERR_INVALID_ARGUMENT, Error::QuicTransportError},
    };
    for (const Row& r : rows) EXPECT_EQ(MapQuicLibraryError(r.library), r.code) << r.library;
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Net
