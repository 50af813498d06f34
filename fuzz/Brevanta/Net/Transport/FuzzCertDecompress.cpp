// Compressed certificate messages from a server (RFC 8879) through the context's
// decompression hook, with a brotli decompressor installed as the shell installs one.
// Input: the algorithm (1 byte), the announced length (3 bytes), the compressed bytes.
//  - an accepted message fills exactly the announced length, with what brotli itself
//    makes of the bytes; lengths past the 128 KiB bound and unknown algorithms refuse;
//  - the input's own bytes, compressed, come back unchanged.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Net/Transport/Tls/TlsConnections.h"
#include "Net/Transport/Tls/TlsContext.h"

using namespace Oskeldar::Brevanta::Net;

namespace {

bool Brotli(void*, std::span<const uint8_t> in, std::span<uint8_t> out) {
    size_t n = out.size();
    return BrotliDecoderDecompress(in.size(), in.data(), &n, out.data()) == BROTLI_DECODER_RESULT_SUCCESS &&
           n == out.size();
}

struct Setup {
    TlsContext context;
    SSL* ssl = nullptr;
    TlsConnectionRecord record;
    Setup() {
        static const CertDecompressor brotli{2, Brotli, nullptr};
        TlsConfig config;
        config.decompressors = &brotli;
        config.decompressorCount = 1;
        if (!context.Init(config).IsOk()) std::abort();
        ssl = SSL_new(context.Ctx());
        if (!ssl) std::abort();
        record.ssl = ssl;
        record.context = &context;
        SSL_set_ex_data(ssl, TlsContext::DataIndex(), &record);
    }
};

// The hook's answer: 1 with the buffer's bytes in `out`, else 0 and `out` empty.
int Decompress(Setup& s, size_t announced, const uint8_t* in, size_t n, uint16_t algorithm, std::vector<uint8_t>& out) {
    CRYPTO_BUFFER* buffer = nullptr;
    const int rc = TlsContext::Decompress(s.ssl, &buffer, announced, in, n, algorithm);
    out.clear();
    if (rc == 1) {
        if (!buffer || CRYPTO_BUFFER_len(buffer) != announced) std::abort();
        out.assign(CRYPTO_BUFFER_data(buffer), CRYPTO_BUFFER_data(buffer) + announced);
        CRYPTO_BUFFER_free(buffer);
    } else if (rc != 0 || buffer) {
        std::abort();
    }
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* s = new Setup();
    if (size < 4) return 0;
    const uint16_t algorithm = data[0] % 5;
    const size_t announced = size_t(data[1]) << 16 | size_t(data[2]) << 8 | data[3];
    const std::vector<uint8_t> compressed(data + 4, data + size);
    std::vector<uint8_t> out;
    const int rc = Decompress(*s, announced, compressed.data(), compressed.size(), algorithm, out);
    if (algorithm != 2 || announced > kMaxUncompressedCertificate) {
        if (rc != 0) std::abort();
    } else {
        std::vector<uint8_t> direct(announced);
        const bool ok = Brotli(nullptr, compressed, direct);
        if (ok != (rc == 1) || (ok && out != direct)) std::abort();
    }
    // Round trip of the input's bytes.
    const size_t plain = std::min<size_t>(compressed.size(), kMaxUncompressedCertificate);
    std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(plain) + 16);
    size_t packedSize = packed.size();
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain, compressed.data(), &packedSize,
                               packed.data()))
        std::abort();
    if (plain == 0) return 0;
    if (Decompress(*s, plain, packed.data(), packedSize, 2, out) != 1 ||
        (plain && std::memcmp(out.data(), compressed.data(), plain) != 0))
        std::abort();
    return 0;
}
