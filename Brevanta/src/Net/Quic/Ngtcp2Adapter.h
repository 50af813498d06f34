#pragma once
// The one place that knows which ngtcp2 release is installed (Debian's 0.12.1): the
// calling code uses the 1.x names, mapped here to 0.12's names and arguments. Include
// only from the QUIC sources; it pulls in the library header.
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/version.h>

static_assert(NGTCP2_VERSION_NUM >= 0x000c00 && NGTCP2_VERSION_NUM < 0x000d00,
              "the adapter maps ngtcp2 0.12; review it for another release");

// The 1.x names the calling code uses, over 0.12's.
using ngtcp2_ccerr = ngtcp2_connection_close_error;
using ngtcp2_encryption_level = ngtcp2_crypto_level;
constexpr ngtcp2_encryption_level NGTCP2_ENCRYPTION_LEVEL_INITIAL = NGTCP2_CRYPTO_LEVEL_INITIAL;
constexpr ngtcp2_encryption_level NGTCP2_ENCRYPTION_LEVEL_HANDSHAKE = NGTCP2_CRYPTO_LEVEL_HANDSHAKE;
constexpr ngtcp2_encryption_level NGTCP2_ENCRYPTION_LEVEL_1RTT = NGTCP2_CRYPTO_LEVEL_APPLICATION;

inline void ngtcp2_ccerr_default(ngtcp2_ccerr* ccerr) { ngtcp2_connection_close_error_default(ccerr); }
inline void ngtcp2_ccerr_set_application_error(ngtcp2_ccerr* ccerr, uint64_t code, const uint8_t* reason,
                                               size_t reasonLength) {
    ngtcp2_connection_close_error_set_application_error(ccerr, code, reason, reasonLength);
}
inline void ngtcp2_conn_tls_handshake_completed(ngtcp2_conn* conn) { ngtcp2_conn_handshake_completed(conn); }
inline int ngtcp2_conn_decode_and_set_remote_transport_params(ngtcp2_conn* conn, const uint8_t* data,
                                                              size_t length) {
    return ngtcp2_conn_decode_remote_transport_params(conn, data, length);
}

namespace Oskeldar::Brevanta::Net::Ngtcp2 {

// Callback slot signatures, unchanged between 0.12 and 1.x for the slots used here.
using EncryptFn = ngtcp2_encrypt;
using DecryptFn = ngtcp2_decrypt;
using HpMaskFn = ngtcp2_hp_mask;
using UpdateKeyFn = ngtcp2_update_key;
using DeleteAeadCtxFn = ngtcp2_delete_crypto_aead_ctx;
using DeleteCipherCtxFn = ngtcp2_delete_crypto_cipher_ctx;

// Error codes: the 1.x names equal 0.12's.
constexpr int kErrCallbackFailure = NGTCP2_ERR_CALLBACK_FAILURE;
constexpr int kErrDecrypt = NGTCP2_ERR_DECRYPT;

}  // namespace Oskeldar::Brevanta::Net::Ngtcp2
