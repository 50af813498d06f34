#pragma once
// The one place that knows which ngtcp2 release is installed (Debian's 0.12.1): the
// calling code uses the 1.x names, mapped here to 0.12's names and arguments. Include
// only from the QUIC sources; it pulls in the library header.
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/version.h>

static_assert(NGTCP2_VERSION_NUM >= 0x000c00 && NGTCP2_VERSION_NUM < 0x000d00,
              "the adapter maps ngtcp2 0.12; review it for another release");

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
